// dBase III/IV tables and memo files: writer and reader.
#include "platform/ui/exchange/DbfFile.h"

#include "platform/rtl/Win1252.h"
#include "platform/ui/system/WholeFiles.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <cmath>

namespace ui {

namespace {

// Writes and reads dBase tables with their memo files. A DbfWriter goes through Open, any number
// of Append calls and Commit: memo texts go to their own file first, the record stores their block
// number, and Commit rewrites the header with the final count. A DbfReader checks the header
// against the file size in Open, steps through the records with Next and converts single fields in
// Value, which opens the memo file when a text is first needed. Cells are fixed-width bytes at
// offsets summed from the field lengths.
constexpr int kHeaderSize = 32;
constexpr int kFieldSize = 32;
// Block 0 of a memo file is its header, so texts start at block 1 and the number 0 can stand for
// no memo.
constexpr int kMemoBlock = 512;
constexpr int kMaxFields = 255;

QByteArray DbfToCodePage(const QString& text)
{
    const std::string bytes = rtl::Utf8ToWin1252(text.toStdString());
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Texts of the reader: Windows-1252, except a text with 8-bit bytes that
// is valid UTF-8 as a whole (tools that copy their UTF-8 input into the
// table write such texts whatever their language driver says).
QString DbfReadText(const QByteArray& bytes)
{
    bool high = false;
    for (char c : bytes)
        high = high || (uchar(c) >= 0x80);
    // Pure ASCII reads the same either way. The bytes C3 A4 come out as one "ä"; a lone E4 is not
    // valid UTF-8 and is read as Windows-1252.
    if (high) {
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = utf8(bytes);
        if (!utf8.hasError())
            return text;
    }
    return QString::fromStdString(rtl::Win1252ToUtf8(std::string_view(bytes.constData(), size_t(bytes.size()))));
}

QString DbfFromCodePage(const QByteArray& bytes)
{
    return QString::fromStdString(rtl::Win1252ToUtf8(std::string_view(bytes.constData(), size_t(bytes.size()))));
}

// Lowest byte first: 512 in two bytes is 00 02. The buffer must already reach to at + size.
void DbfPutLE(QByteArray& b, int at, quint32 v, int size)
{
    for (int i = 0; i < size; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

quint32 DbfGetLE(const QByteArray& b, int at, int size)
{
    quint32 v = 0;
    // The cast to quint8 keeps bytes from 0x80 up from being sign-extended into the higher bytes.
    for (int i = 0; i < size; ++i)
        v |= quint32(quint8(b[at + i])) << (8 * i);
    return v;
}

// A number right-aligned in `length` characters; empty when it does not fit.
QByteArray DbfFormatNumber(const QVariant& value, int length, int decimals)
{
    QByteArray text;
    const int type = value.typeId();
    // Whole numbers skip the double, which cannot hold every integer beyond 2^53 exactly.
    if (decimals == 0 && (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
                          type == QMetaType::Bool))
        text = QByteArray::number(value.toLongLong());
    else {
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return {};
        text = QByteArray::number(v, 'f', decimals);
    }
    // 3.14159 with length 6 and 2 decimals becomes "  3.14"; 1234 in length 3 gives an empty
    // result, which Append reports as an error instead of cutting digits.
    if (text.size() > length)
        return {};
    return QByteArray(length - text.size(), ' ') + text;
}

} // namespace

QString DbfMemoFileName(const QString& tablePath)
{
    const QFileInfo info(tablePath);
    const QString base = info.path() + '/' + info.completeBaseName();
    // An existing memo file of any case is the table's.
    const QDir folder(info.path());
    // The name acts as a wildcard pattern here and could match other files, so the comparison
    // confirms it. For KUNDEN.dbf an existing kunden.DBT is taken.
    for (const QString& name : folder.entryList({info.completeBaseName() + ".dbt"}, QDir::Files))
        if (name.compare(info.completeBaseName() + ".dbt", Qt::CaseInsensitive) == 0)
            return info.path() + '/' + name;
    return base + ".dbt";
}

// --- writer -----------------------------------------------------------------

DbfWriter::DbfWriter(QString path, QList<DbfField> fields, quint8 languageDriver)
    : path_(std::move(path)), fields_(std::move(fields)), languageDriver_(languageDriver)
{
}

DbfWriter::~DbfWriter()
{
    Discard();
}

// Normalises the field list in place, then starts the files with a header whose record count is 0.
// Any earlier output not yet committed is discarded first.
bool DbfWriter::Open()
{
    Discard();
    LastError.clear();
    if (fields_.isEmpty() || fields_.size() > kMaxFields) {
        LastError = "Die dBase-Tabelle braucht 1 bis 255 Felder";
        return false;
    }
    // The first byte of a record is its deletion mark.
    recordLength_ = 1;
    hasMemo_ = false;
    for (DbfField& f : fields_) {
        f.Name = f.Name.toUpper();
        f.Type = char(QChar(f.Type).toUpper().toLatin1());
        const QByteArray name = DbfToCodePage(f.Name);
        // The descriptor has 11 bytes for the name, the last kept as a zero.
        bool valid = !name.isEmpty() && name.size() <= 10 && !name.contains(' ');
        switch (f.Type) {
        case 'C': valid = valid && f.Length >= 1 && f.Length <= 254; f.Decimals = 0; break;
        case 'N':
        // Decimals need room for a point and one digit before it: length 5 allows 3 ("1.234") but
        // not 4.
        case 'F': valid = valid && f.Length >= 1 && f.Length <= 20 && f.Decimals >= 0 &&
                          (f.Decimals == 0 || f.Decimals <= f.Length - 2); break;
        // L, D and M have fixed widths, so the caller's length is overwritten, not checked.
        case 'L': f.Length = 1; f.Decimals = 0; break;
        case 'D': f.Length = 8; f.Decimals = 0; break;
        case 'M': f.Length = 10; f.Decimals = 0; hasMemo_ = true; break;
        default: valid = false;
        }
        if (!valid) {
            LastError = "Ungültiges Feld der dBase-Tabelle: " + f.Name;
            return false;
        }
        recordLength_ += f.Length;
    }
    // The header stores the record length in two bytes.
    if (recordLength_ > 65535) {
        LastError = "Die Datensätze der dBase-Tabelle sind zu lang";
        return false;
    }
    count_ = 0;
    nextMemoBlock_ = 1;
    table_ = std::make_unique<ReplacingFile>(path_);
    if (!table_->Open() || !table_->Write(Header())) {
        LastError = table_->LastError;
        Discard();
        return false;
    }
    if (hasMemo_) {
        memo_ = std::make_unique<ReplacingFile>(DbfMemoFileName(path_));
        QByteArray head(kMemoBlock, '\0');
        // The memo header holds the next free block at 0 and the block size at 20; Commit later
        // updates the first.
        DbfPutLE(head, 0, nextMemoBlock_, 4);
        DbfPutLE(head, 20, kMemoBlock, 2);
        if (!memo_->OpenBeside(*table_) || !memo_->Write(head)) {
            LastError = memo_->LastError;
            Discard();
            return false;
        }
    }
    return true;
}

// Written by Open and again by Commit over the same bytes. Its length depends on the number of
// fields alone (3 fields: 32 + 96 + 1 = 129), so the records behind it stay in place.
QByteArray DbfWriter::Header() const
{
    const int headerLength = kHeaderSize + kFieldSize * int(fields_.size()) + 1;
    QByteArray h(headerLength, '\0');
    const QDate today = QDate::currentDate();
    // Both values have 3 in the low bits, the level the reader checks; 0x8B also has bit 0x08,
    // which makes the reader take the block size from the memo header.
    h[0] = char(hasMemo_ ? 0x8B : 0x03);
    h[1] = char(today.year() - 1900);
    h[2] = char(today.month());
    h[3] = char(today.day());
    DbfPutLE(h, 4, quint32(count_), 4);
    DbfPutLE(h, 8, quint32(headerLength), 2);
    DbfPutLE(h, 10, quint32(recordLength_), 2);
    h[29] = char(languageDriver_);
    int at = kHeaderSize;
    for (const DbfField& f : fields_) {
        const QByteArray name = DbfToCodePage(f.Name);
        for (int i = 0; i < name.size(); ++i)
            h[at + i] = name[i];
        h[at + 11] = f.Type;
        h[at + 16] = char(f.Length);
        h[at + 17] = char(f.Decimals);
        at += kFieldSize;
    }
    // Ends the descriptors; the reader stops at this byte.
    h[at] = 0x0D;
    return h;
}

// Appends one text as whole blocks and returns its first block number as ten characters for the
// record. The caller's reference is set after a successful write.
bool DbfWriter::WriteMemo(const QString& text, QByteArray* reference)
{
    const QByteArray data = DbfToCodePage(text);
    // The stored length includes the 8 header bytes but not the end mark added below.
    const qint64 length = qint64(data.size()) + 8;
    if (length > 0x7FFFFFFF) {
        LastError = "Der Memotext ist zu lang";
        return false;
    }
    QByteArray block(8, '\0');
    block[0] = char(0xFF);
    block[1] = char(0xFF);
    block[2] = 0x08;
    DbfPutLE(block, 4, quint32(length), 4);
    block += data;
    block += "\x1F\x1F";   // end mark that readers taking the length without the header rely on
    // Rounds up: a 510 byte text makes 8 + 510 + 2 = 520 bytes, so 2 blocks and 504 zero bytes of
    // padding. Without the padding the next text would not start on a block boundary.
    const qint64 blocks = (block.size() + kMemoBlock - 1) / kMemoBlock;
    if (qint64(nextMemoBlock_) + blocks > 0x7FFFFFFF) {
        LastError = "Die Memodatei ist zu groß";
        return false;
    }
    block.append(QByteArray(int(blocks * kMemoBlock - block.size()), '\0'));
    if (!memo_->Write(block)) {
        LastError = memo_->LastError;
        return false;
    }
    *reference = QByteArray::number(nextMemoBlock_).rightJustified(10, ' ');
    nextMemoBlock_ += quint32(blocks);
    return true;
}

// Assembles the record in memory and writes it in one piece at the end, so a value that does not
// fit leaves no partial record in the table. Memo texts are written on the way, because the record
// needs their block numbers.
bool DbfWriter::Append(const QVariantList& values)
{
    if (!table_) {
        LastError = "Die dBase-Tabelle ist nicht geöffnet";
        return false;
    }
    QByteArray record(recordLength_, ' ');
    // Byte 0 stays blank, which marks the record as not deleted.
    int at = 1;
    for (int i = 0; i < fields_.size(); ++i) {
        const DbfField& f = fields_[i];
        // Missing values count as null and leave the cell blank; surplus values are ignored.
        const QVariant value = i < values.size() ? values[i] : QVariant();
        QByteArray cell;
        if (!value.isNull() && value.isValid()) {
            switch (f.Type) {
            // Text that is too long is cut without an error, unlike numbers. The cut is made after
            // conversion, so it counts bytes of the code page.
            case 'C': cell = DbfToCodePage(value.toString()).left(f.Length); break;
            case 'N':
            case 'F':
                cell = DbfFormatNumber(value, f.Length, f.Decimals);
                if (cell.isEmpty()) {
                    LastError = "Der Wert " + value.toString() + " passt nicht in das Feld " + f.Name;
                    return false;
                }
                break;
            case 'L': cell = value.toBool() ? "T" : "F"; break;
            case 'D': {
                const QDate d = value.typeId() == QMetaType::QDateTime ? value.toDateTime().date() : value.toDate();
                // The cell has room for four year digits; a date outside that range stays blank
                // and reads back as null.
                if (d.isValid() && d.year() >= 1 && d.year() <= 9999)
                    cell = d.toString("yyyyMMdd").toLatin1();
                break;
            }
            case 'M': {
                const QString text = value.toString();
                // An empty text takes no block and leaves the reference blank, so it reads back as
                // null.
                if (!text.isEmpty() && !WriteMemo(text, &cell))
                    return false;
                break;
            }
            }
        }
        for (int k = 0; k < cell.size() && k < f.Length; ++k)
            record[at + k] = cell[k];
        at += f.Length;
    }
    if (count_ == 0x7FFFFFFF) {
        LastError = "Die dBase-Tabelle ist voll";
        return false;
    }
    if (!table_->Write(record)) {
        LastError = table_->LastError;
        return false;
    }
    ++count_;
    return true;
}

bool DbfWriter::Commit()
{
    if (!table_)
        return false;
    // The end mark goes behind the last record before the header at the start is replaced with the
    // one holding the final count.
    bool ok = table_->Write(QByteArray(1, char(0x1A))) && table_->WriteAt(0, Header());
    if (ok && memo_) {
        QByteArray next(4, '\0');
        DbfPutLE(next, 0, nextMemoBlock_, 4);
        // The memo file is committed before the table, so a failure here keeps the table from
        // being committed without its texts.
        ok = memo_->WriteAt(0, next) && memo_->Commit();
        if (!ok)
            LastError = memo_->LastError;
    } else if (!ok) {
        LastError = table_->LastError;
    }
    if (ok && !table_->Commit()) {
        LastError = table_->LastError;
        ok = false;
    }
    // Released on success and failure alike; further Append or Commit calls fail until the next
    // Open.
    table_.reset();
    memo_.reset();
    return ok;
}

void DbfWriter::Discard()
{
    table_.reset();
    memo_.reset();
}

// --- reader -----------------------------------------------------------------

bool DbfReader::Open(const QString& path)
{
    Close();
    // A table in an exchange folder others may write: opened without
    // blocking, and only as a regular file of a bounded size.
    CheckedFile checked = OpenCheckedFile(path, WholeFileKind::Exchange);
    auto file = std::make_unique<QFile>(path);
    if (!checked.IsOpen()) {
        LastError = checked.ErrorText(path);
        return false;
    }
    // The opened handle passes to the QFile, which closes it; the path is not opened a second
    // time.
    if (!file->open(checked.Release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        LastError = "Die Datei " + path + " kann nicht geöffnet werden: " + file->errorString();
        return false;
    }
    const auto damaged = [&](const QString& why) {
        LastError = "Die Datei " + path + " ist keine lesbare dBase-Tabelle (" + why + ")";
        return false;
    };
    const QByteArray head = file->read(kHeaderSize);
    if (head.size() < kHeaderSize)
        return damaged("Kopf zu kurz");
    version_ = quint8(head[0]);
    const quint32 count = DbfGetLE(head, 4, 4);
    headerLength_ = int(DbfGetLE(head, 8, 2));
    recordLength_ = int(DbfGetLE(head, 10, 2));
    languageDriver_ = quint8(head[29]);
    // The low three bits give the level, so 0x03, 0x83 and 0x8B all count as 3.
    const int level = version_ & 0x07;
    if (level < 2 || level > 5)
        return damaged("unbekannte Version");
    if (headerLength_ < kHeaderSize + 1 || recordLength_ < 1 || headerLength_ > file->size())
        return damaged("Kopf");
    const QByteArray descriptors = file->read(headerLength_ - kHeaderSize);
    int at = 0;
    int offset = 1;
    while (at + kFieldSize <= descriptors.size() && quint8(descriptors[at]) != 0x0D) {
        DbfField f;
        // The name ends at the first zero byte; whatever follows it in the 11 bytes is dropped.
        QByteArray name = descriptors.mid(at, 11);
        const int zero = name.indexOf('\0');
        if (zero >= 0)
            name.truncate(zero);
        f.Name = DbfFromCodePage(name).trimmed();
        f.Type = char(QChar(descriptors[at + 11]).toUpper().toLatin1());
        f.Length = quint8(descriptors[at + 16]);
        f.Decimals = quint8(descriptors[at + 17]);
        if (f.Length == 0)
            return damaged("Feld " + f.Name + " ohne Länge");
        // Offsets start behind the deletion mark: fields of length 10 and 5 lie at 1 and 11, and
        // the record needs at least 16 bytes.
        offsets_ << offset;
        offset += f.Length;
        fields_ << f;
        at += kFieldSize;
    }
    if (fields_.isEmpty())
        return damaged("keine Felder");
    if (offset > recordLength_)
        return damaged("Satzlänge");
    // Calculated in 64 bits, since count times record length can exceed 32. A file may be longer
    // than its records, for instance by the end mark.
    if (qint64(headerLength_) + qint64(count) * recordLength_ > file->size())
        return damaged("Datei kürzer als ihre Sätze");
    count_ = int(count);
    current_ = -1;
    // Handed over after the checks have passed, so Next returns false after a failed Open.
    file_ = std::move(file);
    memoPath_ = DbfMemoFileName(path);
    return true;
}

void DbfReader::Close()
{
    file_.reset();
    memo_.reset();
    fields_.clear();
    offsets_.clear();
    count_ = 0;
    current_ = -1;
    record_.clear();
    LastError.clear();
}

// The -1 for an unknown name can go straight to Value, which answers it with null.
int DbfReader::FieldIndex(const QString& name) const
{
    for (int i = 0; i < fields_.size(); ++i)
        if (fields_[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Moves to the next record not marked deleted. False means the end or a read error; the error sets
// LastError.
bool DbfReader::Next()
{
    if (!file_)
        return false;
    while (current_ + 1 < count_) {
        ++current_;
        // Positions from the record number, as MemoText reads another file and skipped records
        // need no extra care: header 129 and record length 16 put record 2 at 161.
        if (!file_->seek(qint64(headerLength_) + qint64(current_) * recordLength_)) {
            LastError = file_->errorString();
            return false;
        }
        record_ = file_->read(recordLength_);
        if (record_.size() != recordLength_) {
            LastError = "Die dBase-Tabelle endet mitten in einem Satz";
            return false;
        }
        if (record_[0] != '*')
            return true;
    }
    return false;
}

QVariant DbfReader::Value(int field) const
{
    // Also covers a call before the first Next, when no record has been read.
    if (field < 0 || field >= fields_.size() || record_.size() != recordLength_)
        return {};
    const DbfField& f = fields_[field];
    const QByteArray raw = record_.mid(offsets_[field], f.Length);
    const QByteArray text = raw.trimmed();
    switch (f.Type) {
    case 'C': {
        // Leading blanks belong to the text; trailing blanks and zero bytes are padding. A cell of
        // padding alone is null.
        QByteArray kept = raw;
        while (!kept.isEmpty() && (kept.endsWith(' ') || kept.endsWith('\0')))
            kept.chop(1);
        return kept.isEmpty() ? QVariant() : QVariant(DbfReadText(kept));
    }
    case 'N':
    case 'F': {
        if (text.isEmpty() || text.startsWith('*'))
            return {};
        bool ok = false;
        // Whole numbers come back as qlonglong; a value too large for that, or one with a point,
        // is tried as a double.
        if (f.Decimals == 0 && !text.contains('.')) {
            const qlonglong v = text.toLongLong(&ok);
            if (ok)
                return QVariant(v);
        }
        const double d = text.toDouble(&ok);
        return ok ? QVariant(d) : QVariant();
    }
    case 'I':
        // A binary signed number of 4 bytes, not digits.
        return f.Length == 4 ? QVariant(qlonglong(qint32(DbfGetLE(raw, 0, 4)))) : QVariant();
    case 'L': {
        const char c = text.isEmpty() ? '?' : char(QChar(text[0]).toUpper().toLatin1());
        if (c == 'T' || c == 'Y' || c == 'J')
            return QVariant(true);
        if (c == 'F' || c == 'N')
            return QVariant(false);
        return {};
    }
    case 'D': {
        const QDate d = QDate::fromString(QString::fromLatin1(text), "yyyyMMdd");
        return d.isValid() ? QVariant(d) : QVariant();
    }
    case 'M': {
        quint32 block = 0;
        // A 4 byte reference is a binary block number, other lengths hold it as digits. Blank or
        // unreadable digits become 0, meaning no memo.
        if (f.Length == 4)
            block = DbfGetLE(raw, 0, 4);
        else {
            bool ok = false;
            block = text.toUInt(&ok);
            if (!ok)
                block = 0;
        }
        if (block == 0)
            return {};
        const QString memo = MemoText(block);
        return memo.isEmpty() ? QVariant() : QVariant(memo);
    }
    default:
        return text.isEmpty() ? QVariant() : QVariant(DbfReadText(text));
    }
}

// Opens the memo file on first use and keeps it until Close. The QFile is stored before opening,
// so after a failed open later calls return empty at the isOpen check without trying again.
QString DbfReader::MemoText(quint32 block) const
{
    if (!memo_) {
        memo_ = std::make_unique<QFile>(memoPath_);
        CheckedFile checked = OpenCheckedFile(memoPath_, WholeFileKind::Exchange);
        if (!checked.IsOpen()) {
            LastError = checked.refusal.isEmpty() ? "Die Memodatei " + memoPath_ + " kann nicht gelesen werden"
                                                  : checked.refusal;
            return {};
        }
        if (!memo_->open(checked.Release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            LastError = "Die Memodatei " + memoPath_ + " kann nicht gelesen werden";
            return {};
        }
        const QByteArray head = memo_->read(kMemoBlock);
        memoBlockSize_ = kMemoBlock;
        // Without bit 0x08 in the table's version (0x83, say) the header's size field is not used
        // and blocks are 512 bytes; sizes below 64 are ignored too.
        if (head.size() >= 22 && (version_ & 0x08)) {
            const int size = int(DbfGetLE(head, 20, 2));
            if (size >= 64)
                memoBlockSize_ = size;
        }
    }
    if (!memo_->isOpen())
        return {};
    const qint64 start = qint64(block) * memoBlockSize_;
    // Block numbers come from the table and may point past the end of the memo file.
    if (start >= memo_->size() || !memo_->seek(start)) {
        LastError = "Die Memodatei " + memoPath_ + " ist beschädigt (Block " + QString::number(block) + ")";
        return {};
    }
    const qint64 left = memo_->size() - start;
    const QByteArray head = memo_->read(8);
    if (head.size() == 8 && quint8(head[0]) == 0xFF && quint8(head[1]) == 0xFF && head[2] == 0x08 && head[3] == 0) {
        // The length counts the 8 header bytes; some writers count only the
        // text. Read the longer span and end at the end mark or at length - 8.
        const qint64 length = qint64(DbfGetLE(head, 4, 4));
        if (length < 8 || length - 8 > left - 8) {
            LastError = "Die Memodatei " + memoPath_ + " ist beschädigt (Block " + QString::number(block) + ")";
            return {};
        }
        QByteArray data = memo_->read(std::min(length, left - 8));
        const qint64 cut = length - 8;
        // "abc" from the writer above has length 11: cut is 3, an end mark stands there, and 3
        // bytes remain. Ten letters stored with length 10 have cut 2, where a letter stands, so
        // the search for a mark goes on from there and without one keeps all ten bytes.
        if (cut < data.size() && (data[cut] == '\x1F' || data[cut] == '\x1A' || data[cut] == '\0')) {
            data.truncate(cut);
        } else {
            qsizetype end = data.size();
            for (qsizetype i = std::max<qint64>(cut, 0); i < data.size(); ++i)
                if (data[i] == '\x1F' || data[i] == '\x1A') {
                    end = i;
                    break;
                }
            data.truncate(end);
        }
        return DbfReadText(data);
    }
    // dBase III: the text runs to the end mark 0x1A.
    memo_->seek(start);
    QByteArray text;
    while (!memo_->atEnd()) {
        const QByteArray chunk = memo_->read(kMemoBlock);
        const int end = chunk.indexOf(char(0x1A));
        if (end >= 0) {
            text += chunk.left(end);
            break;
        }
        text += chunk;
    }
    // Decoded after joining, as a UTF-8 character may lie across two chunks. Without an end mark
    // the text runs to the end of the file.
    return DbfReadText(text);
}

} // namespace ui
