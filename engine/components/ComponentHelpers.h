// Engine components: the small pieces every component shares. The engine's
// error class (EQUELDAEngineError, raised through the engine manager's
// RaiseError), the translation of a stored field definition into a dataset
// field definition and the size check of field definitions, the rights and
// statement-type translations, the component word list, and the texts the
// components convert between the program's UTF-8 and the engine's 8-bit
// names. Stateless; any thread.
#pragma once

#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/locale/LocaleStringList.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "platform/data/FieldTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Raises EQUELDAEngineError for the code with the engine manager's last
// error context (the context of the error being raised).
[[noreturn]] void RaiseEngineError(std::uint16_t ErrorCode);

// Character case of a field (the stored byte).
enum TFieldCharCase : std::uint8_t { fcNoChange = 0, fcLowerCase = 1, fcUpperCase = 2 };

// The values of a dataset field definition taken from a stored one.
struct TQUELDAFieldDefValues {
    int FieldNo = 0;
    std::string Name;         // UTF-8
    data::TFieldType DataType = data::ftUnknown;
    std::uint16_t Size = 0;
    bool Required = false;
    std::string DefaultValue, MinValue, MaxValue, Description;  // UTF-8
    std::uint8_t CharCase = 0;
    std::uint8_t Compression = 0;
};

// Engine data type and sub-type to the dataset field type and size. A
// WIDECHAR string (sub-type 32: two bytes per character and a closing
// null) is an ftWideString of 2 x Length bytes.
TQUELDAFieldDefValues FieldDefinitionToFieldDef(const TQUELDAFieldDefinition& Definition);
// The engine data type and sub-type of a dataset field type (data type 0
// for a type the engine has no form for).
void PackFieldType(data::TFieldType Type, std::uint8_t& DataType, std::uint8_t& SubType);
// Raises EDatabaseError "Ungültige Feldgröße" when the size does not suit
// the type: strings, bytes and GUIDs 1..512, BCD 0..32, every other type 0.
void CheckFieldSize(data::TFieldType DataType, int Size);

// Rights of a database user and of a procedure user.
enum class TDatabaseRight : std::uint8_t {
    drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop, drRename, drMaintain, drBackup, drRestore,
};
// Written TDatabaseRight::drRead ...: the SQL layer's bit numbers of the
// same names are plain constants.
using TDatabaseRights = data::TSet<TDatabaseRight>;
enum class TProcedureRight : std::uint8_t { prExecute };
using enum TProcedureRight;
using TProcedureRights = data::TSet<TProcedureRight>;

TDatabaseRights RightsToDatabaseRights(std::int32_t Rights);
std::int32_t DatabaseRightsToRights(TDatabaseRights Rights);
TProcedureRights RightsToProcedureRights(std::int32_t Rights);
std::int32_t ProcedureRightsToRights(TProcedureRights Rights);

// Scheduled events of the database server (the server administration
// forwards of the engine and session components). The engine and the wire
// carry the day of month and the day of week 1-based (value + 1); a value
// read back outside the range gives md1st or wdSunday.
enum TEventRunType : std::uint8_t { rtOnce = 0, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };
using TEventDays = std::array<bool, 7>;     // Sunday first
using TEventMonths = std::array<bool, 12>;  // January first
enum TEventDayOfMonth : std::uint8_t {
    md1st, md2nd, md3rd, md4th, md5th, md6th, md7th, md8th, md9th, md10th, md11th, md12th, md13th, md14th, md15th,
    md16th, md17th, md18th, md19th, md20th, md21st, md22nd, md23rd, md24th, md25th, md26th, md27th, md28th, md29th,
    md30th, md31st, mdFirstDayOfWeek, mdSecondDayOfWeek, mdThirdDayOfWeek, mdFourthDayOfWeek, mdLastDayOfWeek,
};
enum TEventDayOfWeek : std::uint8_t { wdSunday, wdMonday, wdTuesday, wdWednesday, wdThursday, wdFriday, wdSaturday };

enum class TSQLStatementType : std::uint8_t {
    stUnknown, stSelect, stInsert, stUpdate, stDelete, stCreateTable, stCreateIndex, stAlterTable, stEmptyTable,
    stOptimizeTable, stExportTable, stImportTable, stVerifyTable, stRepairTable, stUpgradeTable, stDropIndex,
    stDropTable, stRenameTable, stStartTransaction, stRollbackTransaction, stCommitTransaction, stBackup, stRestore,
};
using enum TSQLStatementType;
// The statement manager's code (1..22) to the statement type; others stUnknown.
TSQLStatementType StatementTypeToSQLStatementType(std::uint8_t Code);

// The word list the engine's BuildWordList fills: a sorted list without
// duplicates that compares under a locale.
class TQUELDAStringList : public TQUELDALocaleStringList {
public:
    using TQUELDALocaleStringList::TQUELDALocaleStringList;
};

namespace kvx::components {
// The program's UTF-8 and the engine's 8-bit (Windows-1252) texts.
std::string ToEngine(std::string_view Utf8);
std::string FromEngine(std::string_view Ansi);
// Every "\" becomes "/" (paths are given either way).
std::string SlashPath(std::string_view Path);
// A name that is a path: it holds ":" or "/", or a "." directly before "/".
bool LooksLikePath(std::string_view Name);
// Leading and trailing "/" removed.
std::string TrimSlashes(std::string_view Name);
} // namespace kvx::components
