// Engine components: the engine error, the field-definition and rights
// translations, and the text and path helpers of the components.
#include "engine/components/ComponentHelpers.h"

#include "engine/foundation/manager/EngineManager.h"
#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"
#include "platform/rtl/Win1252.h"

// Supplies the conversions and checks the components share, and raises engine errors. A stored
// field definition gets a base type from its data type, which the sub-type then refines;
// PackFieldType goes the other way, and CheckFieldSize tests a type and size separately. Numeric
// codes outside the lookup tables become the unknown type, and rights are masked to the defined
// bits. RaiseEngineError copies the engine manager's last error and overwrites its number, so it
// must run before another error replaces that context.
void RaiseEngineError(std::uint16_t ErrorCode)
{
    kvx::EngineErrorContext context = GetEngineManager().LastError();
    context.ErrorNumber = ErrorCode;
    throw EQUELDAEngineError(context);
}

namespace {

data::TFieldType HelperTypeOfDataType(std::uint8_t dataType)
{
    using namespace data;
    // The position is the engine's data type, so entries must not be reordered. Types 6 and 13
    // both give ftInteger, and 18 and 19 both give ftLargeint; PackFieldType returns 6 and 18 for
    // these.
    static const TFieldType table[24] = {
        ftUnknown, ftString, ftDate,     ftBlob,     ftBoolean,   ftSmallint, ftInteger,   ftFloat,
        ftBCD,     ftBytes,  ftTime,     ftDateTime, ftWord,      ftInteger,  ftUnknown,   ftVarBytes,
        ftUnknown, ftUnknown, ftLargeint, ftLargeint, ftADT,       ftArray,    ftReference, ftDataSet,
    };
    return dataType < 24 ? table[dataType] : ftUnknown;
}

data::TFieldType HelperBlobType(std::uint8_t subType)
{
    using namespace data;
    // Three sub-types merge into ftMemo, and PackFieldType writes 22 for it, so 24 and 33 do not
    // survive a round trip.
    switch (subType) {
    case 22:
    case 24:
    case 33:
        return ftMemo;
    case 26:
        return ftGraphic;
    default:
        return ftBlob;
    }
}

} // namespace

TQUELDAFieldDefValues FieldDefinitionToFieldDef(const TQUELDAFieldDefinition& d)
{
    using namespace data;
    TQUELDAFieldDefValues v;
    v.FieldNo = d.FieldNum;
    v.Name = kvx::components::FromEngine(d.FieldName);
    v.DataType = HelperTypeOfDataType(d.DataType);
    // Size is set only for types 1, 9, 15 and 8. The others keep the initial 0, which is the size
    // CheckFieldSize demands for them.
    switch (d.DataType) {
    case 1:
    case 9:
    case 15:
        v.Size = d.Length;
        if (d.SubType == 31)
            v.DataType = ftFixedChar;
        else if (d.SubType == 50)
            v.DataType = ftGuid;
        else if (d.DataType == 1 && d.SubType == 32) {
            // Two bytes per character: the size is the bytes of the value.
            v.DataType = ftWideString;
            // A Length of 20 gives a Size of 40. CheckFieldSize allows 512 at most, so a Length of
            // up to 256 passes it.
            v.Size = static_cast<std::uint16_t>(2 * d.Length);
        }
        break;
    case 3:
        v.DataType = HelperBlobType(d.SubType);
        break;
    case 6:
        if (d.SubType == 29)
            v.DataType = ftAutoInc;
        break;
    case 7:
        if (d.SubType == 21)
            v.DataType = ftCurrency;
        break;
    case 8:
        // For BCD the dataset's size means the number of decimals, not a length in bytes.
        v.Size = d.Decimals;
        break;
    default:
        break;
    }
    v.Required = d.Required;
    v.DefaultValue = kvx::components::FromEngine(d.Default);
    v.MinValue = kvx::components::FromEngine(d.Minimum);
    v.MaxValue = kvx::components::FromEngine(d.Maximum);
    v.Description = kvx::components::FromEngine(d.Description);
    v.CharCase = d.CharCase;
    v.Compression = d.Compression;
    return v;
}

void CheckFieldSize(data::TFieldType t, int size)
{
    using namespace data;
    bool ok;
    switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftBytes:
    case ftVarBytes:
        ok = size >= 1 && size <= 512;
        break;
    case ftBCD:
        ok = size >= 0 && size <= 32;
        break;
    default:
        // Types without a size of their own must state 0; ftInteger with 4 is refused, although it
        // names a plausible byte count.
        ok = size == 0;
        break;
    }
    if (!ok)
        data::DatabaseError(data::SInvalidFieldSize);
}

TDatabaseRights RightsToDatabaseRights(std::int32_t rights)
{
    // 0x7FF covers eleven bits, one for each TDatabaseRight, and drops whatever lies above: 0xFFF
    // becomes 0x7FF. A new right needs the mask widened here and in DatabaseRightsToRights.
    return TDatabaseRights::FromBits(static_cast<std::uint32_t>(rights) & 0x7FFu);
}

std::int32_t DatabaseRightsToRights(TDatabaseRights rights)
{
    return static_cast<std::int32_t>(rights.Bits() & 0x7FFu);
}

TProcedureRights RightsToProcedureRights(std::int32_t rights)
{
    // Only bit 0, the single procedure right, is kept: 3 is read as 1, and 2 as no right at all.
    return TProcedureRights::FromBits(static_cast<std::uint32_t>(rights) & 1u);
}

std::int32_t ProcedureRightsToRights(TProcedureRights rights)
{
    return static_cast<std::int32_t>(rights.Bits() & 1u);
}

TSQLStatementType StatementTypeToSQLStatementType(std::uint8_t code)
{
    // The codes run in a different order from the enumeration, so a cast would be wrong: code 6 is
    // stAlterTable, but the enumerator with value 6 is stCreateIndex.
    static const TSQLStatementType table[23] = {
        stUnknown,       stSelect,      stInsert,       stUpdate,     stDelete,       stCreateTable,
        stAlterTable,    stEmptyTable,  stOptimizeTable, stExportTable, stImportTable, stVerifyTable,
        stRepairTable,   stUpgradeTable, stDropTable,   stRenameTable, stCreateIndex, stDropIndex,
        stStartTransaction, stRollbackTransaction, stCommitTransaction, stBackup, stRestore,
    };
    return code < 23 ? table[code] : stUnknown;
}

namespace kvx::components {

// Each text must be converted exactly once per crossing. "ü" takes two bytes in UTF-8 and one in
// Windows-1252, so lengths differ between the two sides and a second conversion would garble it.
std::string ToEngine(std::string_view utf8)
{
    return rtl::Utf8ToWin1252(utf8);
}

std::string FromEngine(std::string_view ansi)
{
    return rtl::Win1252ToUtf8(ansi);
}

std::string SlashPath(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

bool LooksLikePath(std::string_view name)
{
    // The colon catches drive forms without a slash, such as "C:data". A dot alone does not make a
    // path, so "orders.dat" gives false, as does an empty name.
    return name.find(':') != std::string_view::npos || name.find('/') != std::string_view::npos ||
           name.find('\\') != std::string_view::npos || name.find("./") != std::string_view::npos;
}

std::string TrimSlashes(std::string_view name)
{
    // Backslashes are trimmed as well, and inner separators stay: "/a/b\" becomes "a/b". For "//"
    // the first loop moves b up to e, the second does not run, and the result is empty.
    std::size_t b = 0, e = name.size();
    while (b < e && (name[b] == '/' || name[b] == '\\'))
        ++b;
    while (e > b && (name[e - 1] == '/' || name[e - 1] == '\\'))
        --e;
    return std::string(name.substr(b, e - b));
}

} // namespace kvx::components

void PackFieldType(data::TFieldType t, std::uint8_t& dataType, std::uint8_t& subType)
{
    using namespace data;
    // Cleared first, so that types without a sub-type do not hand back the caller's old value.
    subType = 0;
    switch (t) {
    case ftString:
    case ftWideString: dataType = 1; break;
    case ftFixedChar: dataType = 1; subType = 31; break;
    case ftGuid: dataType = 1; subType = 50; break;
    case ftDate: dataType = 2; break;
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    // These types share data type 3 with sub-type 0, so ftOraClob, for one, comes back from
    // FieldDefinitionToFieldDef as ftBlob.
    case ftOraClob: dataType = 3; break;
    case ftMemo:
    case ftFmtMemo: dataType = 3; subType = 22; break;
    case ftGraphic: dataType = 3; subType = 26; break;
    case ftBoolean: dataType = 4; break;
    case ftSmallint: dataType = 5; break;
    case ftInteger: dataType = 6; break;
    case ftAutoInc: dataType = 6; subType = 29; break;
    case ftFloat: dataType = 7; break;
    case ftCurrency: dataType = 7; subType = 21; break;
    case ftBCD: dataType = 8; break;
    case ftBytes: dataType = 9; break;
    case ftTime: dataType = 10; break;
    case ftDateTime: dataType = 11; break;
    case ftWord: dataType = 12; break;
    case ftVarBytes: dataType = 15; break;
    case ftCursor: dataType = 17; break;
    case ftLargeint: dataType = 18; break;
    case ftADT: dataType = 20; break;
    case ftArray: dataType = 21; break;
    case ftReference: dataType = 22; break;
    case ftDataSet: dataType = 23; break;
    // No error is raised for a type without an engine form; the caller has to test for data type
    // 0.
    default: dataType = 0; break;
    }
}
