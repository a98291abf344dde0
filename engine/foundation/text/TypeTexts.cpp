// Engine base library: plan texts and SQL type texts.
#include "engine/foundation/text/TypeTexts.h"

// Turns engine enumerations and numeric type codes into fixed display or SQL text through plain
// switches, with no shared state. A value without a text gives an empty string instead of an
// error, so callers can test for that.
std::string OptimizationLevelToStr(TQUELDAOptimizeLevel Level)
{
    switch (Level) {
    case olNone: return "UN-OPTIMIZED";
    case olPartial: return "PARTIALLY-OPTIMIZED";
    case olFull: return "OPTIMIZED";
    }
    return {};
}

std::string JoinTypeToStr(TQUELDAJoinType JoinType)
{
    switch (JoinType) {
    case jtNone: return "CARTESIAN JOIN";
    case jtInner: return "INNER JOIN";
    case jtLeftOuter: return "LEFT OUTER JOIN";
    default: return {};
    }
}

std::string SetOperationToStr(TQUELDAMergeType MergeType)
{
    switch (MergeType) {
    case mtUnion: return "UNION";
    case mtUnionAll: return "UNION ALL";
    case mtIntersect: return "INTERSECT";
    case mtIntersectAll: return "INTERSECT ALL";
    case mtExcept: return "EXCEPT";
    case mtExceptAll: return "EXCEPT ALL";
    default: return {};
    }
}

std::string DataTypeToSQLStr(std::uint8_t DataType, std::uint8_t SubType, std::uint16_t Size,
                             int Decimals)
{
    // Size 41 gives "40" for the character types and "41" for the byte types; the other types use
    // neither text.
    const std::string chars = std::to_string(static_cast<int>(Size) - 1);
    const std::string bytes = std::to_string(Size);
    switch (DataType) {
    case 1:
        switch (SubType) {
        case 31: return "CHAR(" + chars + ")";
        case 32: return "WIDECHAR(" + chars + ")";
        case 50: return "GUID";
        // Any other sub-type of a string lands here, so an unknown one still gives VARCHAR and not
        // an empty text.
        default: return "VARCHAR(" + chars + ")";
        }
    case 2: return "DATE";
    case 3: return SubType == 22 ? "MEMO" : SubType == 26 ? "GRAPHIC" : "BLOB";
    case 4: return "BOOLEAN";
    case 5: return "SMALLINT";
    case 6: return SubType == 29 ? "AUTOINC" : "INTEGER";
    case 7: return SubType == 21 ? "MONEY" : "FLOAT";
    // The first number is fixed at 0 and only Decimals varies: 4 gives DECIMAL(0,4). Size plays no
    // part.
    case 8: return "DECIMAL(0," + std::to_string(Decimals) + ")";
    case 9: return "BYTES(" + bytes + ")";
    case 10: return "TIME";
    case 11: return "TIMESTAMP";
    case 12: return "WORD";
    case 15: return "VARBYTES(" + bytes + ")";
    case 18: return "LARGEINT";
    default: return {};
    }
}
