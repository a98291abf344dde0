// The full-text index of a table (index position 31): the words of the
// string and memo fields it names, one key per distinct word of a field
// value, kept in step with the records by the record writer; and the two
// text predicates TEXTSEARCH and TEXTOCCURS that look at one value.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/text/Keys.h"
#include "engine/storage/cursor/Cursor.h"

#include <cstring>

namespace {

// Turns field texts into keys of the full-text index and back out again. A text passes the filter
// hook, is split by BuildTextWordList, loses its stop words and becomes one key per word through
// BuildTextWordKey. The record methods walk the indexed fields with ForEachTextIndexField, which
// first selects the text index that the value methods then insert into, delete from or look up.
// Adding, deleting and verifying must split a text the same way, or keys would be missed.
// TextSearch and TextOccurs use the same word lists on a value in memory and read no keys.
constexpr std::size_t TextKeyWordOffset = 3;
// Key layout: byte 0 holds 1, bytes 1 and 2 the field number, bytes 3 to 63 the word, and the
// record ID starts at 64 (3 + 61). TextWordKeyRange writes 3 and 64 as plain numbers, so a change
// here must be made there too.
constexpr std::size_t TextKeyWordLength = 61;
constexpr std::size_t TextKeyRecordIDOffset = 64;

// The text of a stored string field, empty when null.
bool StringFieldText(const TQUELDAFieldDefinition& def, const std::uint8_t* record, std::string& text)
{
    // The byte at the field's offset is the null flag, 0 for null; the text starts one byte later.
    // On null the caller's string is left as it was.
    if (record[def.Offset] == 0)
        return false;
    const char* value = reinterpret_cast<const char*>(record + def.Offset + 1);
    // The length is bounded by DataSize because a value that fills the field need not end in a
    // zero byte.
    text.assign(value, strnlen(value, def.DataSize));
    return true;
}

} // namespace

// --- Keys and word lists -----------------------------------------------------------------------

bool TQUELDACursor::IsTextIndexField(std::uint16_t fieldNum)
{
    if (!FTableManager)
        return false;
    const TQUELDAIndexDefinition& def = FTableManager->IndexFile().GetIndexDefinition(QUELDAFullTextIndexPos);
    // The stored count is capped at QUELDAMaxKeyFields, so a larger one cannot lead the loop
    // further into KeyFields.
    for (std::uint8_t i = 0; i < def.KeyFieldCount && i < QUELDAMaxKeyFields; ++i)
        if (def.KeyFields[i] == fieldNum)
            return true;
    return false;
}

// Also answers false without a table manager. The record methods ask this first because
// ForEachTextIndexField uses the manager unchecked.
bool TQUELDACursor::HasTextIndex()
{
    return FTableManager &&
           FTableManager->IndexFile().GetIndexDefinition(QUELDAFullTextIndexPos).KeyFieldCount > 0;
}

void TQUELDACursor::BuildTextWordKey(std::uint16_t fieldNum, const std::string& word, std::int32_t recordID,
                                     std::uint8_t* key) const
{
    std::memset(key, 0, QUELDAFullTextKeySize);
    key[0] = 1;
    // High byte first, so that keys compared byte by byte sort by field number: field 258 is
    // stored as 1, 2.
    key[1] = static_cast<std::uint8_t>(fieldNum >> 8);
    key[2] = static_cast<std::uint8_t>(fieldNum & 0xFF);
    char upper[TextKeyWordLength + 1] = {};
    // At most 60 bytes of the word are copied, which leaves the buffer zero-terminated for
    // StrUpperLocale. Words that agree in their first 60 bytes therefore give the same key within
    // one record and field.
    std::memcpy(upper, word.data(), std::min(word.size(), TextKeyWordLength - 1));
    // Words are stored in upper case by the cursor's locale, so "Fox" and "fox" share a key.
    StrUpperLocale(static_cast<std::uint32_t>(FLocaleID), upper);
    std::memcpy(key + TextKeyWordOffset, upper, TextKeyWordLength);
    IntegerToKey(recordID, key + TextKeyRecordIDOffset);
}

// Splits a text into distinct words. With partialWords a search word may keep its closing '*',
// which the callers then test for; with occurrences each entry's Value is the count that
// TextOccurs adds up. The text is not filtered here: callers run the filter hook over field values
// themselves.
void TQUELDACursor::BuildTextWordList(const std::string& fieldName, const std::string& text, bool partialWords,
                                      bool occurrences, TQUELDAWordList& list)
{
    GetTextIndexParams();
    QUELDABuildWordList(GetEngineManager().TextIndexHooks(), FTableName, fieldName, text.data(),
                        static_cast<std::uint32_t>(text.size()), list, FTextSpaceChars, FTextIncludeChars,
                        occurrences, partialWords);
}

bool TQUELDACursor::IsTextStopWord(const std::string& word)
{
    return TextStopWords().IndexOf(word) >= 0;
}

// Gives the lowest and highest key for a search word, whatever the record ID. A whole word fixes
// the first 64 bytes, zero padding included, so "cat" does not take in CATS. For "cat*" the star
// is dropped and 3 + 3 = 6 bytes are fixed: the 1, the field number and CAT. Returns false for a
// stop word, with begin and end untouched.
bool TQUELDACursor::TextWordKeyRange(std::uint16_t fieldNum, std::string word, std::uint8_t* begin,
                                     std::uint8_t* end)
{
    // A prefix is not tested against the stop words, since longer words that are indexed may begin
    // with it.
    const bool prefix = !word.empty() && word.back() == '*';
    if (prefix)
        word.pop_back();
    else if (IsTextStopWord(word))
        return false;
    // BuildTextWordKey clears QUELDAFullTextKeySize bytes, but the whole buffer is copied to end
    // below, so all of it is cleared here.
    std::memset(begin, 0, QUELDAKeyBufferSize);
    BuildTextWordKey(fieldNum, word, 0, begin);
    const std::uint16_t significant = static_cast<std::uint16_t>(prefix ? 3 + word.size() : 64);
    std::memcpy(end, begin, QUELDAKeyBufferSize);
    FillKeyLow(begin, significant);
    FillKeyHigh(end, significant);
    return true;
}

// --- One field value -------------------------------------------------------------------------------

void TQUELDACursor::AddTextWords(std::uint16_t fieldNum, const std::string& fieldName, std::int32_t recordNumber,
                                 std::int32_t recordID, const std::string& text)
{
    TQUELDAWordList words(static_cast<std::uint32_t>(FLocaleID));
    BuildTextWordList(fieldName, QUELDATextIndexFilter(GetEngineManager().TextIndexHooks(), FTableName, fieldName, text),
                      false, false, words);
    TQUELDAKeyBuffer key{};
    // The record ID is part of the key, so the same word in many records gives a separate key for
    // each.
    for (const auto& entry : words.Entries()) {
        if (IsTextStopWord(entry.Word))
            continue;
        BuildTextWordKey(fieldNum, entry.Word, recordID, key.data());
        InsertKey(key.data(), recordNumber);
    }
}

void TQUELDACursor::DeleteTextWords(std::uint16_t fieldNum, const std::string& fieldName, std::int32_t recordID,
                                    const std::string& text)
{
    // The words are worked out again from the text, so the caller must pass the text that was
    // indexed, not an edited one. Otherwise the keys of words that are gone from it would stay
    // behind.
    TQUELDAWordList words(static_cast<std::uint32_t>(FLocaleID));
    BuildTextWordList(fieldName, QUELDATextIndexFilter(GetEngineManager().TextIndexHooks(), FTableName, fieldName, text),
                      false, false, words);
    TQUELDAKeyBuffer key{};
    for (const auto& entry : words.Entries()) {
        BuildTextWordKey(fieldNum, entry.Word, recordID, key.data());
        DeleteKeyIfPresent(key.data()); // stop words were never stored
    }
}

// Brings the keys of one field value from the old text to the new one. A null value arrives as an
// empty text. Returns true when at least one key was deleted or inserted, so a change among stop
// words alone gives false.
bool TQUELDACursor::UpdateTextWords(std::uint16_t fieldNum, const std::string& fieldName, std::int32_t recordNumber,
                                    std::int32_t oldRecordID, std::int32_t newRecordID, const std::string& oldText,
                                    const std::string& newText)
{
    const auto& hooks = GetEngineManager().TextIndexHooks();
    TQUELDAWordList oldWords(static_cast<std::uint32_t>(FLocaleID));
    TQUELDAWordList newWords(static_cast<std::uint32_t>(FLocaleID));
    BuildTextWordList(fieldName, QUELDATextIndexFilter(hooks, FTableName, fieldName, oldText), false, false, oldWords);
    BuildTextWordList(fieldName, QUELDATextIndexFilter(hooks, FTableName, fieldName, newText), false, false, newWords);
    std::vector<std::string> removed;
    std::vector<std::string> added;
    for (const auto& entry : oldWords.Entries())
        removed.push_back(entry.Word);
    for (const auto& entry : newWords.Entries())
        added.push_back(entry.Word);
    // With the same record ID just the difference is written: "red fox" changed to "Red dog"
    // deletes FOX and inserts DOG. With a new ID every old key holds the wrong ID, so both lists
    // stay whole and all keys are replaced.
    if (oldRecordID == newRecordID) {
        // A word in both lists keeps its key (the lists ignore case, so a
        // change of case alone changes nothing).
        TQUELDALocaleStringList inNew;
        inNew.SetLocaleID(static_cast<std::uint32_t>(FLocaleID));
        for (const auto& w : added)
            inNew.Add(w);
        TQUELDALocaleStringList inOld;
        inOld.SetLocaleID(static_cast<std::uint32_t>(FLocaleID));
        for (const auto& w : removed)
            inOld.Add(w);
        std::vector<std::string> keptOld;
        std::vector<std::string> keptNew;
        for (const auto& w : removed) {
            const int i = inNew.IndexOf(w);
            // The locale's comparison may call two words of different length equal although their
            // key bytes differ, so such a pair counts as changed and its key is replaced.
            if (i < 0 || inNew[i].size() != w.size())
                keptOld.push_back(w);
        }
        for (const auto& w : added) {
            const int i = inOld.IndexOf(w);
            if (i < 0 || inOld[i].size() != w.size())
                keptNew.push_back(w);
        }
        removed.swap(keptOld);
        added.swap(keptNew);
    }
    bool changed = false;
    TQUELDAKeyBuffer key{};
    // The old words were stored under the old record ID.
    for (const auto& w : removed) {
        // Stop words have no key, and DeleteKey is used here rather than the DeleteKeyIfPresent of
        // DeleteTextWords, so they must be passed over first.
        if (IsTextStopWord(w))
            continue;
        BuildTextWordKey(fieldNum, w, oldRecordID, key.data());
        DeleteKey(key.data());
        changed = true;
    }
    for (const auto& w : added) {
        if (IsTextStopWord(w))
            continue;
        BuildTextWordKey(fieldNum, w, newRecordID, key.data());
        InsertKey(key.data(), recordNumber);
        changed = true;
    }
    return changed;
}

bool TQUELDACursor::VerifyTextWords(std::uint16_t fieldNum, const std::string& fieldName, std::int32_t recordNumber,
                                    std::int32_t recordID, const std::string& text)
{
    TQUELDAWordList words(static_cast<std::uint32_t>(FLocaleID));
    BuildTextWordList(fieldName, QUELDATextIndexFilter(GetEngineManager().TextIndexHooks(), FTableName, fieldName, text),
                      false, false, words);
    TQUELDAKeyBuffer key{};
    for (const auto& entry : words.Entries()) {
        if (IsTextStopWord(entry.Word))
            continue;
        BuildTextWordKey(fieldNum, entry.Word, recordID, key.data());
        // Looks for missing keys only. A key left over from a word that is no longer in the text
        // does not make the answer false.
        if (!KeyExistsForRecord(key.data(), recordNumber))
            return false;
    }
    return true;
}

// --- Whole records -----------------------------------------------------------------------------------

namespace {

// Tells whether an open BLOB buffer holds the given table field. In a result set the field's
// origin number is compared, unless it is 0, when its own number is used. A buffer without a field
// definition matches nothing.
bool BufferBelongsTo(const TQUELDABlobBuffer& buffer, std::uint16_t fieldNum, bool resultSet)
{
    if (buffer.FFieldDefinition == nullptr)
        return false;
    const std::uint16_t number = resultSet && buffer.FFieldDefinition->OriginFieldNum != 0
                                     ? buffer.FFieldDefinition->OriginFieldNum
                                     : buffer.FFieldDefinition->FieldNum;
    return number == fieldNum;
}

} // namespace

// Calls f for each field of the text index until f returns false. Numbers for which the table has
// no field are skipped.
template <typename F>
void TQUELDACursor::ForEachTextIndexField(F&& f)
{
    // Copied, not referenced, so the loop does not depend on the stored definition staying put
    // while f works on the table.
    const TQUELDAIndexDefinition def = FTableManager->IndexFile().GetIndexDefinition(QUELDAFullTextIndexPos);
    // AddTextWords and its fellows name no index, so the text index must be selected before f
    // runs. It stays selected on return; a caller that goes on with another index has to select
    // that one itself.
    SelectIndex(QUELDAFullTextIndexPos);
    for (std::uint8_t i = 0; i < def.KeyFieldCount && i < QUELDAMaxKeyFields; ++i) {
        const TQUELDAFieldDefinition* field = FTableManager->DataFile().GetFieldDefinitionByNumber(def.KeyFields[i]);
        if (field == nullptr)
            continue;
        if (!f(*field))
            break;
    }
}

// Gives the field number to write into new keys. A field numbered 7 that moves to position 3 gets
// keys with 3 during the change; a FieldPos of 0 falls back to FieldNum.
std::uint16_t TQUELDACursor::TextKeyFieldNumber(const TQUELDAFieldDefinition& field) const
{
    // While the structure changes, keys carry the field's new position.
    return FAlteringStructure && field.FieldPos != 0 ? field.FieldPos : field.FieldNum;
}

// Adds the keys of a record whose BLOB texts are still in the cursor's open buffers.
// BuildRecordTextWords does the same for a stored record and opens each BLOB itself.
void TQUELDACursor::AddRecordTextWords(const std::uint8_t* recordBuffer)
{
    if (!HasTextIndex())
        return;
    const std::int32_t number = GetRecordNo(recordBuffer);
    const std::int32_t id = GetRecordID(recordBuffer);
    const auto buffers = OpenBlobBuffers();
    ForEachTextIndexField([&](const TQUELDAFieldDefinition& field) {
        std::string text;
        if (field.DataType == QUELDA_TYPE_BLOB) {
            // A BLOB adds words here just when its buffer is open and dirty; the record buffer is
            // not used to fetch its text.
            for (TQUELDABlobBuffer* buffer : buffers)
                if (buffer->FIsDirty && BufferBelongsTo(*buffer, field.FieldNum, FResultSet))
                    AddTextWords(TextKeyFieldNumber(field), field.FieldName, number, id, buffer->FBuffer);
        } else if (StringFieldText(field, recordBuffer, text)) {
            AddTextWords(TextKeyFieldNumber(field), field.FieldName, number, id, text);
        }
        return true;
    });
}

void TQUELDACursor::BuildRecordTextWords(std::uint8_t* recordBuffer)
{
    if (!HasTextIndex())
        return;
    const std::int32_t number = GetRecordNo(recordBuffer);
    const std::int32_t id = GetRecordID(recordBuffer);
    ForEachTextIndexField([&](const TQUELDAFieldDefinition& field) {
        std::string text;
        if (field.DataType == QUELDA_TYPE_BLOB) {
            const std::uint16_t n = PhysicalFieldNumberOf(field);
            std::uint32_t size = 0;
            OpenBlob(n, recordBuffer, BlobModeReadWrite, true, true, size);
            // The text is copied out before FreeBlob gives the buffer up. Open, check and free
            // must all use the same field number and record buffer.
            text = CheckBlobHandle(n, recordBuffer, true)->FBuffer;
            FreeBlob(n, recordBuffer, true, true);
            AddTextWords(TextKeyFieldNumber(field), field.FieldName, number, id, text);
        } else if (StringFieldText(field, recordBuffer, text)) {
            AddTextWords(TextKeyFieldNumber(field), field.FieldName, number, id, text);
        }
        return true;
    });
}

// Compares two states of one record field by field and returns true when any key changed. The row
// number comes from the new buffer, while each buffer gives its own record ID, so a changed ID
// reaches UpdateTextWords.
bool TQUELDACursor::UpdateRecordTextWords(const std::uint8_t* oldRecordBuffer, const std::uint8_t* newRecordBuffer)
{
    if (!HasTextIndex())
        return false;
    bool changed = false;
    const std::int32_t number = GetRecordNo(newRecordBuffer);
    const std::int32_t oldID = GetRecordID(oldRecordBuffer);
    const std::int32_t newID = GetRecordID(newRecordBuffer);
    const auto buffers = OpenBlobBuffers();
    ForEachTextIndexField([&](const TQUELDAFieldDefinition& field) {
        if (field.DataType == QUELDA_TYPE_BLOB) {
            // A dirty buffer carries both texts, FOldBuffer from before the edit and FBuffer from
            // after it. BLOBs without a dirty buffer are left alone.
            for (TQUELDABlobBuffer* buffer : buffers)
                if (buffer->FIsDirty && BufferBelongsTo(*buffer, field.FieldNum, FResultSet))
                    changed |= UpdateTextWords(field.FieldNum, field.FieldName, number, oldID, newID,
                                               buffer->FOldBuffer, buffer->FBuffer);
            return true;
        }
        std::string oldText;
        std::string newText;
        const bool hadOld = StringFieldText(field, oldRecordBuffer, oldText);
        const bool hasNew = StringFieldText(field, newRecordBuffer, newText);
        // If one side is null its text stays empty, so the other side's words are all added or all
        // removed. If both are null there is nothing to do.
        if (hadOld || hasNew)
            changed |= UpdateTextWords(field.FieldNum, field.FieldName, number, oldID, newID, oldText, newText);
        return true;
    });
    return changed;
}

void TQUELDACursor::DeleteRecordTextWords(const std::uint8_t* recordBuffer)
{
    if (!HasTextIndex())
        return;
    const std::int32_t id = GetRecordID(recordBuffer);
    const auto buffers = OpenBlobBuffers();
    ForEachTextIndexField([&](const TQUELDAFieldDefinition& field) {
        std::string text;
        if (field.DataType == QUELDA_TYPE_BLOB) {
            // FOldBuffer is used because the stored keys were made from the text before the edit;
            // words from FBuffer might have no key.
            for (TQUELDABlobBuffer* buffer : buffers)
                if (buffer->FIsDirty && BufferBelongsTo(*buffer, field.FieldNum, FResultSet))
                    DeleteTextWords(field.FieldNum, field.FieldName, id, buffer->FOldBuffer);
        } else if (StringFieldText(field, recordBuffer, text)) {
            DeleteTextWords(field.FieldNum, field.FieldName, id, text);
        }
        return true;
    });
}

// Checks that every indexed word of the record has its key. A table without a text index counts as
// valid.
bool TQUELDACursor::VerifyRecordTextWords(std::uint8_t* recordBuffer)
{
    if (!HasTextIndex())
        return true;
    bool valid = true;
    const std::int32_t number = GetRecordNo(recordBuffer);
    const std::int32_t id = GetRecordID(recordBuffer);
    ForEachTextIndexField([&](const TQUELDAFieldDefinition& field) {
        std::string text;
        if (field.DataType == QUELDA_TYPE_BLOB) {
            const std::uint16_t n = PhysicalFieldNumberOf(field);
            std::uint32_t size = 0;
            OpenBlob(n, recordBuffer, BlobModeReadWrite, true, true, size);
            text = CheckBlobHandle(n, recordBuffer, true)->FBuffer;
            FreeBlob(n, recordBuffer, true, true);
        } else if (!StringFieldText(field, recordBuffer, text)) {
            // A null string has no words to check, so the walk goes on to the next field.
            return true;
        }
        // A plain assignment is enough, as the first false ends the walk and cannot be overwritten
        // by a later field.
        valid = VerifyTextWords(field.FieldNum, field.FieldName, number, id, text);
        return valid;
    });
    return valid;
}

std::uint16_t TQUELDACursor::PhysicalFieldNumberOf(const TQUELDAFieldDefinition& field)
{
    // Stored fields are addressed by their position; numbers and positions
    // agree except while the structure changes.
    return field.FieldNum;
}

// --- Text predicates ---------------------------------------------------------------------------------

bool TQUELDACursor::TextSearch(std::uint16_t /*fieldNum*/, const std::string& fieldName, const char* searchWords,
                               std::int32_t searchWordsSize, const char* value, std::int32_t valueSize)
{
    TQUELDAWordList search(static_cast<std::uint32_t>(FLocaleID));
    TQUELDAWordList words(static_cast<std::uint32_t>(FLocaleID));
    // Partial words are allowed on the search side alone, and the search text does not pass the
    // filter hook, while the value does. A negative size is taken as 0.
    BuildTextWordList(fieldName, std::string(searchWords, static_cast<std::size_t>(std::max(0, searchWordsSize))),
                      true, false, search);
    const std::string text = QUELDATextIndexFilter(GetEngineManager().TextIndexHooks(), FTableName, fieldName,
                                                   std::string(value, static_cast<std::size_t>(std::max(0, valueSize))));
    BuildTextWordList(fieldName, text, false, false, words);
    // A search left without words (empty, or stop words only) finds
    // nothing, as the index would.
    bool anyWord = false;
    // Every search word that is not a stop word must be found. With "the" as a stop word, "the
    // cat*" matches "Catalog of plants": "the" is skipped and "cat" begins "Catalog".
    for (const auto& s : search.Entries()) {
        if (!s.Word.empty() && s.Word.back() == '*') {
            anyWord = true;
            const std::string prefix = s.Word.substr(0, s.Word.size() - 1);
            bool matched = false;
            // Only the prefix's length is compared, ignoring case. The size test keeps a word
            // shorter than the prefix, such as "ca" for "cat*", from matching.
            for (const auto& w : words.Entries())
                if (CompareLocaleText(static_cast<std::uint32_t>(FLocaleID), prefix.c_str(), w.Word.c_str(), true,
                                      static_cast<std::uint16_t>(prefix.size())) == 0 &&
                    w.Word.size() >= prefix.size()) {
                    matched = true;
                    break;
                }
            if (!matched)
                return false;
            continue;
        }
        if (IsTextStopWord(s.Word))
            continue;
        anyWord = true;
        bool matched = false;
        for (const auto& w : words.Entries())
            if (CompareLocaleText(static_cast<std::uint32_t>(FLocaleID), s.Word.c_str(), w.Word.c_str(), true, 0) == 0) {
                matched = true;
                break;
            }
        if (!matched)
            return false;
    }
    return anyWord;
}

std::int32_t TQUELDACursor::TextOccurs(std::uint16_t /*fieldNum*/, const std::string& fieldName,
                                       const char* searchWords, std::int32_t searchWordsSize, const char* value,
                                       std::int32_t valueSize)
{
    TQUELDAWordList search(static_cast<std::uint32_t>(FLocaleID));
    TQUELDAWordList words(static_cast<std::uint32_t>(FLocaleID));
    BuildTextWordList(fieldName, std::string(searchWords, static_cast<std::size_t>(std::max(0, searchWordsSize))),
                      true, false, search);
    const std::string text = QUELDATextIndexFilter(GetEngineManager().TextIndexHooks(), FTableName, fieldName,
                                                   std::string(value, static_cast<std::size_t>(std::max(0, valueSize))));
    // Occurrences are asked for on the value side, so each distinct word carries its count in
    // Value.
    BuildTextWordList(fieldName, text, false, true, words);
    std::int32_t total = 0;
    // Adds up the counts of all search words: "red fox" in "red fox red" gives 2 + 1 = 3. Unlike
    // in TextSearch, a word that is not found just adds nothing. Each search word is counted on
    // its own, so "red re*" counts "red" twice over and gives 4.
    for (const auto& s : search.Entries()) {
        if (!s.Word.empty() && s.Word.back() == '*') {
            const std::string prefix = s.Word.substr(0, s.Word.size() - 1);
            for (const auto& w : words.Entries())
                if (w.Word.size() >= prefix.size() &&
                    CompareLocaleText(static_cast<std::uint32_t>(FLocaleID), prefix.c_str(), w.Word.c_str(), true,
                                      static_cast<std::uint16_t>(prefix.size())) == 0)
                    total += static_cast<std::int32_t>(w.Value);
            continue;
        }
        if (IsTextStopWord(s.Word))
            continue;
        for (const auto& w : words.Entries())
            if (CompareLocaleText(static_cast<std::uint32_t>(FLocaleID), s.Word.c_str(), w.Word.c_str(), true, 0) == 0)
                total += static_cast<std::int32_t>(w.Value);
    }
    return total;
}
