// Taking DATE, TIME and TIMESTAMP values apart for EXTRACT.
#include "engine/expr/functions/ExprDateParts.h"

#include "engine/foundation/text/Dates.h"
#include "engine/expr/evaluator/OperatorSupport.h"
#include "engine/expr/values/ValueForms.h"

#include <cmath>
#include <optional>

namespace {

// Reduces a stored DATE, TIME or TIMESTAMP to a day number, a millisecond of the day or both, and
// computes the requested part from one of them. ExtractDatePart lets Split fill this structure and
// then calls DatePart or TimePart. A half that the type lacks stays empty and leads to 0, whereas
// a value that Split refuses leads to NULL.
struct DayAndTime {
    std::optional<std::int32_t> Day; // day number, when the type has a date
    std::optional<std::int32_t> MSecs; // milliseconds of the day, when it has a time
};

// Splits the value; false when it lies outside the calendar or the day.
bool Split(const TQUELDAExprToken& argument, DayAndTime& parts)
{
    using kvx::ReadValue;
    switch (argument.FDataType) {
    case dtDate:
        parts.Day = ReadValue<std::int32_t>(argument.Value());
        break;
    case dtTime:
        parts.MSecs = ReadValue<std::int32_t>(argument.Value());
        break;
    case dtTimeStamp: {
        const double stamp = std::round(ReadValue<double>(argument.Value()));
        // Day 1 begins at one full day of milliseconds, not at 0. The negated form also refuses a
        // NaN, and the test has to precede the cast, which is undefined for a double outside the
        // integer's range.
        if (!(stamp >= kvx::kMSecsPerDay && stamp < (kvx::kLastDayNumber + 1.0) * kvx::kMSecsPerDay)) return false;
        const auto ms = static_cast<std::int64_t>(stamp);
        parts.Day = static_cast<std::int32_t>(ms / kvx::kMSecsPerDay);
        parts.MSecs = static_cast<std::int32_t>(ms % kvx::kMSecsPerDay);
        break;
    }
    default:
        return false;
    }
    // A TIMESTAMP has passed its range test above; these two checks matter for the raw integers of
    // DATE and TIME.
    if (parts.Day && (*parts.Day < 1 || *parts.Day > kvx::kLastDayNumber)) return false;
    if (parts.MSecs && (*parts.MSecs < 0 || *parts.MSecs >= kvx::kMSecsPerDay)) return false;
    return true;
}

std::int32_t DatePart(std::uint8_t op, std::int32_t dayNumber)
{
    const rtl::TDateTime date = rtl::DayNumberToDate(dayNumber);
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(date, y, m, d);
    switch (op) {
    case eoEXTRACTYEAR: return y;
    case eoEXTRACTMONTH: return m;
    case eoEXTRACTDAY: return d;
    case eoEXTRACTWEEK: return WeekNumberOfYear(date);
    case eoEXTRACTDAYOFWEEK: return DayOfWeekMondayFirst(date);
    // Only DAYOFYEAR is left here, since ExtractDatePart sends the time parts to TimePart.
    default: return DayNumberOfYear(date);
    }
}

std::int32_t TimePart(std::uint8_t op, std::int32_t ms)
{
    switch (op) {
    // For 3,661,001 ms the hour is 1, the minute 61 % 60 = 1, the second 3661 % 60 = 1 and the
    // millisecond 1.
    case eoEXTRACTHOUR: return ms / 3600000;
    case eoEXTRACTMINUTE: return ms / 60000 % 60;
    case eoEXTRACTSECOND: return ms / 1000 % 60;
    default: return ms % 1000;
    }
}

} // namespace

void ExtractDatePart(const TQUELDAExprToken& argument, TQUELDAExprToken& extractNode)
{
    const std::uint8_t op = OperationOf(extractNode.FTokenOperator);
    DayAndTime parts;
    if (argument.FIsNull || !Split(argument, parts)) {
        kvx::SetNullResult(extractNode, dtInteger, 4);
        return;
    }
    // The range test needs the four time operators to stay adjacent in the enumeration, HOUR first
    // and MSECOND last.
    const bool timePart = op >= eoEXTRACTHOUR && op <= eoEXTRACTMSECOND;
    std::int32_t value = 0;
    if (timePart && parts.MSecs) value = TimePart(op, *parts.MSecs);
    else if (!timePart && parts.Day) value = DatePart(op, *parts.Day);
    kvx::SetResultType(extractNode, dtInteger, 4);
    kvx::WriteValue<std::int32_t>(extractNode.Value(), value);
}
