// The full-text parameters of a table (stop words, word separators, word
// characters) as the cursor keeps them: read once from their chain of raw
// data pages in the index file (or the engine's defaults when there is no
// chain), changed by create, repair and alter, and written back at close.
// Chain payload: int32 word count; per word int32 length and bytes; int32
// 32 and the 32 bytes of the separator set; int32 32 and the 32 bytes of the
// word-character set. No length or value straddles a page: one that does not
// fit starts at offset 0 of the next page of the chain.
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorRemote.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/text/TextIndex.h"
#include "engine/storage/btree/PageHold.h"
#include "platform/rtl/ByteIO.h"

#include <cstring>

using kvx::TPageHold;

namespace {

// Loads a table's full-text settings on first use and writes them back when they have changed. The
// accessors go through GetTextIndexParams, which fills the three fields once, either through the
// remote object or from the index file. SetTextIndexParams replaces the fields without reading,
// and WriteTextIndexParams stores them only when the dirty flag is set. Reader and writer turn
// pages by the same fit test, so a change to one must be made in the other.
constexpr std::int32_t CharSetBytes = 32;

// Character i becomes bit i % 8 of byte i / 8, lowest bit first: 'A' (65) sets bit 1 of byte 8,
// the value 0x02. BytesToSet relies on the same mapping.
void SetToBytes(const TQUELDACharSet& set, std::uint8_t* bytes)
{
    // The loop only ORs bits in, and the writer passes an uninitialised array, so the bytes must
    // start at zero.
    std::memset(bytes, 0, CharSetBytes);
    for (std::size_t i = 0; i < 256; ++i)
        if (set.test(i))
            bytes[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
}

TQUELDACharSet BytesToSet(const std::uint8_t* bytes)
{
    TQUELDACharSet set;
    for (std::size_t i = 0; i < 256; ++i)
        if (bytes[i / 8] & (1u << (i % 8)))
            set.set(i);
    return set;
}

} // namespace

void TQUELDACursor::GetTextIndexParams()
{
    // SetTextIndexParams sets this flag too, so values just set are not overwritten by those in
    // the file.
    if (FTextParamsRead)
        return;
    if (FRemote) {
        FRemote->GetTextIndexParams(*this);
        return;
    }
    ReadTextIndexParams();
}

// The reference is to the cursor's own list, so a later SetTextIndexParams changes what the caller
// sees.
const TQUELDALocaleStringList& TQUELDACursor::TextStopWords()
{
    GetTextIndexParams();
    return FTextStopWords;
}

const TQUELDACharSet& TQUELDACursor::TextSpaceChars()
{
    GetTextIndexParams();
    return FTextSpaceChars;
}

const TQUELDACharSet& TQUELDACursor::TextIncludeChars()
{
    GetTextIndexParams();
    return FTextIncludeChars;
}

bool TQUELDACursor::GetTextParamsChainPage(std::int32_t pageNum, TQUELDAPage*& page)
{
    return FTableManager->IndexFile().GetPage(this, QUELDAFullTextIndexPos, pageNum, page);
}

void TQUELDACursor::FetchTextParamsPage(std::int32_t pageNum, TQUELDAPage*& page)
{
    // A fetch that asks for a repeat gets one; a second refusal is damage.
    if (!GetTextParamsChainPage(pageNum, page) && !GetTextParamsChainPage(pageNum, page))
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
}

// The fields are emptied first and the read flag is set last, so a read that breaks off with an
// exception starts afresh at the next call.
void TQUELDACursor::ReadTextIndexParams()
{
    FTextStopWords.SetLocaleID(static_cast<std::uint32_t>(FLocaleID));
    FTextStopWords.Clear();
    FTextSpaceChars.reset();
    FTextIncludeChars.reset();
    PrepareRead();
    kvx::TScopeGuard unlock([&] { ReadUnlockTable(); });
    const std::int32_t first = FTableManager->IndexFile().GetDataRootPageNumber(QUELDAFullTextIndexPos);
    if (first == 0) {
        std::vector<std::string> words;
        QUELDAGetDefaultTextIndexParams(words, FTextSpaceChars, FTextIncludeChars);
        for (const std::string& w : words)
            FTextStopWords.Add(w);
    } else {
        const std::int32_t room = IndexPageBufferSize();
        TPageHold page(*this);
        // The number is passed by value, so it outlasts the release of the page it was read from.
        auto fetch = [&](std::int32_t number) {
            page.reset();
            FetchTextParamsPage(number, page.ref());
            if (page->PageType() != QUELDA_PAGEDATA || page->Size() == 0)
                GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
        };
        fetch(first);
        std::int32_t offset = 0;
        // The next n bytes, from the next page of the chain when they do
        // not fit into the rest of this one.
        auto take = [&](std::int32_t n) -> const std::uint8_t* {
            // Lengths come from the file, so they are checked before use. With n at most a page's
            // room, one page turn is always enough.
            if (n < 0 || n > room)
                GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
            // With a room of 1000 and offset 998, a 4-byte length would end at 1002, so it is read
            // from offset 0 of the next page. An exact fit stays on this page.
            if (offset + n > room) {
                if (page->RightNumber() <= 0)
                    GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
                fetch(page->RightNumber());
                offset = 0;
            }
            // The pointer leads into the held page, so callers must use the bytes before the next
            // take, which may replace that page.
            const std::uint8_t* at = page->Buffer() + offset;
            offset += n;
            return at;
        };
        auto takeInt = [&] { return rtl::GetLE<std::int32_t>(take(4), 4, 0); };
        const std::int32_t count = takeInt();
        if (count < 0)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t length = takeInt();
            const auto* bytes = reinterpret_cast<const char*>(take(length));
            FTextStopWords.Add(std::string(bytes, static_cast<std::size_t>(length)));
        }
        // The two sets have no tag of their own; only this order, the same as in the writer, tells
        // them apart.
        for (TQUELDACharSet* set : {&FTextSpaceChars, &FTextIncludeChars}) {
            const std::int32_t length = takeInt();
            if (length != CharSetBytes)
                GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
            *set = BytesToSet(take(length));
        }
    }
    unlock.Release();
    FTextParamsRead = true;
    // Defaults count as unchanged too, so merely reading a table without a chain does not make the
    // writer create one.
    FTextParamsDirty = false;
}

// A null stopWords means an empty list here, not the engine's defaults.
void TQUELDACursor::SetTextIndexParams(const std::vector<std::string>* stopWords, const TQUELDACharSet& spaceChars,
                                       const TQUELDACharSet& includeChars)
{
    FTextStopWords.SetLocaleID(static_cast<std::uint32_t>(FLocaleID));
    FTextStopWords.Clear();
    if (stopWords != nullptr)
        for (const std::string& w : *stopWords)
            FTextStopWords.Add(w);
    FTextSpaceChars = spaceChars;
    FTextIncludeChars = includeChars;
    FTextParamsRead = true;
    FTextParamsDirty = true;
}

void TQUELDACursor::AllocateTextParamsPage(TQUELDAPage*& page)
{
    TQUELDAIndexFile& file = FTableManager->IndexFile();
    if (!file.AllocatePage(this, QUELDAFullTextIndexPos, page) &&
        !file.AllocatePage(this, QUELDAFullTextIndexPos, page))
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
    page->SetPageType(QUELDA_PAGEDATA);
    page->AllocateBuffer();
}

void TQUELDACursor::WriteTextIndexParams()
{
    if (!FTextParamsDirty)
        return;
    TQUELDAIndexFile& file = FTableManager->IndexFile();
    const std::int32_t room = IndexPageBufferSize();
    TPageHold page(*this);
    const std::int32_t first = file.GetDataRootPageNumber(QUELDAFullTextIndexPos);
    // Only a new chain needs its root entered. An existing one is overwritten in place from its
    // first page.
    if (first == 0) {
        AllocateTextParamsPage(page.ref());
        file.SetDataRootPageNumber(QUELDAFullTextIndexPos, static_cast<std::int32_t>(page->Number()));
    } else {
        FetchTextParamsPage(first, page.ref());
        page->SetPageType(QUELDA_PAGEDATA);
        page->AllocateBuffer();
    }
    // Clears the earlier contents, so the unused rest of a page holds zeros instead of old words.
    std::memset(page->BufferForChange(), 0, page->Size());
    page->SetIsDirty(true);
    std::int32_t offset = 0;
    // After a page turn the fit is not tested again, so n must not exceed room.
    auto put = [&](const void* bytes, std::int32_t n) {
        if (offset + n > room) {
            TQUELDAPage* next = nullptr;
            // Pages already linked are used again before new ones are allocated. If the contents
            // have shrunk, the surplus pages stay linked, and the reader stops before them.
            if (page->RightNumber() > 0) {
                FetchTextParamsPage(page->RightNumber(), next);
                next->SetPageType(QUELDA_PAGEDATA);
                next->AllocateBuffer();
            } else {
                AllocateTextParamsPage(next);
                // The link is set while the old page is still held, since the reset below lets go
                // of it.
                page->SetRightNumber(static_cast<std::int32_t>(next->Number()));
            }
            page.reset(next);
            std::memset(page->BufferForChange(), 0, page->Size());
            page->SetIsDirty(true);
            offset = 0;
        }
        std::memcpy(page->BufferForChange() + offset, bytes, static_cast<std::size_t>(n));
        offset += n;
    };
    auto putInt = [&](std::int32_t value) {
        std::uint8_t bytes[4];
        rtl::PutLE<std::int32_t>(bytes, 4, 0, value);
        put(bytes, 4);
    };
    putInt(FTextStopWords.Count());
    for (int i = 0; i < FTextStopWords.Count(); ++i) {
        const std::string& word = FTextStopWords[i];
        // A word longer than a page's room is cut to fit, as the reader rejects such lengths: with
        // a room of 1000, a word of 1200 bytes keeps its first 1000.
        const auto length = static_cast<std::int32_t>(std::min<std::size_t>(word.size(), room));
        putInt(length);
        put(word.data(), length);
    }
    for (const TQUELDACharSet* set : {&FTextSpaceChars, &FTextIncludeChars}) {
        std::uint8_t bytes[CharSetBytes];
        SetToBytes(*set, bytes);
        putInt(CharSetBytes);
        put(bytes, CharSetBytes);
    }
    page.reset();
    FTableManager->FlushBuffers(false, false, true, false, false);
    // Cleared only after the flush, so an exception before this leaves the parameters due for
    // writing.
    FTextParamsDirty = false;
}
