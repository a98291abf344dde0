// Typed assignment of one node's value into another node's type, used by
// CAST, the conditional functions and the preparation of filter trees.
#pragma once

#include "engine/expr/tokens/ExprToken.h"

// The target keeps its data type, sub-type, size and decimals and receives
// the source's value converted into them. A NULL source, or a value that
// does not convert (text 12x into an INTEGER), makes the target NULL with
// its value bytes zeroed; a NULL into a BLOB target leaves size 1. BLOB
// values are copied as bytes (a memo target gets a terminating zero). A
// BOOLEAN target always ends as 0 or 1. Never raises engine errors.
void AssignTokenValue(TQUELDAExprToken& target, const TQUELDAExprToken& source);
