// The tagged value stream of the text-module files ".tbs": strings and
// integers, each led by a tag byte, numbers little-endian. The writer picks
// the shortest form of each value; the reader accepts every form and checks
// every tag, length and count against the bytes that remain, so a cut or
// damaged file raises TTBSFormatError instead of reading past its end.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>

// "Ungültiges Format der Textbausteindatei".
class TTBSFormatError : public std::runtime_error {
public:
    TTBSFormatError();
};

class TTBSWriter {
public:
    // Tag 6 (one-byte length) or 12 (32-bit length) for ASCII text whose
    // UTF-8 form is shorter than its UTF-16 form, tag 20 (UTF-8) for other
    // such text, else tag 18 (UTF-16 code units, little-endian).
    void WriteString(const QString& value);
    // Tag 2 (8 bits), 3 (16 bits) or 4 (32 bits), the smallest that holds it.
    void WriteInteger(std::int32_t value);
    // The list markers: 1 begins a list, 0 ends it.
    void WriteListBegin() { bytes_.append(char(1)); }
    void WriteListEnd() { bytes_.append(char(0)); }
    const QByteArray& Bytes() const { return bytes_; }

private:
    void Put32(std::uint32_t v);
    QByteArray bytes_;
};

class TTBSReader {
public:
    explicit TTBSReader(QByteArray bytes) : bytes_(std::move(bytes)) {}
    // Tags 6 and 12 decoded as Windows-1252, 18 as UTF-16, 20 as UTF-8.
    QString ReadString();
    std::int32_t ReadInteger();
    void ReadListBegin();
    void ReadListEnd();
    // True when the next byte ends a list (raises at the end of the bytes).
    bool EndOfList() const;

private:
    std::uint8_t Byte();
    std::uint32_t Get32();
    // Raises unless `count` bytes remain.
    void Need(std::uint64_t count) const;
    QByteArray bytes_;
    qsizetype pos_ = 0;
};
