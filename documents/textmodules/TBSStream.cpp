// Tagged value stream of the text-module files.
#include "documents/textmodules/TBSStream.h"

#include "platform/rtl/Win1252.h"

#include <string>

namespace {

// These numbers are stored in the files, so changing one makes existing files unreadable. No value
// may use 0, because EndOfList takes a 0 byte as the end of the list.
enum TBSTag : std::uint8_t {
    kInt8 = 2,
    kInt16 = 3,
    kInt32 = 4,
    kShortString = 6,
    kLongString = 12,
    kWideString = 18,
    kUtf8String = 20,
};

} // namespace

TTBSFormatError::TTBSFormatError() : std::runtime_error("Ungültiges Format der Textbausteindatei") {}

void TTBSWriter::Put32(std::uint32_t v)
{
    // Lowest byte first: 0x12345678 is appended as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        bytes_.append(char((v >> (8 * i)) & 0xFF));
}

void TTBSWriter::WriteString(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    const qsizetype units = value.size();
    // Compares the UTF-8 size with the two bytes per unit of UTF-16. "Zahn" has 4 < 8 and gets tag
    // 6, "für" has 4 < 6 and gets tag 20, "ä" has 2 against 2 and goes to tag 18, as does an empty
    // string.
    if (utf8.size() < 2 * units) {
        bool ascii = true;
        for (char c : utf8)
            ascii = ascii && static_cast<unsigned char>(c) < 128;
        if (!ascii) {
            bytes_.append(char(kUtf8String));
            // The length of 255 is the most one byte can hold; from 256 on the 32-bit form is
            // needed.
            Put32(static_cast<std::uint32_t>(utf8.size()));
        } else if (utf8.size() <= 255) {
            bytes_.append(char(kShortString));
            bytes_.append(char(utf8.size()));
        } else {
            bytes_.append(char(kLongString));
            Put32(static_cast<std::uint32_t>(utf8.size()));
        }
        bytes_.append(utf8);
        return;
    }
    bytes_.append(char(kWideString));
    // The wide form stores the number of code units, not bytes; ReadString doubles it again.
    Put32(static_cast<std::uint32_t>(units));
    for (QChar c : value) {
        bytes_.append(char(c.unicode() & 0xFF));
        bytes_.append(char(c.unicode() >> 8));
    }
}

void TTBSWriter::WriteInteger(std::int32_t value)
{
    // Negative values keep their two's complement bytes: -1 is written as 02 FF, while 200 no
    // longer fits 8 bits and becomes 03 C8 00.
    if (value >= -128 && value <= 127) {
        bytes_.append(char(kInt8));
        bytes_.append(char(static_cast<std::uint8_t>(value)));
    } else if (value >= -32768 && value <= 32767) {
        bytes_.append(char(kInt16));
        const auto v = static_cast<std::uint16_t>(value);
        bytes_.append(char(v & 0xFF));
        bytes_.append(char(v >> 8));
    } else {
        bytes_.append(char(kInt32));
        Put32(static_cast<std::uint32_t>(value));
    }
}

void TTBSReader::Need(std::uint64_t count) const
{
    // pos_ moves only after a successful check, so the difference is never negative and the cast
    // is exact.
    if (count > static_cast<std::uint64_t>(bytes_.size() - pos_))
        throw TTBSFormatError();
}

std::uint8_t TTBSReader::Byte()
{
    Need(1);
    return static_cast<std::uint8_t>(bytes_[pos_++]);
}

std::uint32_t TTBSReader::Get32()
{
    Need(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(static_cast<std::uint8_t>(bytes_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return v;
}

QString TTBSReader::ReadString()
{
    const std::uint8_t tag = Byte();
    std::uint64_t count = 0;
    switch (tag) {
    case kShortString:
        count = Byte();
        break;
    case kLongString:
    case kUtf8String:
    case kWideString:
        count = Get32();
        break;
    default:
        throw TTBSFormatError();
    }
    // Computed in 64 bits, so doubling the largest 32-bit count cannot wrap round to a small size
    // that would pass Need.
    const std::uint64_t size = tag == kWideString ? count * 2 : count;
    // Checked before any string is built, so a damaged length raises instead of reserving memory
    // for it.
    Need(size);
    const char* p = bytes_.constData() + pos_;
    pos_ += static_cast<qsizetype>(size);
    if (tag == kUtf8String)
        return QString::fromUtf8(p, static_cast<qsizetype>(size));
    if (tag == kWideString) {
        QString out(static_cast<qsizetype>(count), Qt::Uninitialized);
        for (std::uint64_t i = 0; i < count; ++i)
            out[static_cast<qsizetype>(i)] = QChar(char16_t(std::uint8_t(p[2 * i]) | (std::uint8_t(p[2 * i + 1]) << 8)));
        return out;
    }
    return QString::fromStdString(rtl::Win1252ToUtf8(std::string_view(p, static_cast<std::size_t>(size))));
}

std::int32_t TTBSReader::ReadInteger()
{
    switch (Byte()) {
    case kInt8:
        // The signed cast restores the sign: FF becomes -1, not 255.
        return static_cast<std::int8_t>(Byte());
    case kInt16: {
        // Two statements fix the order of the reads; within one expression the compiler could
        // fetch the high byte first. The bytes 38 FF give 0xFF38, which is -200.
        const std::uint8_t lo = Byte();
        const std::uint8_t hi = Byte();
        return static_cast<std::int16_t>(std::uint16_t(lo | (hi << 8)));
    }
    case kInt32:
        return static_cast<std::int32_t>(Get32());
    default:
        throw TTBSFormatError();
    }
}

void TTBSReader::ReadListBegin()
{
    if (Byte() != 1)
        throw TTBSFormatError();
}

void TTBSReader::ReadListEnd()
{
    if (Byte() != 0)
        throw TTBSFormatError();
}

// Only looks at the next byte and leaves it in place, so ReadListEnd must still be called to
// consume it.
bool TTBSReader::EndOfList() const
{
    Need(1);
    return bytes_[pos_] == 0;
}
