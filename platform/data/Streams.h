// Dataset framework: byte streams. BLOB fields are read and written through
// streams, parameters load files and streams, tables save and load their
// records through them. A memory stream and a file stream are the platform's.
#pragma once

#include "platform/rtl/Exceptions.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace data {

class EStreamError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };
using enum TSeekOrigin;

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Reads or writes up to `count` bytes at the position and moves it on;
    // the result is the number of bytes moved.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // The new position.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(std::int64_t size) = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }
    std::int64_t Size();

    // Exactly `count` bytes or EStreamError.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Copies `count` bytes from `source` (0: all of it from its start).
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
    // The rest of the stream from the position / the bytes written at it.
    std::string ReadAll();
    void WriteString(const std::string& bytes) { WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size())); }
};

class TMemoryStream : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;
    void Clear() { data_.clear(); pos_ = 0; }

    const std::vector<std::uint8_t>& Memory() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
    std::int64_t pos_ = 0;
};

// File open modes of the platform.
enum class TFileMode : std::uint8_t { fmOpenRead, fmOpenReadWrite, fmCreate };
using enum TFileMode;

class TFileStream : public TStream {
public:
    // Raises EStreamError "Datei %s kann nicht geöffnet werden" (or "... kann
    // nicht erstellt werden" for fmCreate) when the file cannot be opened.
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;

private:
    std::FILE* file_ = nullptr;
};

} // namespace data
