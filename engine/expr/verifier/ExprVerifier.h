// TQUELDAExprVerifier: type-checks a parsed expression tree and completes
// it: links every node to its parent, binds columns through its owner,
// gives every node its result type, sub-type, size and decimals, turns date
// and time strings next to date operands into date and time constants,
// infers the types of "?" parameters and optionally turns Boolean leaves
// into comparisons with TRUE. Its named checks are also called one by one
// by the SQL preparation. One verifier serves one owner on one thread.
//
// Files: ExprVerifier.cpp (the walk), ExprVerifierChecks.cpp (type sets,
// checks and errors), ExprVerifierFunctions.cpp (function rules).
#pragma once

#include "engine/expr/functions/ExprCustomFunctions.h"
#include "engine/expr/tokens/ExprToken.h"

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>

// Sets of data type numbers and of sub-type numbers (bit n for number n).
using TQUELDADataTypeSet = std::bitset<256>;
using TQUELDASubTypeSet = std::bitset<256>;

TQUELDADataTypeSet DataTypes(std::initializer_list<std::uint8_t> types);
TQUELDASubTypeSet SubTypes(std::initializer_list<std::uint8_t> subTypes);

// What the verifier asks of its owner: the storage layer's filters and the
// SQL layer's statements implement it.
// The type classes of the verifier's checks: integers (small, integer, word,
// large) and numbers (the integers, float and decimal).
bool VerifierIsInteger(std::uint8_t dataType);
bool VerifierIsNumber(std::uint8_t dataType);

class TQUELDAExprVerifierOwner {
public:
    virtual ~TQUELDAExprVerifierOwner() = default;
    // Binds a column node (its name is not "*") to its source: fills data
    // type, sub-type, size, decimals, field number and data source. False
    // when the column does not exist.
    virtual bool VerifyField(TQUELDAExprToken& field) = 0;
    // LASTAUTOINC and IDENT_CURRENT: a source for the named table that the
    // statement keeps (its extra tables); nullptr when the owner has none.
    virtual TQUELDABaseObject* AddExtraSourceTable(const std::string& /*tableName*/) { return nullptr; }
    // The registered custom function of that name; by default asked of the
    // process's custom function host.
    virtual bool FindCustomFunction(const std::string& name, TQUELDACustomFunctionInfo& info);
};

class TQUELDAExprVerifier : public TQUELDABaseObject {
public:
    // owner may be nullptr: columns then stay as they are.
    explicit TQUELDAExprVerifier(TQUELDAExprVerifierOwner* owner = nullptr);

    // Verifies the whole tree (the root's parent becomes nullptr). Filters
    // pass true, true, false. Raises FErrorCode with the message as message
    // context, the line and column of the offending node and the names.
    void VerifyExpression(TQUELDAExprToken* root, bool TransformBooleans, bool AllowUnknownTypes,
                          bool SetupParameters);

    // Raises ExpectedTypesError unless the node's data type is in types and
    // its sub-type in subTypes (or, with allowUnknown, it has no type).
    void CheckTypes(const TQUELDAExprToken& node, const TQUELDADataTypeSet& types, const TQUELDASubTypeSet& subTypes,
                    bool allowUnknown);
    void CheckStringTypes(const TQUELDAExprToken& node, bool allowUnknown);
    void CheckBlobTypes(const TQUELDAExprToken& node, bool allowUnknown);
    void CheckStringNumericDateTimeTypes(const TQUELDAExprToken& node, bool allowUnknown);
    void CheckBooleanTypes(const TQUELDAExprToken& node, bool allowUnknown);
    void CheckNumericTypes(const TQUELDAExprToken& node, bool allowUnknown);
    void CheckNumericDateTimeTypes(const TQUELDAExprToken& node, bool allowUnknown);
    void CheckIntegerTypes(const TQUELDAExprToken& node, bool allowUnknown);
    void CheckDateTimeTypes(const TQUELDAExprToken& node, bool allowUnknown);
    // NOT needs a BOOLEAN, the signs a number.
    void CheckUnaryTypes(std::uint8_t op, const TQUELDAExprToken& operand, bool allowUnknown);
    // The operand rules of a two-operand operator (after inferring a
    // parameter's type when setupParameters is set).
    void CheckBinaryTypes(std::uint8_t op, TQUELDAExprToken& left, TQUELDAExprToken& right, bool allowUnknown,
                          bool setupParameters);
    // Whether right can stand where left stands (custom function parameters,
    // neighbouring results of IF, IFNULL, NULLIF, COALESCE and CASE).
    void CheckArgumentTypes(TQUELDAExprToken& left, const TQUELDAExprToken& right, bool allowUnknown,
                            bool setupParameters);
    // Whether source can be cast to the destination's type.
    void CheckCastTypes(const TQUELDAExprToken& source, const TQUELDAExprToken& destination, bool allowUnknown);
    // Both parameters: "Cannot infer parameter type"; one parameter takes
    // the other's value and type.
    void CheckBinaryParamTypes(TQUELDAExprToken& left, TQUELDAExprToken& right);
    // A parameter on the left takes the right's value and type.
    void CheckArgumentParamTypes(TQUELDAExprToken& left, const TQUELDAExprToken& right);
    void CheckFieldTokenType(const TQUELDAExprToken& node);
    void CheckConstantTokenType(const TQUELDAExprToken& node);
    void CheckFieldConstantTokenType(const TQUELDAExprToken& node);
    // Fixes the size and decimals of a node carrying an SQL data type (CAST,
    // column definitions): length and scale arguments are checked.
    void VerifyDataTypeToken(TQUELDAExprToken& node);
    // A text constant next to a DATE, TIME or TIMESTAMP left node becomes a
    // constant of that type (its text in the engine's date and time forms).
    void VerifyDateTimeLiteral(const TQUELDAExprToken& left, TQUELDAExprToken& right);

    // Error operations; each raises and never returns. The type list of
    // ExpectedTypesError names NULL unless the node refused is a NULL (or
    // a "?" without a type).
    [[noreturn]] void ExpectedTypesError(const TQUELDAExprToken& node, const TQUELDADataTypeSet& types,
                                         const TQUELDASubTypeSet& subTypes);
    [[noreturn]] void ExpectedTokenTypesError(const TQUELDAExprToken& node, std::uint16_t kinds);
    [[noreturn]] void ExpectedExpressionError(const TQUELDAExprToken& node, const std::string& words);
    [[noreturn]] void GeneralError(std::int32_t line, std::int32_t column, const std::string& message);
    [[noreturn]] void GeneralError(const TQUELDAExprToken& node, const std::string& message);

    TQUELDAExprVerifierOwner* FOwner;
    std::uint16_t FErrorCode = 0;
    std::string FErrorDBName;
    std::string FErrorTableName;
    std::string FErrorContext;

private:
    void VerifyNode(TQUELDAExprToken& node, TQUELDAExprToken* parent);
    void VerifyUnary(TQUELDAExprToken& node);
    void VerifyBinary(TQUELDAExprToken& node);
    void VerifyExtended(TQUELDAExprToken& node);
    void VerifyFunction(TQUELDAExprToken& node);
    bool VerifyAggregate(TQUELDAExprToken& node);
    bool VerifyTextFunction(TQUELDAExprToken& node);
    bool VerifyNumericFunction(TQUELDAExprToken& node);
    void VerifyCustomFunction(TQUELDAExprToken& node);
    // The result rule of a conditional function over its arguments from
    // start up to end (all of them when end is negative): their types agree
    // and the node takes the widest.
    void ApplyResultRule(TQUELDAExprToken& node, int start, const std::string& name, int end = -1);
    // Argument index of a function node; a missing one is an error.
    TQUELDAExprToken& Argument(TQUELDAExprToken& node, int index);
    // The argument after the text, number or integer parameter rule and check.
    TQUELDAExprToken& TextArgument(TQUELDAExprToken& node, int index);
    TQUELDAExprToken& NumberArgument(TQUELDAExprToken& node, int index);
    TQUELDAExprToken& IntegerArgument(TQUELDAExprToken& node, int index);
    void TransformBoolean(TQUELDAExprToken& node);
    // The right side's rule for a BOOLEAN, number or bytes left side; other types pass.
    void CheckScalarPartner(std::uint8_t leftType, const TQUELDAExprToken& right, bool allowUnknown);
    [[noreturn]] void Raise(std::int32_t line, std::int32_t column, const std::string& message);

    bool FTransformBooleans = false;
    bool FAllowUnknownTypes = false;
    bool FSetupParameters = false;
};

// The message part naming the allowed types: "NULL, Date, Time, or
// Timestamp expression"; without NULL ("Date, Time, or Timestamp
// expression") where a value without a type is what was refused.
std::string ExpectedTypesText(const TQUELDADataTypeSet& types, const TQUELDASubTypeSet& subTypes,
                              bool withNull = true);
// The message part naming node kinds: "column name, constant or value".
std::string ExpectedTokenTypesText(std::uint16_t kinds);
