// Engine components: the table component.
#include "engine/components/Table.h"

#include "engine/components/Database.h"
#include "engine/components/Engine.h"
#include "engine/components/Session.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/session/Session.h"
#include "engine/foundation/text/Strings.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/maintenance/AlterTable.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/maintenance/TableStream.h"
#include "engine/storage/maintenance/TextImportExport.h"
#include "engine/storage/maintenance/Upgrade.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/maintenance/TableOperations.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/records/RecordWrite.h"
#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"
#include "platform/data/IndexDefs.h"
#include "platform/data/Params.h"
#include "platform/rtl/Win1252.h"

#include <cstring>

using namespace data;
using kvx::components::FromEngine;
using kvx::components::ToEngine;

namespace {

// Upper limit for the fields in a new or altered structure and for the names in an import or
// export field list. Exceeding it raises engine error 9492 before any work on the table starts.
constexpr int kTableMaxFields = 1024;

// Converts to the engine's text first and cuts afterwards, so max counts bytes as the engine
// stores them. Cutting the UTF-8 text instead could split a multi-byte character and would count
// accented letters more than once.
std::string TableCut(const std::string& utf8, std::size_t max)
{
    std::string s = ToEngine(utf8);
    if (s.size() > max)
        s.resize(max);
    return s;
}

// Turns one field definition into the engine's form. Size has no single target: string and byte
// types put it in Length, BCD puts it in Decimals, and a GUID ignores it. The remaining types
// leave both members as the definition's constructor set them. The numbering must be settled
// beforehand, because FieldNo is copied as it stands.
TQUELDAFieldDefinition TablePackField(const TQUELDAFieldDef& d)
{
    TQUELDAFieldDefinition f;
    f.FieldNum = static_cast<std::uint16_t>(d.FieldNo());
    f.FieldName = TableCut(d.Name(), 60);
    PackFieldType(d.DataType(), f.DataType, f.SubType);
    switch (d.DataType()) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString:
        f.Length = static_cast<std::uint16_t>(d.Size());
        break;
    case ftGuid:
        f.Length = 38;
        break;
    case ftBCD:
        f.Decimals = static_cast<std::uint8_t>(d.Size());
        break;
    default:
        break;
    }
    f.Required = d.Required();
    f.Default = TableCut(d.DefaultValue, 100);
    f.Minimum = TableCut(d.MinValue, 100);
    f.Maximum = TableCut(d.MaxValue, 100);
    f.Description = TableCut(d.Description, 100);
    f.CharCase = d.CharCase;
    f.Compression = d.Compression;
    return f;
}

// Splits a semicolon list, trims spaces around the names and drops empty parts. "ID; Name;" gives
// "ID" and "Name".
std::vector<std::string> TableSplitNames(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // The test allows start to equal the size, which happens after a trailing semicolon. In "ID;
    // Name;" the last start is 9, the length of the text. substr accepts that position and returns
    // an empty part, which is dropped before the loop ends.
    while (start <= text.size()) {
        const std::size_t end = text.find(';', start);
        std::string name = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!name.empty() && name.front() == ' ')
            name.erase(name.begin());
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (!name.empty())
            out.push_back(name);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

} // namespace

TQUELDATable::TQUELDATable(TComponent* owner)
    : TQUELDADBDataSet(owner), FFieldDefs(std::make_unique<TQUELDAFieldDefs>(this)),
      FIndexDefs(std::make_unique<TQUELDAIndexDefs>(this)), FMasterLink(std::make_unique<TMasterDataLink>(this))
{
    // MasterChanged tests for an open table itself, while the disable handler has to test first,
    // because CancelRange starts with CheckBrowseMode, which is meant for an open dataset.
    FMasterLink->OnMasterChange = [this](TMasterDataLink*) { MasterChanged(); };
    FMasterLink->OnMasterDisable = [this](TMasterDataLink*) {
        if (Active())
            CancelRange();
    };
}

TQUELDATable::~TQUELDATable()
{
    // The component is marked as being destroyed before Close runs. An exception leaving a
    // destructor would end the program, so a failing Close is swallowed and the master link is
    // still detached afterwards.
    Destroying();
    try {
        Close();
    } catch (...) {
    }
    FMasterLink->SetDataSource(nullptr);
}

std::string TQUELDATable::EngineVersion() const
{
    return QUELDAEngineVersionText;
}

// Accepts a plain table name or a full path. While the component is being read from its stored
// form the value is kept whole, because the other properties may not have arrived yet. Later
// changes need a closed table.
void TQUELDATable::SetTableName(const std::string& v)
{
    const std::string value = kvx::components::SlashPath(v);
    if (ComponentState().Contains(csReading)) {
        FTableName = value;
        return;
    }
    if (value == FTableName)
        return;
    CheckInactive();
    const std::size_t slash = value.rfind('/');
    // A path is split at its last slash: "/data/sales/orders" sets the database name to
    // "/data/sales/", slash included, and the table name to "orders". A value with no slash, or
    // one that does not look like a path, becomes the table name unchanged.
    if (kvx::components::LooksLikePath(value) && slash != std::string::npos) {
        SetDatabaseName(value.substr(0, slash + 1));
        FTableName = value.substr(slash + 1);
    } else {
        FTableName = value;
    }
    // The index definitions describe the previous table. Clearing the mark makes the next
    // UpdateIndexDefs read them again.
    FIndexDefs->SetUpdated(false);
    DataEvent(dePropertyChange);
}

void TQUELDATable::SetExclusive(bool value)
{
    if (value == FExclusive)
        return;
    CheckInactive();
    FExclusive = value;
}

// Two members hold this setting. FReadOnlyAsked is what the caller wants, and NewCursor passes it
// on. FReadOnly is what currently applies, and CreateHandle can raise it when the cursor turns out
// to be read-only. An assignment sets both.
void TQUELDATable::SetReadOnly(bool value)
{
    if (value == FReadOnly) {
        // Nothing changes for the open cursor; the next ones take it.
        FReadOnlyAsked = value;
        return;
    }
    CheckInactive();
    FReadOnly = value;
    FReadOnlyAsked = value;
}

// CreateHandle raises FReadOnly for a cursor that came out read-only, so this one test covers the
// property as well as a table that could not be opened for writing.
bool TQUELDATable::GetCanModify() const
{
    return TQUELDADataSet::GetCanModify() && !FReadOnly;
}

// A changed definition counts as the user's own and turns StoreDefs on. The two flags are raised
// while field definitions are being cleared or filled from the table, so that loading them does
// not look like an edit.
void TQUELDATable::DefChanged(TDefCollection*)
{
    if (!FAddingTableDef && !FClearingTableDef)
        StoreDefs = true;
}

// ---- cursors ---------------------------------------------------------------------

std::unique_ptr<TQUELDACursor> TQUELDATable::NewCursor(bool exclusive, bool open)
{
    // WithCursor takes its database hold before coming here. The check turns a missing database or
    // link into a clear error in place of a null dereference further down.
    if (Database() == nullptr || Database()->Link() == nullptr)
        DatabaseError("Cannot perform this operation on a closed database", this);
    auto cursor = std::make_unique<TQUELDACursor>(*Database()->Link(), false);
    cursor->SetTableName(ToEngine(FTableName));
    cursor->SetExclusive(exclusive);
    // The requested mode is passed, not FReadOnly. Otherwise one cursor that came out read-only
    // would make later ones ask for read-only access too.
    cursor->SetReadOnly(FReadOnlyAsked);
    // With open false the caller gets a cursor that knows its table but has not been opened.
    // Description, Encrypted and LastUpdated work on such a cursor.
    if (open)
        cursor->OpenCursor(false, false);
    return cursor;
}

// Runs work on the table's own cursor when there is one, otherwise on a temporary cursor that is
// closed afterwards. The exclusive and open arguments shape the temporary cursor alone, so an open
// table keeps the mode it was opened in. The hold is declared first and released last, after the
// cursor is gone.
template <typename F>
void TQUELDATable::WithCursor(int flag, bool exclusive, bool open, F&& work)
{
    TDBFlagHold hold(*this, flag);
    if (FHandle) {
        work(*FHandle);
        return;
    }
    std::unique_ptr<TQUELDACursor> cursor = NewCursor(exclusive, open);
    // Declared after the cursor and therefore destroyed before it, so the cursor is closed while
    // the object still exists. This also happens when work throws. A second exception during
    // unwinding would end the program, which is why errors from closing are swallowed.
    struct TCloseCursor {
        TQUELDACursor& c;
        ~TCloseCursor()
        {
            try {
                c.CloseCursor(true);
            } catch (...) {
            }
        }
    } closeIt{*cursor};
    work(*cursor);
}

// Lets the engine object to a running transaction on this table. The index changes, EmptyTable and
// CopyTable call it before they take a cursor. The hold must come first, because the next line
// uses Database() without a null check.
void TQUELDATable::CheckNoTransaction()
{
    TDBFlagHold hold(*this, 3);
    Database()->Handle()->CheckTransaction(ToEngine(FTableName));
}

// Opens the table's cursor and selects the index before handing it over. FHandle holds the cursor
// just for the duration of the index lookup, and ownership then passes to the caller. Field
// definitions and the master range are not handled here; AfterOpenHandle sets the range.
std::unique_ptr<TQUELDACursor> TQUELDATable::CreateHandle()
{
    if (FTableName.empty())
        DatabaseError("Missing table name", this);
    FIndexDefs->SetUpdated(false);
    std::unique_ptr<TQUELDACursor> cursor = NewCursor(FExclusive, true);
    // The cursor can be read-only although write access was asked for. Recording it makes
    // GetCanModify refuse edits from the start.
    if (cursor->ReadOnly())
        FReadOnly = true;
    // With FHandle set, anything in the index lookup that goes through WithCursor works on this
    // cursor and does not create a second one.
    FHandle = std::move(cursor);
    // If the index cannot be found or selected, the cursor is closed and FHandle becomes null
    // again before the error goes on, so the table does not look open after a failed open.
    try {
        const std::string name = ResolveIndexName();
        if (!name.empty())
            kvx::components::SelectIndexByName(*FHandle, ToEngine(name));
    } catch (...) {
        FHandle->CloseCursor(true);
        FHandle.reset();
        throw;
    }
    // FHandle is a member, so it must be moved explicitly. The move leaves it null until the
    // caller stores the returned cursor.
    return std::move(FHandle);
}

void TQUELDATable::AfterOpenHandle()
{
    // The index was chosen when the cursor was made.
    CheckMasterRange();
}

// ---- master and detail ------------------------------------------------------------

void TQUELDATable::SetMasterSource(TDataSource* source)
{
    // A null source is allowed and removes the link. A source that already depends on this table
    // is refused, since master and detail would otherwise update each other endlessly.
    if (source != nullptr && IsLinkedTo(source))
        DatabaseError(SCircularDataLinks, this);
    FMasterLink->SetDataSource(source);
}

void TQUELDATable::SetLinkRanges()
{
    // Roles of the key buffers: 0 is the search key, 1 and 2 are the start and end of the wanted
    // range, 3 and 4 are the start and end last given to the cursor, and 5 is the copy
    // BeginKeyEdit takes before an edit.
    const std::vector<TField*>& master = FMasterLink->Fields();
    // In the set-key state, values assigned to fields go into FKeyBuffer and not into the current
    // record. The object restores the previous state when the method ends, even after an
    // exception.
    TTempState keyState(*this, dsSetKey);
    FKeyBuffer = &FKeyBuffers[1];
    ClearKeyBuffer(*FKeyBuffer);
    FKeyBuffer->Modified = true;
    // Master fields are matched to index fields by position, not by name. If the link has more
    // fields than the current index, IndexFields raises an error.
    for (std::size_t i = 0; i < master.size(); ++i)
        IndexFields(static_cast<int>(i))->SetValue(master[i]->Value());
    FKeyBuffer->FieldCount = static_cast<int>(master.size());
    // The end equals the start, so the range holds just the records whose leading index fields
    // match the master. With one linked field and a master value of 42, both buffers hold 42 with
    // a field count of 1.
    FKeyBuffers[2] = FKeyBuffers[1];
}

// Sets the range on the cursor without moving to its first record. SetIndexName and
// SetIndexFieldNames follow it with their own Resync, whereas MasterChanged uses ApplyRange, which
// does move.
void TQUELDATable::CheckMasterRange()
{
    if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
        SetLinkRanges();
        ApplyKeyRange();
    }
}

void TQUELDATable::MasterChanged()
{
    if (!Active())
        return;
    // A pending edit in the detail must be finished while the old range still applies, because the
    // record may not belong to the new one.
    CheckBrowseMode();
    if (FMasterLink->Fields().empty())
        return;
    // When the master moves to a record with the same link values, ApplyKeyRange finds nothing
    // changed and the detail keeps its position.
    SetLinkRanges();
    ApplyRange();
}

// Takes the master link away along with the filter state, so that no master change can set a range
// in the meantime. RestoreFilterState is its counterpart and clears the saved values once they are
// back in place.
void TQUELDATable::SaveFilterState()
{
    TQUELDADBDataSet::SaveFilterState();
    FSaveMasterFields = FMasterLink->FieldNames();
    FSaveMasterSource = FMasterLink->DataSource();
    FMasterLink->SetFieldNames({});
    FMasterLink->SetDataSource(nullptr);
}

void TQUELDATable::RestoreFilterState()
{
    TQUELDADBDataSet::RestoreFilterState();
    // The field names go back before the source, so the link already knows its fields when the
    // source makes it active.
    FMasterLink->SetFieldNames(FSaveMasterFields);
    FMasterLink->SetDataSource(FSaveMasterSource);
    FSaveMasterSource = nullptr;
    FSaveMasterFields.clear();
}

// Gives a new detail record its master's key values, so that it falls inside the current range.
// This precedes the inherited call, which lets an event handler run by that call see the values
// and replace them. Master fields beyond the index's field count are left out here without an
// error.
void TQUELDATable::DoOnNewRecord()
{
    if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
        const std::vector<TField*>& master = FMasterLink->Fields();
        for (std::size_t i = 0; i < master.size() && static_cast<int>(i) < IndexFieldCount(); ++i)
            IndexFields(static_cast<int>(i))->SetValue(master[i]->Value());
    }
    TQUELDADBDataSet::DoOnNewRecord();
}

// Both lists stay empty without a master source, a dataset behind it or master field names. The
// detail side is taken from the index that orders this table, so the pairs match by position, as
// in SetLinkRanges.
void TQUELDATable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields)
{
    masterFields.clear();
    detailFields.clear();
    TDataSource* source = FMasterLink->DataSource();
    if (source == nullptr || source->DataSet() == nullptr || MasterFields().empty())
        return;
    source->DataSet()->GetFieldList(masterFields, MasterFields());
    UpdateIndexDefs();
    // The index is looked up by name or by its field list, depending on FFieldsIndex. If neither
    // gives a result, the primary index is used, and with no primary index the detail list stays
    // empty.
    TQUELDAIndexDef* index = nullptr;
    if (!FFieldsIndex && !FIndexName.empty())
        index = static_cast<TQUELDAIndexDef*>(FIndexDefs->TDefCollection::Find(FIndexName));
    else if (FFieldsIndex)
        index = FIndexDefs->GetIndexForFields(FIndexName, false);
    for (int i = 0; index == nullptr && i < FIndexDefs->Count(); ++i)
        if (FIndexDefs->Items(i)->Options().Contains(ixPrimary))
            index = FIndexDefs->Items(i);
    if (index != nullptr)
        GetFieldList(detailFields, index->Fields());
}

// Moves this table to the record another table component is on. Both must name the same database
// and table, ignoring case, because a cursor position has a meaning just within one table.
void TQUELDATable::GotoCurrent(TQUELDATable& table)
{
    CheckActive();
    CheckBrowseMode();
    table.CheckBrowseMode();
    const bool samePlace = rtl::SameText(ToEngine(DatabaseName()), ToEngine(table.DatabaseName())) &&
                           rtl::SameText(ToEngine(FTableName), ToEngine(table.FTableName));
    if (!samePlace || !table.FHandle)
        DatabaseError("Source and destination tables are incompatible", this);
    // The other dataset may have read ahead, leaving its cursor away from the record it shows. Its
    // cursor is brought back first; otherwise the wrong position would be copied.
    table.UpdateCursorPos();
    FHandle->SetToCursor(*table.FHandle);
    DoBeforeScroll();
    // With rmExact a record that cannot be found again raises an error and does not settle on a
    // neighbour. The record is then placed in the middle of the buffered rows.
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
}

// FIndexName holds either an index name or a field list such as "CustNo;OrderNo", and FFieldsIndex
// tells which. A field list is turned into the name of the index on those fields. An empty result
// means no index is selected, and the cursor keeps the order it opened with.
std::string TQUELDATable::ResolveIndexName()
{
    if (FFieldsIndex && !FIndexName.empty())
        return FIndexDefs->FindIndexForFields(FIndexName)->Name();
    return FFieldsIndex ? std::string() : FIndexName;
}

void TQUELDATable::ClearFieldDefs()
{
    TQUELDADataSet::ClearFieldDefs();
    // The flag tells DefChanged that this clearing is part of reloading and must not turn
    // StoreDefs on.
    FClearingTableDef = true;
    FFieldDefs->Clear();
    FClearingTableDef = false;
}

// Mirrors each field added to the inherited list into FFieldDefs, together with the attributes
// specific to table fields, such as limits, character case and compression. Fields of unknown type
// go to the inherited list alone.
void TQUELDATable::AddFieldDef(const TQUELDAFieldDefValues& v)
{
    TQUELDADataSet::AddFieldDef(v);
    if (v.DataType == ftUnknown)
        return;
    FAddingTableDef = true;
    // Lowers the flag even if one of the setters throws. Left raised, it would hide later edits by
    // the user from DefChanged.
    struct TEnd {
        bool& flag;
        ~TEnd() { flag = false; }
    } end{FAddingTableDef};
    TQUELDAFieldDef* def = FFieldDefs->AddFieldDef();
    def->SetFieldNo(v.FieldNo);
    def->SetName(v.Name);
    def->SetDataType(v.DataType);
    def->SetSize(v.Size);
    def->SetRequired(v.Required);
    def->DefaultValue = v.DefaultValue;
    def->MinValue = v.MinValue;
    def->MaxValue = v.MaxValue;
    def->Description = v.Description;
    def->CharCase = v.CharCase;
    def->Compression = v.Compression;
}

// RecordID and RecordHash are not in FFieldDefs and have the fixed numbers 65535 and 65534, so an
// index can name them like ordinary fields. FieldNameOf maps the numbers back. Other names need
// FFieldDefs to be filled, since the result of Find is used at once.
std::uint16_t TQUELDATable::FieldNumberOf(const std::string& name) const
{
    if (rtl::SameText(name, "RecordID"))
        return 65535;
    if (rtl::SameText(name, "RecordHash"))
        return 65534;
    return static_cast<std::uint16_t>(FFieldDefs->Find(name)->FieldNo());
}

// Reverse of FieldNumberOf. A number without a definition gives an empty string, which
// UpdateIndexDefs takes as a sign to leave that key field out of its list.
std::string TQUELDATable::FieldNameOf(std::uint16_t number) const
{
    if (number == 65535)
        return "RecordID";
    if (number == 65534)
        return "RecordHash";
    if (number >= 1 && number <= FFieldDefs->Count())
        return FFieldDefs->Items(number - 1)->Name();
    for (int i = 0; i < FFieldDefs->Count(); ++i)
        if (FFieldDefs->Items(i)->FieldNo() == number)
            return FFieldDefs->Items(i)->Name();
    return {};
}

// ---- index definitions ------------------------------------------------------------

void TQUELDATable::UpdateIndexDefs()
{
    // The mark is cleared by a change of table name, an open, and the index and structure
    // operations, so repeated calls cost nothing in between.
    if (FIndexDefs->Updated())
        return;
    WithCursor(5, false, true, [&](TQUELDACursor& cursor) {
        // The field names of the table as the cursor sees them.
        if (FFieldDefs->Count() == 0 || !FHandle) {
            FClearingTableDef = true;
            FFieldDefs->Clear();
            FClearingTableDef = false;
            FAddingTableDef = true;
            // Field numbers start at 1. Hidden fields and those of unknown type get no definition.
            for (std::uint16_t i = 1; i <= cursor.FieldCount(); ++i) {
                const TQUELDAFieldDefinition* def = cursor.GetFieldDefinition(i);
                if (def == nullptr || def->Hidden)
                    continue;
                const TQUELDAFieldDefValues v = FieldDefinitionToFieldDef(*def);
                if (v.DataType == ftUnknown)
                    continue;
                TQUELDAFieldDef* d = FFieldDefs->AddFieldDef();
                d->SetFieldNo(v.FieldNo);
                d->SetName(v.Name);
                d->SetDataType(v.DataType);
                d->SetSize(v.Size);
                d->SetRequired(v.Required);
            }
            FAddingTableDef = false;
        }
        FIndexDefs->Clear();
        const std::uint8_t count = kvx::components::CursorTableManager(cursor).IndexCount();
        // Slot 0 belongs to the primary index and is not part of the count, hence the <= in the
        // loop. An index count of 2 gives three definitions, from slots 0, 1 and 2.
        for (std::uint8_t p = 0; p <= count; ++p) {
            const TQUELDAIndexDefinition& def = cursor.GetIndexDefinition(p);
            std::string fields, desc;
            // Builds the field list and the list of its descending fields side by side. For a key
            // on CustNo and OrderDate with the second flag set, fields becomes "CustNo;OrderDate"
            // and desc becomes "OrderDate".
            for (std::size_t k = 0; k < def.KeyFieldCount; ++k) {
                const std::string name = FieldNameOf(def.KeyFields[k]);
                if (name.empty())
                    continue;
                fields += (fields.empty() ? "" : ";") + name;
                if (def.KeyDescendingFields[k])
                    desc += (desc.empty() ? "" : ";") + name;
            }
            TIndexOptions options;
            // Being primary follows from the slot alone; the other options come from flags in the
            // definition.
            if (p == 0)
                options.Include(ixPrimary);
            if (def.KeyUnique)
                options.Include(ixUnique);
            if (def.KeyDescending)
                options.Include(ixDescending);
            if (def.KeyCaseInsensitive)
                options.Include(ixCaseInsensitive);
            auto* item = static_cast<TQUELDAIndexDef*>(FIndexDefs->Add(FromEngine(def.IndexName), fields, {},
                                                                         desc,
                                                                         static_cast<TIndexCompression>(
                                                                             def.KeyCompressionType),
                                                                         def.NoKeyStatistics));
            item->SetOptions(options);
        }
    });
    // Set after the read has succeeded. An exception above leaves the mark off, and the next call
    // tries again.
    FIndexDefs->SetUpdated(true);
}

void TQUELDATable::GetIndexNames(rtl::TStringList& list)
{
    UpdateIndexDefs();
    list.Clear();
    for (int i = 0; i < FIndexDefs->Count(); ++i)
        list.Add(FIndexDefs->Items(i)->Name());
}

// Selects an index by name and ends the choice by field list. A closed table just stores the name,
// and CreateHandle selects the index at the next open. An empty name means no named index.
void TQUELDATable::SetIndexName(const std::string& value)
{
    if (Active())
        CheckBrowseMode();
    // The same text can be stored as a field list, which is a different setting, so the mode has
    // to match as well.
    if (value == FIndexName && !FFieldsIndex)
        return;
    if (Active()) {
        FFieldsIndex = false;
        const std::string old = FIndexName;
        FIndexName = value;
        try {
            SwitchToIndex(value);
        } catch (...) {
            FIndexName = old;
            throw;
        }
        // A master range is built from the fields of the current index and must be set anew after
        // a switch. Resync then reads the records again in the new order.
        CheckMasterRange();
        Resync(TResyncMode{});
        return;
    }
    FIndexName = value;
    FFieldsIndex = false;
}

// Selects an index by the fields it covers. An empty value ends this mode and selects no named
// index. On a closed table the list is stored unchecked, and a list without a matching index shows
// up at the next open.
void TQUELDATable::SetIndexFieldNames(const std::string& value)
{
    if (Active())
        CheckBrowseMode();
    if (value == FIndexName && FFieldsIndex == !value.empty())
        return;
    if (Active()) {
        std::string name;
        if (!value.empty())
            name = FIndexDefs->FindIndexForFields(value)->Name();
        // The switch comes before the members are changed, so a failed lookup or switch leaves the
        // old setting in place.
        SwitchToIndex(name);
        FIndexName = value;
        FFieldsIndex = !value.empty();
        CheckMasterRange();
        Resync(TResyncMode{});
        return;
    }
    FIndexName = value;
    FFieldsIndex = !value.empty();
}

// Gives the dataset field at a position of the current index, counted from 0. The index may use a
// field the dataset has not created, in which case an error names that field. Key editing and the
// master link reach their fields through here.
TField* TQUELDATable::IndexFields(int index)
{
    if (index < 0 || index >= IndexFieldCount())
        DatabaseError("Field index out of range", this);
    const std::uint16_t no = IndexFieldNo(index);
    TField* f = FieldByNumber(no);
    if (f == nullptr)
        DatabaseErrorFmt("Cannot access index field '%s'", {FieldNameOf(no)}, this);
    return f;
}

void TQUELDATable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                            const std::string& descFields, TIndexCompression compression, bool noKeyStatistics)
{
    // FieldNumberOf looks the names up in FFieldDefs, so the definitions must be there before the
    // key is built.
    if (FFieldDefs->Count() == 0)
        FieldDefs().Update();
    // A descending index without a list of descending fields has all its fields descending: for
    // "A;B" the list becomes "A;B" and both flags are set below.
    std::string desc = descFields;
    if (options.Contains(ixDescending) && desc.empty())
        desc = fields;
    TQUELDAIndexDefinition def;
    def.IndexName = TableCut(name, 60);
    def.KeyDescending = options.Contains(ixDescending);
    def.KeyCaseInsensitive = options.Contains(ixCaseInsensitive);
    def.KeyUnique = options.Contains(ixUnique);
    const auto names = TableSplitNames(fields);
    for (const auto& n : names) {
        // KeyFields has room for QUELDAMaxKeyFields numbers, and this test keeps the write below
        // within it.
        if (def.KeyFieldCount >= QUELDAMaxKeyFields)
            break;
        def.KeyFields[def.KeyFieldCount++] = FieldNumberOf(n);
    }
    // Flags are set by field number at the matching key position. With the key "CustNo;OrderDate"
    // and the list "OrderDate" the flags become 0 and 1. A field that is not part of the key
    // changes nothing.
    for (const auto& n : TableSplitNames(desc)) {
        const std::uint16_t no = FieldNumberOf(n);
        for (std::size_t k = 0; k < def.KeyFieldCount; ++k)
            if (def.KeyFields[k] == no)
                def.KeyDescendingFields[k] = 1;
    }
    def.KeyCompressionType = static_cast<std::uint8_t>(compression);
    def.NoKeyStatistics = noKeyStatistics;
    CheckNoTransaction();
    // Building an index moves the table's own cursor. Pending edits are finished first, and the
    // dataset is told that it can no longer rely on the cursor's position.
    if (Active()) {
        CheckBrowseMode();
        CursorPosChanged();
    }
    WithCursor(5, true, true, [&](TQUELDACursor& cursor) {
        TQUELDAIndexMaintenance m(cursor, kvx::components::CursorTableManager(cursor));
        // The handlers are connected when the user has set them. The lambdas capture by reference,
        // which works because the maintenance object does not outlive this block. Text from the
        // engine is converted before the user's handler sees it.
        if (OnIndexProgress)
            m.OnProgress = [&](std::uint16_t percent) { OnIndexProgress(this, percent); };
        if (OnDataLost)
            m.OnDataLost = [&](std::uint8_t cause, const std::string& info, bool& cont, bool& stop) {
                OnDataLost(this, cause, FromEngine(info), cont, stop);
            };
        if (options.Contains(ixPrimary))
            m.AddPrimaryIndex(def, false);
        else
            m.AddSecondaryIndex(def, false);
    });
    FIndexDefs->SetUpdated(false);
}

void TQUELDATable::DeleteIndex(const std::string& name)
{
    CheckNoTransaction();
    // Taken before the deletion to tell whether a current index has to be looked after later. A
    // closed table keeps its index setting.
    const bool open = FHandle != nullptr;
    WithCursor(5, true, true, [&](TQUELDACursor& cursor) {
        TQUELDAIndexMaintenance(cursor, kvx::components::CursorTableManager(cursor)).DeleteIndex(ToEngine(name));
    });
    FIndexDefs->SetUpdated(false);
    // The open table was ordered by the index that has just gone, so it switches to no named
    // index. Names are compared in the engine's text, ignoring case.
    if (open && rtl::SameText(ToEngine(FIndexName), ToEngine(name)))
        SetIndexName({});
}

void TQUELDATable::DeleteAllIndexes()
{
    CheckNoTransaction();
    const bool open = FHandle != nullptr;
    WithCursor(5, true, true, [&](TQUELDACursor& cursor) {
        TQUELDAIndexMaintenance(cursor, kvx::components::CursorTableManager(cursor)).DeleteAllIndexes();
    });
    FIndexDefs->SetUpdated(false);
    // Whatever index was current no longer exists. SetIndexName returns early when no named index
    // was set.
    if (open)
        SetIndexName({});
}

// ---- key editing and search ------------------------------------------------------

void TQUELDATable::BeginKeyEdit(int buffer, bool clear)
{
    CheckBrowseMode();
    FKeyBuffer = &FKeyBuffers[static_cast<std::size_t>(buffer)];
    // The copy is taken before any clearing, so buffer 5 holds the key as it was when the edit
    // began.
    FKeyBuffers[5] = *FKeyBuffer;
    if (clear)
        ClearKeyBuffer(*FKeyBuffer);
    SetState(dsSetKey);
    // The dataset's Modified flag follows the buffer during key editing. An edit of an existing
    // key therefore starts as modified, while a cleared buffer starts with the flag ClearKeyBuffer
    // gives it.
    SetModified(FKeyBuffer->Modified);
    DataEvent(deDataSetChange);
}

// The Set methods start from a cleared buffer and the Edit methods continue from its earlier
// content. Buffer 0 is the search key, 1 the start of the range and 2 its end. The change takes
// effect with GotoKey, GotoNearest or ApplyRange.
void TQUELDATable::SetKey() { BeginKeyEdit(0, true); }
void TQUELDATable::EditKey() { BeginKeyEdit(0, false); }
void TQUELDATable::SetRangeStart() { BeginKeyEdit(1, true); }
void TQUELDATable::SetRangeEnd() { BeginKeyEdit(2, true); }
void TQUELDATable::EditRangeStart() { BeginKeyEdit(1, false); }
void TQUELDATable::EditRangeEnd() { BeginKeyEdit(2, false); }

// The count belongs to the buffer being edited, so it can be read and set in the set-key state
// alone. It tells the engine how many leading index fields take part in a search or a range.
int TQUELDATable::KeyFieldCount() const
{
    if (State() != dsSetKey || FKeyBuffer == nullptr)
        DatabaseError(SDataSetNotInEditMode, this);
    return FKeyBuffer->FieldCount;
}

void TQUELDATable::SetKeyFieldCount(int value)
{
    if (State() != dsSetKey || FKeyBuffer == nullptr)
        DatabaseError(SDataSetNotInEditMode, this);
    FKeyBuffer->FieldCount = value;
}

// Fills one key buffer from a list of values without leaving the set-key state behind. The values
// go to the index fields in order, and fewer values than fields make a partial key: two values on
// a three-field index give a field count of 2. More values than fields raise an error from
// IndexFields.
void TQUELDATable::SetKeyValues(int buffer, const std::vector<rtl::Variant>& values)
{
    if (IndexFieldCount() == 0)
        DatabaseError("No fields defined for the current index", this);
    TTempState keyState(*this, dsSetKey);
    FKeyBuffer = &FKeyBuffers[static_cast<std::size_t>(buffer)];
    ClearKeyBuffer(*FKeyBuffer);
    // Assigning to fields can mark the dataset as modified. The saved value is put back at the
    // end, since no record has been changed.
    const bool savedModified = Modified();
    for (std::size_t i = 0; i < values.size(); ++i)
        IndexFields(static_cast<int>(i))->SetValue(values[i]);
    FKeyBuffer->FieldCount = static_cast<int>(values.size());
    FKeyBuffer->Modified = true;
    SetModified(savedModified);
}

// Turns the record-shaped data of a buffer into a key for the current index, so it has to run
// after any index switch. FHandle must not be null; the callers test it first.
std::vector<std::uint8_t> TQUELDATable::KeyOf(const TQUELDAKeyBufferData& buffer)
{
    // Key buffers take the whole key of the index (up to 4,106 bytes and
    // a record ID).
    std::vector<std::uint8_t> key(static_cast<std::size_t>(FHandle->KeySize()) + 16u, 0);
    FHandle->GetKeyValues(buffer.Data.data(), key.data());
    return key;
}

// Looks for the key in buffer 0 and reports whether it was found. The before-scroll event runs
// even when the search fails, the after-scroll event just after a successful move.
bool TQUELDATable::GotoKey()
{
    CheckBrowseMode();
    DoBeforeScroll();
    // The search moves the cursor on its own, so the dataset must stop assuming that it stands on
    // the current record.
    CursorPosChanged();
    if (!FHandle)
        return false;
    const std::vector<std::uint8_t> key = KeyOf(FKeyBuffers[0]);
    TQUELDAIndexSearch search(*FHandle);
    if (!search.Find(true, key.data(), static_cast<std::uint32_t>(FKeyBuffers[0].FieldCount), false, 0, nullptr))
        return false;
    try {
        Resync(TResyncMode{rmExact, rmCenter});
    } catch (const EQUELDAEngineError& e) {
        // Error 8709 from Resync is answered like a failed search. Other engine errors go on to
        // the caller.
        if (e.ErrorCode() == 8709)
            return false;
        throw;
    }
    DoAfterScroll();
    return true;
}

void TQUELDATable::GotoNearest()
{
    CheckBrowseMode();
    CursorPosChanged();
    if (!FHandle)
        return;
    const std::vector<std::uint8_t> key = KeyOf(FKeyBuffers[0]);
    TQUELDAIndexSearch search(*FHandle);
    // Unlike in GotoKey, the fourth argument is true and the result is not used, because a
    // neighbouring position is accepted too. Resync runs without rmExact for the same reason.
    search.Find(true, key.data(), static_cast<std::uint32_t>(FKeyBuffers[0].FieldCount), true, 0, nullptr);
    Resync(TResyncMode{rmCenter});
    DoAfterScroll();
}

// The values stay in buffer 0, so a later EditKey or GotoNearest continues with them. Fewer values
// than index fields search by the leading fields.
bool TQUELDATable::FindKey(const std::vector<rtl::Variant>& keyValues)
{
    CheckBrowseMode();
    SetKeyValues(0, keyValues);
    return GotoKey();
}

void TQUELDATable::FindNearest(const std::vector<rtl::Variant>& keyValues)
{
    CheckBrowseMode();
    SetKeyValues(0, keyValues);
    GotoNearest();
}

// ---- ranges ------------------------------------------------------------------------

bool TQUELDATable::ApplyKeyRange()
{
    if (!FHandle)
        return false;
    // Compares the wanted range with the one last applied. If both are the same the cursor is left
    // alone, and the false result tells ApplyRange not to move to the first record.
    if (FKeyBuffers[1].Data == FKeyBuffers[3].Data && FKeyBuffers[2].Data == FKeyBuffers[4].Data &&
        FKeyBuffers[1].FieldCount == FKeyBuffers[3].FieldCount && FKeyBuffers[2].FieldCount == FKeyBuffers[4].FieldCount &&
        FKeyBuffers[1].Modified == FKeyBuffers[3].Modified && FKeyBuffers[2].Modified == FKeyBuffers[4].Modified)
        return false;
    // A buffer that was not modified leaves that side of the range open. With just the start set,
    // end stays empty and a null pointer goes to the cursor.
    std::vector<std::uint8_t> start, end;
    if (FKeyBuffers[1].Modified)
        start = KeyOf(FKeyBuffers[1]);
    if (FKeyBuffers[2].Modified)
        end = KeyOf(FKeyBuffers[2]);
    FHandle->SetRange(true, start.empty() ? nullptr : start.data(), static_cast<std::uint32_t>(FKeyBuffers[1].FieldCount),
                      end.empty() ? nullptr : end.data(), static_cast<std::uint32_t>(FKeyBuffers[2].FieldCount));
    // Recorded after SetRange has succeeded. If it throws, the buffers still differ and the next
    // call tries again.
    FKeyBuffers[3] = FKeyBuffers[1];
    FKeyBuffers[4] = FKeyBuffers[2];
    return true;
}

// Removes the range and returns true if there was one. Clearing buffers 3 and 4 as well matters:
// otherwise setting the same range again would look unchanged and be skipped. The search key in
// buffer 0 is kept.
bool TQUELDATable::ResetKeyRange()
{
    if (!FHandle || !FHandle->RangeInEffect())
        return false;
    FHandle->ResetRange();
    for (int i = 1; i <= 4; ++i)
        ClearKeyBuffer(FKeyBuffers[static_cast<std::size_t>(i)]);
    return true;
}

// Drops the range without reading records again. CancelRange is the variant that also refreshes
// the dataset.
void TQUELDATable::CancelKeyRange()
{
    ResetKeyRange();
}

void TQUELDATable::ApplyRange()
{
    CheckBrowseMode();
    if (ApplyKeyRange())
        First();
}

// With the values {10} and {20} the range starts at 10 and ends at 20 in the first index field.
// Both buffers get a field count of 1. ApplyRange moves to the first record if the range differs
// from the current one.
void TQUELDATable::SetRange(const std::vector<rtl::Variant>& startValues, const std::vector<rtl::Variant>& endValues)
{
    CheckBrowseMode();
    SetKeyValues(1, startValues);
    SetKeyValues(2, endValues);
    ApplyRange();
}

void TQUELDATable::CancelRange()
{
    CheckBrowseMode();
    // The cursor is put on the current record before the range goes, so that Resync finds the same
    // record again among the larger set.
    UpdateCursorPos();
    if (ResetKeyRange())
        Resync(TResyncMode{});
}

bool TQUELDATable::Ranged() const
{
    return FHandle && FHandle->RangeInEffect();
}

// ---- structure -----------------------------------------------------------------------

// The structure of the definitions in the engine's form.
struct TQUELDAPackedStructure {
    std::vector<TQUELDAFieldDefinition> Fields;
    // Does not count the primary index, in keeping with the engine's own index count.
    std::uint8_t NumberOfIndexes = 0;
    // Slot 0 is for the primary index and the secondary ones follow from slot 1. The full-text
    // index has its own fixed slot.
    TQUELDAIndexSlotArray Indexes{};
    TQUELDATableOptions Options;
};

// Builds the structure for CreateTable and AlterTable. The order matters: definitions are
// completed, counts checked, the primary index moved to the front and fields numbered before
// anything is packed, because the packed fields and keys hold those numbers.
void TQUELDATable::PackStructure(const TQUELDACreateTableParams& params, bool alter, TQUELDAPackedStructure& out)
{
    CheckInactive();
    // Without definitions of their own, the fields come from the dataset's field objects, and if
    // that yields none, from FieldDefs.
    if (FFieldDefs->Count() == 0) {
        for (int i = 0; i < FieldCount(); ++i) {
            TField* f = Fields()[i];
            // Calculated and lookup fields are not stored in the table, so just data fields are
            // taken.
            if (f->FieldKind() == fkData)
                FFieldDefs->Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
        }
        if (FFieldDefs->Count() == 0)
            for (int i = 0; i < FieldDefs().Count(); ++i) {
                TFieldDef* f = FieldDefs()[i];
                FFieldDefs->Add(f->Name(), f->DataType(), f->Size(), f->Required());
            }
    }
    // Counts are refused before anything is packed.
    if (FFieldDefs->Count() > kTableMaxFields)
        GetEngineManager().RaiseError(9492, {.TableName = ToEngine(FTableName)});
    int primaries = 0;
    for (int i = 0; i < FIndexDefs->Count(); ++i)
        if (FIndexDefs->Items(i)->Options().Contains(ixPrimary))
            ++primaries;
    if (primaries > 1)
        DatabaseError("Only one primary index allowed per table", this);
    const int secondaries = FIndexDefs->Count() - primaries;
    if (secondaries > QUELDAMaxSecondaryIndexes)
        GetEngineManager().RaiseError(9487, {.TableName = ToEngine(FTableName)});
    // The primary index goes first.
    for (int i = 1; i < FIndexDefs->Count(); ++i)
        if (FIndexDefs->Items(i)->Options().Contains(ixPrimary)) {
            // The loop starts at 1 because a primary index at position 0 is already in place. The
            // others keep their order. Slots are assigned later on the assumption that a primary
            // index can be found at position 0.
            FIndexDefs->Items(i)->SetIndex(0);
            break;
        }

    if (alter) {
        // Fields keep their numbers (the engine continues the field of that
        // number); a new field takes the next number above the highest.
        int highest = 0;
        for (int i = 0; i < FFieldDefs->Count(); ++i)
            highest = std::max(highest, FFieldDefs->Items(i)->FieldNo());
        // With existing numbers 1, 2 and 5, the highest is 5 and the first new field gets 6. Gaps
        // left by removed fields are not reused, since the engine would take such a field for the
        // old one.
        for (int i = 0; i < FFieldDefs->Count(); ++i)
            if (FFieldDefs->Items(i)->FieldNo() == 0)
                FFieldDefs->Items(i)->SetFieldNo(++highest);
    } else {
        // A new table has no earlier numbers to respect, so the fields are numbered 1, 2, 3 in
        // their order.
        for (int i = 0; i < FFieldDefs->Count(); ++i)
            FFieldDefs->Items(i)->SetFieldNo(i + 1);
    }
    for (int i = 0; i < FFieldDefs->Count(); ++i)
        out.Fields.push_back(TablePackField(*FFieldDefs->Items(i)));
    // Packs one index as AddIndex does, except that an empty list of descending fields is taken as
    // it is. Key fields are stored by number, so the numbering above must be final.
    auto packIndex = [&](const std::string& name, const std::string& fieldText, TIndexOptions options,
                         const std::string& desc, TIndexCompression compression, bool noStats) {
        TQUELDAIndexDefinition def;
        def.IndexName = TableCut(name, 60);
        def.KeyDescending = options.Contains(ixDescending);
        def.KeyCaseInsensitive = options.Contains(ixCaseInsensitive);
        def.KeyUnique = options.Contains(ixUnique);
        for (const auto& n : TableSplitNames(fieldText)) {
            if (def.KeyFieldCount >= QUELDAMaxKeyFields)
                break;
            def.KeyFields[def.KeyFieldCount++] = FieldNumberOf(n);
        }
        for (const auto& n : TableSplitNames(desc)) {
            const std::uint16_t no = FieldNumberOf(n);
            for (std::size_t k = 0; k < def.KeyFieldCount; ++k)
                if (def.KeyFields[k] == no)
                    def.KeyDescendingFields[k] = 1;
        }
        def.KeyCompressionType = static_cast<std::uint8_t>(compression);
        def.NoKeyStatistics = noStats;
        return def;
    };
    TQUELDAIndexSlotArray& indexes = out.Indexes;
    // The slot is filled even when no text fields are given; the key then has a field count of 0.
    // TextIndexFields reads the same slot back.
    indexes[QUELDAFullTextIndexPos] = packIndex(QUELDAFullTextIndexName, params.TextIndexFields, {}, {}, icFull, true);
    const bool hasPrimary = FIndexDefs->Count() > 0 && FIndexDefs->Items(0)->Options().Contains(ixPrimary);
    // A primary index and two secondary ones take slots 0, 1 and 2. Two secondary indexes without
    // a primary take slots 1 and 2 and leave slot 0 as initialised. The number of indexes is 2 in
    // both cases.
    int slot = hasPrimary ? 0 : 1;
    for (int i = 0; i < FIndexDefs->Count(); ++i, ++slot) {
        TQUELDAIndexDef* d = FIndexDefs->Items(i);
        indexes[static_cast<std::size_t>(slot)] =
            packIndex(d->Name(), d->FieldExpression(), d->Options(), d->DescFields(), d->Compression, d->NoKeyStatistics);
    }
    out.NumberOfIndexes = static_cast<std::uint8_t>(hasPrimary ? FIndexDefs->Count() - 1 : FIndexDefs->Count());

    TQUELDATableOptions& options = out.Options;
    options.LocaleID = params.LocaleID;
    options.UserMajorVersion = params.UserMajorVersion;
    options.UserMinorVersion = params.UserMinorVersion;
    options.Encrypted = params.Encrypted;
    options.Password = ToEngine(params.Password);
    options.Description = ToEngine(params.Description);
    options.IndexPageSize = params.IndexPageSize;
    options.BlobBlockSize = params.BlobBlockSize;
    options.LastAutoIncID = params.LastAutoIncValue;
    // A null list leaves the stop words that the options start with. An empty list replaces them
    // with none.
    if (params.TextIndexStopWords != nullptr) {
        std::vector<std::string> words;
        for (int i = 0; i < params.TextIndexStopWords->Count(); ++i)
            words.push_back(ToEngine(params.TextIndexStopWords->Strings(i)));
        options.TextIndexStopWords = words;
    }
    // Going through a character set and back gives the text in the set's own form. An empty
    // parameter is stored as empty text by the tests below, whatever the conversion returned.
    options.TextIndexSpaceChars = CharSetToStr(StrToCharSet(ToEngine(params.TextIndexSpaceChars)));
    options.TextIndexIncludeChars = CharSetToStr(StrToCharSet(ToEngine(params.TextIndexIncludeChars)));
    if (params.TextIndexSpaceChars.empty())
        options.TextIndexSpaceChars.clear();
    if (params.TextIndexIncludeChars.empty())
        options.TextIndexIncludeChars.clear();
}

void TQUELDATable::CreateTable(const TQUELDACreateTableParams& params)
{
    TQUELDAPackedStructure packed;
    // Runs first, so a wrong definition is refused before the database is touched.
    PackStructure(params, false, packed);
    TDBFlagHold hold(*this, 3);
    TQUELDADatabaseManager& db = *Database()->Handle();
    TQUELDATableManager& tm = CreateTableFiles(db, ToEngine(FTableName), {}, packed.Options, false, packed.Fields,
                                               packed.NumberOfIndexes, packed.Indexes);
    // The new table comes back open. It is closed at once, because this component has no cursor on
    // it.
    db.CloseTable(&tm, false, false, false, false);
    FIndexDefs->SetUpdated(false);
}

void TQUELDATable::AlterTable(const TQUELDACreateTableParams& params, bool suppressBackups)
{
    TQUELDAPackedStructure packed;
    PackStructure(params, true, packed);
    TDBFlagHold hold(*this, 3);
    // Stays empty when the user has set no handler. Otherwise the handler answers through go and
    // stop, which are references to the engine's own variables.
    TQUELDADataLostEvent dataLost;
    if (OnDataLost)
        dataLost = [this](std::uint8_t cause, const std::string& info, bool& go, bool& stop) {
            OnDataLost(this, cause, FromEngine(info), go, stop);
        };
    ::AlterTable(*Database()->Link(), ToEngine(FTableName), packed.Options, suppressBackups, std::move(packed.Fields),
                 packed.NumberOfIndexes, packed.Indexes, ProgressStep(),
                 [this](std::uint16_t percent) {
                     if (OnAlterProgress)
                         OnAlterProgress(this, percent);
                 },
                 dataLost);
    // Both lists describe the old structure and are read again when next needed. The packed fields
    // were moved into the call and are not used after it.
    FIndexDefs->SetUpdated(false);
    FieldDefs().SetUpdated(false);
}

void TQUELDATable::EmptyTable()
{
    CheckNoTransaction();
    if (Active())
        CheckBrowseMode();
    // The leading :: selects the engine's function. Without it the name would refer to this
    // method.
    WithCursor(3, true, true, [&](TQUELDACursor& cursor) { ::EmptyTable(cursor); });
    if (Active()) {
        // The buffered records no longer exist, so they are dropped before the controls are told
        // and the dataset reads again.
        ClearBuffers();
        DataEvent(deDataSetChange);
        Resync(TResyncMode{});
    }
}

void TQUELDATable::CopyTable(const std::string& newDatabaseName, const std::string& newTableName, bool copyData)
{
    CheckNoTransaction();
    TQUELDASession* session = GetEngineInstance()->GetSessionByName(SessionName());
    TQUELDADatabase* target = session->OpenDatabase(newDatabaseName);
    // Gives the target database back to the session however the copy ends, an exception included.
    struct TCloseTarget {
        TQUELDASession* s;
        TQUELDADatabase* d;
        ~TCloseTarget() { s->CloseDatabase(d); }
    } closeTarget{session, target};
    // Without an active session handle, progress is reported with a step of 5. ProgressStep uses
    // the same fallback.
    const std::uint16_t step = session->HandleIfActive() != nullptr ? session->HandleIfActive()->ProgressPercent() : 5;
    WithCursor(3, false, true, [&](TQUELDACursor& cursor) {
        ::CopyTable(cursor, *target->Link(), ToEngine(newTableName), true, copyData, step, [&](std::uint16_t percent) {
            if (OnCopyProgress)
                OnCopyProgress(this, percent);
        });
    });
}

void TQUELDATable::OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups)
{
    // The engine works on the table by name and not through a cursor, so this component must not
    // have it open.
    CheckInactive();
    TDBFlagHold hold(*this, 3);
    TQUELDASession* session = Database()->Session();
    const std::uint16_t step = session != nullptr && session->HandleIfActive() != nullptr
                                   ? session->HandleIfActive()->ProgressPercent()
                                   : 5;
    ::OptimizeTable(*Database()->Link(), ToEngine(FTableName), ToEngine(optimizeIndexName), suppressBackups, step,
                    [&](std::uint16_t percent) {
                        if (OnOptimizeProgress)
                            OnOptimizeProgress(this, percent);
                    });
}

std::uint16_t TQUELDATable::ProgressStep() const
{
    TQUELDASession* session = DBSession();
    return session != nullptr && session->HandleIfActive() != nullptr ? session->HandleIfActive()->ProgressPercent()
                                                                      : 5;
}

// Uses the repair routine with VerifyOnly set, and returns its result. RepairTable shares the
// report member, so FLastRepairReport describes whichever of the two ran last.
bool TQUELDATable::VerifyTable()
{
    CheckInactive();
    TDBFlagHold hold(*this, 3);
    TQUELDARepairOptions options;
    options.VerifyOnly = true;
    options.ProgressStep = ProgressStep();
    // Emptied before the run, so a failure part way through does not leave results of an earlier
    // run. The engine fills it through the pointer.
    FLastRepairReport = {};
    options.Report = &FLastRepairReport;
    if (OnVerifyLog)
        options.OnLog = [&](const std::string& line) { OnVerifyLog(this, FromEngine(line)); };
    if (OnVerifyProgress)
        options.OnSteppedProgress = [&](const std::string& step, std::uint16_t p) {
            OnVerifyProgress(this, FromEngine(step), p);
        };
    return ::RepairTable(*Database()->Link(), ToEngine(FTableName), options);
}

bool TQUELDATable::RepairTable(bool forceIndexRebuild)
{
    CheckInactive();
    TDBFlagHold hold(*this, 3);
    TQUELDARepairOptions options;
    // The difference from VerifyTable: VerifyOnly is not set here, and the caller can demand that
    // indexes be rebuilt.
    options.ForceIndexRebuild = forceIndexRebuild;
    options.ProgressStep = ProgressStep();
    FLastRepairReport = {};
    options.Report = &FLastRepairReport;
    if (OnRepairLog)
        options.OnLog = [&](const std::string& line) { OnRepairLog(this, FromEngine(line)); };
    if (OnRepairProgress)
        options.OnSteppedProgress = [&](const std::string& step, std::uint16_t p) {
            OnRepairProgress(this, FromEngine(step), p);
        };
    return ::RepairTable(*Database()->Link(), ToEngine(FTableName), options);
}

void TQUELDATable::UpgradeTable()
{
    CheckInactive();
    TDBFlagHold hold(*this, 3);
    TQUELDAUpgradeOptions options;
    options.ProgressStep = ProgressStep();
    if (OnUpgradeLog)
        options.OnLog = [&](const std::string& line) { OnUpgradeLog(this, FromEngine(line)); };
    if (OnUpgradeProgress)
        options.OnSteppedProgress = [&](const std::string& step, std::uint16_t p) {
            OnUpgradeProgress(this, FromEngine(step), p);
        };
    ::UpgradeTable(*Database()->Link(), ToEngine(FTableName), options);
}

// Translates field names into definitions of the given cursor. The pointers come from that cursor,
// so the method is called inside the work that uses them. No list, or an empty one, stands for all
// fields in the order of their numbers.
std::vector<const TQUELDAFieldDefinition*> TQUELDATable::TransferFields(TQUELDACursor& cursor,
                                                                        const rtl::TStringList* names,
                                                                        bool mustExist)
{
    std::vector<const TQUELDAFieldDefinition*> fields;
    if (names == nullptr || names->Count() == 0) {
        for (std::uint16_t i = 1; i <= cursor.FieldCount(); ++i)
            fields.push_back(cursor.GetFieldDefinition(i));
        return fields;
    }
    for (int i = 0; i < names->Count(); ++i) {
        const std::string name = ToEngine(names->Strings(i));
        // An export asks the cursor for each name directly. An import puts a null pointer in place
        // of an unknown name, which keeps the result in step with the list of names.
        if (mustExist)
            fields.push_back(cursor.GetFieldDefinitionByName(name));
        else
            fields.push_back(cursor.FieldExists(name) ? cursor.GetFieldDefinitionByName(name) : nullptr);
    }
    return fields;
}

void TQUELDATable::AfterTransfer(bool resync)
{
    if (!Active())
        return;
    // The transfer has moved the table's own cursor. It is first declared out of place and then
    // put back on the current record. Import and load also resync, because they can add records;
    // an export leaves the records as they were.
    CursorPosChanged();
    UpdateCursorPos();
    if (resync)
        Resync(TResyncMode{});
}

void TQUELDATable::ImportTable(const std::string& fileToImport, char delimiter, bool readHeaders,
                               const rtl::TStringList* fieldsToImport, const std::string& dateFormat,
                               const std::string& timeFormat, char decSeparator)
{
    if (Active())
        CheckBrowseMode();
    if (fieldsToImport != nullptr && fieldsToImport->Count() > kTableMaxFields)
        GetEngineManager().RaiseError(9492, {.TableName = ToEngine(FTableName)});
    // Runs however the transfer ends; its own failure is logged, not raised.
    kvx::TScopeGuard after([this] { AfterTransfer(true); });
    WithCursor(3, false, true, [&](TQUELDACursor& cursor) {
        // With headers in the file the list stays empty and readHeaders tells the engine where to
        // get the names. The caller's own field list is not used in that case.
        std::vector<const TQUELDAFieldDefinition*> fields;
        if (!readHeaders)
            fields = TransferFields(cursor, fieldsToImport, false);
        ::ImportTable(cursor, ToEngine(kvx::components::SlashPath(fileToImport)), delimiter, fields, dateFormat,
                      timeFormat, decSeparator, readHeaders, ProgressStep(), [&](std::uint16_t p) {
                          if (OnImportProgress)
                              OnImportProgress(this, p);
                      });
    });
}

void TQUELDATable::ExportTable(const std::string& exportToFile, char delimiter, bool writeHeaders,
                               const rtl::TStringList* fieldsToExport, const std::string& dateFormat,
                               const std::string& timeFormat, char decSeparator)
{
    if (Active())
        CheckBrowseMode();
    // The limit is tested before the guard exists, so a refused call does not touch the cursor's
    // position.
    if (fieldsToExport != nullptr && fieldsToExport->Count() > kTableMaxFields)
        GetEngineManager().RaiseError(9492, {.TableName = ToEngine(FTableName)});
    // Runs however the transfer ends; its own failure is logged, not raised.
    kvx::TScopeGuard after([this] { AfterTransfer(false); });
    WithCursor(3, false, true, [&](TQUELDACursor& cursor) {
        const std::vector<const TQUELDAFieldDefinition*> fields = TransferFields(cursor, fieldsToExport, true);
        ::ExportTable(cursor, ToEngine(kvx::components::SlashPath(exportToFile)), delimiter, fields, dateFormat,
                      timeFormat, decSeparator, writeHeaders, ProgressStep(), [&](std::uint16_t p) {
                          if (OnExportProgress)
                              OnExportProgress(this, p);
                      });
    });
}

void TQUELDATable::LoadFromStream(TStream& sourceStream)
{
    if (Active())
        CheckBrowseMode();
    // The whole stream is loaded, whatever its position on entry, and read into memory before a
    // cursor is taken. The read is skipped for an empty stream, where there is nothing to hand
    // over.
    sourceStream.SetPosition(0);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(sourceStream.Size()));
    if (!block.empty())
        sourceStream.ReadBuffer(block.data(), static_cast<std::int64_t>(block.size()));
    // Runs however the transfer ends; its own failure is logged, not raised.
    kvx::TScopeGuard after([this] { AfterTransfer(true); });
    WithCursor(3, false, true, [&](TQUELDACursor& cursor) {
        ::LoadFromStream(cursor, block.data(), static_cast<std::int32_t>(block.size()), 0, ProgressStep(),
                         [&](std::uint16_t p) {
                             if (OnLoadFromStreamProgress)
                                 OnLoadFromStreamProgress(this, p);
                         });
    });
}

void TQUELDATable::SaveToStream(TStream& destStream)
{
    // The table is first saved to memory. The destination is emptied after that has succeeded, so
    // an engine error leaves its old content intact.
    std::vector<std::uint8_t> block;
    WithCursor(3, false, true, [&](TQUELDACursor& cursor) {
        block = ::SaveToStream(cursor, 0, ProgressStep(), [&](std::uint16_t p) {
            if (OnSaveToStreamProgress)
                OnSaveToStreamProgress(this, p);
        });
    });
    destStream.SetSize(0);
    destStream.SetPosition(0);
    if (!block.empty())
        destStream.WriteBuffer(block.data(), static_cast<std::int64_t>(block.size()));
}

void TQUELDATable::DeleteTable()
{
    CheckInactive();
    TDBFlagHold hold(*this, 3);
    DeleteClosedTable(*Database()->Handle(), ToEngine(FTableName));
}

void TQUELDATable::RenameTable(const std::string& newTableName)
{
    CheckInactive();
    TDBFlagHold hold(*this, 3);
    RenameClosedTable(*Database()->Handle(), ToEngine(FTableName), ToEngine(newTableName));
    // Changed after the rename has succeeded. The member is set directly, so the name is not split
    // as a path and no change event is sent.
    FTableName = newTableName;
}

bool TQUELDATable::Exists()
{
    // An open table must exist, so the engine is not asked. An empty name and a database without a
    // handle both give false and raise no error.
    if (Active())
        return true;
    if (FTableName.empty())
        return false;
    TDBFlagHold hold(*this, 3);
    if (Database()->Handle() == nullptr)
        return false;
    return Database()->Handle()->TableExists(ToEngine(FTableName), false, false);
}

// ---- facts ------------------------------------------------------------------------------

std::int32_t TQUELDATable::PhysicalRecordCount() const
{
    CheckActive();
    return FHandle ? FHandle->TotalRecordCount() : 0;
}

std::int64_t TQUELDATable::TableSize()
{
    CheckActive();
    return FHandle ? FHandle->TableSize() : 0;
}

std::string TQUELDATable::Description()
{
    std::string out;
    // The second false leaves a temporary cursor unopened, so this can be asked without opening
    // the table. Encrypted and LastUpdated do the same, while the facts below that need an opened
    // cursor pass true.
    WithCursor(3, false, false, [&](TQUELDACursor& c) { out = FromEngine(c.Description()); });
    return out;
}

bool TQUELDATable::Encrypted()
{
    bool out = false;
    WithCursor(3, false, false, [&](TQUELDACursor& c) { out = c.Encrypted(); });
    return out;
}

std::int32_t TQUELDATable::LastAutoIncValue()
{
    std::int32_t out = 0;
    WithCursor(3, false, true, [&](TQUELDACursor& c) { out = c.LastAutoIncID(); });
    return out;
}

std::int32_t TQUELDATable::IndexPageSize()
{
    std::int32_t out = 0;
    WithCursor(3, false, true, [&](TQUELDACursor& c) { out = c.IndexPageSize(); });
    return out;
}

std::int32_t TQUELDATable::BlobBlockSize()
{
    std::int32_t out = 0;
    WithCursor(3, false, true, [&](TQUELDACursor& c) { out = c.BlobBlockSize(); });
    return out;
}

std::string TQUELDATable::TextIndexFields()
{
    std::string out;
    WithCursor(3, false, true, [&](TQUELDACursor& c) {
        const TQUELDAIndexDefinition& def = c.GetIndexDefinition(QUELDAFullTextIndexPos);
        for (std::size_t k = 0; k < def.KeyFieldCount; ++k) {
            const TQUELDAFieldDefinition* f = c.GetFieldDefinitionByNumber(def.KeyFields[k]);
            // Numbers without a definition are passed over, so a damaged or unknown entry does not
            // stop the list. Two text fields come out as "Title;Body", the form PackStructure
            // takes in its parameters.
            if (f != nullptr)
                out += (out.empty() ? "" : ";") + FromEngine(f->FieldName);
        }
    });
    return out;
}

// Returns a reference to a member, so the next call replaces the words the caller is looking at.
// Copy the list to keep it.
const rtl::TStringList& TQUELDATable::TextIndexStopWords()
{
    WithCursor(3, false, true, [&](TQUELDACursor& c) {
        FTempStopWords.Clear();
        const TQUELDALocaleStringList& words = c.TextStopWords();
        for (int i = 0; i < words.Count(); ++i)
            FTempStopWords.Add(FromEngine(words[i]));
    });
    return FTempStopWords;
}

std::string TQUELDATable::TextIndexSpaceChars()
{
    std::string out;
    WithCursor(3, false, true, [&](TQUELDACursor& c) { out = FromEngine(CharSetToStr(c.TextSpaceChars())); });
    return out;
}

std::string TQUELDATable::TextIndexIncludeChars()
{
    std::string out;
    WithCursor(3, false, true, [&](TQUELDACursor& c) { out = FromEngine(CharSetToStr(c.TextIncludeChars())); });
    return out;
}

std::int32_t TQUELDATable::LocaleID()
{
    std::int32_t out = 0;
    WithCursor(3, false, true, [&](TQUELDACursor& c) { out = c.LocaleID(); });
    return out;
}

std::uint16_t TQUELDATable::UserMajorVersion()
{
    std::uint16_t out = 0;
    WithCursor(3, false, true, [&](TQUELDACursor& c) {
        // Without a table manager the version is reported as 0. The minor version follows the same
        // rule.
        if (c.TableManager() != nullptr)
            out = c.TableManager()->DataFile().UserMajorVersion();
    });
    return out;
}

std::uint16_t TQUELDATable::UserMinorVersion()
{
    std::uint16_t out = 0;
    WithCursor(3, false, true, [&](TQUELDACursor& c) {
        if (c.TableManager() != nullptr)
            out = c.TableManager()->DataFile().UserMinorVersion();
    });
    return out;
}

double TQUELDATable::LastUpdated()
{
    double out = 0;
    WithCursor(3, false, false, [&](TQUELDACursor& c) { out = c.LastUpdated(); });
    return out;
}

std::string TQUELDATable::FullTableName() const
{
    CheckActive();
    std::string dir;
    // A remote session uses the name of the remote database where a local one uses the directory.
    // A slash is added if missing: "/data/sales" and "orders" give "/data/sales/orders". Without a
    // database the bare table name is returned.
    if (Database() != nullptr)
        dir = Database()->Session() != nullptr && Database()->Session()->SessionType() == stRemote
                  ? Database()->RemoteDatabase()
                  : Database()->Directory();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + FTableName;
}

void TQUELDATable::LockTable()
{
    CheckActive();
    FHandle->LockTable();
}

void TQUELDATable::UnlockTable()
{
    CheckActive();
    FHandle->UnlockTable();
}

bool TQUELDATable::RecordIsLocked()
{
    CheckActive();
    // The engine answers for the record its cursor stands on, so the cursor is first brought to
    // the current record of the dataset.
    UpdateCursorPos();
    return FHandle && FHandle->RecordIsLocked();
}

bool TQUELDATable::TableIsLocked()
{
    CheckActive();
    return FHandle && FHandle->TableIsLocked();
}

bool TQUELDATable::LockSemaphore(std::int32_t value)
{
    CheckActive();
    return FHandle && FHandle->LockSemaphore(value);
}

bool TQUELDATable::UnlockSemaphore(std::int32_t value)
{
    CheckActive();
    return FHandle && FHandle->UnlockSemaphore(value);
}

// ---- provider support ------------------------------------------------------------------

std::string TQUELDATable::PSGetKeyFields()
{
    // Key fields found by the inherited method have priority. Otherwise the first unique index
    // whose fields are all present in the dataset supplies them, and an empty text means there is
    // no usable key.
    std::string keys = TQUELDADBDataSet::PSGetKeyFields();
    if (!keys.empty() || !Exists())
        return keys;
    UpdateIndexDefs();
    for (int i = 0; i < FIndexDefs->Count(); ++i) {
        TQUELDAIndexDef* d = FIndexDefs->Items(i);
        if (!d->Options().Contains(ixUnique))
            continue;
        bool all = true;
        // Without created fields there is nothing to compare, and the first unique index is
        // accepted.
        if (FieldCount() > 0)
            for (const auto& name : TableSplitNames(d->Fields()))
                all = all && FindField(name) != nullptr;
        if (all)
            return d->Fields();
    }
    return {};
}

void TQUELDATable::PSSetParams(TParams* params)
{
    if (params != nullptr && params->Count() > 0) {
        Open();
        // Runs once for the start and once for the end of the range, writing to whichever key
        // buffer is being edited. A parameter without a name goes to the index field at its own
        // position, a named one to the field of that name.
        auto assign = [&] {
            for (int i = 0; i < params->Count(); ++i) {
                TParam* p = params->Items(i);
                TField* field = p->Name().empty() ? IndexFields(i) : FieldByName(p->Name());
                field->SetValue(p->Value());
            }
        };
        SetRangeStart();
        assign();
        SetRangeEnd();
        assign();
        // Start and end hold the same values, so just the records matching the parameters remain.
        // Without parameters an open table drops its range.
        ApplyRange();
    } else if (Active()) {
        CancelRange();
    }
    PSReset();
}

std::unique_ptr<TIndexDef> TQUELDATable::PSGetDefaultOrder()
{
    // An order is usable if the receiver can see its fields. Expression indexes are ruled out
    // because they do not rest on a plain field list. With no fields created, the names are not
    // tested.
    auto fieldsShown = [&](const TQUELDAIndexDef* d) {
        if (d->Options().Contains(ixExpression))
            return false;
        for (const auto& name : TableSplitNames(d->Fields()))
            if (FieldCount() > 0 && FindField(name) == nullptr)
                return false;
        return true;
    };
    TQUELDAIndexDef* chosen = nullptr;
    try {
        UpdateIndexDefs();
        if (!FFieldsIndex && !FIndexName.empty())
            chosen = static_cast<TQUELDAIndexDef*>(FIndexDefs->TDefCollection::Find(FIndexName));
        else if (FFieldsIndex && !FIndexName.empty())
            chosen = FIndexDefs->GetIndexForFields(FIndexName, false);
        if (chosen != nullptr && !fieldsShown(chosen))
            chosen = nullptr;
    } catch (const std::exception&) {
        chosen = nullptr;  // no order of its own: the fallbacks below
    }
    // Runs when the current index is missing or unusable. A primary index is tried before the
    // unique ones, and the inner loop stops as soon as one is chosen.
    for (const TIndexOption wanted : {ixPrimary, ixUnique})
        for (int i = 0; chosen == nullptr && i < FIndexDefs->Count(); ++i)
            if (FIndexDefs->Items(i)->Options().Contains(wanted) && fieldsShown(FIndexDefs->Items(i)))
                chosen = FIndexDefs->Items(i);
    if (chosen == nullptr)
        return nullptr;
    // A copy without an owning collection, so the caller can keep it after FIndexDefs has been
    // refilled. A null result means there is no suitable order.
    auto order = std::make_unique<TIndexDef>(nullptr, chosen->Name(), chosen->FieldExpression(), chosen->Options());
    order->SetDescFields(chosen->DescFields());
    return order;
}

std::unique_ptr<TIndexDefs> TQUELDATable::PSGetIndexDefs(TSet<TIndexType> types)
{
    UpdateIndexDefs();
    auto out = std::make_unique<TIndexDefs>(this);
    // The default order is worked out just when it is asked for, and null otherwise, which
    // switches off its part of the test below.
    std::unique_ptr<TIndexDef> order = types.Contains(itDefault) ? PSGetDefaultOrder() : nullptr;
    for (int i = 0; i < FIndexDefs->Count(); ++i) {
        TQUELDAIndexDef* d = FIndexDefs->Items(i);
        const TIndexOptions o = d->Options();
        // An index is included if one of the requested types fits. Asking for unique indexes also
        // returns a primary index marked as unique. The default order is recognised by its name
        // and expression, because it is a separate copy.
        const bool wanted = (types.Contains(itPrimaryKey) && o.Contains(ixPrimary)) ||
                            (types.Contains(itUnique) && o.Contains(ixUnique)) ||
                            (types.Contains(itNonUnique) && !o.Contains(ixUnique)) ||
                            (order != nullptr && order->Name() == d->Name() &&
                             order->FieldExpression() == d->FieldExpression());
        if (!wanted)
            continue;
        // The collection owns the copies, so the result stays valid when this table's own
        // definitions are read again.
        TIndexDef* copy = out->AddIndexDef();
        copy->SetName(d->Name());
        copy->SetFields(d->FieldExpression());
        copy->SetOptions(o);
        copy->SetDescFields(d->DescFields());
    }
    return out;
}
