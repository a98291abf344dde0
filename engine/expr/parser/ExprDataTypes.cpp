// The SQL data type names as CAST and the table definition statements read
// them: type and sub-type numbers, and the length, precision and scale
// expressions kept as arguments 1 and 2 of the receiving node.
#include "engine/expr/parser/ExprParser.h"


namespace {

// Matches the current token against a table of type names, copies the matching row's numbers into
// the caller's node, and then reads the sizes which that row calls for. The parser must stand on
// the type name at the start; on success it stands on the first token after the type and its
// sizes.
enum class Sizes { None, Optional, Required };

struct SqlType {
    const char* Name;
    std::uint8_t DataType;
    int SubType; // -1: the node keeps its sub-type
    Sizes SizeSyntax;
};

// Names are compared as whole identifiers and none appears twice, so the order of rows does not
// affect the match. Synonyms such as INT and INTEGER are separate rows with equal values.
constexpr SqlType kSqlTypes[] = {
    {"SMALLINT", dtSmallInt, -1, Sizes::None},
    {"WORD", dtWord, -1, Sizes::None},
    {"INTEGER", dtInteger, -1, Sizes::None},
    {"INT", dtInteger, -1, Sizes::None},
    {"LARGEINT", dtLargeInt, -1, Sizes::None},
    {"AUTOINC", dtInteger, dstAutoInc, Sizes::None},
    {"DECIMAL", dtDecimal, -1, Sizes::Optional},
    {"NUMERIC", dtDecimal, -1, Sizes::Optional},
    {"FLOAT", dtFloat, -1, Sizes::Optional},
    {"MONEY", dtFloat, dstMoney, Sizes::None},
    {"CHARACTER", dtString, dstFixedChar, Sizes::Required},
    {"CHAR", dtString, dstFixedChar, Sizes::Required},
    {"VARCHAR", dtString, dstNone, Sizes::Required},
    {"WIDECHAR", dtString, dstWideString, Sizes::Required},
    {"GUID", dtString, dstGuid, Sizes::None},
    {"BYTES", dtBytes, -1, Sizes::Required},
    {"BINARY", dtBytes, -1, Sizes::Required},
    {"VARBYTES", dtVarBytes, -1, Sizes::Required},
    {"VARBINARY", dtVarBytes, -1, Sizes::Required},
    {"DATE", dtDate, -1, Sizes::None},
    {"TIME", dtTime, -1, Sizes::None},
    {"TIMESTAMP", dtTimeStamp, -1, Sizes::None},
    {"BOOLEAN", dtBoolean, -1, Sizes::None},
    {"BOOL", dtBoolean, -1, Sizes::None},
    {"BIT", dtBoolean, -1, Sizes::None},
    {"BLOB", dtBlob, dstNone, Sizes::None},
    {"LONGVARBINARY", dtBlob, dstNone, Sizes::None},
    {"LONGVARCHAR", dtBlob, dstMemo, Sizes::None},
    {"MEMO", dtBlob, dstMemo, Sizes::None},
    {"GRAPHIC", dtBlob, dstGraphic, Sizes::None},
};

} // namespace

// Returning false leaves both the node and the current token untouched, so the caller can try
// another reading of the same token.
bool TQUELDAExprParser::ParseDataTypeExpression(TQUELDAExprToken& node, TQUELDAParseOptions options,
                                                bool ignoreMissing)
{
    const SqlType* type = nullptr;
    for (const SqlType& t : kSqlTypes)
        if (CheckTokenSymbol(t.Name)) {
            type = &t;
            break;
        }
    if (!type) {
        if (ignoreMissing) return false;
        ExpectedExpressionError("SQL data type", false);
    }
    node.FDataType = type->DataType;
    if (type->SubType >= 0) node.FSubType = static_cast<std::uint8_t>(type->SubType);
    // True for INTEGER and INT but not for AUTOINC, which already names its sub-type. INTEGER
    // IDENTITY therefore ends with the same type and sub-type as AUTOINC.
    const bool integerName = type->DataType == dtInteger && type->SubType < 0;
    NextToken();
    if (integerName && CheckTokenSymbol("IDENTITY")) {
        node.FSubType = dstAutoInc;
        NextToken();
    }
    const TQUELDAParseOptions inner = WithoutParseOption(options, pmAllowAllFields);
    auto sizeArgument = [&](int index) {
        ExprTreePtr size = ParseExpression8(inner);
        node.SetArgumentExpToken(index, std::move(size));
    };
    if (type->SizeSyntax == Sizes::Required) {
        ErrorIfNotSkipToken('(');
        sizeArgument(1);
        ErrorIfNotSkipToken(')');
    } else if (type->SizeSyntax == Sizes::Optional && SkipToken('(')) {
        // Once the parenthesis is open, both sizes must follow: DECIMAL(10, 2) stores 10 as
        // argument 1 and 2 as argument 2. Without a parenthesis neither argument is set here.
        sizeArgument(1);
        ErrorIfNotSkipToken(',');
        sizeArgument(2);
        ErrorIfNotSkipToken(')');
    }
    return true;
}
