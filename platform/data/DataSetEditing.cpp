// Dataset framework: editing: edit, insert, append, post, cancel, delete,
// the error events with their retry loop, and ending edits on a move.
#include "platform/data/DataSet.h"

#include "platform/data/DBConsts.h"

namespace data {

// Carries a record from browsing into an edit state and back, and writes it through the virtual
// Internal operations. Edit, Insert, Append and AddRecord end a pending edit with CheckBrowseMode
// and check for read-only data before they touch the window. Edits, posts and deletes run inside
// CheckOperation, which owns the error events. Post, Cancel and Delete then finish alike: field
// buffers are freed, the state returns to dsBrowse and Resync re-reads the window, in that order.
void TDataSet::CheckCanModify() const
{
    if (!GetCanModify())
        DatabaseError(SDataSetReadOnly, this);
}

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError)
{
    for (;;) {
        try {
            // Positioning sits inside the loop, so each retry starts from the active record again,
            // and a positioning error reaches the handler too.
            UpdateCursorPos();
            operation();
            return;
        } catch (const rtl::EAbort&) {
            throw;
        } catch (const rtl::Exception& e) {
            // Without a handler the action stays daFail and the original exception goes on to the
            // caller.
            TDataAction action = daFail;
            if (onError)
                onError(this, e, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                throw rtl::EAbort();
            // daRetry: run the operation again.
        }
    }
}

void TDataSet::UpdateRecord()
{
    if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey)
        DatabaseError(SNotEditing, this);
    DataEvent(deUpdateRecord);
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    DataEvent(deCheckBrowseMode);
    switch (state_) {
    case dsEdit:
    case dsInsert:
        // The links push their edits first, so the test of modified_ below sees what they changed.
        UpdateRecord();
        if (modified_)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        // In dsSetKey the base Post only pushes the edits and returns with the state unchanged;
        // leaving the key edit is up to an override.
        Post();
        break;
    default:
        break;
    }
}

void TDataSet::Edit()
{
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    if (recordCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeEdit();
    // If this raises, the state has not changed yet and AfterEdit does not run.
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange);
    DoAfterEdit();
}

void TDataSet::BeginInsertAppend()
{
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
}

void TDataSet::EndInsertAppend()
{
    SetState(dsInsert);
    try {
        // Runs in dsInsert so that the handler can assign fields, which SetFields allows only in
        // an edit state.
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        FreeFieldBuffers();
        SetState(dsBrowse);
        Resync(TResyncMode{});
        throw;
    }
    // Cleared after OnNewRecord, so defaults set there do not count as changes: CheckBrowseMode
    // cancels an otherwise untouched new record.
    modified_ = false;
    DataEvent(deDataSetChange);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Insert()
{
    BeginInsertAppend();
    // Taken before the buffers move, while the active buffer still holds the record that the new
    // one goes in front of.
    TBookmark current = GetBookmark();
    // The spare buffer takes the active place; the records behind it move on.
    MoveBuffer(recordCount_, activeRecord_);
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (recordCount_ == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else if (!current.empty())
        SetBookmarkData(buffer, current.data());
    // With room for 3 and A B C loaded, inserting at B gives A new B, and C's buffer becomes the
    // spare. With only A B loaded the count grows to 3.
    if (recordCount_ < bufferCount_)
        ++recordCount_;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append()
{
    BeginInsertAppend();
    ClearBuffers();
    TRecordBuffer buffer = buffers_[0];
    InitRecord(buffer);
    // The flag makes SetCurrentRecord go to the end of the data, from where GetPriorRecords reads
    // backward. Two records found put the new one at index 2.
    SetBookmarkFlag(buffer, bfEOF);
    recordCount_ = 1;
    bof_ = false;
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::CheckRequiredFields()
{
    for (TField* f : fields_.List()) {
        // Read-only and non-data fields are exempt; the first empty required field gets the focus
        // and stops the check.
        if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
            f->FocusControl();
            DatabaseErrorFmt(SFieldRequired, {f->DisplayName()}, this);
        }
    }
}

void TDataSet::InternalPost()
{
    CheckRequiredFields();
}

void TDataSet::Post()
{
    UpdateRecord();
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    DataEvent(deCheckBrowseMode);
    DoBeforePost();
    CheckOperation([this] { InternalPost(); }, OnPostError);
    FreeFieldBuffers();
    // Must precede Resync: in dsInsert, GetNextRecord may read the current record instead of the
    // next and show it twice.
    SetState(dsBrowse);
    Resync(TResyncMode{});
    DoAfterPost();
}

void TDataSet::Cancel()
{
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    DataEvent(deCheckBrowseMode);
    DoBeforeCancel();
    // Remembered now, because state_ is already dsBrowse when the scroll event is due.
    bool scrolls = state_ == dsInsert;
    if (scrolls)
        DoBeforeScroll();
    UpdateCursorPos();
    InternalCancel();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(TResyncMode{});
    DoAfterCancel();
    if (scrolls)
        DoAfterScroll();
}

void TDataSet::Delete()
{
    CheckActive();
    // A record being inserted is not in the data yet, so deleting it means cancelling it.
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (recordCount_ == 0)
        DatabaseError(SDataSetEmpty, this);
    DataEvent(deCheckBrowseMode);
    DoBeforeDelete();
    DoBeforeScroll();
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(TResyncMode{});
    DoAfterDelete();
    DoAfterScroll();
}

void TDataSet::SetFields(const std::vector<rtl::Variant>& values)
{
    if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey)
        DatabaseError(SNotEditing, this);
    // The shorter side sets the limit: three values for five fields fill the first three, and
    // surplus values are ignored.
    for (std::size_t i = 0; i < values.size() && static_cast<int>(i) < fields_.Count(); ++i)
        fields_[static_cast<int>(i)]->SetValue(values[i]);
}

void TDataSet::AddRecord(const std::vector<rtl::Variant>& values, bool append)
{
    BeginInsertAppend();
    // Must come before ClearBuffers, since an empty window yields no bookmark.
    TBookmark current = append ? TBookmark() : GetBookmark();
    ClearBuffers();
    TRecordBuffer buffer = buffers_[0];
    InitRecord(buffer);
    if (!current.empty())
        SetBookmarkData(buffer, current.data());
    else
        SetBookmarkFlag(buffer, append ? bfEOF : bfBOF);
    recordCount_ = 1;
    SetState(dsInsert);
    try {
        DoOnNewRecord();
        SetFields(values);
        DoBeforePost();
        // This path does not go through InternalPost, so the required fields are checked here.
        CheckRequiredFields();
        CheckOperation([this, buffer, append] { InternalAddRecord(buffer, append); }, OnPostError);
    } catch (...) {
        // Unlike a failed Post, a failure here discards the new record and returns to browsing.
        FreeFieldBuffers();
        SetState(dsBrowse);
        Resync(TResyncMode{});
        throw;
    }
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(TResyncMode{});
    DoAfterPost();
    DoAfterScroll();
}

} // namespace data
