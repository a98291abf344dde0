// Record writing: field access, defaults, validity, hashes and the stored
// record image shared by append, modify and delete.
#include "engine/storage/records/RecordWrite.h"

#include "engine/storage/cursor/CursorRemote.h"

#include "engine/expr/evaluator/ExprEvaluator.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/btree/KeyCodec.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/records/RecordDefaults.h"
#include "engine/storage/records/RecordHash.h"

#include <algorithm>
#include <cstring>

namespace {

// Carries a cursor's records from the caller's buffer to the stored image and guards them on the
// way. AppendRecord, ModifyRecord and DeleteRecord refuse a read-only cursor, hand a remote one to
// the server, and otherwise run inside RunWithErrorHook with a trigger before and after the actual
// work. PutField keeps computed fields in step with the fields written. For a change,
// BuildModifyKeys prepares the old and new key of each index, and CheckChangedUniqueKeys relies on
// that result. Buffers for hashes, keys and triggers are members reused between calls, so their
// contents last only until the next use.
bool KeyHoldsRecordID(const TQUELDAKeyInfo& info)
{
    for (std::uint8_t i = 0; i < info.KeyFieldCount; ++i)
        if (info.KeyFieldDefinitions[i] != nullptr && info.KeyFieldDefinitions[i]->FieldNum == QUELDARecordIDFieldNum)
            return true;
    return false;
}

// Whether every key field of the index lies in the record's bytes after its
// header, up to the stored record's end (no field of the header, no computed
// field behind the stored bytes): where those bytes and the record ID of two
// records are alike, so is every byte their keys are built from.
bool KeyFieldsStored(const TQUELDAKeyInfo& info, std::uint16_t physicalSize)
{
    for (std::uint8_t i = 0; i < info.KeyFieldCount; ++i) {
        const TQUELDAFieldDefinition* def = info.KeyFieldDefinitions[i];
        // A null definition ends the list; the fields before it decide.
        if (def == nullptr)
            break;
        // The + 1 is the flag byte. A field at offset 25 with a DataSize of 4 needs a stored
        // record of at least 30 bytes.
        if (kvx::IsPseudoField(*def) || def->Offset < QUELDARecordHeaderSize ||
            std::size_t{def->Offset} + def->DataSize + 1u > physicalSize)
            return false;
    }
    return true;
}

} // namespace

TQUELDAFieldWriteRules TQUELDARecordWriter::Rules() const
{
    // Built anew for each write, so a change of SuppressFieldTrimming or of the cursor's locale
    // acts from the next field on.
    TQUELDAFieldWriteRules rules;
    rules.LocaleID = static_cast<std::uint32_t>(FCursor.LocaleID());
    rules.SuppressFieldTrimming = SuppressFieldTrimming;
    return rules;
}

const std::vector<TQUELDAFieldDefinition>& TQUELDARecordWriter::StoredFields()
{
    return FCursor.StoredFields().Fields;
}

void TQUELDARecordWriter::InitRecord(std::uint8_t* recordBuffer)
{
    ::InitRecord(recordBuffer, FCursor.RecordSize(), StoredFields(), Rules());
}

bool TQUELDARecordWriter::InitRecordIsFixed()
{
    return ::InitRecordIsFixed(StoredFields());
}

void TQUELDARecordWriter::GetField(std::uint16_t fieldNum, const std::uint8_t* recordBuffer,
                                   std::uint8_t* fieldBuffer, bool& isBlank)
{
    // fieldNum must be a field of this cursor, since its definition is dereferenced at once.
    ReadFieldValue(*FCursor.GetFieldDefinition(fieldNum), recordBuffer, fieldBuffer, isBlank);
}

void TQUELDARecordWriter::PutField(std::uint16_t fieldNum, std::uint8_t* recordBuffer,
                                   const std::uint8_t* fieldBuffer, bool writeToExpressions, bool blobEmpty)
{
    PutField(*FCursor.GetFieldDefinition(fieldNum), recordBuffer, fieldBuffer, writeToExpressions, blobEmpty);
}

void TQUELDARecordWriter::PutField(const TQUELDAFieldDefinition& def, std::uint8_t* recordBuffer,
                                   const std::uint8_t* fieldBuffer, bool writeToExpressions, bool blobEmpty)
{
    // Computed fields are worked out again only when the write reports true and the field is not
    // computed itself.
    if (WriteFieldValue(def, recordBuffer, fieldBuffer, writeToExpressions, blobEmpty, Rules()) &&
        !def.ExpressionField && FCursor.HasExpressionFields())
        EvaluateComputedFields(recordBuffer);
}

// Evaluates the computed fields in the order of their numbers, each into recordBuffer. An
// expression that reads a computed field with a higher number therefore sees the value from before
// this pass.
void TQUELDARecordWriter::EvaluateComputedFields(std::uint8_t* recordBuffer)
{
    // FCalculating stops an evaluation that is reached again from within an expression, which
    // could otherwise go on without end.
    if (!FCursor.HasExpressionFields() || FCalculating)
        return;
    FCalculating = true;
    try {
        for (std::uint16_t n = 1; n <= FCursor.FieldCount(); ++n) {
            const TQUELDAFieldDefinition& def = *FCursor.GetFieldDefinition(n);
            if (!def.ExpressionField || def.ExpressionTokens == nullptr)
                continue;
            TQUELDAExprToken& tokens = *def.ExpressionTokens;
            EvaluateExpression(tokens, recordBuffer, static_cast<std::uint32_t>(FCursor.LocaleID()), &FCursor.ExprLink());
            std::vector<std::uint8_t> value(std::max<std::size_t>(def.DataSize, 1) + 1, 0);
            if (!tokens.FIsNull) {
                // A text keeps room for its terminating zero: with a DataSize of 20 at most 19
                // characters are copied. Other types copy the smaller of the two sizes, so neither
                // buffer is overrun and the rest stays zero.
                const std::size_t size = def.DataType == QUELDA_TYPE_STRING
                                             ? std::min<std::size_t>(tokens.ValueAsString().size(), def.DataSize - 1u)
                                             : std::min<std::size_t>(def.DataSize, tokens.FValueBufferSize);
                std::memcpy(value.data(), tokens.Value(), size);
            }
            // Calls WriteFieldValue and not PutField, and with leave to write to computed fields,
            // because the target is one. A null result is passed as a null pointer.
            WriteFieldValue(def, recordBuffer, tokens.FIsNull ? nullptr : value.data(), true, false, Rules());
        }
    } catch (...) {
        // Without this reset one failed expression would leave the flag set, and later calls would
        // return without evaluating.
        FCalculating = false;
        throw;
    }
    FCalculating = false;
}

std::uint16_t TQUELDARecordWriter::CloneCurrentRecord(std::uint8_t* recordBuffer)
{
    // The server makes the copy and its BLOB values in one exchange; a move
    // without a buffer is a read of the current record.
    if (FCursor.IsRemote() && recordBuffer != nullptr)
        return FCursor.Remote()->CloneCurrentRecord(FCursor, recordBuffer);
    // The current record is read into a buffer of its own, so recordBuffer is not touched when
    // there is no current record.
    std::vector<std::uint8_t> current(FCursor.RecordSize());
    if (FCursor.GetCurrentRecord(current.data(), false) != QUELDA_READOK)
        return QUELDA_NOCURRREC;
    if (recordBuffer == nullptr)
        return QUELDA_READOK;
    // Fields skipped below, the blank and the auto-increment ones, stay null through these zeros.
    std::memset(recordBuffer, 0, FCursor.RecordSize());
    std::vector<std::uint8_t> value;
    for (std::uint16_t n = 1; n <= FCursor.FieldCount(); ++n) {
        const TQUELDAFieldDefinition& def = *FCursor.GetFieldDefinition(n);
        bool blank = true;
        // Without a target buffer this read only asks whether the field is blank.
        ReadFieldValue(def, current.data(), nullptr, blank);
        if (blank || kvx::IsPseudoField(def))
            continue;
        if (def.DataType == QUELDA_TYPE_BLOB) {
            // Each value of the copy is a BLOB of its own.
            std::uint32_t size = 0;
            // Opening gives the BLOB's size, from which the buffer for its bytes is made.
            FCursor.OpenBlob(n, current.data(), TQUELDACursor::BlobModeRead, false, true, size);
            std::string bytes(size, '\0');
            std::uint32_t got = 0;
            try {
                FCursor.GetBlob(n, current.data(), 0, bytes.data(), size, got, false);
            } catch (...) {
                // The source BLOB was opened above and has to be freed on this path too before the
                // error goes on.
                FCursor.FreeBlob(n, current.data(), false, true);
                throw;
            }
            FCursor.FreeBlob(n, current.data(), false, true);
            std::uint32_t fresh = 0;
            // Opened on the copy's own buffer and, unlike the source, not freed here. Only the
            // bytes really read, got and not size, are put into it.
            FCursor.OpenBlob(n, recordBuffer, TQUELDACursor::BlobModeReadWrite, false, false, fresh);
            FCursor.PutBlob(n, recordBuffer, 0, bytes.data(), got, false);
            continue;
        }
        // The number stays with the source. The copy's field is left blank, which is what
        // AssignAutoIncFields needs to give it a new one.
        if (def.DataType == QUELDA_TYPE_INTEGER && def.SubType == QUELDA_SUBTYPE_AUTOINC)
            continue;
        value.assign(static_cast<std::size_t>(def.DataSize) + 1, 0);
        ReadFieldValue(def, current.data(), value.data(), blank);
        // PutField, not a plain copy of bytes, so that computed fields follow the values copied so
        // far.
        PutField(n, recordBuffer, value.data());
    }
    return QUELDA_READOK;
}

void TQUELDARecordWriter::CheckRecordValidity(const std::uint8_t* recordBuffer)
{
    ::CheckRecordValidity(recordBuffer, StoredFields(), static_cast<std::uint32_t>(FCursor.LocaleID()),
                          {FCursor.ProperDatabaseName(), FCursor.ProperTableName()});
}

TMD5Digest TQUELDARecordWriter::CalcRecordHash(const std::uint8_t* recordBuffer)
{
    // Goes through the member below so that the choice of masking is made in one place. A hash
    // made with the other choice could differ for the same record and look like another user's
    // change.
    const std::span<const std::uint8_t> bytes = RecordHashBytes(recordBuffer);
    return MD5Buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// The result points into recordBuffer or, when masked, into FHashRecord, so it must be used before
// either changes.
std::span<const std::uint8_t> TQUELDARecordWriter::RecordHashBytes(const std::uint8_t* recordBuffer)
{
    const bool mask = FCursor.BlobFieldCount() > 0 || FCursor.ResultSet();
    return ::RecordHashBytes(recordBuffer, FCursor.PhysicalRecordSize(), StoredFields(), mask, FHashRecord);
}

// Copies the stored record into image. With held the record is not given back but passed to the
// caller, who must end the hold, as WriteStored does with its PutRecord; without held it is given
// back here, and image remains usable because it is a copy.
void TQUELDARecordWriter::ReadStored(std::int32_t recordNumber, std::vector<std::uint8_t>& image,
                                     TQUELDARecord** held)
{
    TQUELDADataFile& data = FCursor.TableManager()->DataFile();
    TQUELDARecord* record = nullptr;
    if (!data.GetRecord(&FCursor, recordNumber, false, 0, record) || record == nullptr)
        GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, FCursor.ErrorContext());
    if (held != nullptr)
        *held = record;
    image.assign(record->Buffer(), record->Buffer() + FCursor.PhysicalRecordSize());
    if (held == nullptr)
        data.PutRecord(record);
}

// Writes image over the stored record, either the one held since ReadStored or one fetched now.
// The hold ends here in both cases, so the caller must not use held afterwards.
void TQUELDARecordWriter::WriteStored(std::int32_t recordNumber, const std::uint8_t* image, TQUELDARecord* held)
{
    TQUELDADataFile& data = FCursor.TableManager()->DataFile();
    TQUELDARecord* record = held;
    if (record == nullptr && (!data.GetRecord(&FCursor, recordNumber, false, 0, record) || record == nullptr))
        GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, FCursor.ErrorContext());
    const std::uint16_t size = FCursor.PhysicalRecordSize();
    // The header is not copied whole: only the record ID and hash are taken from image below, and
    // the status in the stored record stays as it is.
    std::memcpy(record->BufferForChange() + QUELDARecordHeaderSize, image + QUELDARecordHeaderSize,
                size - QUELDARecordHeaderSize);
    record->SetID(TQUELDACursor::GetRecordID(image));
    record->SetHash(TQUELDACursor::GetRecordHash(image));
    // Marked before PutRecord, since the record must not be touched once it is given back.
    record->SetIsDirty(true);
    data.PutRecord(record);
}

// Reads the stored record and raises the error when it was deleted or its hash is no longer the
// one the cursor read. With Exclusive set the comparison is skipped and the stored bytes are taken
// as they are.
void TQUELDARecordWriter::StoredUnchanged(std::int32_t recordNumber, const TMD5Digest& hashAsRead,
                                          std::vector<std::uint8_t>& stored, TQUELDARecord** held)
{
    ReadStored(recordNumber, stored, held);
    if (!Exclusive && (TQUELDACursor::GetRecordStatus(stored.data()) == QUELDA_RECDELETED ||
                       !(TQUELDACursor::GetRecordHash(stored.data()) == hashAsRead)))
        GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, FCursor.ErrorContext());
}

// The buffer fits the index selected at the time of the call, so SelectIndex must come first.
// CheckUniqueKeys uses number 0 for the new key and 1 for the old, as both are needed at once; a
// further call with the same number overwrites the key.
std::uint8_t* TQUELDARecordWriter::KeyScratch(int which)
{
    std::vector<std::uint8_t>& scratch = FKeyScratch[which];
    const std::size_t size = FCursor.KeySize() + 8u;
    if (scratch.size() < size)
        scratch.resize(size);
    // The buffer only grows, so bytes of a longer key from another index could remain. With a
    // KeySize of 12, 20 bytes are cleared.
    std::fill_n(scratch.begin(), size, std::uint8_t{0});
    return scratch.data();
}

// Looks for each unique key of the record in its index and raises a key violation when it is
// taken. oldRecord is null for a new record. The loop selects one index after another and does not
// set the earlier selection back.
void TQUELDARecordWriter::CheckUniqueKeys(const std::uint8_t* record, const std::uint8_t* oldRecord,
                                          bool freshRecordID)
{
    TQUELDAIndexFile& indexFile = FCursor.TableManager()->IndexFile();
    const std::uint8_t count = indexFile.IndexCount();
    // Position count is included: with an IndexCount of 2, the positions 0, 1 and 2 are visited.
    for (std::uint8_t pos = 0; pos <= count; ++pos) {
        if (!FCursor.IsIndexUnique(pos))
            continue;
        if (freshRecordID && pos == QUELDAPrimaryIndexPos && indexFile.AutoPrimaryIndex())
            continue;
        FCursor.SelectIndex(pos);
        // A key that holds a generated record ID no record has yet is new.
        if (freshRecordID && KeyHoldsRecordID(FCursor.KeyInfo()))
            continue;
        std::uint8_t* key = KeyScratch(0);
        FCursor.GetKeyValues(record, key);
        if (oldRecord != nullptr) {
            std::uint8_t* oldKey = KeyScratch(1);
            FCursor.GetKeyValues(oldRecord, oldKey);
            // An unchanged key is already in the index for this very record, and looking it up
            // would report the record as its own duplicate.
            if (FCursor.CompareKeys(key, oldKey, FCursor.KeySize()) == 0)
                continue;
        }
        if (oldRecord == nullptr) {
            if (FCursor.CheckKeyViolationKeepingPlace(key))
                FCursor.RaiseKeyViolation();
            continue;
        }
        if (FCursor.CheckKeyViolation(key))
            FCursor.RaiseKeyViolation();
    }
}

// Keeps the key information of all indexes between changes, so a run over many records does not
// ask the cursor again for each one. True means FModifyKeyInfos can be used; false means the
// caller must ask the cursor itself.
bool TQUELDARecordWriter::KeepModifyKeyInfos(std::uint8_t count)
{
    TQUELDACursorTable* table = FCursor.TableManager();
    const std::uint64_t indexVersion = table->IndexFile().DefinitionsVersion();
    const std::uint64_t dataVersion = table->DataFile().DefinitionsVersion();
    // Files whose definitions were never read or set have no version to
    // tell a change by: the cursor is asked each time, as it builds its own
    // information each time for them.
    if (indexVersion == 0 || dataVersion == 0)
        return false;
    TModifyKeyInfos& kept = FModifyKeyInfos;
    // All of these must match: another table, a new definition in either file, another locale or
    // another number of indexes makes the kept information stale.
    if (kept.Table == table && kept.IndexVersion == indexVersion && kept.DataVersion == dataVersion &&
        kept.LocaleID == FCursor.LocaleID() && kept.Infos.size() == count + 1u)
        return true;
    kept.Infos.clear();
    kept.FieldsStored.clear();
    // Cleared first and set again only after the loop: if building fails halfway, the partly
    // filled lists cannot pass the test above.
    kept.Table = nullptr;
    for (std::uint8_t pos = 0; pos <= count; ++pos) {
        kept.Infos.push_back(FCursor.KeyInfoAt(pos));
        kept.FieldsStored.push_back(KeyFieldsStored(kept.Infos.back(), FCursor.PhysicalRecordSize()));
    }
    kept.Table = table;
    kept.IndexVersion = indexVersion;
    kept.DataVersion = dataVersion;
    kept.LocaleID = FCursor.LocaleID();
    return true;
}

// Fills one FModifyKeys entry for each index position. storedBytesAlike is the caller's word that
// both records have the same bytes behind the header. Where no key is built, Old and New keep
// whatever an earlier call left, so they must not be read for an entry that is Equal and not
// Changed.
void TQUELDARecordWriter::BuildModifyKeys(const std::uint8_t* record, const std::uint8_t* oldRecord,
                                          bool storedBytesAlike)
{
    const std::uint8_t count = FCursor.TableManager()->IndexFile().IndexCount();
    // Entries that remain keep their key buffers, which saves an allocation per index and record.
    FModifyKeys.resize(count + 1u);
    const bool kept = KeepModifyKeyInfos(count);
    // Where the record's bytes after the header stay as stored (SET Ort =
    // Ort), so does every key made of them and of the record ID.
    const bool alike =
        storedBytesAlike && TQUELDACursor::GetRecordID(record) == TQUELDACursor::GetRecordID(oldRecord);
    for (std::uint8_t pos = 0; pos <= count; ++pos) {
        const TQUELDAKeyInfo& info = kept ? FModifyKeyInfos.Infos[pos] : FCursor.KeyInfoAt(pos);
        TModifyKey& keys = FModifyKeys[pos];
        // A change that leaves the key's fields as they were (SET Ort = Ort,
        // a change of a column no index holds) has the same key bytes: no
        // key is built.
        const bool fieldsStored =
            alike && (kept ? FModifyKeyInfos.FieldsStored[pos] : KeyFieldsStored(info, FCursor.PhysicalRecordSize()));
        // The cheap answer comes first; only if it is false are the key's own bytes compared.
        if (fieldsStored || kvx::RecordKeyBytesAlike(info, oldRecord, record)) {
            keys.Equal = true;
            keys.Changed = false;
            continue;
        }
        // Zeroed past the key as KeyScratch gives them to a selected index.
        const std::size_t keyBytes = info.KeySize + 8u;
        keys.Old.resize(keyBytes);
        keys.New.resize(keyBytes);
        std::memset(keys.Old.data(), 0, keyBytes);
        std::memset(keys.New.data(), 0, keyBytes);
        kvx::BuildRecordKey(info, oldRecord, keys.Old.data());
        kvx::BuildRecordKey(info, record, keys.New.data());
        // Changed goes by bytes, Equal by the order of the index. If an index ignores case and its
        // keys hold the text as written, "ort" to "Ort" is Changed and also Equal: the key bytes
        // are new, but there is no duplicate to look for.
        keys.Changed = std::memcmp(keys.Old.data(), keys.New.data(), info.KeySize) != 0;
        // Keys of the same bytes compare equal; only others are compared.
        keys.Equal = !keys.Changed ||
                     kvx::CompareIndexKeys(info, keys.New.data(), keys.Old.data(), info.KeySize) == 0;
    }
}

// BuildModifyKeys must have run for the same record just before, as its entries are taken as they
// stand.
void TQUELDARecordWriter::CheckChangedUniqueKeys()
{
    for (std::size_t pos = 0; pos < FModifyKeys.size(); ++pos) {
        const auto index = static_cast<std::uint8_t>(pos);
        // An Equal key would find the record's own entry and be taken for a violation.
        if (FModifyKeys[pos].Equal || !FCursor.IsIndexUnique(index))
            continue;
        // The violation check works on the selected index, so the selection has to come before it.
        FCursor.SelectIndex(index);
        if (FCursor.CheckKeyViolation(FModifyKeys[pos].New.data()))
            FCursor.RaiseKeyViolation();
    }
}

// Runs body until it succeeds or the answer to its error ends the loop. Retry runs the whole body
// again, with the trigger before the change; abort returns as if all had gone well, so the caller
// sees no error; any other answer passes the exception on. Only errors derived from std::exception
// reach the hooks.
template <typename F>
void TQUELDARecordWriter::RunWithErrorHook(std::uint8_t errorType, std::uint8_t* recordBuffer,
                                           std::int32_t recordNumber, F&& body)
{
    for (;;) {
        try {
            body();
            return;
        } catch (const std::exception& e) {
            // The answer when no hook is asked or the hook leaves it alone: the error goes on to
            // the caller.
            std::uint8_t response = QUELDA_ERRORRAISE;
            if (OnError) {
                // A handler set on this writer takes the place of the engine's; the two are not
                // both called.
                OnError(errorType, e, recordBuffer, recordNumber, response);
            } else if (!FCursor.SuppressTriggers()) {
                TQUELDACursorDatabase& db = FCursor.DatabaseManager();
                if (db.TriggerSession() != nullptr && db.TriggerDatabase() != nullptr && !FCursor.IsRemote())
                    GetEngineManager().Error(errorType, *db.TriggerSession(), *db.TriggerDatabase(), FCursor,
                                             recordNumber, recordBuffer, e, response);
            }
            if (response == QUELDA_ERRORABORT)
                return;
            if (response != QUELDA_ERRORRETRY)
                throw;
        }
    }
}

void TQUELDARecordWriter::AppendRecord(std::uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash,
                                       bool skipKeyChecks, bool skipAutoInc, bool copyRecordNo)
{
    FCursor.CheckNotReadOnly();
    if (FCursor.IsRemote()) {
        FCursor.Remote()->AppendRecord(FCursor, recordBuffer, refreshFilter);
        return;
    }
    // A new record has no number yet, so the error hook gets -1.
    RunWithErrorHook(QUELDA_ERRORAPPEND, recordBuffer, -1, [&] {
        if (!TriggersFire()) {
            DoAppend(recordBuffer, refreshFilter, setRecordHash, skipKeyChecks, skipAutoInc, copyRecordNo);
            return;
        }
        // The blank "old" record is made for the triggers only.
        std::vector<std::uint8_t>& old = FTriggerOld;
        old.assign(FCursor.RecordSize(), 0);
        FireTrigger(0, -1, recordBuffer, old.data());
        DoAppend(recordBuffer, refreshFilter, setRecordHash, skipKeyChecks, skipAutoInc, copyRecordNo);
        // The number is read from the buffer only now, after the append. This trigger is not
        // reached when DoAppend throws.
        FireTrigger(1, TQUELDACursor::GetRecordNo(recordBuffer), recordBuffer, old.data());
    });
}

// Decides whether the callers make copies of the old record at all, so it has to stay cheap and
// must agree with what FireTrigger does.
bool TQUELDARecordWriter::TriggersFire() const
{
    if (FCursor.SuppressTriggers() || FCursor.IsRemote())
        return false;
    // Without a record hook the engine's trigger returns at once, and so
    // does a hook whose layer has no record event set (the components keep
    // theirs installed): no call, and no copy of the record as it was for
    // it, per changed row.
    const TQUELDAEngineManager& engine = GetEngineManager();
    if (!engine.OnTrigger || (engine.OnRecordHooksWanted && !engine.OnRecordHooksWanted()))
        return false;
    TQUELDACursorDatabase& db = FCursor.DatabaseManager();
    return db.TriggerSession() != nullptr && db.TriggerDatabase() != nullptr;
}

// Types 0 and 1 stand around an append, 2 and 3 around a change, 4 and 5 around a deletion: the
// even one fires before the work, the odd one after it.
void TQUELDARecordWriter::FireTrigger(std::uint8_t triggerType, std::int32_t recordNumber,
                                      std::uint8_t* recordBuffer, std::uint8_t* oldRecordBuffer)
{
    if (!TriggersFire())
        return;
    TQUELDACursorDatabase& db = FCursor.DatabaseManager();
    GetEngineManager().Trigger(triggerType, *db.TriggerSession(), *db.TriggerDatabase(), FCursor, recordNumber,
                               recordBuffer, oldRecordBuffer);
}

void TQUELDARecordWriter::ModifyRecord(std::uint8_t* recordBuffer, bool unlockIt, bool refreshFilter,
                                       bool skipKeyChecks)
{
    FCursor.CheckNotReadOnly();
    if (FCursor.IsRemote()) {
        FCursor.Remote()->ModifyRecord(FCursor, recordBuffer, unlockIt, refreshFilter);
        return;
    }
    RunWithErrorHook(QUELDA_ERRORMODIFY, recordBuffer, FCursor.PhysicalRecordNumber(), [&] {
        if (!TriggersFire()) {
            DoModify(recordBuffer, unlockIt, refreshFilter, skipKeyChecks);
            return;
        }
        // Taken before the change, so both triggers name the same record even if DoModify moves
        // the cursor.
        const std::int32_t number = FCursor.PhysicalRecordNumber();
        // The record as it was, for the triggers only.
        std::vector<std::uint8_t>& old = FTriggerOld;
        // recordBuffer already holds the new values; the old ones are in the cursor's current
        // record and must be copied before DoModify runs.
        old.assign(FCursor.CurrentRecordBuffer(), FCursor.CurrentRecordBuffer() + FCursor.RecordSize());
        FireTrigger(2, number, recordBuffer, old.data());
        DoModify(recordBuffer, unlockIt, refreshFilter, skipKeyChecks);
        FireTrigger(3, number, recordBuffer, old.data());
    });
}

// Deletes the current record. Here the old values come from recordBuffer itself, and the trigger
// after the deletion gets a blank record in its place.
void TQUELDARecordWriter::DeleteRecord(std::uint8_t* recordBuffer, bool refreshFilter)
{
    FCursor.CheckNotReadOnly();
    if (FCursor.IsRemote()) {
        FCursor.Remote()->DeleteRecord(FCursor, recordBuffer, refreshFilter);
        return;
    }
    RunWithErrorHook(QUELDA_ERRORDELETE, recordBuffer, FCursor.PhysicalRecordNumber(), [&] {
        if (!TriggersFire()) {
            DoDelete(recordBuffer, refreshFilter);
            return;
        }
        const std::int32_t number = FCursor.PhysicalRecordNumber();
        // The record as it was and the blank one after, for the triggers only.
        std::vector<std::uint8_t> old(recordBuffer, recordBuffer + FCursor.RecordSize());
        FireTrigger(4, number, recordBuffer, old.data());
        DoDelete(recordBuffer, refreshFilter);
        std::vector<std::uint8_t> blank(FCursor.RecordSize(), 0);
        // The blank record carries only its number, by which the trigger can still tell which
        // record is gone.
        TQUELDACursor::PutRecordNo(blank.data(), number);
        FireTrigger(5, number, blank.data(), old.data());
    });
}

// Gives up an edit by releasing the lock on the current record; no stored byte and no buffer is
// changed. Without a lock it does nothing, so it may be called twice.
void TQUELDARecordWriter::CancelRecord()
{
    if (FCursor.IsRemote()) {
        FCursor.Remote()->CancelRecord(FCursor);
        return;
    }
    const std::int32_t number = FCursor.PhysicalRecordNumber();
    // The order matters: the number and the table are tested before the table is asked about the
    // lock.
    if (number > 0 && FCursor.TableManager() != nullptr && FCursor.TableManager()->RecordIsLocked(number))
        FCursor.UnlockRecord(number);
}
