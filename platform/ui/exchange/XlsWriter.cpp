// The .xls writer: a BIFF8 workbook stream (globals with fonts, cell
// formats, the shared string table; one worksheet of LABELSST and NUMBER
// cells) stored as the only stream of a compound file of 512-byte sectors.
#include "platform/ui/exchange/XlsWriter.h"

#include "platform/ui/exchange/ReplacingFile.h"

#include <QHash>
#include <QList>
#include <cstring>

namespace ui {

namespace {

constexpr int kMaxRecord = 8224;
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFreeSector = 0xFFFFFFFF;
constexpr quint32 kFatSector = 0xFFFFFFFD;
constexpr quint32 kDifatSector = 0xFFFFFFFC;
constexpr int kSector = 512;
constexpr quint16 kCellXf = 15;

void XlsU8(QByteArray& b, quint8 v) { b.append(char(v)); }
void XlsU16(QByteArray& b, quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); }
void XlsU32(QByteArray& b, quint32 v) { XlsU16(b, quint16(v & 0xFFFF)); XlsU16(b, quint16(v >> 16)); }
void XlsSet32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

void XlsRecord(QByteArray& out, quint16 type, const QByteArray& data)
{
    XlsU16(out, type);
    XlsU16(out, quint16(data.size()));
    out += data;
}

bool XlsIsWide(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() > 0xFF)
            return true;
    return false;
}

void XlsAppendChars(QByteArray& b, const QString& s, int from, int count, bool wide)
{
    for (int i = from; i < from + count; ++i) {
        if (wide)
            XlsU16(b, s[i].unicode());
        else
            XlsU8(b, quint8(s[i].unicode()));
    }
}

// The string forms with a one-byte (short) or two-byte length.
QByteArray XlsUnicodeString(const QString& s, bool shortForm)
{
    QByteArray b;
    const bool wide = XlsIsWide(s);
    if (shortForm)
        XlsU8(b, quint8(s.size()));
    else
        XlsU16(b, quint16(s.size()));
    XlsU8(b, wide ? 1 : 0);
    XlsAppendChars(b, s, 0, int(s.size()), wide);
    return b;
}

QByteArray XlsBof(quint16 kind)
{
    QByteArray b;
    XlsU16(b, 0x0600);
    XlsU16(b, kind);
    XlsU16(b, 0x0DBB);
    XlsU16(b, 0x07CC);
    XlsU32(b, 0);
    XlsU32(b, 0x06);
    return b;
}

// The shared string table, continued in CONTINUE records past 8224 bytes; a
// string split over two records repeats its option byte in the second.
void XlsSharedStrings(QByteArray& out, const QList<QString>& strings, quint32 total)
{
    QByteArray rec;
    XlsU32(rec, total);
    XlsU32(rec, quint32(strings.size()));
    bool first = true;
    const auto flush = [&] {
        XlsRecord(out, first ? 0x00FC : 0x003C, rec);
        rec.clear();
        first = false;
    };
    for (const QString& s : strings) {
        const bool wide = XlsIsWide(s);
        const int perChar = wide ? 2 : 1;
        const int length = int(s.size());
        if (rec.size() + 3 + (length > 0 ? perChar : 0) > kMaxRecord)
            flush();
        XlsU16(rec, quint16(length));
        XlsU8(rec, wide ? 1 : 0);
        int done = 0;
        while (done < length) {
            int room = (kMaxRecord - int(rec.size())) / perChar;
            if (room == 0) {
                flush();
                XlsU8(rec, wide ? 1 : 0);
                room = (kMaxRecord - 1) / perChar;
            }
            const int n = std::min(room, length - done);
            XlsAppendChars(rec, s, done, n, wide);
            done += n;
        }
    }
    flush();
}

} // namespace

XlsWriter::XlsWriter(QString sheetName) : sheet_(sheetName.left(31)) {}

void XlsWriter::SetText(int row, int column, const QString& text)
{
    if (row < 0 || row > 65535 || column < 0 || column > 255) {
        outside_ = true;
        return;
    }
    const quint32 key = quint32(row) << 8 | quint32(column);
    if (text.isEmpty()) {
        cells_.remove(key);
        return;
    }
    // A cell holds at most 32767 characters.
    cells_[key] = QVariant(text.left(32767));
    rows_ = std::max(rows_, row + 1);
}

void XlsWriter::SetNumber(int row, int column, double value)
{
    if (row < 0 || row > 65535 || column < 0 || column > 255) {
        outside_ = true;
        return;
    }
    cells_[quint32(row) << 8 | quint32(column)] = QVariant(value);
    rows_ = std::max(rows_, row + 1);
}

void XlsWriter::SetColumnWidth(int column, int pixels)
{
    if (column >= 0 && column <= 255)
        widths_[column] = pixels;
}

QByteArray XlsWriter::WorkbookStream() const
{
    // Strings in the order of first use.
    QList<QString> strings;
    QHash<QString, quint32> index;
    quint32 total = 0;
    int lastColumn = -1;
    for (auto it = cells_.cbegin(); it != cells_.cend(); ++it) {
        lastColumn = std::max(lastColumn, int(it.key() & 0xFF));
        if (it.value().typeId() != QMetaType::QString)
            continue;
        ++total;
        const QString s = it.value().toString();
        if (!index.contains(s)) {
            index.insert(s, quint32(strings.size()));
            strings << s;
        }
    }

    QByteArray g;
    XlsRecord(g, 0x0809, XlsBof(0x0005));
    { QByteArray b; XlsU16(b, 1200); XlsRecord(g, 0x0042, b); }   // CODEPAGE: UTF-16
    {
        QByteArray b;   // WINDOW1
        XlsU16(b, 0); XlsU16(b, 0); XlsU16(b, 0x3000); XlsU16(b, 0x2000); XlsU16(b, 0x0038);
        XlsU16(b, 0); XlsU16(b, 0); XlsU16(b, 1); XlsU16(b, 600);
        XlsRecord(g, 0x003D, b);
    }
    for (int i = 0; i < 4; ++i) {
        QByteArray b;   // FONT: Arial 10
        XlsU16(b, 200); XlsU16(b, 0); XlsU16(b, 0x7FFF); XlsU16(b, 400); XlsU16(b, 0);
        XlsU8(b, 0); XlsU8(b, 0); XlsU8(b, 0); XlsU8(b, 0);
        b += XlsUnicodeString("Arial", true);
        XlsRecord(g, 0x0031, b);
    }
    for (int i = 0; i <= int(kCellXf); ++i) {
        QByteArray b;   // XF: 15 style formats, then the one cell format
        const bool style = i < int(kCellXf);
        XlsU16(b, 0); XlsU16(b, 0); XlsU16(b, style ? 0xFFF5 : 0x0001);
        XlsU8(b, 0x20); XlsU8(b, 0); XlsU8(b, 0); XlsU8(b, style ? 0xF4 : 0x00);
        XlsU32(b, 0); XlsU32(b, 0); XlsU16(b, 0x20C0);
        XlsRecord(g, 0x00E0, b);
    }
    { QByteArray b; XlsU16(b, 0x8000); XlsU8(b, 0); XlsU8(b, 0xFF); XlsRecord(g, 0x0293, b); }   // STYLE Normal
    const int sheetOffsetAt = int(g.size()) + 4;
    {
        QByteArray b;   // BOUNDSHEET, its offset patched below
        XlsU32(b, 0); XlsU8(b, 0); XlsU8(b, 0);
        b += XlsUnicodeString(sheet_, true);
        XlsRecord(g, 0x0085, b);
    }
    XlsSharedStrings(g, strings, total);
    XlsRecord(g, 0x000A, {});

    QByteArray s;
    XlsRecord(s, 0x0809, XlsBof(0x0010));
    for (auto it = widths_.cbegin(); it != widths_.cend(); ++it) {
        if (it.value() <= 0)
            continue;
        QByteArray b;   // COLINFO, width in 1/256 of a character of 7 pixels
        XlsU16(b, quint16(it.key())); XlsU16(b, quint16(it.key()));
        XlsU16(b, quint16(std::min(65535, it.value() * 256 / 7))); XlsU16(b, kCellXf); XlsU16(b, 0); XlsU16(b, 0);
        XlsRecord(s, 0x007D, b);
    }
    {
        QByteArray b;   // DIMENSIONS
        XlsU32(b, 0); XlsU32(b, quint32(rows_)); XlsU16(b, 0); XlsU16(b, quint16(lastColumn + 1)); XlsU16(b, 0);
        XlsRecord(s, 0x0200, b);
    }
    for (auto it = cells_.cbegin(); it != cells_.cend(); ++it) {
        QByteArray b;
        XlsU16(b, quint16(it.key() >> 8));
        XlsU16(b, quint16(it.key() & 0xFF));
        XlsU16(b, kCellXf);
        if (it.value().typeId() == QMetaType::QString) {
            XlsU32(b, index.value(it.value().toString()));
            XlsRecord(s, 0x00FD, b);   // LABELSST
        } else {
            const double v = it.value().toDouble();
            quint64 bits;
            std::memcpy(&bits, &v, sizeof bits);
            XlsU32(b, quint32(bits & 0xFFFFFFFF));
            XlsU32(b, quint32(bits >> 32));
            XlsRecord(s, 0x0203, b);   // NUMBER
        }
    }
    {
        QByteArray b;   // WINDOW2
        XlsU16(b, 0x06B6); XlsU16(b, 0); XlsU16(b, 0); XlsU16(b, 0x40); XlsU16(b, 0); XlsU16(b, 0); XlsU16(b, 0); XlsU32(b, 0);
        XlsRecord(s, 0x023E, b);
    }
    XlsRecord(s, 0x000A, {});

    XlsSet32(g, sheetOffsetAt, quint32(g.size()));
    QByteArray stream = g + s;
    // Streams below 4096 bytes would belong in the mini stream: pad instead.
    if (stream.size() < 4096)
        stream.append(QByteArray(4096 - stream.size(), '\0'));
    return stream;
}

QByteArray XlsWriter::FileBytes() const
{
    const QByteArray stream = WorkbookStream();
    const quint32 streamSectors = quint32((stream.size() + kSector - 1) / kSector);
    const quint32 dirSector = streamSectors;
    // FAT and DIFAT sectors count themselves: grow until every sector has an entry.
    quint32 fat = 1;
    quint32 difat = 0;
    for (;;) {
        difat = fat > 109 ? (fat - 109 + 126) / 127 : 0;
        const quint32 needed = streamSectors + 1 + fat + difat;
        if (fat * 128 >= needed)
            break;
        ++fat;
    }
    const quint32 firstFat = dirSector + 1;
    const quint32 firstDifat = firstFat + fat;
    const quint32 totalSectors = firstDifat + difat;

    QByteArray header(kSector, '\0');
    const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), signature, 8);
    header[24] = 0x3E; header[26] = 0x03; header[28] = char(0xFE); header[29] = char(0xFF);
    header[30] = 0x09; header[32] = 0x06;
    XlsSet32(header, 44, fat);
    XlsSet32(header, 48, dirSector);
    XlsSet32(header, 56, 0x1000);
    XlsSet32(header, 60, kEndOfChain);
    XlsSet32(header, 68, difat ? firstDifat : kEndOfChain);
    XlsSet32(header, 72, difat);
    for (quint32 i = 0; i < 109; ++i)
        XlsSet32(header, int(76 + 4 * i), i < fat ? firstFat + i : kFreeSector);

    QByteArray body = stream;
    body.append(QByteArray(int(streamSectors * kSector - stream.size()), '\0'));

    QByteArray dir(kSector, '\0');
    const auto entry = [&](int at, const QString& name, quint8 type, quint32 child, quint32 start, quint32 size) {
        for (int i = 0; i < name.size(); ++i) {
            dir[at + 2 * i] = char(name[i].unicode() & 0xFF);
            dir[at + 2 * i + 1] = char(name[i].unicode() >> 8);
        }
        dir[at + 64] = char(name.isEmpty() ? 0 : 2 * (name.size() + 1));
        dir[at + 66] = char(type);
        dir[at + 67] = char(type ? 1 : 0);
        XlsSet32(dir, at + 68, kFreeSector);
        XlsSet32(dir, at + 72, kFreeSector);
        XlsSet32(dir, at + 76, child);
        XlsSet32(dir, at + 116, start);
        XlsSet32(dir, at + 120, size);
    };
    entry(0, "Root Entry", 5, 1, kEndOfChain, 0);
    entry(128, "Workbook", 2, kFreeSector, 0, quint32(stream.size()));
    entry(256, QString(), 0, kFreeSector, 0, 0);
    entry(384, QString(), 0, kFreeSector, 0, 0);
    body += dir;

    QByteArray table(int(fat * kSector), char(0xFF));
    for (quint32 i = 0; i < streamSectors; ++i)
        XlsSet32(table, int(4 * i), i + 1 < streamSectors ? i + 1 : kEndOfChain);
    XlsSet32(table, int(4 * dirSector), kEndOfChain);
    for (quint32 i = 0; i < fat; ++i)
        XlsSet32(table, int(4 * (firstFat + i)), kFatSector);
    for (quint32 i = 0; i < difat; ++i)
        XlsSet32(table, int(4 * (firstDifat + i)), kDifatSector);
    body += table;

    for (quint32 d = 0; d < difat; ++d) {
        QByteArray sector(kSector, char(0xFF));
        for (quint32 k = 0; k < 127; ++k) {
            const quint32 n = 109 + d * 127 + k;
            if (n < fat)
                XlsSet32(sector, int(4 * k), firstFat + n);
        }
        XlsSet32(sector, 508, d + 1 < difat ? firstDifat + d + 1 : kEndOfChain);
        body += sector;
    }
    Q_ASSERT(body.size() == qsizetype(totalSectors) * kSector);
    return header + body;
}

bool XlsWriter::SaveToFile(const QString& path)
{
    if (outside_) {
        LastError = "Die Tabelle hat mehr Zeilen oder Spalten, als eine Exceldatei fassen kann";
        return false;
    }
    ReplacingFile file(path);
    if (!file.Open() || !file.Write(FileBytes()) || !file.Commit()) {
        LastError = file.LastError;
        return false;
    }
    return true;
}

} // namespace ui
