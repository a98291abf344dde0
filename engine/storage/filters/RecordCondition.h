// A condition on one table's records answered from the record's bytes, for
// the shapes most WHERE clauses and filters take: a column compared with a
// constant (=, <>, the orderings, IS NULL, IS NOT NULL, a prefix or a
// case-blind compare of a text, LIKE and NOT LIKE with a constant
// pattern), NOT, AND and OR of them, over Boolean, integer and text
// columns. The evaluator fills a value node for every
// column of every record it tests; this reads the column's bytes where the
// record lies and answers as the evaluator answers for the same tree (its
// NULL rules, the locale's text compare, the same fields read in the same
// order, each checked before its bytes are used). One per scan, used by the
// scan's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TQUELDACursorExprLink;
class TQUELDAExprToken;
struct TQUELDAFieldDefinition;

class TQUELDARecordCondition {
public:
    // The condition of `tree` over the records of `link`'s cursor, or
    // nullptr where the tree holds anything but these shapes (the caller
    // evaluates it then). `ownColumn` tells the column nodes that are this
    // cursor's. The constants (parameters among them) are taken as they
    // are now: one condition serves one scan, with the values its tree has
    // for that scan.
    static std::unique_ptr<TQUELDARecordCondition> Build(const TQUELDAExprToken& tree, TQUELDACursorExprLink& link,
                                                         const std::function<bool(const TQUELDAExprToken&)>& ownColumn);

    // Whether the record (stored layout) holds the condition under the
    // locale: the evaluator's true. A field of the cursor's record under
    // test is checked before its bytes are used (TQUELDACursor::
    // CheckTestedField, which raises 8962 for a confirmed fault). nullopt
    // where a column's definition is no longer what the condition was
    // built for: the caller evaluates the tree.
    std::optional<bool> Holds(const std::uint8_t* record, std::uint32_t locale);

    TQUELDARecordCondition(const TQUELDARecordCondition&) = delete;
    TQUELDARecordCondition& operator=(const TQUELDARecordCondition&) = delete;

private:
    enum class TKind : std::uint8_t { And, Or, Not, Compare };
    // How a comparison with a value (both sides not NULL) is decided.
    enum class TRule : std::uint8_t {
        Truth,       // a Boolean on either side: = and <> of truth values
        Integer,     // two integers
        Text,        // two texts, whole, under the locale
        TextPartial, // a prepared text compare: a prefix's length, case-blind
        Like,        // LIKE (Operator eoLIKE) or NOT LIKE (eoNOTLIKE)
    };
    struct TNode {
        TKind Kind = TKind::Compare;
        std::int32_t Left = -1;
        std::int32_t Right = -1;
        // Compare: the column, the operator and the constant.
        std::uint16_t FieldNumber = 0;
        std::uint8_t FieldType = 0;
        std::uint8_t Operator = 0;
        TRule Rule = TRule::Truth;
        std::uint8_t ConstantType = 0;
        bool ConstantNull = false;
        // The constant's value: a text's (LIKE: the pattern's) up to its
        // end, an integer's or Boolean's number and truth.
        std::string ConstantText;
        std::int64_t ConstantNumber = 0;
        bool ConstantTruth = false;
        char Escape = '\0'; // LIKE's escape character, 0 for none
        std::uint16_t PartialLength = 0;
        bool CaseInsensitive = false;
    };

    explicit TQUELDARecordCondition(TQUELDACursorExprLink& link) : FLink(link) {}
    std::int32_t Add(const TQUELDAExprToken& node, const std::function<bool(const TQUELDAExprToken&)>& ownColumn);
    std::int32_t AddCompare(const TQUELDAExprToken& node, const std::function<bool(const TQUELDAExprToken&)>& ownColumn);
    std::int32_t AddLike(const TQUELDAExprToken& node, const std::function<bool(const TQUELDAExprToken&)>& ownColumn);
    std::optional<bool> Test(std::int32_t at, const std::uint8_t* record, std::uint32_t locale);
    std::optional<bool> TestCompare(const TNode& node, const std::uint8_t* record, std::uint32_t locale);
    // The text of a column's bytes as the evaluator's value node holds it:
    // at most size - 1 characters, zero-terminated.
    const char* FieldText(const std::uint8_t* bytes, std::uint16_t size);

    // A field as the record under test reads it: its bytes checked once
    // per Holds, however many nodes read it (M0 = True OR M0 IS NULL reads
    // M0 twice); its definition looked up once while the table's
    // definitions stay those of the lookup (FDefinitions).
    struct TFieldRead {
        std::uint32_t Call = 0; // the Holds that checked it
        bool Checked = false;
        std::uint32_t Definitions = 0; // the FDefinitions it was looked up under
        const TQUELDAFieldDefinition* Def = nullptr;
    };
    const TQUELDAFieldDefinition* ReadField(const TNode& node, const std::uint8_t* record);

    TQUELDACursorExprLink& FLink;
    std::vector<TNode> FNodes;
    std::int32_t FRoot = -1;
    std::string FSpareText;
    std::vector<TFieldRead> FFieldReads; // by field number
    std::uint32_t FCall = 0;
    // The table's definitions as Holds last saw them: the file and its
    // version; FDefinitions counts the changes seen (0: none looked up).
    const void* FDefinitionsFile = nullptr;
    std::uint64_t FDefinitionsVersion = 0;
    std::uint32_t FDefinitions = 0;
};
