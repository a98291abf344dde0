// EXTRACT: one part of a DATE, TIME or TIMESTAMP value as a 32-bit integer.
#pragma once

#include "engine/expr/tokens/ExprToken.h"

// Writes the EXTRACT node's INTEGER result for the evaluated argument:
// YEAR, MONTH, DAY, WEEK (weeks from the Monday of the week holding
// 4 January), DAYOFWEEK (Monday 1 to Sunday 7), DAYOFYEAR (1 January is 1)
// from the date; HOUR, MINUTE, SECOND, MSECOND from the time; the parts a
// type lacks are 0 (HOUR of a DATE, YEAR of a TIME). A TIMESTAMP is rounded
// to whole milliseconds first. A NULL argument, or a value outside the
// calendar (years 1 to 9999) or the day, gives NULL. Never raises.
void ExtractDatePart(const TQUELDAExprToken& argument, TQUELDAExprToken& extractNode);
