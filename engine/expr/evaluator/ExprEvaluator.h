// Evaluation of verified expression trees for the current record or the
// current combination of source rows: SQL WHERE and HAVING conditions,
// result columns, INSERT and UPDATE values, join conditions and the record
// filters of the cursors. Every node keeps its last result in itself (value
// buffer, null flag, invalid flag). A tree is evaluated by one thread at a
// time; the evaluator keeps no state of its own.
#pragma once

#include "engine/expr/tokens/ExprToken.h"

#include <cstdint>
#include <string>

// Supplies column values: fills the field node's value buffer, data size and
// null flag from the record. Implemented by the cursors and the query
// manager's source and result rows. Its failures propagate unchanged.
class TQUELDAFieldValueSupplier {
public:
    virtual ~TQUELDAFieldValueSupplier() = default;
    virtual void GetFieldValue(const void* recordBuffer, TQUELDAExprToken& field) = 0;
};

// What TEXTSEARCH, TEXTOCCURS and LASTAUTOINC need of a column's or table's
// source (FDataSource): implemented by the source tables and the cursors.
class TQUELDAExprDataSource {
public:
    virtual ~TQUELDAExprDataSource() = default;
    // Whether the value holds the search words under the table's text-index rules.
    virtual bool TextSearch(std::uint16_t fieldNumber, const std::string& fieldName, const char* value,
                            std::int32_t valueLength, const char* words, std::int32_t wordsLength) = 0;
    // How often the search words occur in the value.
    virtual std::int32_t TextOccurs(std::uint16_t fieldNumber, const std::string& fieldName, const char* value,
                                    std::int32_t valueLength, const char* words, std::int32_t wordsLength) = 0;
    // The table's last auto-increment value.
    virtual std::int32_t LastAutoIncID() = 0;
    // The table's name (custom functions name their column arguments by it).
    virtual std::string SourceTableName() = 0;
};

// The sub-query behind IN ( SELECT ... ): the holder node's FSourceObject.
class TQUELDAExprSubSelect {
public:
    virtual ~TQUELDAExprSubSelect() = default;
    // Filters the sub-select by a condition built from the IN node (whose
    // argument 0 has just been evaluated) and answers whether a row remains.
    virtual bool SubSelectHasRows(TQUELDAExprToken& inNode, const void* recordBuffer, std::uint32_t localeID,
                                  TQUELDAFieldValueSupplier* supplier) = 0;
};

// Computes the tree bottom-up and leaves every node's result in the node:
// AND and OR skip their right side when the left decides; comparisons never
// give NULL; the functions report impossible results as NULL. localeID 0
// compares texts by bytes. supplier may be nullptr when the tree holds no
// column. Raises 11949 for a column without a supplier and 11950 for a
// floating-point error of a mathematical function; failures of the
// supplier propagate.
void EvaluateExpression(TQUELDAExprToken& root, const void* recordBuffer, std::uint32_t localeID,
                        TQUELDAFieldValueSupplier* supplier);

namespace kvx {

// One evaluation's inputs, passed down the walk.
struct ExprEvalContext {
    const void* Record;
    std::uint32_t Locale;
    TQUELDAFieldValueSupplier* Supplier;
};

void EvaluateNode(TQUELDAExprToken& node, const ExprEvalContext& context);
// Evaluates argument index of node when it exists; returns it or nullptr.
TQUELDAExprToken* EvaluateArgument(TQUELDAExprToken& node, int index, const ExprEvalContext& context);

} // namespace kvx
