// Query manager: the preparation of a SELECT. Source tables are opened,
// "*" expanded, every column bound to its source and typed, the result
// columns named, the limits and the rules of aggregates and set operations
// checked, the live decision taken, the joins and the WHERE split set up,
// and the result table created. Also the name binding the other
// preparations share.
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/evaluator/ExprAggregates.h"
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/session/Session.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/text/Strings.h"
#include "engine/sql/manager/StagedResultTable.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/records/RecordWrite.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <optional>

namespace {

// Checked after "*" is expanded and the hidden columns are appended, so those count towards the
// limit too; ValidateDistinct checks again after hidden GROUP BY columns are added.
constexpr std::int32_t kSelectMaxColumns = 1024;
// One less than the GROUP BY limit, because the result's primary index ends with an entry for the
// record number: 127 columns and that entry make 128 key entries.
constexpr std::int32_t kSelectMaxOrderByIndexColumns = 127;
constexpr std::int32_t kSelectMaxGroupByIndexColumns = 128;
// A string's data size is one more than its length, so 513 gives a column of length 512 in
// ResultFieldDefinition.
constexpr std::uint16_t kSelectMaxColumnSize = 513;
// Counted in bytes, and including the "_1", "_2" suffix that MakeResultName adds to a name already
// taken.
constexpr std::size_t kSelectMaxResultName = 60;
// From this many source tables on, bare column names are looked up in the
// name index instead of table by table.
constexpr std::int32_t kSelectColumnIndexTables = 8;

// Names of other lengths differ at once (the compare maps case byte by
// byte, so only names of one length can be the same).
// The case map of the names' comparison (rtl::UpCase) on an ASCII byte:
// only a..z have a partner there, and no byte above ASCII maps into it.
constexpr unsigned char SelectAsciiUpper(unsigned char c)
{
    // For example 'b' (98) becomes 98 - 32 = 66, 'B', while digits, '_' and upper-case letters
    // come back as they are.
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// Compares two names without regard to case. Both callers' orders of arguments give the same
// answer, and two empty names are equal.
bool SelectSameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Names in ASCII are compared here, from their end, where names of one
    // length mostly differ (t1, t2, ...); others as the locale compares.
    for (std::size_t i = a.size(); i-- > 0;) {
        // The cast to unsigned keeps bytes above 127 from turning negative where char is signed,
        // which would defeat the ASCII test below.
        const auto byteA = static_cast<unsigned char>(a[i]);
        const auto byteB = static_cast<unsigned char>(b[i]);
        // The locale compares the whole names here, not only the rest. A difference in the ASCII
        // bytes already passed has returned false before: names that end in 1 and 2 never get this
        // far, whatever stands before the digit.
        if (byteA >= 0x80 || byteB >= 0x80)
            return CompareTextAnsi(a, b) == 0;
        if (SelectAsciiUpper(byteA) != SelectAsciiUpper(byteB))
            return false;
    }
    return true;
}

// A hash of a name that names equal but for case share (FNV-1a over the
// upper-case bytes).
std::uint64_t SelectNameHash(std::string_view name)
{
    // The start value and the multiplier below are the standard 64-bit FNV-1a constants; the
    // product wraps around in unsigned arithmetic, as the hash intends.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        // The case map has to be that of rtl::SameText, which FindSourceColumn uses to confirm a
        // hit. With another map, equal names could get different hashes and the index would miss
        // them.
        hash ^= rtl::UpCase(static_cast<unsigned char>(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

// Gives the start of an aggregate's automatic name when its argument is a lone column: SUM over
// Price is named "Sum Of Price". No calculation gives an empty prefix.
const char* CalculationPrefix(TQUELDAResultCalculation calculation)
{
    switch (calculation) {
    case rcSum: return "Sum Of ";
    case rcRunSum: return "Running Sum Of ";
    case rcMin: return "Min Of ";
    case rcMax: return "Max Of ";
    case rcAvg: return "Average Of ";
    case rcStdDev: return "StdDev Of ";
    case rcCount: return "Count Of ";
    case rcList: return "List Of ";
    default: return "";
    }
}

// Gives the whole automatic name when there is no column name to use, as for SUM(Price * 2), "Sum
// Of Expr". A plain expression without an aggregate falls to the default, "Expression".
const char* CalculationExpressionName(TQUELDAResultCalculation calculation)
{
    switch (calculation) {
    case rcSum: return "Sum Of Expr";
    case rcRunSum: return "Running Sum Of Expr";
    case rcMin: return "Min Of Expr";
    case rcMax: return "Max Of Expr";
    case rcAvg: return "Average Of Expr";
    case rcStdDev: return "StdDev Of Expr";
    case rcCount: return "Count Of Expr";
    case rcList: return "List of Expr";
    default: return "Expression";
    }
}

// Keeps the end of the text and drops its start, counted in bytes: "abcdef" cut to 4 gives "cdef".
// Shorter text comes back whole.
std::string LastCharacters(const std::string& text, std::size_t count)
{
    return text.size() <= count ? text : text.substr(text.size() - count);
}

// The field definition of a result column.
TQUELDAFieldDefinition ResultFieldDefinition(std::uint16_t number, const std::string& name, std::uint8_t type,
                                             std::uint8_t subType, std::uint16_t size, std::uint8_t decimals)
{
    TQUELDAFieldDefinition field;
    field.FieldNum = number;
    field.FieldName = name;
    field.DataType = type;
    field.SubType = subType;
    // Only strings, byte fields and decimals get a length of their own here; the other types keep
    // the Length of a new field definition.
    switch (type) {
    // The data size counts one byte more than the length: 513 becomes 512, and both 0 and 1 become
    // 1, so that no string column has length 0.
    case dtString: field.Length = static_cast<std::uint16_t>(size > 1 ? size - 1 : 1); break;
    case dtBytes: case dtVarBytes: field.Length = size == 0 ? 1 : size; break;
    // The length is the same for each decimal column; only the number of decimals is taken from
    // the caller, and for no other type.
    case dtDecimal: field.Length = 20; field.Decimals = decimals; break;
    default: break;
    }
    return field;
}

} // namespace

// --- Binding ------------------------------------------------------------------------------------

TQUELDASourceTable* TQUELDAQueryManager::FindSourceTableByAlias(const std::string& AliasName) const
{
    // No alias means the first source table, not a search for a table without an alias.
    if (AliasName.empty())
        return FSourceTables.FirstItem();
    // Where two tables share an alias the first one in the list wins. InsertTableColumns relies on
    // this to see whether it may bind a column itself.
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        if (SelectSameText(FSourceTables[i]->AliasName(), AliasName))
            return FSourceTables[i];
    return nullptr;
}

// Finds the source table of a column and puts the field's number in FieldNum. A star gives a table
// with FieldNum 0, so a caller that needs a field has to test both the result and the number. A
// bare name in several tables is no error: the first table that has it wins.
TQUELDASourceTable* TQUELDAQueryManager::FindSourceColumn(const std::string& AliasName, const std::string& FieldName,
                                                          bool AllowStar, std::uint16_t& FieldNum) const
{
    FieldNum = 0;
    const bool star = FieldName == "*" || (AllowStar && FieldName.empty());
    if (!AliasName.empty()) {
        // With an alias only the first table of that alias is searched. If it lacks the field the
        // search fails, even if a later table of the same alias has it.
        TQUELDASourceTable* table = FindSourceTableByAlias(AliasName);
        if (!table)
            return nullptr;
        if (star)
            return table;
        FieldNum = table->FindField(FieldName);
        return FieldNum != 0 ? table : nullptr;
    }
    if (!star && FSourceTables.Count() >= kSelectColumnIndexTables) {
        const TSourceColumnIndex& index = SourceColumnIndex();
        const std::uint64_t hash = SelectNameHash(FieldName);
        // Column 0 is the lowest position a key can hold, so the search lands on the first key of
        // the hash. This needs the keys ordered by hash and then by column, which is also what
        // makes the first table win as in the loop below.
        auto at = std::lower_bound(index.Keys.begin(), index.Keys.end(), TSourceColumnIndex::TKey{hash, 0});
        // A table whose first field of the name maps to none leaves the
        // name to the tables after it.
        const TQUELDASourceTable* passed = nullptr;
        for (; at != index.Keys.end() && at->Hash == hash; ++at) {
            const TSourceColumnIndex::TColumn& column = index.Columns[at->Column];
            // An equal hash does not prove an equal name, so the name itself is compared. Further
            // fields of the table just passed are skipped, since only a table's first field of a
            // name counts.
            if (column.Table == passed || !rtl::SameText(column.Name, FieldName))
                continue;
            if (column.FieldNum != 0) {
                FieldNum = column.FieldNum;
                return column.Table;
            }
            // One pointer is enough: the columns were gathered table by table, so all fields of
            // one table follow each other.
            passed = column.Table;
        }
        return nullptr;
    }
    // With few tables each is asked in turn, in list order. A star without an alias returns the
    // first table at once.
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i) {
        TQUELDASourceTable* table = FSourceTables[i];
        if (star)
            return table;
        FieldNum = table->FindField(FieldName);
        if (FieldNum != 0)
            return table;
    }
    return nullptr;
}

// Returns the name index over the columns of all open source tables, building it anew when a
// table, its cursor or its fields have changed. The method is const but replaces the cached index,
// so a reference from an earlier call is good only until the next rebuild.
const TQUELDAQueryManager::TSourceColumnIndex& TQUELDAQueryManager::SourceColumnIndex() const
{
    // What the index depends on for one table. A reopened cursor changes the pointer or the
    // generation, and a new field mapping is meant to show in the generation; either makes the
    // comparison below fail.
    const auto stateOf = [](const TQUELDASourceTable* table) {
        return TSourceColumnIndex::TTableState{table, table->FCursor,
                                               table->FCursor ? table->FCursor->FieldsGeneration() : 0};
    };
    // Checked once in a verification, and at every look outside one.
    const bool verifying = FStatementManager->FBindingQuery != nullptr;
    const std::uint64_t round = FStatementManager->FBindingRound;
    // Within one round of VerifyTree the tables are compared only at the first look; the later
    // fields of the same expression take the index as it is.
    if (FSourceColumnIndex && verifying && FSourceColumnIndex->CheckedInRound == round)
        return *FSourceColumnIndex;
    // The table count is compared first because the loop reads the noted states by the position of
    // each table in the list.
    if (FSourceColumnIndex && FSourceColumnIndex->Tables.size() == static_cast<std::size_t>(FSourceTables.Count())) {
        bool same = true;
        for (std::int32_t i = 0; i < FSourceTables.Count() && same; ++i)
            same = FSourceColumnIndex->Tables[static_cast<std::size_t>(i)] == stateOf(FSourceTables[i]);
        if (same) {
            // Outside a verification 0 is noted in place of a round, so the check just made is not
            // carried over into the next round that VerifyTree starts.
            FSourceColumnIndex->CheckedInRound = verifying ? round : 0;
            return *FSourceColumnIndex;
        }
    }
    auto index = std::make_unique<TSourceColumnIndex>();
    index->CheckedInRound = verifying ? round : 0;
    index->Tables.reserve(static_cast<std::size_t>(FSourceTables.Count()));
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i) {
        TQUELDASourceTable* table = FSourceTables[i];
        // A table without a cursor is noted as well. That keeps the states in step with the list
        // of tables, and opening the table later changes its state and forces a rebuild.
        index->Tables.push_back(stateOf(table));
        if (!table->FCursor)
            continue;
        TQUELDACursor& cursor = *table->FCursor;
        // The stored field a field maps to (FieldNum 0: none), as the
        // table's own search by name gives it.
        const std::uint16_t storedCount = cursor.PhysicalFieldCount();
        // Positions count from 1. The stored field at the same position is tried first, which is a
        // hit where fields are unmapped; after a mapping that reorders fields the search below
        // finds the number or gives 0.
        const auto stored = [&](std::uint16_t pos, std::uint16_t number) -> std::uint16_t {
            if (number == 0)
                return 0;
            // The cursor may show more fields than the table stores, so the position is tested
            // before it is used.
            if (pos <= storedCount && cursor.GetPhysicalFieldDefinitionByPos(pos)->FieldNum == number)
                return number;
            for (std::uint16_t p = 1; p <= storedCount; ++p)
                if (cursor.GetPhysicalFieldDefinitionByPos(p)->FieldNum == number)
                    return number;
            return 0;
        };
        for (std::uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
            const TQUELDAFieldDefinition& def = *cursor.GetFieldDefinitionByPos(pos);
            // A field without a name cannot be asked for by name.
            if (def.FieldName.empty())
                continue;
            // The key takes the position the column is about to get, so it has to be added before
            // the column itself.
            index->Keys.push_back({SelectNameHash(def.FieldName), static_cast<std::uint32_t>(index->Columns.size())});
            // A field that maps to no stored field is kept with number 0: FindSourceColumn must
            // see it to know that this table's first field of the name leads nowhere.
            index->Columns.push_back({def.FieldName, table, stored(pos, def.OriginFieldNum)});
        }
    }
    // Sorting the small keys leaves Columns in table and field order, the order in which names are
    // to be found.
    std::sort(index->Keys.begin(), index->Keys.end());
    FSourceColumnIndex = std::move(index);
    return *FSourceColumnIndex;
}

// Finds the result column a name stands for, or null. WithAggregates lets aggregate columns be
// found by the name of their field too; by their result name they are found in either case, as
// long as no alias is given.
TQUELDAResultField* TQUELDAQueryManager::FindResultColumn(bool WithAggregates, const std::string& Name,
                                                          const std::string& AliasName,
                                                          TResultNamePreference Preference) const
{
    const auto byResultName = [&](const TQUELDAResultField& column) {
        return SelectSameText(column.FResultName, Name);
    };
    const auto byFieldName = [&](const TQUELDAResultField& column) {
        return SelectSameText(column.FieldName(), Name) && (column.FCalculationType == rcNone || WithAggregates);
    };
    // A name with a table alias can only mean a source column, so result names are not compared
    // and aggregates are left out.
    if (!AliasName.empty()) {
        for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
            TQUELDAResultField* column = FResultFields[i];
            if (column->FCalculationType == rcNone && SelectSameText(column->FAliasName, AliasName) &&
                SelectSameText(column->FieldName(), Name))
                return column;
        }
        return nullptr;
    }
    // Each column is tested for both of its names before the next one is looked at, so the
    // position in the list decides and not the kind of name.
    if (Preference == TResultNamePreference::ColumnByColumn) {
        for (std::int32_t i = 0; i < FResultFields.Count(); ++i)
            if (byResultName(*FResultFields[i]) || byFieldName(*FResultFields[i]))
                return FResultFields[i];
        return nullptr;
    }
    const bool resultFirst = Preference == TResultNamePreference::ResultNameFirst;
    // One kind of name is tried over all columns before the other. In SELECT A AS B, B AS A the
    // name B means the first column when result names go first, and the second when field names
    // do.
    for (const bool resultPass : {resultFirst, !resultFirst})
        for (std::int32_t i = 0; i < FResultFields.Count(); ++i)
            if (resultPass ? byResultName(*FResultFields[i]) : byFieldName(*FResultFields[i]))
                return FResultFields[i];
    return nullptr;
}

namespace {

// Points a field token at a stored field and copies the field's type to it. The table must be open
// and fieldNum one of its stored fields, since the definition is read without a test. The token
// also takes the table's alias, so a bare name has one afterwards.
void BindColumnToken(TQUELDAExprToken& field, TQUELDASourceTable& table, std::uint16_t fieldNum)
{
    const TQUELDAFieldDefinition* def = table.FCursor->GetPhysicalFieldDefinitionByNumber(fieldNum);
    field.FDataSource = &table;
    field.FFieldNumber = fieldNum;
    field.FSourceAlias = table.AliasName();
    field.FDataType = def->DataType;
    field.FSubType = def->SubType;
    field.SetDataSize(def->DataSize);
    field.FDataDecimals = def->DataDecimals;
}

// A token carries the query it was written in. One whose source object is missing or is no query
// is taken to belong to the fallback.
TQUELDAQueryManager* QueryOfToken(const TQUELDAExprToken& field, TQUELDAQueryManager* fallback)
{
    auto* query = dynamic_cast<TQUELDAQueryManager*>(field.FSourceObject);
    return query ? query : fallback;
}

} // namespace

// Binds a field to a source table of its own query or, failing that, of an outer one. The search
// goes from the inside out, so an inner column hides an outer column of the same name.
bool TQUELDAQueryManager::ResolveSourceField(TQUELDAExprToken& Field)
{
    TQUELDAQueryManager* own = QueryOfToken(Field, this);
    // With three nested queries, a field of the innermost that is found only in the outermost
    // marks the inner two as correlated and leaves the outermost unmarked.
    for (TQUELDAQueryManager* query = own; query; query = query->FParentQuery) {
        std::uint16_t fieldNum = 0;
        TQUELDASourceTable* table = query->FindSourceColumn(Field.FSourceAlias, Field.FFieldName, false, fieldNum);
        // Field number 0 means a star or no hit; neither can be bound to a column.
        if (table && fieldNum != 0 && table->FCursor) {
            BindColumnToken(Field, *table, fieldNum);
            // A column of an outer query: every sub-select between them
            // depends on the outer row.
            for (TQUELDAQueryManager* inner = own; inner != query; inner = inner->FParentQuery)
                inner->FCorrelated = true;
            return true;
        }
        // Only a query of kind stSubSelect sees the columns of its parent; for other kinds the
        // search ends with their own tables.
        if (query->FSubSelectType != stSubSelect)
            break;
    }
    return false;
}

// Binds a field of an ordinary condition. It differs from ResolveSourceField only for the second
// argument of IN or NOT IN with a sub-select, which is typed from the sub-select's result column.
bool TQUELDAQueryManager::ResolveStatementField(TQUELDAExprToken& Field)
{
    const TQUELDAExprToken* parent = Field.FUpperExpToken;
    const bool holder = parent && parent->FTokenType == etEXTBINARY &&
                        (parent->FTokenOperator == eoSUBIN || parent->FTokenOperator == eoNOTSUBIN) &&
                        parent->GetArgumentExpToken(1) == &Field;
    if (!holder)
        return ResolveSourceField(Field);
    // The holder of an IN sub-select stands for the sub-select's column.
    auto* subSelect = dynamic_cast<TQUELDAQueryManager*>(Field.FSourceObject);
    // The sub-select needs its result columns before the outer condition is verified; without them
    // the field counts as not found.
    if (!subSelect || subSelect->FResultFields.Count() == 0)
        return false;
    // One column is enough, as ValidateResultColumns refuses an IN sub-select with more than one.
    const TQUELDAResultField& column = *subSelect->FResultFields[0];
    Field.FFieldName = column.FResultName;
    Field.FSourceAlias = column.FAliasName;
    // The number is a result number and the data source is cleared with it: the value comes from
    // the sub-select's result row, not from a source table.
    Field.FFieldNumber = column.FResultNum;
    Field.FDataSource = nullptr;
    Field.FDataType = column.FResultDataType;
    Field.FSubType = column.FResultSubType;
    Field.SetDataSize(column.FResultDataSize);
    Field.FDataDecimals = column.FResultDataDecimals;
    // A NULL written as the column (IN (SELECT NULL ...)) meets any value.
    if (column.FNullLiteral)
        Field.FDataType = dtNone;
    return true;
}

// First of the two bindings of a HAVING clause. In SUM(Price) > 10 AND City = 'X' it binds Price,
// which stands below an aggregate, and lets City pass unbound for ResolveResultField to bind in
// the second pass.
bool TQUELDAQueryManager::ResolveAggregateArgumentField(TQUELDAExprToken& Field)
{
    // The walk follows the links to the upper tokens, so these must be set up to the root before a
    // field is bound.
    for (const TQUELDAExprToken* up = Field.FUpperExpToken; up; up = up->FUpperExpToken)
        if (up->FTokenType == etFUNC && IsAggregateOperator(up->FTokenOperator))
            return ResolveSourceField(Field);
    // True here means "leave it for later", not "bound"; false would be reported as an unknown
    // column.
    return true;
}

// Second binding of a HAVING clause: fields are bound to columns of the result, by result number.
bool TQUELDAQueryManager::ResolveResultField(TQUELDAExprToken& Field)
{
    if (Field.FDataSource == nullptr && Field.FFieldNumber != 0 && Field.FDataType != dtNone)
        return true; // a reference made for a HAVING aggregate
    // A source column of that name goes before a result name, the same preference ValidateGroupBy
    // has.
    TQUELDAResultField* column = FindSourceResultColumn(Field.FFieldName, Field.FSourceAlias);
    if (!column)
        column = FindResultColumn(true, Field.FFieldName, Field.FSourceAlias);
    if (!column)
        return false;
    // No data source together with a field number is the mark of a result column; the number would
    // mean another field if a source table were left here.
    Field.FDataSource = nullptr;
    Field.FFieldNumber = column->FResultNum;
    Field.FDataType = column->FResultDataType;
    Field.FSubType = column->FResultSubType;
    Field.SetDataSize(column->FResultDataSize);
    Field.FDataDecimals = column->FResultDataDecimals;
    return true;
}

// Called for the fields met in a verification; the way to bind them is the one VerifyTree has set
// for the expression at hand.
bool TQUELDAQueryManager::BindField(TQUELDAExprToken& Field)
{
    switch (FFieldBinder) {
    case TFieldBinder::Source: return ResolveSourceField(Field);
    case TFieldBinder::Statement: return ResolveStatementField(Field);
    case TFieldBinder::AggregateArgument: return ResolveAggregateArgumentField(Field);
    case TFieldBinder::Result: return ResolveResultField(Field);
    }
    return false;
}

// Runs the verifier over a tree with this query as the binding query and the given way to bind its
// fields. Both are saved and put back, so one verification may run inside another, as for a nested
// query. A null tree is passed over.
void TQUELDAQueryManager::VerifyTree(TQUELDAExprToken* Tree, TFieldBinder Binder, bool TransformBooleans,
                                     bool AllowUnknownTypes, bool SetupParameters)
{
    if (!Tree)
        return;
    const TFieldBinder previousBinder = FFieldBinder;
    TQUELDAQueryManager* previousQuery = FStatementManager->FBindingQuery;
    FFieldBinder = Binder;
    FStatementManager->FBindingQuery = this;
    // The round is only ever raised, not put back, so no two verifications share one. A nested
    // verification makes the outer one compare its column index with the tables once more, nothing
    // else.
    ++FStatementManager->FBindingRound;
    try {
        Verifier().VerifyExpression(Tree, TransformBooleans, AllowUnknownTypes, SetupParameters);
    } catch (...) {
        // A failed verification must put the binding state back too, or later fields would be
        // bound by the wrong rules and in the wrong query.
        FFieldBinder = previousBinder;
        FStatementManager->FBindingQuery = previousQuery;
        throw;
    }
    FFieldBinder = previousBinder;
    FStatementManager->FBindingQuery = previousQuery;
}

// Makes a result name unlike those of the columns before it. A written alias goes first, then the
// field's name with the aggregate's prefix, then a general name. A doubled alias gets a number as
// well and is no error.
std::string TQUELDAQueryManager::MakeResultName(const std::string& FieldName, const std::string& AliasName,
                                                TQUELDAResultCalculation Calculation, std::int32_t ColumnCount) const
{
    std::string base;
    if (!AliasName.empty())
        base = LastCharacters(AliasName, kSelectMaxResultName);
    else if (!FieldName.empty())
        base = Calculation == rcNone ? FieldName : std::string(CalculationPrefix(Calculation)) + FieldName;
    else
        base = CalculationExpressionName(Calculation);
    // The prefix is the first to go: "Running Sum Of " is 15 bytes, so with a field name of 50
    // bytes the first 5 of the 65 are dropped.
    base = LastCharacters(base, kSelectMaxResultName);
    auto taken = [&](const std::string& name) {
        // Names the engine keeps for itself: a column called RecordID becomes RecordID_1.
        if (SelectSameText(name, "RecordID") || SelectSameText(name, "RecordHash"))
            return true;
        // Only the columns before this one are compared; those after it are still to be named and
        // will avoid this name in their turn.
        for (std::int32_t i = 0; i < ColumnCount && i < FResultFields.Count(); ++i)
            if (SelectSameText(FResultFields[i]->FResultName, name))
                return true;
        return false;
    };
    if (!taken(base))
        return base;
    // Three columns called Price become Price, Price_1 and Price_2.
    for (std::int32_t number = 1;; ++number) {
        const std::string suffix = "_" + std::to_string(number);
        std::string candidate = base;
        // The suffix has to survive the cut, so the base gives way: a base of 60 bytes keeps its
        // last 58 and "_1" fills it up to 60.
        if (candidate.size() + suffix.size() > kSelectMaxResultName)
            candidate = LastCharacters(candidate, kSelectMaxResultName - suffix.size());
        candidate += suffix;
        if (!taken(candidate))
            return candidate;
    }
}

// --- Opening --------------------------------------------------------------------------------------

void TQUELDAQueryManager::OpenSourceTables()
{
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i) {
        TQUELDASourceTable* table = FSourceTables[i];
        // The join order starts at 1 and follows the list for now; PrepareSelect sorts and
        // renumbers it once the joins are settled.
        table->FJoinOrder = static_cast<std::uint16_t>(i + 1);
        table->Open(FWantLiveResult);
    }
    // A locale set by the statement stays; otherwise the first table gives it, which is why this
    // waits until the tables are open. CreateResultTable makes the result table with it.
    if (!FLocaleIDSet && FSourceTables.Count() > 0 && FSourceTables[0]->FCursor)
        FLocaleID = FSourceTables[0]->FCursor->LocaleID();
}

void TQUELDAQueryManager::OpenExtraTables()
{
    // Extra tables are opened with false even if the SELECT wants a live result; only the source
    // tables get that wish.
    for (std::int32_t i = 0; i < FExtraTables.Count(); ++i)
        FExtraTables[i]->Open(false);
}

// --- Result columns ----------------------------------------------------------------------------

void TQUELDAQueryManager::InsertTableColumns(TQUELDASourceTable& Table, std::int32_t Position,
                                             const TQUELDAExprToken& Star)
{
    TQUELDACursor& cursor = *Table.FCursor;
    // The stored fields are listed, not those of a field mapping the cursor may carry.
    const std::uint16_t count = cursor.PhysicalFieldCount();
    // The columns are bound here to the field the name binding of the
    // column's alias and name gives (the first table of the alias, its
    // first field of the name); with no alias, or another table first of
    // it, they are left to the name binding.
    const bool bindHere = !Table.AliasName().empty() && FindSourceTableByAlias(Table.AliasName()) == &Table;
    for (std::uint16_t pos = 1; pos <= count; ++pos) {
        const TQUELDAFieldDefinition* def = cursor.GetPhysicalFieldDefinitionByPos(pos);
        // Hidden fields do not appear through a star.
        if (!def || def->Hidden)
            continue;
        auto column = std::make_unique<TQUELDAResultField>(this);
        auto token = std::make_unique<TQUELDAExprToken>();
        token->FTokenType = etFIELD;
        token->FTokenOperator = eoFIELD;
        token->FFieldName = def->FieldName;
        token->FTokenLiteral = def->FieldName;
        token->FSourceAlias = Table.AliasName();
        // Without the query in the token the name binding would start from its fallback instead.
        token->FSourceObject = this;
        // The new column has no place of its own in the statement, so errors about it point at the
        // star.
        token->FLine = Star.FLine;
        token->FColumn = Star.FColumn;
        column->FAliasName = Table.AliasName();
        column->SetFieldName(def->FieldName);
        column->FResultName.clear();
        column->FExpressionLiteral = def->FieldName;
        if (bindHere)
            if (const std::uint16_t fieldNum = Table.FindField(def->FieldName); fieldNum != 0)
                BindColumnToken(*token, Table, fieldNum);
        column->FExpressionTokens = std::move(token);
        // The list takes over the column. Position moves on with each one, so the columns stand in
        // the table's field order where the star stood.
        FResultFields.Insert(Position++, column.release());
    }
}

// Numbers a column, finds its source table and field, notes whether the query mixes aggregates
// with plain columns, and names it. The tree must be verified before, since the source is read
// from the bound tokens, and the columns must be taken in order, because a name is compared only
// with those before Position.
void TQUELDAQueryManager::BindResultColumn(TQUELDAResultField& Column, std::int32_t Position)
{
    Column.FResultNum = static_cast<std::uint16_t>(Position + 1);
    TQUELDAExprToken* tree = Column.FExpressionTokens.get();
    // Only a name written in the statement counts as an alias; an automatic one is made anew.
    const std::string alias = Column.FAutoResultName ? std::string() : Column.FResultName;
    if (Column.FCalculationType != rcNone) {
        FContainsCalcFields = true;
        TQUELDAExprToken* argument = tree ? tree->GetArgumentExpToken(0) : nullptr;
        // COUNT(*) has no field to bind. It takes the table the star belongs to and that table's
        // first stored field, so over a table that starts with ID it is named "Count Of ID".
        if (Column.FCalculationType == rcCount && argument && argument->FTokenType == etFIELD &&
            argument->FFieldName == "*") {
            FCountAll = true;
            Column.FCountAll = true;
            std::uint16_t fieldNum = 0;
            Column.FSourceTable = FindSourceColumn(argument->FSourceAlias, "*", true, fieldNum);
            std::string firstName;
            if (Column.FSourceTable && Column.FSourceTable->FCursor) {
                const TQUELDAFieldDefinition* first = Column.FSourceTable->FCursor->GetPhysicalFieldDefinitionByPos(1);
                Column.FFieldNum = first ? first->FieldNum : 0;
                firstName = first ? first->FieldName : std::string();
            }
            Column.FResultName = MakeResultName(firstName, alias, rcCount, Position);
            return;
        }
        // An argument such as Price * Amount gets the table of the first field in it. FFieldNum is
        // set only where the argument is a lone field.
        const TQUELDAExprToken* field = argument ? FindFirstFieldToken(argument) : nullptr;
        if (field)
            Column.FSourceTable = dynamic_cast<TQUELDASourceTable*>(field->FDataSource);
        const bool plain = argument && argument->FTokenType == etFIELD;
        if (plain)
            Column.FFieldNum = argument->FFieldNumber;
        Column.FResultName = MakeResultName(plain ? argument->FFieldName : std::string(), alias,
                                            Column.FCalculationType, Position);
        return;
    }
    // A field inside an aggregate does not count here; one outside makes GROUP BY necessary once
    // there is an aggregate as well.
    if (tree && (tree->FTokenType == etFIELD || ExpressionHasNonAggregateFields(tree)))
        FContainsNonCalcFields = true;
    if (tree && tree->FTokenType == etFIELD) {
        Column.FSourceTable = dynamic_cast<TQUELDASourceTable*>(tree->FDataSource);
        Column.FFieldNum = tree->FFieldNumber;
        Column.FAliasName = tree->FSourceAlias;
        Column.FResultName = MakeResultName(tree->FFieldName, alias, rcNone, Position);
    } else {
        // An expression gets no field number, only the table of its first field. Without an alias
        // it is named "Expression", the next one "Expression_1".
        const TQUELDAExprToken* field = FindFirstFieldToken(tree);
        if (field)
            Column.FSourceTable = dynamic_cast<TQUELDASourceTable*>(field->FDataSource);
        Column.FResultName = MakeResultName("", alias, rcNone, Position);
    }
}

namespace {

// Aggregate calls inside an aggregate expression become references to
// their hidden columns (result supplier: field number = result number).
void ReplaceAggregatesByColumns(ExprTreePtr& slot)
{
    TQUELDAExprToken* node = slot.get();
    // A constant has nothing below it to replace.
    if (!node || node->FTokenType == etCONST)
        return;
    if (node->FTokenType == etFUNC && IsAggregateOperator(node->FTokenOperator)) {
        // The aggregate's own data source is its hidden result column. An aggregate without one is
        // left as it stands.
        auto* hidden = dynamic_cast<TQUELDAResultField*>(node->FDataSource);
        if (!hidden)
            return;
        auto reference = std::make_unique<TQUELDAExprToken>();
        reference->FTokenType = etFIELD;
        reference->FTokenOperator = eoFIELD;
        reference->FFieldName = hidden->FResultName;
        reference->FTokenLiteral = node->FTokenLiteral;
        reference->FFieldNumber = hidden->FResultNum;
        reference->FDataType = hidden->FResultDataType;
        reference->FSubType = hidden->FResultSubType;
        reference->SetDataSize(hidden->FResultDataSize);
        reference->FDataDecimals = hidden->FResultDataDecimals;
        // All that is needed has to be copied before the slot is assigned, since that frees the
        // node.
        reference->FUpperExpToken = node->FUpperExpToken;
        reference->FLine = node->FLine;
        reference->FColumn = node->FColumn;
        slot = std::move(reference);
        // No descent into the aggregate: its argument is computed for the hidden column and goes
        // away with the node.
        return;
    }
    ReplaceAggregatesByColumns(node->FLeftExpToken);
    ReplaceAggregatesByColumns(node->FRightExpToken);
    for (ExprTreePtr& argument : node->FArgumentExpTokens)
        ReplaceAggregatesByColumns(argument);
}

} // namespace

// True for a bare NULL in the select list. A parameter that is null for now is left out, as it may
// get a value and a type later.
bool TQUELDAQueryManager::IsNullLiteralColumn(const TQUELDAExprToken* Tree)
{
    return Tree && Tree->FTokenType == etCONST && Tree->FIsNull && !Tree->FIsParameter &&
           Tree->FDataType == dtNone;
}

// Gives a bare NULL column a type it can be stored with, taken from the same column of the first
// merged query that has one: in SELECT NULL UNION ALL SELECT Price it takes the type of Price. The
// merged queries must have typed their columns before this.
void TQUELDAQueryManager::TypeNullColumn(std::int32_t Position, TQUELDAExprToken& Null)
{
    for (std::int32_t m = 0; m < FMergeQueries.Count(); ++m) {
        const TQUELDAQueryManager& merge = *FMergeQueries[m];
        // A merged query with too few columns is no error here; ValidateResultColumns compares the
        // counts afterwards.
        if (Position >= merge.FResultFields.Count())
            continue;
        const TQUELDAResultField& partner = *merge.FResultFields[Position];
        // A partner that was a NULL itself has a type that was only made up, so the search goes
        // on.
        if (partner.FIsHidden || partner.FResultDataType == dtNone || partner.FNullLiteral)
            continue;
        Null.FDataType = partner.FResultDataType;
        Null.FSubType = partner.FResultSubType;
        Null.SetDataSize(partner.FResultDataSize);
        Null.FDataDecimals = partner.FResultDataDecimals;
        FResultFields[Position]->FNullLiteral = true;
        return;
    }
    // The NULL text's type, as '' has it.
    Null.FDataType = dtString;
    Null.FSubType = 0;
    // Size 1 is only a start: TypeResultColumn widens a string of size 1 or less to 513, so the
    // column ends with length 512.
    Null.SetDataSize(1);
    Null.FDataDecimals = 0;
    FResultFields[Position]->FNullLiteral = true;
}

// Copies the types of the verified tree to the column, with two sets: FDataType and its companions
// describe the input, which for an aggregate is its argument, and the FResult ones describe what
// is stored.
void TQUELDAQueryManager::TypeResultColumn(TQUELDAResultField& Column)
{
    TQUELDAExprVerifier& verifier = Verifier();
    TQUELDAExprToken* tree = Column.FExpressionTokens.get();
    const TQUELDAExprToken* source = tree;
    if (Column.FCalculationType != rcNone && tree->GetArgumentExpToken(0))
        source = tree->GetArgumentExpToken(0);
    Column.FDataType = source->FDataType;
    Column.FSubType = source->FSubType;
    // The size is cut to 513 before the narrowing cast, so a larger size cannot wrap around in 16
    // bits.
    Column.FDataSize = static_cast<std::uint16_t>(std::min<std::int32_t>(source->FDataSize, kSelectMaxColumnSize));
    Column.FDataDecimals = source->FDataDecimals;
    Column.FResultDataType = tree->FDataType;
    Column.FResultSubType = tree->FSubType;
    Column.FResultDataSize =
        static_cast<std::uint16_t>(std::min<std::int32_t>(tree->FDataSize, kSelectMaxColumnSize));
    Column.FResultDataDecimals = tree->FDataDecimals;
    // A count is a 4-byte integer whatever it counts, so COUNT over a blob does not make the
    // result a blob column.
    if (Column.FCalculationType == rcCount) {
        Column.FResultDataType = dtInteger;
        Column.FResultDataSize = 4;
    }
    if (Column.FResultDataType == dtBlob) {
        FHasBlobFields = true;
        if (Column.FIsExpression)
            FHasBlobExpressions = true;
    }
    switch (Column.FResultDataType) {
    case dtString:
        // A string of size 0 or 1 has no known length, as with an expression or '', so it gets the
        // largest.
        if (Column.FResultDataSize <= 1)
            Column.FResultDataSize = kSelectMaxColumnSize;
        if (Column.FDataType == dtString && Column.FDataSize <= 1)
            Column.FDataSize = kSelectMaxColumnSize;
        break;
    case dtBytes: case dtVarBytes:
        // The size of the tree is tested, not that of the column, which was cut to 513 above and
        // would hide how large the expression is. Strings are shortened silently; byte columns are
        // refused.
        if (tree->FDataSize > 512)
            verifier.GeneralError(*tree, "Maximum field size (512) exceeded for column expression " +
                                             Column.FExpressionLiteral);
        if (Column.FResultDataSize == 0)
            Column.FResultDataSize = 512;
        break;
    case dtNone:
        // An untyped aggregate passes; an untyped plain column is an error. A bare NULL does not
        // get here untyped, because TypeNullColumn has run before.
        if (Column.FCalculationType == rcNone)
            verifier.GeneralError(*tree, "Invalid column expression");
        break;
    default:
        break;
    }
}

// Settles the list of result columns in fixed steps: hidden columns appended, stars expanded, then
// each tree verified and typed, then numbers and names given, then the rules checked. Each step
// needs the one before it complete for all columns.
void TQUELDAQueryManager::ValidateResultColumns()
{
    TQUELDAExprVerifier& verifier = Verifier();
    // The list only refers to these columns and does not own them. The search keeps a column from
    // being added twice. At the end of the list they leave the numbers of the visible columns
    // alone.
    for (std::int32_t i = 0; i < FHiddenResultFields.Count(); ++i)
        if (FResultFields.Find(FHiddenResultFields[i]) < 0)
            FResultFields.AppendReference(FHiddenResultFields[i]);

    // The columns made from a "*" (by position), which come bound to their
    // fields where the name binding would find the same field.
    std::vector<bool> expanded;
    // The step is taken inside the loop, since one star may be replaced by many columns or by
    // none.
    for (std::int32_t i = 0; i < FResultFields.Count();) {
        TQUELDAResultField* column = FResultFields[i];
        if (column->FCalculationType != rcNone || column->FieldName() != "*") {
            // The vector stays empty until the first star, which spares queries without one; from
            // then on each column passed needs its entry.
            if (!expanded.empty())
                expanded.push_back(false);
            ++i;
            continue;
        }
        TQUELDAExprToken& star = *column->FExpressionTokens;
        // A name cannot be given to a star, as it stands for several columns.
        if (!column->FAutoResultName)
            verifier.GeneralError(star, "Invalid use of column correlation name " + column->FResultName);
        std::vector<TQUELDASourceTable*> tables;
        if (!column->FAliasName.empty()) {
            std::uint16_t fieldNum = 0;
            TQUELDASourceTable* table = FindSourceColumn(column->FAliasName, "*", true, fieldNum);
            if (!table)
                verifier.ExpectedTokenTypesError(star, TokenTypeBit(etFIELD));
            tables.push_back(table);
        } else {
            for (std::int32_t t = 0; t < FSourceTables.Count(); ++t)
                tables.push_back(FSourceTables[t]);
            // Columns come in output order, which may differ from the order of the list. The sort
            // is stable so that tables of equal output order keep their places.
            std::stable_sort(tables.begin(), tables.end(), [](const TQUELDASourceTable* a, const TQUELDASourceTable* b) {
                return a->FOutputOrder < b->FOutputOrder;
            });
        }
        // The star column leaves the list but stays alive in this pointer until the expansion is
        // done, because its token is still read for the source position.
        std::unique_ptr<TQUELDAResultField> removed(static_cast<TQUELDAResultField*>(FResultFields.Extract(i)));
        std::int32_t position = i;
        for (TQUELDASourceTable* table : tables) {
            const std::int32_t before = FResultFields.Count();
            InsertTableColumns(*table, position, star);
            position += FResultFields.Count() - before;
        }
        if (expanded.empty())
            expanded.assign(static_cast<std::size_t>(i), false);
        // For SELECT A, T.* with three fields in T the star stands at 1: one false is filled in,
        // then the vector grows to 4 with true for 1 to 3.
        expanded.resize(static_cast<std::size_t>(position), true);
        i = position;
    }

    if (FResultFields.Count() > kSelectMaxColumns)
        verifier.GeneralError(*FResultFields[kSelectMaxColumns]->FExpressionTokens,
                              "Maximum number of columns (" + std::to_string(kSelectMaxColumns) + ") exceeded");

    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        TQUELDAResultField& column = *FResultFields[i];
        TQUELDAExprToken* tree = column.FExpressionTokens.get();
        if (!tree)
            continue;
        // A bound column of a "*" is a lone field token: its verification
        // (without the boolean transformation) would only bind it again.
        const bool bound = static_cast<std::size_t>(i) < expanded.size() && expanded[static_cast<std::size_t>(i)] &&
                           tree->FTokenType == etFIELD && tree->FDataSource != nullptr;
        // The token is the root of its tree; VerifyTree is skipped, so the link is cleared here.
        if (bound)
            tree->FUpperExpToken = nullptr;
        else
            VerifyTree(tree, TFieldBinder::Source, false, false, true);
        // This has to come before TypeResultColumn, which refuses an untyped column.
        if (IsNullLiteralColumn(tree))
            TypeNullColumn(i, *tree);
        TypeResultColumn(column);
    }

    // A loop of its own, because numbers and names depend on the final positions and the tokens
    // must all be bound.
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i)
        BindResultColumn(*FResultFields[i], i);

    // Again a loop of its own: the references copy the names and numbers of hidden columns, which
    // stand at the end of the list and have just been given theirs.
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        TQUELDAResultField& column = *FResultFields[i];
        if (column.FIsAggregateExpression)
            ReplaceAggregatesByColumns(column.FExpressionTokens);
    }

    // SELECT City, SUM(Price) without GROUP BY ends here. Plain constants beside an aggregate do
    // not, since they are no fields.
    if (!FGroupedResult && FContainsCalcFields && FContainsNonCalcFields)
        for (std::int32_t i = 0; i < FResultFields.Count(); ++i)
            if (FResultFields[i]->FCalculationType != rcNone || FResultFields[i]->FIsAggregateExpression)
                verifier.GeneralError(*FResultFields[i]->FExpressionTokens,
                                      "Invalid use of aggregate function(s), the necessary GROUP BY clause is "
                                      "missing");

    if (FSubSelectType == stSubSelect && FResultFields.Count() > 1 && FParentQuery)
        verifier.GeneralError(*FResultFields[1]->FExpressionTokens,
                              "The number of columns in an IN sub-query cannot be more than 1");

    // Hidden columns do not count in set operations, on either side.
    std::int32_t visible = 0;
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i)
        if (!FResultFields[i]->FIsHidden)
            ++visible;
    for (std::int32_t m = 0; m < FMergeQueries.Count(); ++m) {
        TQUELDAQueryManager& merge = *FMergeQueries[m];
        std::int32_t mergeVisible = 0;
        for (std::int32_t i = 0; i < merge.FResultFields.Count(); ++i)
            if (!merge.FResultFields[i]->FIsHidden)
                ++mergeVisible;
        // A merged query without result columns is passed over, as there is nothing to compare or
        // to point at.
        if (mergeVisible != visible && merge.FResultFields.Count() > 0) {
            // Points at the first column too many, or at the last one there is: with 2 columns
            // here, a query with 3 is shown at its third and a query with 1 at its only one.
            const std::int32_t at = std::min(visible, merge.FResultFields.Count() - 1);
            verifier.GeneralError(*merge.FResultFields[at]->FExpressionTokens,
                                  "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT "
                                  "operation must match");
        }
        const TQUELDAMergeType type = merge.FMergeType;
        // The forms without ALL have to compare whole rows to drop or match them, and blobs are
        // excluded from that; the ALL forms pass.
        if (FHasBlobFields && (type == mtUnion || type == mtIntersect || type == mtExcept))
            for (std::int32_t i = 0; i < FResultFields.Count(); ++i)
                if (FResultFields[i]->FResultDataType == dtBlob)
                    verifier.GeneralError(*FResultFields[i]->FExpressionTokens,
                                          "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the "
                                          "ALL clause on queries containing BLOB columns");
    }
}

// Aggregates without GROUP BY make one row. Constant columns beside them
// (SELECT COUNT(*), 5) belong to that row as well: every column is an
// aggregate, an expression over aggregates or an expression without
// columns, and at least one aggregates.
bool TQUELDAQueryManager::IsSingleRowResult() const
{
    bool aggregates = false;
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        const TQUELDAResultField& column = *FResultFields[i];
        if (column.FCalculationType != rcNone || column.FIsAggregateExpression)
            aggregates = true;
        else if (!column.FIsExpression || ExpressionHasFields(column.FExpressionTokens.get()))
            return false;
    }
    // SELECT 5 from a table gets here without an aggregate and gives one row for each source row,
    // so it is not a single-row result.
    return aggregates;
}

// Recognises a single COUNT(*), or MIN or MAX of a column with a fitting index, over one table
// without sub-queries. The table must be open, as its indexes are searched.
bool TQUELDAQueryManager::IsSimpleFunctionResult()
{
    if (FSourceTables.Count() != 1 || FResultFields.Count() != 1 || FSubQueries.Count() != 0)
        return false;
    const TQUELDAResultField& column = *FResultFields[0];
    if (column.FCalculationType == rcCount && column.FCountAll)
        return true;
    if (column.FCalculationType != rcMin && column.FCalculationType != rcMax)
        return false;
    const TQUELDAExprToken* argument = column.FExpressionTokens->GetArgumentExpToken(0);
    if (!argument || argument->FTokenType != etFIELD)
        return false;
    TQUELDAIndexSearch search(*FSourceTables[0]->FCursor);
    std::uint8_t pos = 0;
    // The position is kept only when an index is found; a failed search leaves
    // FSimpleFunctionIndexPos as it was.
    if (!search.IndexAvailableForFields({argument->FFieldNumber}, false, false, pos))
        return false;
    FSimpleFunctionIndexPos = pos;
    return true;
}

// Turns each ORDER BY item into the number of a result column in FFieldNum and refuses blobs.
// FindOrderByIndex and CreateResultTable work only with these numbers, so this must run before
// them.
void TQUELDAQueryManager::ValidateOrderBy()
{
    TQUELDAExprVerifier& verifier = Verifier();
    // More than 1024 items are reported with this limit, 128 to 1024 items with the lower one
    // below.
    if (FOrderByFields.Count() > kSelectMaxColumns)
        verifier.GeneralError(*FOrderByFields[kSelectMaxColumns]->FExpressionTokens,
                              "Maximum number of ORDER BY columns (" + std::to_string(kSelectMaxColumns) +
                                  ") exceeded");
    // The result index holds the ORDER BY columns and the record number.
    if (FOrderByFields.Count() > kSelectMaxOrderByIndexColumns)
        verifier.GeneralError(*FOrderByFields[kSelectMaxOrderByIndexColumns]->FExpressionTokens,
                              "Maximum number of ORDER BY columns (" + std::to_string(kSelectMaxOrderByIndexColumns) +
                                  ") exceeded");
    for (std::int32_t i = 0; i < FOrderByFields.Count(); ++i) {
        TQUELDAOrderByField& item = *FOrderByFields[i];
        // An item without a name is a column number: ORDER BY 2 means the second result column. 0,
        // a number past the list and a hidden column are refused.
        if (item.FFieldName.empty()) {
            if (item.FFieldNum < 1 || item.FFieldNum > FResultFields.Count() ||
                FResultFields[item.FFieldNum - 1]->FIsHidden)
                verifier.ExpectedExpressionError(*item.FExpressionTokens, "column number");
            if (FResultFields[item.FFieldNum - 1]->FResultDataType == dtBlob)
                verifier.GeneralError(*item.FExpressionTokens, "Invalid ORDER BY BLOB column number");
            continue;
        }
        // The result name wins over the field name, so ORDER BY sorts by what the alias shows.
        // Aggregates are found only by their result name.
        TQUELDAResultField* column = FindResultColumn(false, item.FFieldName, item.FAliasName,
                                                      TResultNamePreference::ResultNameFirst);
        if (!column)
            verifier.ExpectedExpressionError(*item.FExpressionTokens, "column name");
        item.FFieldNum = column->FResultNum;
        if (column->FResultDataType == dtBlob)
            verifier.GeneralError(*item.FExpressionTokens, "Invalid ORDER BY BLOB column name");
    }
}

// Turns each GROUP BY item into a result column number, as ValidateOrderBy does for its items. It
// runs after AddHiddenGroupColumns, so a grouping column that is not selected is found too.
void TQUELDAQueryManager::ValidateGroupBy()
{
    TQUELDAExprVerifier& verifier = Verifier();
    if (FGroupByFields.Count() > kSelectMaxColumns)
        verifier.GeneralError(*FGroupByFields[kSelectMaxColumns]->FExpressionTokens,
                              "Maximum number of GROUP BY columns (" + std::to_string(kSelectMaxColumns) +
                                  ") exceeded");
    if (FGroupByFields.Count() > kSelectMaxGroupByIndexColumns)
        verifier.GeneralError(*FGroupByFields[kSelectMaxGroupByIndexColumns]->FExpressionTokens,
                              "Maximum number of GROUP BY columns (" + std::to_string(kSelectMaxGroupByIndexColumns) +
                                  ") exceeded");
    for (std::int32_t i = 0; i < FGroupByFields.Count(); ++i) {
        TQUELDAGroupByField& item = *FGroupByFields[i];
        if (item.FFieldName.empty()) {
            if (item.FFieldNum < 1 || item.FFieldNum > FResultFields.Count() ||
                FResultFields[item.FFieldNum - 1]->FIsHidden)
                verifier.ExpectedExpressionError(*item.FExpressionTokens, "column number");
            if (FResultFields[item.FFieldNum - 1]->FResultDataType == dtBlob)
                verifier.GeneralError(*item.FExpressionTokens, "Invalid GROUP BY BLOB column number");
            continue;
        }
        // The source column goes first and names in the result second, the reverse of ORDER BY: an
        // alias that equals another column's name must not change what is grouped.
        TQUELDAResultField* column = FindSourceResultColumn(item.FFieldName, item.FAliasName);
        if (!column)
            column = FindResultColumn(false, item.FFieldName, item.FAliasName, TResultNamePreference::FieldNameFirst);
        if (!column)
            verifier.ExpectedExpressionError(*item.FExpressionTokens, "column name");
        item.FFieldNum = column->FResultNum;
        if (column->FResultDataType == dtBlob)
            verifier.GeneralError(*item.FExpressionTokens, "Invalid GROUP BY BLOB column name");
    }
}

// Finds the plain result column that shows a given source column, or null. Aggregates and
// expressions do not count, even if that column occurs in them.
TQUELDAResultField* TQUELDAQueryManager::FindSourceResultColumn(const std::string& Name,
                                                                const std::string& AliasName) const
{
    std::uint16_t fieldNum = 0;
    const TQUELDASourceTable* table = FindSourceColumn(AliasName, Name, false, fieldNum);
    // Field number 0 is a star or a name no table has.
    if (!table || fieldNum == 0)
        return nullptr;
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        TQUELDAResultField* column = FResultFields[i];
        const TQUELDAExprToken* tree = column->FExpressionTokens.get();
        if (column->FCalculationType != rcNone || column->FIsExpression || !tree || tree->FTokenType != etFIELD)
            continue;
        // A name without table matches a column of that name whichever table
        // bound it: outer joins may have reordered the tables since.
        if (AliasName.empty() ? SelectSameText(column->FieldName(), Name)
                              : tree->FDataSource == table && tree->FFieldNumber == fieldNum)
            return column;
    }
    return nullptr;
}

// Adds a hidden result column for each GROUP BY column that is not selected, since grouping works
// on columns of the result. SELECT SUM(Price) GROUP BY City gets City as a hidden second column.
void TQUELDAQueryManager::AddHiddenGroupColumns()
{
    for (std::int32_t i = 0; i < FGroupByFields.Count(); ++i) {
        const TQUELDAGroupByField& item = *FGroupByFields[i];
        std::uint16_t fieldNum = 0;
        // Items given by number already are result columns. Names no source table has are passed
        // over without an error, because they may be aliases; ValidateGroupBy resolves or refuses
        // them.
        if (item.FFieldName.empty() || !FindSourceColumn(item.FAliasName, item.FFieldName, false, fieldNum) ||
            FindSourceResultColumn(item.FFieldName, item.FAliasName))
            continue;
        auto column = std::make_unique<TQUELDAResultField>(this);
        column->FIsHidden = true;
        column->FAliasName = item.FAliasName;
        column->SetFieldName(item.FFieldName);
        column->FExpressionLiteral = item.FExpressionLiteral;
        // A copy, because both the column and the GROUP BY item keep a tree of their own.
        column->FExpressionTokens = CopyExprTree(item.FExpressionTokens.get());
        VerifyTree(column->FExpressionTokens.get(), TFieldBinder::Source, false, false, true);
        TypeResultColumn(*column);
        // The column is numbered and named as the next one before it is appended, so its name is
        // compared with all the others.
        const std::int32_t position = FResultFields.Count();
        BindResultColumn(*column, position);
        FResultFields.Append(std::move(column));
    }
}

// Checked after the hidden grouping columns are in the list, so they count towards the limit and
// may not be blobs either.
void TQUELDAQueryManager::ValidateDistinct()
{
    TQUELDAExprVerifier& verifier = Verifier();
    if (FResultFields.Count() > kSelectMaxColumns)
        verifier.GeneralError(*FResultFields[kSelectMaxColumns]->FExpressionTokens,
                              "Maximum number of DISTINCT columns (" + std::to_string(kSelectMaxColumns) +
                                  ") exceeded");
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i)
        if (FResultFields[i]->FResultDataType == dtBlob)
            verifier.GeneralError(*FResultFields[i]->FExpressionTokens, "Invalid DISTINCT BLOB column");
}

// Looks for an index of the master table that already gives the ORDER BY order. It describes the
// wanted order as an index and compares it with each existing one. The fields are reset first, so
// each early return means "none found".
void TQUELDAQueryManager::FindOrderByIndex()
{
    FOrderByContainsExpressions = false;
    FOrderByIndexPos = 0;
    FOrderByExistingIndex = false;
    if (FOrderByFields.Count() == 0)
        return;
    TQUELDASourceTable* master = MasterSourceTable();
    if (!master || !master->FCursor)
        return;
    TQUELDAIndexDefinition candidate;
    candidate.KeyCaseInsensitive = FOrderByCaseInsensitive;
    std::uint8_t count = 0;
    for (std::int32_t i = 0; i < FOrderByFields.Count(); ++i) {
        const TQUELDAOrderByField& item = *FOrderByFields[i];
        if (item.FFieldNum < 1 || item.FFieldNum > FResultFields.Count())
            return;
        const TQUELDAResultField& column = *FResultFields[item.FFieldNum - 1];
        // The loop goes on after an expression to look at the other items, but no stored index can
        // serve the order any more and the search is given up below.
        if (column.FIsExpression || column.FCalculationType != rcNone) {
            FOrderByContainsExpressions = true;
            continue;
        }
        // An index orders only the rows of its own table, so a column of another table ends the
        // search.
        if (column.FSourceTable != master)
            return;
        if (count >= QUELDAMaxKeyFields)
            return;
        candidate.KeyFields[count] = column.FFieldNum;
        candidate.KeyDescendingFields[count] = item.FDescending ? 1 : 0;
        if (item.FDescending)
            candidate.KeyDescending = true;
        ++count;
    }
    candidate.KeyFieldCount = count;
    // Merged queries bring rows from elsewhere, which an index of this table cannot order.
    if (FMergeQueries.Count() > 0 || FOrderByContainsExpressions)
        return;
    TQUELDACursor& cursor = *master->FCursor;
    // Slots 0 to 30 are searched; slot 31 holds the full-text index, as in CreateResultTable. A
    // cursor without a table manager has no indexes to look at.
    const std::uint8_t indexes = static_cast<std::uint8_t>(cursor.TableManager() ? 31 : 0);
    for (std::uint8_t pos = 0; pos < indexes; ++pos) {
        TQUELDAIndexDefinition existing;
        try {
            // An error when reading a definition ends the search and is not passed on; the SELECT
            // then goes on without an existing index.
            existing = cursor.GetIndexDefinition(pos);
        } catch (...) {
            break;
        }
        if (existing.KeyFieldCount == 0)
            continue;
        // Stored key entries are field positions; compare by field numbers.
        TQUELDAIndexDefinition byNumber = existing;
        for (std::uint8_t k = 0; k < existing.KeyFieldCount; ++k) {
            const std::uint16_t entry = existing.KeyFields[k];
            // 65534 and 65535 are marks and not field positions, so they are left as they are.
            if (entry >= 65534)
                continue;
            const TQUELDAFieldDefinition* def = cursor.GetPhysicalFieldDefinitionByPos(entry);
            byNumber.KeyFields[k] = def ? def->FieldNum : entry;
        }
        // The first fitting index wins, so the lowest position is taken where several would do.
        if (CompareIndexDefinitions(candidate, byNumber, true, !FAutoOrderedResult, false)) {
            FOrderByExistingIndex = true;
            FOrderByIndexPos = pos;
            return;
        }
    }
}

// Decides whether the source cursor itself can serve as the result. That needs one table whose
// rows map one to one to result rows, and an order an index already gives. It reads what
// FindOrderByIndex and the single-row test found, so both must have run.
bool TQUELDAQueryManager::CanDeliverLiveResult() const
{
    // FTopRows is -1 when no limit on the rows was given; any limit rules a live result out.
    if (!FWantLiveResult || !FResultTableName.empty() || FDistinctResult || FJoinedResult || FGroupedResult ||
        FSingleRowResult || FHavingExpressionTokens || FHasBlobExpressions || FTopRows != -1 ||
        FMergeQueries.Count() > 0 || FSubQueries.Count() > 0 || FSourceTables.Count() != 1)
        return false;
    if (FOrderedResult && (!FOrderByExistingIndex || FOrderByContainsExpressions))
        return false;
    // An IN sub-select is answered from a result table of its own (its
    // column numbers are result numbers), so only a top-level SELECT is live.
    return FParentQuery == nullptr && FMergeType == mtNone && FSubSelectType == stNone && !FHasExpressions;
}

// Replaces each aggregate in a HAVING clause by a reference to the result column with the same
// expression, since the value is already computed there. It runs between the two verifications of
// the clause: the arguments must be bound to be compared, and the references must exist before the
// rest is bound to the result.
void TQUELDAQueryManager::ResolveHavingAggregates(ExprTreePtr& Tree)
{
    TQUELDAExprToken* node = Tree.get();
    if (!node || node->FTokenType == etCONST)
        return;
    if (node->FTokenType == etFUNC && IsAggregateOperator(node->FTokenOperator)) {
        for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
            TQUELDAResultField& column = *FResultFields[i];
            // Trees are compared, not names, so the aggregate has to be written as in the result
            // column. Plain columns are not candidates.
            if (column.FCalculationType == rcNone || !CompareExprTree(column.FExpressionTokens.get(), node))
                continue;
            auto reference = std::make_unique<TQUELDAExprToken>();
            reference->FTokenType = etFIELD;
            reference->FTokenOperator = eoFIELD;
            reference->FFieldName = column.FResultName;
            reference->FTokenLiteral = node->FTokenLiteral;
            // A number with a type and no data source is what ResolveResultField recognises as
            // already bound.
            reference->FFieldNumber = column.FResultNum;
            reference->FDataType = column.FResultDataType;
            reference->FSubType = column.FResultSubType;
            reference->SetDataSize(column.FResultDataSize);
            reference->FDataDecimals = column.FResultDataDecimals;
            reference->FUpperExpToken = node->FUpperExpToken;
            reference->FSourceObject = this;
            reference->FLine = node->FLine;
            reference->FColumn = node->FColumn;
            // Frees the aggregate that node points to; nothing may read node afterwards.
            Tree = std::move(reference);
            return;
        }
        // Reached when no column has this aggregate: HAVING SUM(Price) > 10 needs SUM(Price) among
        // the result columns.
        Verifier().GeneralError(*node, "Expression in HAVING clause not found in source columns");
    }
    ResolveHavingAggregates(node->FLeftExpToken);
    ResolveHavingAggregates(node->FRightExpToken);
    for (ExprTreePtr& argument : node->FArgumentExpTokens)
        ResolveHavingAggregates(argument);
}

// --- PrepareSelect ------------------------------------------------------------------------------

void TQUELDAQueryManager::PrepareSelect()
{
    // Such a query gets a result table of one integer column and skips the source tables
    // altogether.
    if (FIdentityOnly) {
        OpenResultTable();
        auto column = std::make_unique<TQUELDAResultField>(this);
        column->FResultName = "Identity";
        column->FResultNum = 1;
        column->FResultDataType = dtInteger;
        column->FResultDataSize = 4;
        FResultFields.Append(std::move(column));
        CreateResultTable();
        return;
    }
    OpenSourceTables();
    // Needs the tables open, since stars and names are resolved through their cursors. It must
    // also run before FGroupedResult is set below, or the check for a missing GROUP BY would be
    // passed over.
    ValidateResultColumns();
    if (!FGroupedResult) {
        if (FHavingExpressionTokens)
            Verifier().GeneralError(*FHavingExpressionTokens,
                                    "A GROUP BY clause must exist in order to use the HAVING clause");
        FSingleRowResult = IsSingleRowResult();
        // From here on a single-row result counts as grouped without having GROUP BY columns,
        // which is why later steps test FGroupedResult and !FSingleRowResult together.
        if (FSingleRowResult)
            FGroupedResult = true;
        FSimpleFunctionResult = FSingleRowResult && IsSimpleFunctionResult();
    }
    if (FOrderedResult)
        ValidateOrderBy();
    // Follows ValidateOrderBy, which turns the names into the column numbers this search uses.
    FindOrderByIndex();

    if (CanDeliverLiveResult()) {
        FLiveResult = true;
        FInPlaceResult = true;
        // The WHERE is bound while the cursor still shows the table's own fields; the mapping to
        // result columns follows further down.
        if (FWhereExpressionTokens) {
            VerifyWhereCondition();
            ExtractWhereJoins(FNoWhereJoins);
        }
        TQUELDASourceTable* master = MasterSourceTable();
        if (FParentQuery == nullptr && FMergeType == mtNone)
            master->FCursor->SetResultSet(true);
        OpenExtraTables();
        SetLiveResultFieldMapping();
        FResultCursor = master->FCursor;
        // The cursor belongs to the source table, so it is marked as not owned by the result.
        FResultIsOwnCursor = false;
        // Without ORDER BY the position is 0, as FindOrderByIndex leaves it, so the rows come in
        // the order of the first index.
        FResultCursor->SelectIndex((FParentQuery || FMergeType != mtNone) ? 255 : FOrderByIndexPos);
        return;
    }

    AddCartesianJoins();
    AddJoinExpressions();
    ResolveRightOuterJoins();
    // The index that gives the order stays known to the result's filling.
    FLazyOrderIndexPos = FOrderByExistingIndex ? FOrderByIndexPos : 255;
    // With a row limit the index is searched again, because the join steps above may have changed
    // the order of the tables and with it the master table.
    if (FTopRows == -1)
        FOrderByExistingIndex = false;
    else
        FindOrderByIndex();
    if (FWhereExpressionTokens) {
        VerifyWhereCondition();
        ExtractWhereJoins(FNoWhereJoins);
    }
    // Has to come before HAVING, which may name a grouping column that is not selected, and before
    // ValidateGroupBy.
    if (FGroupedResult && !FSingleRowResult)
        AddHiddenGroupColumns();
    if (FHavingExpressionTokens) {
        // HAVING is verified twice. The first pass binds only what stands inside aggregates, then
        // the aggregates become references to their columns, and the second pass binds the
        // remaining names to the result.
        VerifyTree(FHavingExpressionTokens.get(), TFieldBinder::AggregateArgument, true, true, false);
        if (FHavingExpressionTokens->FDataType != dtBoolean)
            Verifier().ExpectedTypesError(*FHavingExpressionTokens, DataTypes({dtBoolean}), SubTypes({0}));
        ResolveHavingAggregates(FHavingExpressionTokens);
        VerifyTree(FHavingExpressionTokens.get(), TFieldBinder::Result, true, true, false);
    }
    SortSourceTablesByJoinOrder();
    RenumberJoinOrders();
    CheckWhereJoins();
    if (FGroupedResult && !FSingleRowResult)
        ValidateGroupBy();
    // DISTINCT also applies to grouped rows (after grouping and HAVING).
    if (FDistinctResult)
        ValidateDistinct();
    if (FScanExpressionTokens)
        VerifyScanCondition();
    // The WHERE is split once more after the joins are verified and reduced, so that the split
    // fits the joins as they are now.
    if (FJoinedResult) {
        VerifyJoins();
        ReduceJoins();
        if (FWhereExpressionTokens)
            ExtractWhereJoins(FNoWhereJoins);
    }
    // CreateResultTable uses the result cursor and its database, so the opening goes first.
    OpenResultTable();
    CreateResultTable();
    OpenExtraTables();
}

void TQUELDAQueryManager::SetLiveResultFieldMapping()
{
    TQUELDASourceTable* master = MasterSourceTable();
    TQUELDACursor& cursor = *master->FCursor;
    std::vector<TQUELDAFieldDefinition> definitions;
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        const TQUELDAResultField& column = *FResultFields[i];
        TQUELDAFieldDefinition field;
        if (column.FIsExpression) {
            field = ResultFieldDefinition(column.FResultNum, column.FResultName, column.FResultDataType,
                                          column.FResultSubType, column.FResultDataSize,
                                          column.FResultDataDecimals);
            field.DataSize = column.FResultDataSize;
            field.DataDecimals = column.FResultDataDecimals;
            field.ExpressionField = true;
            // Only a pointer: the tree stays with the result column, which has to live as long as
            // the mapping is used.
            field.ExpressionTokens = column.FExpressionTokens.get();
        } else {
            field = *cursor.GetPhysicalFieldDefinitionByNumber(column.FFieldNum);
            // Reads the stored name, so it must come before FieldName is replaced by the result
            // name below.
            field.FieldOrigin = column.FAliasName + "." + field.FieldName;
            // The link back to the stored field, since the number and the name become those of the
            // result; SourceColumnIndex follows it too.
            field.OriginFieldNum = column.FFieldNum;
            field.FieldDatabaseOrigin = cursor.DatabaseManager().IsServer() ? DatabaseManager()->Name()
                                                                           : cursor.DatabaseManager().Directory();
            field.FieldName = column.FResultName;
            field.FieldNum = column.FResultNum;
        }
        definitions.push_back(field);
    }
    cursor.SetFieldMapping(definitions);
}

// --- Result table ----------------------------------------------------------------------------------

void TQUELDAQueryManager::CreateResultTable()
{
    // The arguments the table is made from, as they are before the
    // structure check completes them: a kept table of the same shape is the
    // table they would make.
    TQUELDADatabaseManager::TResultTableShape shape;
    std::vector<TQUELDAFieldDefinition>& fields = shape.Fields;
    fields.reserve(static_cast<std::size_t>(FResultFields.Count()));
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        const TQUELDAResultField& column = *FResultFields[i];
        TQUELDAFieldDefinition field =
            ResultFieldDefinition(column.FResultNum, column.FResultName, column.FResultDataType,
                                  column.FResultSubType, column.FResultDataSize, column.FResultDataDecimals);
        field.Hidden = column.FIsHidden;
        fields.push_back(field);
    }
    // Adds a hidden field the engine needs for itself, numbered on from the result columns: after
    // 3 columns the first one is field 4, "Sys__Avg__Count4". The number in the name keeps several
    // of them apart.
    auto addInternal = [&](const std::string& base, std::uint8_t type) {
        const auto number = static_cast<std::uint16_t>(fields.size() + 1);
        TQUELDAFieldDefinition field = ResultFieldDefinition(number, base + std::to_string(number), type, 0, 0, 0);
        field.Hidden = true;
        fields.push_back(field);
        return number;
    };
    // A second loop, so that the extra fields stand after all result columns and the numbers of
    // those stay equal to their positions.
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        TQUELDAResultField& column = *FResultFields[i];
        if (column.FCalculationType == rcAvg) {
            column.FCountNum = addInternal("Sys__Avg__Count", dtInteger);
            // DATE and TIME sum in 64 bits beside their 32-bit column.
            column.FSumNum =
                AverageKeepsWideSum(AggregateColumn(column)) ? addInternal("Sys__Avg__Sum", dtLargeInt) : 0;
        } else if (column.FCalculationType == rcStdDev) {
            column.FCountNum = addInternal("Sys__StdDev__Count", dtInteger);
            column.FSumNum = addInternal("Sys__StdDev__Sum", dtFloat);
        }
    }
    // One mark field serves all INTERSECT queries, so the search stops at the first.
    for (std::int32_t m = 0; m < FMergeQueries.Count(); ++m) {
        const TQUELDAMergeType type = FMergeQueries[m]->FMergeType;
        if (type == mtIntersect || type == mtIntersectAll) {
            addInternal("Sys__Intersect__Mark", dtBoolean);
            break;
        }
    }

    // The first index decides the order in which the result is read. It takes the ORDER BY
    // columns, else the GROUP BY columns, else what the result shows of the master table's own
    // primary key.
    TQUELDAIndexSlotArray& indexes = shape.Indexes;
    std::uint8_t& numberOfIndexes = shape.NumberOfIndexes;
    TQUELDAIndexDefinition& primary = indexes[0];
    primary.KeyUnique = true;
    primary.KeyCompressionType = 3;
    std::uint8_t keys = 0;
    if (FIdentityOnly) {
        // nothing but the record number
    } else if (FOrderedResult && FOrderByFields.Count() > 0) {
        primary.KeyCaseInsensitive = FOrderByCaseInsensitive;
        // The index as a whole is marked descending only if each column is; mixed directions are
        // kept per column.
        bool allDescending = true;
        for (std::int32_t i = 0; i < FOrderByFields.Count() && keys < kSelectMaxOrderByIndexColumns; ++i) {
            primary.KeyFields[keys] = FOrderByFields[i]->FFieldNum;
            primary.KeyDescendingFields[keys] = FOrderByFields[i]->FDescending ? 1 : 0;
            allDescending = allDescending && FOrderByFields[i]->FDescending;
            ++keys;
        }
        primary.KeyDescending = allDescending;
    } else if (FGroupedResult && !FSingleRowResult) {
        for (std::int32_t i = 0; i < FGroupByFields.Count() && keys < kSelectMaxOrderByIndexColumns; ++i)
            primary.KeyFields[keys++] = FGroupByFields[i]->FFieldNum;
    } else if (TQUELDASourceTable* master = MasterSourceTable(); master && master->FCursor) {
        const TQUELDAIndexDefinition& key = master->FCursor->GetIndexDefinition(0);
        // An index the engine made by itself has no key chosen by a user, so there is no order to
        // carry over.
        if (!IsAutoPrimaryIndex(key)) {
            for (std::uint8_t k = 0; k < key.KeyFieldCount && keys < kSelectMaxOrderByIndexColumns; ++k) {
                const TQUELDAFieldDefinition* def = master->FCursor->GetPhysicalFieldDefinitionByPos(key.KeyFields[k]);
                if (!def)
                    continue;
                // A key field that is not among the plain result columns is left out and the next
                // one still used: for a key of A and B with only B selected, the index is B and
                // the record number.
                for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
                    const TQUELDAResultField& column = *FResultFields[i];
                    if (column.FSourceTable == master && !column.FIsExpression && column.FCalculationType == rcNone &&
                        column.FFieldNum == def->FieldNum && column.FResultDataType != dtBlob) {
                        primary.KeyFields[keys] = column.FResultNum;
                        primary.KeyDescendingFields[keys] = key.KeyDescendingFields[k];
                        ++keys;
                        break;
                    }
                }
            }
        }
    }
    // The record number ends the key. It makes each entry unique, which KeyUnique demands, even
    // when rows agree in all other key columns. The limits above leave room for it.
    primary.KeyFields[keys++] = 65535;
    primary.KeyFieldCount = keys;

    // Groups get a second index on the grouping columns alone, without a record number. A grouped
    // result with DISTINCT gets this index and not the one below.
    if (FGroupedResult && !FSingleRowResult && !FIdentityOnly) {
        TQUELDAIndexDefinition& group = indexes[++numberOfIndexes];
        group.IndexName = "GroupBy";
        group.KeyCompressionType = 3;
        std::uint8_t count = 0;
        for (std::int32_t i = 0; i < FGroupByFields.Count() && count < kSelectMaxGroupByIndexColumns; ++i)
            group.KeyFields[count++] = FGroupByFields[i]->FFieldNum;
        group.KeyFieldCount = count;
    } else if (FDistinctResult && !FIdentityOnly) {
        TQUELDAIndexDefinition& distinct = indexes[++numberOfIndexes];
        distinct.IndexName = "Distinct";
        distinct.KeyCompressionType = 1;
        distinct.KeyFields[0] = 65534;
        distinct.KeyFieldCount = 1;
    }
    // The full-text index has its fixed place in the last slot and is not counted in
    // numberOfIndexes.
    indexes[31] = MakeFullTextIndex();

    // Starts from the statement's own size and takes the largest of the source tables, so blobs
    // copied from them find blocks at least as large as their own.
    std::int32_t blobBlockSize = FBlobBlockSize;
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i)
        if (TQUELDASourceTable* table = FResultFields[i]->FSourceTable; table && table->FCursor)
            blobBlockSize = std::max(blobBlockSize, table->FCursor->BlobBlockSize());

    TQUELDACursor& cursor = *FResultCursor;
    const bool temporary = FResultTableName.empty();
    // A named result makes or replaces its table as a whole: not inside a
    // transaction of its database (checked again when it runs).
    if (!temporary)
        FResultDatabaseManager->CheckTransaction(cursor.TableName());
    // The statement's own (temporary) result table goes to its cursor as it
    // was made, with the file flags an opening gives it; a named one is
    // closed and opened again as any table.
    const bool handOver = temporary && !FResultDatabaseManager->IsRemote();
    std::int32_t pageSize = GetMaxPageSize(fields, numberOfIndexes, indexes);
    // A table made from the same arguments is the same table: a kept one of
    // this shape is taken, empty, under its own name.
    const bool keepable = handOver && !FEncrypted;
    // The shape has to hold each argument that makes one table differ from another; one left out
    // would let a table with other properties be taken for the same.
    shape.LocaleID = FLocaleID;
    shape.UserMajorVersion = FUserMajorVersion;
    shape.UserMinorVersion = FUserMinorVersion;
    shape.Description = FDescription;
    shape.PageSize = pageSize;
    shape.BlobBlockSize = blobBlockSize;
    if (keepable) {
        // A kept table spares the structure check and the creation. The cursor takes over that
        // table's name before it is opened.
        if (TQUELDATableManager* kept = FResultDatabaseManager->TakeKeptResultTable(shape)) {
            NameTemporaryResult(kept->GetTableName());
            OpenCreatedResultCursor(temporary);
            return;
        }
    }
    // The structure check completes the definitions in place; the shape
    // noted is the one before it.
    std::optional<TQUELDADatabaseManager::TResultTableShape> noted;
    // A full copy is needed: fields, numberOfIndexes and indexes are references into shape, so the
    // check below changes shape itself.
    if (keepable)
        noted = shape;
    // The name must be set before the context is made, which reads it from the cursor. The data
    // extension is cut off because table names are kept without it.
    if (temporary)
        NameTemporaryResult(
            RemoveFileExt(FResultDatabaseManager->GetTempTableName(), GetEngineManager().Settings().DataExtension));
    TQUELDAStructureContext context{FResultDatabaseManager->ProperDatabaseName(), cursor.TableName()};
    WithResultPassword([&] {
        CheckTableStructure(context, FLocaleID, FEncrypted, FEncryptionPassword, pageSize, blobBlockSize, fields,
                            numberOfIndexes, indexes, false);
        // Computed again, because the check may have completed fields and indexes and so changed
        // what the page has to hold.
        pageSize = GetMaxPageSize(fields, numberOfIndexes, indexes);
        // A named table of a database folder is built beside the table of
        // its name, which stays as it is until the new one is complete.
        if (!temporary && !FResultDatabaseManager->InMemory() && !FResultDatabaseManager->IsRemote()) {
            FResultDatabaseManager->CheckTableReplaceable(cursor.TableName());
            shape.PageSize = pageSize;
            // The shape is moved away here, and with it fields and indexes, so neither may be used
            // after this line.
            FStagedResult = std::make_unique<TQUELDAStagedResultTable>(
                *FResultDatabaseManager, cursor.TableName(), std::move(shape), FEncrypted, FEncryptionPassword);
            FStagedResult->Stage(*FResultDatabaseLink, [this] { OpenCreatedResultCursor(false); });
            // Leaves only the work passed to WithResultPassword, which still cleans up after it.
            // The cursor has been handled by the staging's callback.
            return;
        }
        TQUELDATableManager* table = FResultDatabaseManager->CreateTable(
            cursor.TableName(), FLocaleID, FUserMajorVersion, FUserMinorVersion, FEncrypted, FEncryptionPassword,
            FDescription, pageSize, blobBlockSize, -1, fields, numberOfIndexes, indexes, temporary, handOver,
            !handOver);
        if (handOver) {
            FResultDatabaseManager->HandOverCreatedTable(*table);
            // The shape is noted with the finished table so that a later call of
            // TakeKeptResultTable can find it by the same arguments.
            if (noted)
                FResultDatabaseManager->NoteResultTable(*table, std::move(*noted));
        } else {
            FResultDatabaseManager->CloseTable(table, false, false, false, false);
        }
        // Follows the creation in both cases: the table is either handed over or closed by now,
        // ready to be opened by the result cursor.
        OpenCreatedResultCursor(temporary);
    });
}

// Runs the work with the result table's password known to the session. A password is added only
// for an encrypted result and only if the session lacks it, so one the session had before is not
// taken away.
void TQUELDAQueryManager::WithResultPassword(const std::function<void()>& Work)
{
    TQUELDASessionManager& session = *SessionManager();
    const bool addPassword = FEncrypted && !session.CheckForPassword(FEncryptionPassword);
    if (addPassword)
        session.AddPassword(FEncryptionPassword);
    // Covers the case that the work throws, so the added password does not stay in the session.
    kvx::TScopeGuard removePassword([&] {
        if (addPassword)
            session.DeletePassword(FEncryptionPassword);
    });
    Work();
    removePassword.Release();
}

// Opens the result cursor on the table just made, kept or staged, and resets what belongs to its
// contents. The flags are set before the opening, which has to see them.
void TQUELDAQueryManager::OpenCreatedResultCursor(bool Temporary)
{
    TQUELDACursor& cursor = *FResultCursor;
    cursor.SetExclusive(true);
    cursor.SetTemporary(Temporary);
    cursor.SetResultSet(true);
    try {
        cursor.OpenCursor();
    } catch (...) {
        // A handed-over table still waits for its cursor; if the opening fails it has to be let go
        // before the error is passed on.
        FResultDatabaseManager->ReleaseHandOver();
        throw;
    }
    // The table exists but holds no rows of this query yet.
    FResultTableUnfilled = true;
    FResultFieldNums.clear();
    // Hidden columns are in this list too; the engine's own extra fields, such as the counts of
    // averages, are not, as they are no result columns.
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i)
        FResultFieldNums.push_back(FResultFields[i]->FResultNum);
}
