// Preparing a verified filter tree for evaluation: subtrees without columns
// are folded into constants of their comparison partner's type, text
// comparisons with a trailing "*" (and LIKE patterns with a trailing "%")
// become partial compares that an index range can serve.
#pragma once

#include "engine/expr/evaluator/ExprEvaluator.h"
#include "engine/expr/tokens/ExprTree.h"

#include <cstdint>

// Evaluates subtree (which holds no column) into a new constant. A text
// result, or one already of the template's type, is kept as it is; another
// value is converted to the template's type, size and decimals (the invalid
// flag set when it had to be clamped); a NULL only takes the template's
// type. Raises what the evaluation raises.
ExprTreePtr EvaluateConstantSubtree(const TQUELDAExprToken& templateNode, TQUELDAExprToken& subtree,
                                    const void* recordBuffer, std::uint32_t localeID,
                                    TQUELDAFieldValueSupplier* supplier);

// A new tree for evaluation from a verified tree; the given tree stays
// (apart from the values its folded subtrees leave in their nodes).
// caseInsensitive makes text "=" and "<>" against constants ignore case;
// noPartialMatch keeps a trailing "*" as part of the text. nullptr for an
// empty tree or one whose root is already prepared. Raises what the
// evaluation of constant subtrees raises.
ExprTreePtr PrepareExpressionTree(TQUELDAExprToken* tree, std::uint32_t localeID, bool caseInsensitive,
                                  bool noPartialMatch, TQUELDAFieldValueSupplier* supplier);
