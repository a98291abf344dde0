// Runtime stand-ins: little-endian reads and writes of fixed-layout records.
// Every on-disk or on-wire structure goes field by field through these
// helpers; a read or write outside the buffer throws rtl::EOutOfBounds
// instead of touching memory it does not own.
#pragma once

#include "platform/rtl/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace rtl {

class EOutOfBounds : public Exception {
public:
    using Exception::Exception;
};

// Throws the EOutOfBounds of CheckRange; kept out of line, so that the
// check itself is a compare where it is used.
[[noreturn, gnu::noinline, gnu::cold]] inline void RaiseOutOfBounds(std::size_t size, std::size_t offset,
                                                                    std::size_t count)
{
    throw EOutOfBounds("Access of " + std::to_string(count) + " bytes at offset " + std::to_string(offset) +
                       " outside a buffer of " + std::to_string(size) + " bytes");
}

inline void CheckRange(std::size_t size, std::size_t offset, std::size_t count)
{
    if (offset > size || count > size - offset) [[unlikely]]
        RaiseOutOfBounds(size, offset, count);
}

// Reads an integral or floating value stored little-endian at `offset`.
template <typename T>
T GetLE(const void* buf, std::size_t size, std::size_t offset)
{
    static_assert(std::is_arithmetic_v<T>);
    CheckRange(size, offset, sizeof(T));
    const auto* p = static_cast<const unsigned char*>(buf) + offset;
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<U>(p[i]) << (8 * i);
    T out;
    std::memcpy(&out, &v, sizeof(T));
    return out;
}

// Writes `value` little-endian at `offset`.
template <typename T>
void PutLE(void* buf, std::size_t size, std::size_t offset, T value)
{
    static_assert(std::is_arithmetic_v<T>);
    CheckRange(size, offset, sizeof(T));
    auto* p = static_cast<unsigned char*>(buf) + offset;
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U v;
    std::memcpy(&v, &value, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Copies `count` raw bytes out of / into a buffer, bounds-checked.
inline void GetBytes(const void* buf, std::size_t size, std::size_t offset, void* dst, std::size_t count)
{
    CheckRange(size, offset, count);
    std::memcpy(dst, static_cast<const unsigned char*>(buf) + offset, count);
}

inline void PutBytes(void* buf, std::size_t size, std::size_t offset, const void* src, std::size_t count)
{
    CheckRange(size, offset, count);
    std::memcpy(static_cast<unsigned char*>(buf) + offset, src, count);
}

// A bounded view over a byte buffer with a read position, for parsing
// records read from files and sockets.
class ByteReader {
public:
    ByteReader(const void* data, std::size_t size) : data_(data), size_(size) {}

    template <typename T>
    T Read()
    {
        T v = GetLE<T>(data_, size_, pos_);
        pos_ += sizeof(T);
        return v;
    }
    void ReadBytes(void* dst, std::size_t count)
    {
        GetBytes(data_, size_, pos_, dst, count);
        pos_ += count;
    }
    void Skip(std::size_t count)
    {
        CheckRange(size_, pos_, count);
        pos_ += count;
    }
    std::size_t Position() const { return pos_; }
    std::size_t Remaining() const { return size_ - pos_; }

private:
    const void* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Appends little-endian values to a growing byte string.
class ByteWriter {
public:
    template <typename T>
    void Write(T value)
    {
        std::size_t at = out_.size();
        out_.resize(at + sizeof(T));
        PutLE<T>(out_.data(), out_.size(), at, value);
    }
    void WriteBytes(const void* src, std::size_t count)
    {
        out_.append(static_cast<const char*>(src), count);
    }
    const std::string& Bytes() const { return out_; }
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

} // namespace rtl
