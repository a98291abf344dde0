// The items a parsed SQL statement is made of: select-list columns, target
// columns and values of INSERT and UPDATE, column and index definitions of
// the table definition statements, ORDER BY and GROUP BY items and JOIN
// clauses, plus the case-blind sorted list of correlation names. The
// statement parsers create and fill them, the preparation completes them and
// the executors read them. Each item belongs to one query manager's owning
// list and owns the expression trees it holds (each tree is freed once, with
// the item, unless it was handed on with std::move).
#pragma once

#include "engine/expr/tokens/ExprTree.h"
#include "engine/expr/values/ExprTypes.h"
#include "engine/foundation/objects/Base.h"
#include "engine/foundation/text/TypeTexts.h"
#include "engine/sql/statements/ItemList.h"
#include "platform/rtl/StringList.h"

#include <cstdint>
#include <string>

class TQUELDAQueryManager;
class TQUELDASourceTable;

// One select-list column.
class TQUELDAResultField : public TQUELDABaseObject {
public:
    // FAutoResultName starts true, everything else empty or zero.
    explicit TQUELDAResultField(TQUELDAQueryManager* Owner);

    // The column's name as written ("*" for all columns). Writing a name
    // that differs from the current one stores it, and while no result
    // name is set a name other than "*" becomes the result name too.
    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(const std::string& Value);

    TQUELDAQueryManager* FQueryManager;
    TQUELDASourceTable* FSourceTable = nullptr;
    std::uint16_t FFieldNum = 0;
    std::string FAliasName;
    std::uint8_t FDataType = 0;
    std::uint8_t FSubType = 0;
    std::uint16_t FDataSize = 0;
    std::uint8_t FDataDecimals = 0;
    std::string FResultName;
    bool FAutoResultName = true;
    std::uint16_t FResultNum = 0;
    std::uint8_t FResultDataType = 0;
    std::uint8_t FResultSubType = 0;
    std::uint16_t FResultDataSize = 0;
    std::uint8_t FResultDataDecimals = 0;
    bool FIsExpression = false;
    TQUELDAResultCalculation FCalculationType = rcNone;
    std::uint16_t FCountNum = 0;
    std::uint16_t FSumNum = 0;
    bool FCountAll = false;
    std::string FListSeparator;
    bool FIsHidden = false;
    bool FIsAggregateExpression = false;
    // A NULL written as the column (SELECT NULL): typed by its merged
    // queries' column or as text.
    bool FNullLiteral = false;
    std::string FExpressionLiteral;
    ExprTreePtr FExpressionTokens;
    std::string FResultExpressionLiteral;
    ExprTreePtr FResultExpressionTokens;

private:
    std::string FFieldName;
};

// One target column of INSERT or UPDATE; field name "*" stands for every
// column of the table.
class TQUELDAUpdateField : public TQUELDABaseObject {
public:
    explicit TQUELDAUpdateField(TQUELDAQueryManager* Owner) : FQueryManager(Owner) {}

    TQUELDAQueryManager* FQueryManager;
    TQUELDASourceTable* FSourceTable = nullptr;
    std::string FFieldName;
    std::uint16_t FFieldNum = 0;
    std::string FAliasName;
    std::uint8_t FDataType = 0;
    std::uint8_t FSubType = 0;
    std::uint16_t FDataSize = 0;
    std::uint8_t FDataDecimals = 0;
    std::string FExpressionLiteral;
    ExprTreePtr FExpressionTokens;
};

// One value of INSERT VALUES or UPDATE SET.
class TQUELDAUpdateValue : public TQUELDABaseObject {
public:
    explicit TQUELDAUpdateValue(TQUELDAQueryManager* Owner) : FQueryManager(Owner) {}

    TQUELDAQueryManager* FQueryManager;
    std::string FExpressionLiteral;
    ExprTreePtr FExpressionTokens;
};

// One column definition of CREATE TABLE or ALTER TABLE. Each ...Set flag
// says that the statement gave that attribute, so that ALTER TABLE changes
// only what was written.
class TQUELDACreateField : public TQUELDABaseObject {
public:
    explicit TQUELDACreateField(TQUELDAQueryManager* Owner) : FQueryManager(Owner) {}

    TQUELDAQueryManager* FQueryManager;
    std::string FFieldName;
    std::string FNewFieldName;
    std::uint16_t FFieldNum = 0;
    std::uint8_t FDataType = 0;
    std::uint8_t FSubType = 0;
    std::uint16_t FLength = 0;
    std::uint8_t FDecimals = 0;
    std::string FDescription;
    bool FDescriptionSet = false;
    bool FRequired = false;
    bool FRequiredSet = false;
    std::uint8_t FCharCase = 0; // 0 no change, 1 lower, 2 upper
    bool FCharCaseSet = false;
    std::uint8_t FCompression = 0;
    bool FCompressionSet = false;
    std::string FMinimumValue;
    bool FMinimumValueSet = false;
    std::string FMaximumValue;
    bool FMaximumValueSet = false;
    std::string FDefaultValue;
    bool FDefaultValueSet = false;
    bool FAddField = false;
    bool FRedefineField = false;
    bool FDropField = false;
    std::uint16_t FAtPos = 0;
    std::string FExpressionLiteral;
    ExprTreePtr FExpressionTokens;
    std::string FNewExpressionLiteral;
    ExprTreePtr FNewExpressionTokens;
    bool FOnlyIfExists = false;
    bool FOnlyIfNotExists = false;
};

// One indexed column of an index definition.
class TQUELDACreateIndexField : public TQUELDABaseObject {
public:
    explicit TQUELDACreateIndexField(TQUELDAQueryManager* Owner) : FQueryManager(Owner) {}

    TQUELDAQueryManager* FQueryManager;
    std::string FFieldName;
    bool FDescending = false;
    std::string FExpressionLiteral;
    ExprTreePtr FExpressionTokens;
};

// One index definition (primary key, UNIQUE column, CREATE INDEX, ALTER
// index item, text index). Owns its index-field items.
class TQUELDACreateIndex : public TQUELDABaseObject {
public:
    explicit TQUELDACreateIndex(TQUELDAQueryManager* Owner) : FQueryManager(Owner), FFieldsList(true) {}

    TQUELDAQueryManager* FQueryManager;
    std::string FIndexName;
    TQUELDAItemList<TQUELDACreateIndexField> FFieldsList;
    bool FUnique = false;
    bool FCaseInsensitive = false;
    std::uint8_t FCompressionLevel = 0; // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
    bool FNoKeyStats = false;
    bool FAddIndex = false;
    bool FRedefineIndex = false;
    bool FDropIndex = false;
    bool FTextIndex = false;
    std::int32_t FLine = 0;
    std::int32_t FColumn = 0;
};

// One ORDER BY item: a column by name or by its 1-based number.
class TQUELDAOrderByField : public TQUELDABaseObject {
public:
    explicit TQUELDAOrderByField(TQUELDAQueryManager* Owner) : FQueryManager(Owner) {}

    TQUELDAQueryManager* FQueryManager;
    std::string FFieldName;
    std::string FAliasName;
    std::uint16_t FFieldNum = 0;
    bool FDescending = false;
    std::string FExpressionLiteral;
    ExprTreePtr FExpressionTokens;
};

// One GROUP BY item.
class TQUELDAGroupByField : public TQUELDABaseObject {
public:
    explicit TQUELDAGroupByField(TQUELDAQueryManager* Owner) : FQueryManager(Owner) {}

    TQUELDAQueryManager* FQueryManager;
    std::string FFieldName;
    std::string FAliasName;
    std::uint16_t FFieldNum = 0;
    std::string FExpressionLiteral;
    ExprTreePtr FExpressionTokens;
};

// One JOIN ... ON clause as parsed. The preparation hands the condition on
// to a join of the driving source table by moving FJoinTokens out, so the
// clause never frees a tree that a join holds.
class TQUELDAJoinExpression : public TQUELDABaseObject {
public:
    TQUELDAJoinExpression(TQUELDAQueryManager* Owner, TQUELDAJoinType JoinType, ExprTreePtr JoinTokens,
                          TQUELDASourceTable* TargetTable)
        : FQueryManager(Owner), FJoinType(JoinType), FTargetTable(TargetTable), FJoinTokens(std::move(JoinTokens))
    {
    }

    TQUELDAQueryManager* FQueryManager;
    TQUELDAJoinType FJoinType;
    TQUELDASourceTable* FTargetTable;
    ExprTreePtr FJoinTokens;
};

// A sorted list of correlation names that sorts and searches without regard
// to case (the engine's case-blind compare, CompareTextAnsi).
class TQUELDASourceAliasStringList : public rtl::TStringList {
public:
    // The same names as the duplicates rule of the engine's locale string
    // lists, kept in this class as the system has them.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wshadow"
#endif
    enum TDuplicates : std::uint8_t { dupIgnore, dupAccept, dupError };
#ifdef __clang__
#pragma clang diagnostic pop
#endif

    bool Sorted() const { return FSorted; }
    // Switching sorting on sorts the list.
    void SetSorted(bool Value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }

    // Sorts the lines ignoring case.
    void Sort();
    // Binary search of a sorted list: true when Text is present. Index is the
    // match's position or, when absent, where Text would be inserted; with
    // duplicates accepted it is the first of equal lines, otherwise the
    // first match the search meets.
    bool Find(const std::string& Text, int& Index) const;
    // Adds a line: at its sorted place in a sorted list (an existing line is
    // not added again unless duplicates are accepted; with dupError that
    // raises rtl::Exception), at the end otherwise. Returns its position.
    int AddName(const std::string& Text);

private:
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
};
