// The membership index of an IN list of constants: the list's non-NULL items
// in value order, so that a value is looked up with a binary search rather
// than compared with every item. The evaluator makes it at an IN node's first
// evaluation (ExprEvaluator.cpp) and keeps it on the node; it points into the
// node's own arguments and stands only while they are the ones it was made
// from (the evaluator checks their count, first and last node at each use).
#pragma once

#include <cstdint>
#include <vector>

class TQUELDAExprToken;

struct TQUELDAExprInList {
    // False when the list cannot be searched (an item that is no plain
    // constant, items of more than one kind of value): the evaluator then
    // compares item by item.
    bool Searchable = false;
    // The kind of value of the non-NULL items (the evaluator's numbering).
    int ValueClass = 0;
    bool HasNull = false;
    std::uint32_t Locale = 0;
    // What the index was made from.
    int ArgumentCount = 0;
    const TQUELDAExprToken* First = nullptr;
    const TQUELDAExprToken* Last = nullptr;
    // The non-NULL items, ascending.
    std::vector<const TQUELDAExprToken*> Sorted;
};
