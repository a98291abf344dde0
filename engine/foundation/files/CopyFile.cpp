// File copies of the engine manager, plain and in the compressed copy format.
#include "engine/foundation/files/CopyFile.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Holds the file sections of one or two files for the whole copy.
class TFileSections {
public:
    // The same file passed twice is kept once, so its section is not taken a second time by the
    // same copy. With two files std::lock takes both without deadlock, so copies running A to B
    // and B to A cannot block each other for good.
    TFileSections(TQUELDAFile* a, TQUELDAFile* b) : FA(a), FB(b == a ? nullptr : b)
    {
        if (FA && FB)
            std::lock(FA->FileSection(), FB->FileSection());
        else if (FA)
            FA->LockFileSection();
        else if (FB)
            FB->LockFileSection();
    }
    // Also runs while an error unwinds, so a raise in the middle of a copy leaves no section held.
    ~TFileSections()
    {
        if (FA)
            FA->UnlockFileSection();
        if (FB)
            FB->UnlockFileSection();
    }
    // Not copyable: a second object over the same files would release their sections twice.
    TFileSections(const TFileSections&) = delete;
    TFileSections& operator=(const TFileSections&) = delete;

private:
    TQUELDAFile* FA;
    TQUELDAFile* FB;
};

// Turns byte counts into percent reports for the caller's event. It reports 0 when built, then
// whenever at least FStep points were gained since the last report, and 100 from Finish.
class TProgress {
public:
    TProgress(const TQUELDACopyFileEvent& event, std::string name, std::uint16_t step, std::int64_t total)
        : FEvent(event), FName(std::move(name)), FStep(step), FTotal(total)
    {
        Report(0);
    }
    void Advance(std::int64_t bytes)
    {
        FDone += bytes;
        // An empty source has no total to divide by, and a step of 0 asks for no reports between 0
        // and 100.
        if (FTotal <= 0 || FStep == 0)
            return;
        // The percentage is cut to a whole number. With a total of 200,000, a step of 10 and
        // chunks of 65,536, the reports are 32, 65 and 98; the last 3,392 bytes reach 100, which
        // is below 98 + 10 and left to Finish.
        auto pct = static_cast<std::int64_t>(static_cast<double>(FDone) / static_cast<double>(FTotal) * 100.0);
        if (pct >= FLast + FStep) {
            FLast = pct;
            // A damaged contained copy can unpack to more than its stated total before the final
            // count is checked, so the reported value is capped.
            Report(static_cast<std::uint16_t>(std::min<std::int64_t>(pct, 100)));
        }
    }
    // Sent whatever was counted, so an empty file also ends at 100; the event can see 100 twice if
    // Advance got there first.
    void Finish() { Report(100); }

private:
    void Report(std::uint16_t pct)
    {
        // Calling an empty std::function would throw, so a copy without an event passes silently.
        if (FEvent)
            FEvent(FName, pct);
    }
    // Only a reference: the event must outlive this object, as the copy functions' own parameter
    // does.
    const TQUELDACopyFileEvent& FEvent;
    std::string FName;
    std::uint16_t FStep;
    std::int64_t FTotal;
    std::int64_t FDone = 0;
    std::int64_t FLast = 0;
};

void WriteAll(TQUELDAFile* to, std::uint32_t toHandle, const void* data, std::size_t n)
{
    // A zero-byte Write is how the restores below end the destination file, so an empty piece must
    // not reach Write from here.
    if (n == 0)
        return;
    // A short write counts as a failure just like a negative result; nothing is retried.
    if (to->Write(toHandle, data, static_cast<std::int32_t>(n)) != static_cast<std::int32_t>(n))
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = to->FileName()});
}

[[noreturn]] void RaiseReadError(TQUELDAFile* from)
{
    GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = from->FileName()});
}

void ReadExactly(TQUELDAFile* from, std::uint32_t fromHandle, void* data, std::size_t n)
{
    // For data whose length is already known, so that an early end of the file is damage and not a
    // normal end.
    if (from->Read(fromHandle, data, static_cast<std::int32_t>(n)) != static_cast<std::int32_t>(n))
        RaiseReadError(from);
}

// Reads up to n bytes; a failed read raises 9217 (it is no end of file).
std::int32_t ReadSome(TQUELDAFile* from, std::uint32_t fromHandle, void* data, std::int32_t n)
{
    const std::int32_t got = from->Read(fromHandle, data, n);
    if (got < 0)
        RaiseReadError(from);
    return got;
}

// Writes the source from its start, plain or as compressed chunks. Exactly
// `size` bytes must come out of it (the size its copy is recorded with);
// fewer or more raise 9217.
void WriteCopy(TQUELDAFileServices& services, TQUELDAFile* from, std::uint32_t fromHandle, TQUELDAFile* to,
               std::uint32_t toHandle, std::uint8_t compression, std::int64_t size, TProgress& progress)
{
    // The compressed form opens with the marker and one level byte, the 17 bytes that
    // QUELDACopyFromFile takes off its progress total. A plain copy gets no header at all.
    if (compression != 0) {
        WriteAll(to, toHandle, QUELDACompressedCopyMarker.data(), QUELDACompressedCopyMarker.size());
        WriteAll(to, toHandle, &compression, 1);
    }
    // The callers measured the size by seeking to the end, so the source has to be rewound before
    // the first read.
    from->Seek(fromHandle, 0, 0);
    std::vector<unsigned char> buffer(QUELDACopyChunkSize);
    std::int64_t copied = 0;
    std::int32_t n = 0;
    // A chunk shorter than 65,536 bytes is taken as the last. A source of 150,000 bytes gives
    // 65,536, 65,536 and 18,928; one of exactly 131,072 needs a third read, which returns 0 and
    // leaves the loop.
    do {
        n = ReadSome(from, fromHandle, buffer.data(), static_cast<std::int32_t>(QUELDACopyChunkSize));
        if (n == 0)
            break;
        if (compression != 0) {
            std::string packed = QUELDACompress(services.Compression, buffer.data(), static_cast<std::uint32_t>(n),
                                                compression);
            // Each chunk is preceded by its packed length as four little-endian bytes, not
            // counting those four. ReadChunkLength depends on this layout.
            unsigned char len[4];
            rtl::PutLE<std::int32_t>(len, sizeof len, 0, static_cast<std::int32_t>(packed.size()));
            WriteAll(to, toHandle, len, sizeof len);
            WriteAll(to, toHandle, packed.data(), packed.size());
        } else {
            WriteAll(to, toHandle, buffer.data(), static_cast<std::size_t>(n));
        }
        copied += n;
        progress.Advance(n);
    } while (n == static_cast<std::int32_t>(QUELDACopyChunkSize));
    // Since a short read ends the loop early, this comparison is what keeps a truncated copy from
    // passing as complete.
    if (copied != size)
        RaiseReadError(from);
}

// Reads one chunk length; false at the end of the file. A length outside
// 1 .. the largest compressed chunk means a damaged copy.
bool ReadChunkLength(TQUELDAFile* from, std::uint32_t fromHandle, std::int32_t& length)
{
    unsigned char len[4];
    std::int32_t got = ReadSome(from, fromHandle, len, sizeof len);
    if (got == 0)
        return false;
    // One to three bytes mean that the file was cut inside a length field; only a read of 0 is a
    // proper end.
    if (got != static_cast<std::int32_t>(sizeof len))
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = from->FileName()});
    length = rtl::GetLE<std::int32_t>(len, sizeof len, 0);
    // Checked before ReadChunk sizes its buffer, so a damaged length cannot demand a huge
    // allocation. Testing for values of 0 or less first keeps the unsigned cast from seeing a
    // negative number.
    if (length <= 0 || static_cast<std::uint32_t>(length) > QUELDAMaxCompressedChunk())
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = from->FileName()});
    return true;
}

// Reads and unpacks one chunk of `length` bytes.
std::string ReadChunk(TQUELDAFileServices& services, TQUELDAFile* from, std::uint32_t fromHandle,
                      std::int32_t length, std::vector<unsigned char>& packed)
{
    // The caller's vector is reused from chunk to chunk, which spares an allocation for each one.
    packed.resize(static_cast<std::size_t>(length));
    ReadExactly(from, fromHandle, packed.data(), packed.size());
    std::string chunk = QUELDADecompress(services.Compression, packed.data(), static_cast<std::uint32_t>(length));
    // WriteCopy never packs more than 65,536 bytes into a chunk, so a larger result cannot come
    // from an intact copy.
    if (chunk.size() > QUELDACopyChunkSize)
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = from->FileName()});
    return chunk;
}

// Whether a compressed copy starts at the current position (its level byte
// is then consumed); otherwise the position is restored.
bool StartsCompressed(TQUELDAFile* from, std::uint32_t fromHandle)
{
    // The last argument of Seek picks the base: 0 the start, 1 the current position, 2 the end.
    // This call moves nothing and only asks where the file stands.
    const std::int64_t start = from->Seek(fromHandle, 0, 1);
    unsigned char marker[16];
    // A source with fewer than 16 bytes left cannot hold the marker and is treated as plain.
    if (ReadSome(from, fromHandle, marker, sizeof marker) == static_cast<std::int32_t>(sizeof marker) &&
        std::memcmp(marker, QUELDACompressedCopyMarker.data(), sizeof marker) == 0) {
        unsigned char level = 0;
        // The level is read only to move past it; unpacking does not need it.
        ReadExactly(from, fromHandle, &level, 1);
        return true;
    }
    from->Seek(fromHandle, start, 0);
    return false;
}

// Reads a contained copy of totalBytes; `to` may be null (skipping).
void ReadContainedCopy(TQUELDAFileServices& services, TQUELDAFile* from, std::uint32_t fromHandle, TQUELDAFile* to,
                       std::uint32_t toHandle, std::int64_t totalBytes, TProgress* progress)
{
    // Must come first, while `from` still stands at the start of the contained copy; afterwards it
    // stands at the first chunk or the first plain byte.
    const bool compressed = StartsCompressed(from, fromHandle);
    if (to)
        to->Seek(toHandle, 0, 0);
    std::int64_t count = 0;
    std::vector<unsigned char> buffer;
    if (compressed) {
        // `count` and `totalBytes` are uncompressed bytes. The total decides where the copy stops,
        // because the containing file may go on with other data and its end marks nothing.
        while (count < totalBytes) {
            std::int32_t length = 0;
            // Unlike in QUELDACopyFromFile, an end of file here comes before the total was
            // reached, so it is an error.
            if (!ReadChunkLength(from, fromHandle, length))
                GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = from->FileName()});
            std::string chunk = ReadChunk(services, from, fromHandle, length, buffer);
            if (to)
                WriteAll(to, toHandle, chunk.data(), chunk.size());
            count += static_cast<std::int64_t>(chunk.size());
            if (progress)
                progress->Advance(static_cast<std::int64_t>(chunk.size()));
        }
    } else {
        buffer.resize(QUELDACopyChunkSize);
        while (count < totalBytes) {
            // Never asks for more than the copy still owes: for 100,000 bytes it wants 65,536 and
            // then 34,464, leaving whatever follows unread.
            auto want = static_cast<std::int32_t>(std::min<std::int64_t>(totalBytes - count, QUELDACopyChunkSize));
            std::int32_t n = ReadSome(from, fromHandle, buffer.data(), want);
            if (n == 0)
                break;
            if (to)
                WriteAll(to, toHandle, buffer.data(), static_cast<std::size_t>(n));
            count += n;
            if (progress)
                progress->Advance(n);
        }
    }
    // A copy cut short (the containing file ends early) is damaged.
    if (count != totalBytes)
        RaiseReadError(from);
    // Ends the destination at the last restored byte, so that a longer earlier content leaves no
    // tail. A skip has no destination and passes by.
    if (to && to->Write(toHandle, nullptr, 0) < 0)
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = to->FileName()});
}

} // namespace

std::int32_t QUELDACopyToFile(TQUELDAFileServices& services, TQUELDAFile* from, std::uint32_t fromHandle,
                              bool toIsMemory, const std::string& toName, std::uint8_t compression,
                              const TQUELDACopyFileEvent& onCopyFile, std::uint16_t progressPercent)
{
    TQUELDAFile* to = nullptr;
    std::int32_t toHandle = services.Files.CreateFile(toName, toIsMemory, to, false, false);
    if (toHandle < 0)
        return toHandle;
    try {
        // Declared inside the try block so that both sections are released before the handler
        // closes the new file.
        TFileSections sections(from, to);
        const std::int64_t size = from->Seek(fromHandle, 0, 2);
        TProgress progress(onCopyFile, toName, progressPercent, size);
        WriteCopy(services, from, fromHandle, to, static_cast<std::uint32_t>(toHandle), compression, size, progress);
        progress.Finish();
    } catch (...) {
        // The partly written file is closed but not deleted; the error then goes on to the caller.
        services.Files.CloseFile(to, toIsMemory, static_cast<std::uint32_t>(toHandle));
        throw;
    }
    services.Files.CloseFile(to, toIsMemory, static_cast<std::uint32_t>(toHandle));
    return 0;
}

std::int32_t QUELDACopyToHandle(TQUELDAFileServices& services, TQUELDAFile* from, std::uint32_t fromHandle,
                                TQUELDAFile* to, std::uint32_t toHandle, std::uint8_t compression,
                                const TQUELDACopyFileEvent& onCopyFile, std::uint16_t progressPercent)
{
    // Both files belong to the caller and stay open. `to` is not moved first, so the copy lands at
    // its current position.
    TFileSections sections(from, to);
    const std::int64_t size = from->Seek(fromHandle, 0, 2);
    TProgress progress(onCopyFile, to->FileName(), progressPercent, size);
    WriteCopy(services, from, fromHandle, to, toHandle, compression, size, progress);
    progress.Finish();
    return 0;
}

std::int32_t QUELDACopyFromFile(TQUELDAFileServices& services, TQUELDAFile* to, std::uint32_t toHandle,
                                bool fromIsMemory, const std::string& fromName,
                                const TQUELDACopyFileEvent& onCopyFile, std::uint16_t progressPercent)
{
    TQUELDAFile* from = nullptr;
    bool markedReadOnly = false;
    bool readOnly = true;
    // The source is asked for read-only and exclusive. A negative result is handed back as it is,
    // with nothing to close and the destination untouched.
    std::int32_t fromHandle =
        services.Files.OpenFile(fromName, fromIsMemory, from, markedReadOnly, readOnly, true, false, false);
    if (fromHandle < 0)
        return fromHandle;
    const auto h = static_cast<std::uint32_t>(fromHandle);
    try {
        TFileSections sections(from, to);
        const std::int64_t size = from->Seek(h, 0, 2);
        from->Seek(h, 0, 0);
        const bool compressed = StartsCompressed(from, h);
        // The unpacked size is not stored in the file, so progress runs on the packed bytes. A
        // file of 1,017 bytes has a total of 1,000, and a single chunk of 996 plus its four length
        // bytes makes 100 percent.
        TProgress progress(onCopyFile, fromName, progressPercent, compressed ? size - 17 : size);
        to->Seek(toHandle, 0, 0);
        std::vector<unsigned char> buffer;
        if (compressed) {
            std::int32_t length = 0;
            // The file holds nothing but this copy, so an end exactly between two chunks is the
            // normal finish.
            while (ReadChunkLength(from, h, length)) {
                std::string chunk = ReadChunk(services, from, h, length, buffer);
                WriteAll(to, toHandle, chunk.data(), chunk.size());
                progress.Advance(length + 4);
            }
        } else {
            buffer.resize(QUELDACopyChunkSize);
            std::int32_t n = 0;
            do {
                n = ReadSome(from, h, buffer.data(), static_cast<std::int32_t>(QUELDACopyChunkSize));
                if (n > 0) {
                    WriteAll(to, toHandle, buffer.data(), static_cast<std::size_t>(n));
                    progress.Advance(n);
                }
            } while (n == static_cast<std::int32_t>(QUELDACopyChunkSize));
        }
        // Cuts off what is left of a longer earlier content behind the restored bytes.
        if (to->Write(toHandle, nullptr, 0) < 0)
            GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = to->FileName()});
        progress.Finish();
    } catch (...) {
        services.Files.CloseFile(from, fromIsMemory, h);
        throw;
    }
    services.Files.CloseFile(from, fromIsMemory, h);
    return 0;
}

std::int32_t QUELDACopyFromHandle(TQUELDAFileServices& services, TQUELDAFile* to, std::uint32_t toHandle,
                                  TQUELDAFile* from, std::uint32_t fromHandle, std::int64_t totalBytes,
                                  const TQUELDACopyFileEvent& onCopyFile, std::uint16_t progressPercent)
{
    TFileSections sections(from, to);
    TProgress progress(onCopyFile, from->FileName(), progressPercent, totalBytes);
    ReadContainedCopy(services, from, fromHandle, to, toHandle, totalBytes, &progress);
    progress.Finish();
    return 0;
}

std::int32_t QUELDASkipFromHandle(TQUELDAFileServices& services, TQUELDAFile* from, std::uint32_t fromHandle,
                                  std::int64_t totalBytes)
{
    TFileSections sections(from, nullptr);
    // Skipping reads everything and even unpacks each compressed chunk, because `totalBytes`
    // counts uncompressed bytes and the packed lengths alone do not tell when it is reached.
    ReadContainedCopy(services, from, fromHandle, nullptr, 0, totalBytes, nullptr);
    return 0;
}
