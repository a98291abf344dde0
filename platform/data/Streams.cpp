// Dataset framework: byte streams in memory and on disk.
#include "platform/data/Streams.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace data {

// Builds the shared stream helpers on the virtual Read, Write, Seek and SetSize, and implements
// those four for a byte vector and for a stdio file. Size, and through it ReadAll and a full
// CopyFrom, finds the length by seeking to the end and then back to the old position. ReadBuffer
// and WriteBuffer turn a short transfer into an EStreamError, and the copying helpers go through
// them. Each stream has one position, shared by reading and writing.
std::int64_t TStream::Size()
{
    std::int64_t pos = Seek(0, soCurrent);
    std::int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    if (count > 0 && Read(buffer, count) != count)
        throw EStreamError("Fehler beim Lesen des Stream");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
    if (count > 0 && Write(buffer, count) != count)
        throw EStreamError("Fehler beim Schreiben des Stream");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
    // Zero rewinds the source and takes its full length; the destination keeps its position, so
    // the bytes land wherever it stands.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer is capped at 65,536 bytes, so 150,000 bytes travel as 65,536, 65,536 and 18,928.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(count, 65536)));
    std::int64_t left = count;
    while (left > 0) {
        std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

std::string TStream::ReadAll()
{
    std::int64_t left = Size() - Position();
    // A position beyond the end makes the remainder negative, which is read as an empty text.
    std::string out(static_cast<std::size_t>(std::max<std::int64_t>(left, 0)), '\0');
    if (!out.empty())
        ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    return out;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
    std::int64_t size = static_cast<std::int64_t>(data_.size());
    if (count <= 0 || pos_ >= size)
        return 0;
    std::int64_t n = std::min(count, size - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    // Grows only when the write passes the end. If the position was already beyond it, resize
    // fills the gap with zero bytes.
    if (pos_ + count > static_cast<std::int64_t>(data_.size()))
        data_.resize(static_cast<std::size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, static_cast<std::size_t>(count));
    pos_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : static_cast<std::int64_t>(data_.size());
    // Clamped at the start but not at the end: with 10 bytes, -4 from the end gives 6 and -20
    // gives 0, while 15 from the start stays 15.
    pos_ = std::max<std::int64_t>(0, base + offset);
    return pos_;
}

void TMemoryStream::SetSize(std::int64_t size)
{
    data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    pos_ = std::min(pos_, static_cast<std::int64_t>(data_.size()));
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode)
{
    // "w+b" creates the file or empties an existing one; the other two modes need the file to
    // exist.
    const char* how = mode == fmCreate ? "w+b" : mode == fmOpenRead ? "rb" : "r+b";
    file_ = std::fopen(fileName.c_str(), how);
    if (!file_)
        throw EStreamError(mode == fmCreate ? "Datei " + fileName + " kann nicht erstellt werden"
                                            : "Datei " + fileName + " kann nicht geöffnet werden");
}

TFileStream::~TFileStream()
{
    if (file_)
        std::fclose(file_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    return static_cast<std::int64_t>(std::fread(buffer, 1, static_cast<std::size_t>(count), file_));
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    return static_cast<std::int64_t>(std::fwrite(buffer, 1, static_cast<std::size_t>(count), file_));
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    if (fseeko(file_, static_cast<off_t>(offset), whence) != 0)
        throw EStreamError("Fehler beim Positionieren im Stream");
    return static_cast<std::int64_t>(ftello(file_));
}

void TFileStream::SetSize(std::int64_t size)
{
    // Buffered writes must reach the descriptor first, since ftruncate bypasses the stdio buffer
    // and a later flush could lengthen the file again.
    std::fflush(file_);
    if (ftruncate(fileno(file_), static_cast<off_t>(size)) != 0)
        throw EStreamError("Fehler beim Schreiben des Stream");
    if (Position() > size)
        Seek(size, soBeginning);
}

} // namespace data
