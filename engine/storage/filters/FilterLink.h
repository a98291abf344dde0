// What the expression core needs of a table cursor while it parses,
// verifies and evaluates the cursor's filters: field binding by name, field
// values of a record buffer (BLOBs read whole), and the full-text
// predicates of the table. One link per cursor, used by its thread.
#pragma once

#include "engine/expr/evaluator/ExprEvaluator.h"
#include "engine/expr/parser/ExprParser.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/foundation/objects/Base.h"

#include <cstdint>
#include <vector>

class TQUELDACursor;
struct TQUELDAFieldDefinition;

class TQUELDACursorExprLink : public TQUELDABaseObject,
                              public TQUELDAExprDataSource,
                              public TQUELDAFieldValueSupplier,
                              public TQUELDAExprVerifierOwner,
                              public TQUELDAExprParserOwner {
public:
    explicit TQUELDACursorExprLink(TQUELDACursor& cursor) : FCursor(cursor) {}
    TQUELDACursorExprLink(const TQUELDACursorExprLink&) = delete;
    TQUELDACursorExprLink& operator=(const TQUELDACursorExprLink&) = delete;

    TQUELDACursor& Cursor() const { return FCursor; }

    // Binds a field token to the cursor's stored field of that name; false
    // when there is none (or its number is 0).
    bool VerifyField(TQUELDAExprToken& field) override;
    // The field's value of the record buffer (stored layout) into the token.
    void GetFieldValue(const void* recordBuffer, TQUELDAExprToken& field) override;
    bool TextSearch(std::uint16_t fieldNumber, const std::string& fieldName, const char* value,
                    std::int32_t valueLength, const char* words, std::int32_t wordsLength) override;
    std::int32_t TextOccurs(std::uint16_t fieldNumber, const std::string& fieldName, const char* value,
                            std::int32_t valueLength, const char* words, std::int32_t wordsLength) override;
    std::int32_t LastAutoIncID() override;
    std::string SourceTableName() override;

    // The stored field of a field number, kept per number while the data
    // file's definitions stay as they were (no lookup per row).
    const TQUELDAFieldDefinition* StoredField(std::uint16_t fieldNumber);

private:

    TQUELDACursor& FCursor;
    std::vector<const TQUELDAFieldDefinition*> FStoredFields;
    const void* FStoredFieldsFile = nullptr;
    std::uint64_t FStoredFieldsVersion = 0;
};
