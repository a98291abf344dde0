// Importing delimited text lines into a table and exporting a view into them.
#include "engine/storage/cursor/CursorRemoteRequests.h"
#include "engine/storage/maintenance/TextImportExport.h"

#include "engine/expr/parser/ImportLineParser.h"
#include "engine/expr/values/ValueConvert.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/text/FieldConvert.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/foundation/files/PlantedFiles.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/records/RecordWrite.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

// Values are cut to this many characters before conversion.
constexpr std::size_t TextValueLimit = 512;

// Takes the error code from the system's last error and not from the caller, so it fits only a
// failure that a file call has just reported. The file's name becomes the message.
[[noreturn]] void RaiseTextFileError(TQUELDACursor& cursor, const std::string& fileName)
{
    const std::uint16_t code = GetEngineManager().OSError();
    GetEngineManager().RaiseError(code, cursor.ErrorContext({.Message = fileName}));
}

// The logical field number of one of the cursor's definitions; 0 when none.
std::uint16_t TextFieldNumber(TQUELDACursor& cursor, const TQUELDAFieldDefinition* def)
{
    // Definitions are compared by address and not by name, so `def` has to be one of the cursor's
    // own. A copy with the same name gives 0.
    for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n)
        if (cursor.GetFieldDefinition(n) == def)
            return n;
    return 0;
}

bool IsDateTimeType(std::uint8_t type)
{
    return type == QUELDA_TYPE_DATE || type == QUELDA_TYPE_TIME || type == QUELDA_TYPE_TIMESTAMP;
}

// These two types need the caller's decimal separator. The types left over after these and the
// date types go through ConvertFieldValue, which gets neither a format nor a separator.
bool IsNumberTextType(std::uint8_t type) { return type == QUELDA_TYPE_FLOAT || type == QUELDA_TYPE_BCD; }

// The import's text buffer: the carried-over rest of the last piece at its
// front, the next piece behind it, never more than one piece in all, and a
// zero after the text.
class TImportText {
public:
    TImportText(TQUELDACursor& cursor, const std::string& name) : FCursor(cursor), FName(name)
    {
        kvx::FileSystem& files = kvx::ActiveFileSystem();
        FHandle = files.Open(name, true, true);
        if (FHandle == kvx::InvalidOSFileHandle)
            RaiseTextFileError(cursor, name);
        // The size is taken once and caps every Refill, so text that is added to the file
        // afterwards is not read.
        FSize = files.Size(FHandle);
        if (FSize < 0) {
            // The destructor does not run for an object whose constructor throws, so the handle
            // has to be closed here.
            files.Close(FHandle);
            RaiseTextFileError(cursor, name);
        }
    }
    ~TImportText() { kvx::ActiveFileSystem().Close(FHandle); }
    TImportText(const TImportText&) = delete;
    TImportText& operator=(const TImportText&) = delete;

    // Keeps the text from `keepFrom` on at the front and fills the room
    // behind it from the file.
    void Refill(std::size_t keepFrom)
    {
        // With 65,536 characters in the buffer and keepFrom at 65,000, the last 536 move to the
        // front and up to 65,000 new ones are read behind them. A keepFrom at the end of the text
        // keeps nothing and leaves room for a whole piece.
        const std::size_t rest = FFilled > keepFrom ? FFilled - keepFrom : 0;
        // The two ranges can overlap when the kept rest is longer than keepFrom, which memmove
        // allows and memcpy does not.
        std::memmove(FText.data(), FText.data() + keepFrom, rest);
        const auto room = static_cast<std::int64_t>(QUELDATextPieceSize - rest);
        const std::int64_t wanted = std::min<std::int64_t>(room, FSize - FRead);
        std::int64_t got = 0;
        if (wanted > 0) {
            got = kvx::ActiveFileSystem().ReadAt(FHandle, FText.data() + rest, wanted, FRead);
            if (got < 0)
                RaiseTextFileError(FCursor, FName);
        }
        FRead += got;
        FFilled = rest + static_cast<std::size_t>(got);
        // The buffer is one byte longer than a piece, so at least one zero follows the text even
        // when the piece is full. Clearing the whole tail also removes what the previous piece
        // left there.
        std::fill(FText.begin() + static_cast<std::ptrdiff_t>(FFilled), FText.end(), '\0');
        // A read shorter than asked for counts as the end of the file too. Otherwise the import
        // would go on waiting for text that does not come.
        FLast = got < wanted || FRead >= FSize;
        // The search stops at FFilled, so the closing zeros are not mistaken for a zero byte of
        // the file.
        FZeroAt = std::string_view(FText.data(), FFilled).find('\0');
    }
    // The view points into the buffer that Refill overwrites, so it has to be taken anew after
    // each Refill, as startText does.
    std::string_view Text() const { return {FText.data(), FFilled}; }
    bool Last() const { return FLast; }
    // A zero byte inside the text (the parser's text ends there).
    bool HasZero() const { return FZeroAt != std::string_view::npos; }
    std::int64_t Read() const { return FRead; }
    std::int64_t Size() const { return FSize; }

private:
    TQUELDACursor& FCursor;
    std::string FName;
    kvx::OSFileHandle FHandle = kvx::InvalidOSFileHandle;
    std::int64_t FSize = 0;
    std::int64_t FRead = 0;
    std::vector<char> FText = std::vector<char>(QUELDATextPieceSize + 1, '\0');
    std::size_t FFilled = 0;
    std::size_t FZeroAt = std::string_view::npos;
    bool FLast = false;
};

// Stores one value's text into its field by the field's type; false when
// the text does not convert.
bool PutTextValue(TQUELDACursor& cursor, TQUELDARecordWriter& writer, std::uint16_t fieldNum,
                  const TQUELDAFieldDefinition& def, std::string text, const std::string& dateFormat,
                  const std::string& timeFormat, char decSeparator, std::uint8_t* record)
{
    // A BLOB column takes nothing from the text: its field is put without a value and the line
    // goes on as if converted.
    if (def.DataType == QUELDA_TYPE_BLOB) {
        writer.PutField(fieldNum, record, nullptr);
        return true;
    }
    if (text.size() > TextValueLimit)
        text.resize(TextValueLimit);
    // The conversion works in place: the text goes in and the field's bytes come out of the same
    // buffer, so it must hold the longer of the two. A DataSize of 4 gives 513 + 8 = 521 bytes, a
    // DataSize of 1,000 gives 1,008. The zero fill also ends the copied text.
    std::vector<std::uint8_t> value(std::max<std::size_t>(def.DataSize, TextValueLimit + 1) + 8, 0);
    std::memcpy(value.data(), text.data(), text.size());
    bool converted = false;
    if (IsDateTimeType(def.DataType))
        converted = FormatTextToDateTimeField(value.data(), value.size(), def.DataType, dateFormat, timeFormat);
    else if (IsNumberTextType(def.DataType))
        converted = FormatTextToNumberField(value.data(), value.size(), def.DataType, def.DataDecimals, decSeparator);
    else
        converted = ConvertFieldValue(QUELDA_TYPE_STRING, static_cast<std::uint16_t>(text.size() + 1), 0, value.data(),
                                      def.DataDecimals, def.DataSize, def.DataType);
    // The record is left as it was. The caller raises the error through the parser, which knows
    // the line and column.
    if (!converted)
        return false;
    writer.PutField(fieldNum, record, value.data());
    (void)cursor;
    return true;
}

} // namespace

// Reads the file as a stream of tokens. A value goes into the record buffer at once, a delimiter
// moves on to the next column, and a line end appends the record. The header line runs through the
// same loop, but its values fill `fields` instead of the record.
std::int32_t ImportTable(TQUELDACursor& cursor, const std::string& fileToImport, char delimiter,
                         std::vector<const TQUELDAFieldDefinition*>& fields, const std::string& dateFormat,
                         const std::string& timeFormat, char decSeparator, bool readHeaders, std::uint16_t step,
                         const TQUELDAProgressRule::TReport& onProgress)
{
    // The cast gives null when there is no channel or it takes no such requests, and the import
    // then runs here. The remote path returns 0 and not the number of records.
    if (auto* remote = dynamic_cast<TQUELDACursorRemoteRequests*>(cursor.DatabaseManager().RemoteChannel())) {
        remote->TransferTable(cursor, true, fileToImport, delimiter, fields, dateFormat, timeFormat, decSeparator,
                              readHeaders, onProgress);
        return 0;
    }
    // Declared before the file and the writer, so it runs after both are gone, and on an error as
    // well. Records appended before an error are therefore taken into account by the cursor's
    // range and filters.
    kvx::TScopeGuard refresh([&] { cursor.RefreshRangeAndFilters(); });
    TImportText file(cursor, fileToImport);
    TQUELDAImportParser parser;
    parser.FFieldDelimiter = delimiter;
    parser.FErrorCode = QUELDA_IMPORTERROR;
    parser.FErrorDBName = cursor.ProperDatabaseName();
    parser.FErrorTableName = cursor.ProperTableName();
    parser.FErrorContext = "import data";
    TQUELDARecordWriter writer(cursor);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    writer.InitRecord(record.data());
    TQUELDAProgressRule progress(step, onProgress);

    std::int32_t line = 1;
    // Hands the parser the current piece and moves its line count up again. With `line` at 41 it
    // calls IncLine 40 times, so errors name the line of the file and not of the piece. The total
    // is at least 1, which keeps an empty file from giving the progress rule a total of 0.
    const auto startText = [&] {
        parser.SetExpression(file.Text());
        for (std::int32_t l = 1; l < line; ++l)
            parser.IncLine();
        progress.Step(file.Read(), std::max<std::int64_t>(file.Size(), 1));
    };
    file.Refill(0);
    startText();
    if (fields.empty() && !readHeaders)
        parser.InvalidError("No fields specified");

    bool header = readHeaders;
    std::size_t column = 0;
    bool lineHasContent = false;
    bool columnFilled = false;   // the current column has its value: a second one needs a delimiter first
    std::int32_t headerNames = 0;
    std::int32_t appended = 0;
    // Closes the current line. A header line must have named at least one field, a line with
    // content becomes a record, and a blank line adds nothing.
    const auto endLine = [&] {
        if (header) {
            if (headerNames == 0)
                parser.InvalidError("No fields specified");
            header = false;
        } else if (lineHasContent) {
            writer.AppendRecord(record.data());
            cursor.CancelAllBlobs(record.data());
            ++appended;
        }
        // Needed after each line because the one buffer is reused: a column without a value must
        // not keep the value of the line before.
        writer.InitRecord(record.data());
        column = 0;
        lineHasContent = false;
        columnFilled = false;
    };
    // Where the next line starts in the text: found by the LF scan. A line
    // ends with LF or CR LF (an export writes CR LF; every other tool of
    // the system LF); a CR alone is refused. No value holds a line end.
    std::size_t lineStart = 0;
    for (;;) {
        char token = parser.NextToken();
        if (token == '\r') {
            token = parser.NextToken();
            if (token != '\n')
                parser.ExpectedTokenError('\n');
        }
        if (token == '\n') {
            endLine();
            parser.IncLine();
            ++line;
            // In "a", CR, LF, "b", CR, LF, "c" the first LF is at 2, so lineStart becomes 3 and
            // the LF at 5 shows another whole line. After the second LF, lineStart is 6 and no LF
            // is left, so the piece is refilled from 6 on unless it was the last. Refilling at a
            // line start means that no token is cut in two.
            const std::string_view text = file.Text();
            const std::size_t next = text.find('\n', lineStart);
            lineStart = next == std::string_view::npos ? text.size() : next + 1;
            if (!file.Last() && text.find('\n', lineStart) == std::string_view::npos) {
                // The rest holds no whole line: it moves to the front and the
                // next piece is read behind it.
                file.Refill(lineStart);
                lineStart = 0;
                startText();
            }
            continue;
        }
        if (token == itEnd) {
            // Tested first because a zero byte makes the parser stop before the real end of the
            // text, which would otherwise look like a line that is too long or a finished file.
            if (file.HasZero())
                parser.InvalidError("Invalid NUL character");
            // A refilled buffer begins at a line start. Reaching its end while the file has more
            // means that a full piece held no line end.
            if (!file.Last())
                parser.InvalidError("Line longer than " + std::to_string(QUELDATextPieceSize) + " characters");
            // The last line may lack its line end and still counts.
            if (lineHasContent)
                endLine();
            break;
        }
        // A delimiter alone is content: in "a,,b" column 1 gets no value and b lands in column 2,
        // and a line of just "," still appends a record.
        if (token == delimiter) {
            ++column;
            lineHasContent = true;
            columnFilled = false;
            continue;
        }
        if (token != itValue && token != itSingleQuoted && token != itDoubleQuoted)
            parser.InvalidExpressionError();
        // Text after a closing quote ("A"B) would replace the column's value
        // and shift nothing visibly: the line is refused instead.
        if (columnFilled)
            parser.ExpectedTokenError(delimiter);
        columnFilled = true;
        lineHasContent = true;
        if (header) {
            const TQUELDAFieldDefinition* def = cursor.GetFieldDefinitionByName(parser.TokenAsString());
            // Header names overwrite the entries at their own columns. With no fields given, the
            // header "A,,C" grows the list to three entries and leaves the middle one null, so
            // that column is skipped.
            if (fields.size() <= column)
                fields.resize(column + 1, nullptr);
            fields[column] = def;
            ++headerNames;
            continue;
        }
        // Raised for a value beyond the last known column. A trailing delimiter with nothing
        // behind it passes.
        if (column >= fields.size())
            parser.InvalidError("Invalid number of fields");
        const TQUELDAFieldDefinition* def = fields[column];
        if (def == nullptr)
            continue;
        if (!PutTextValue(cursor, writer, TextFieldNumber(cursor, def), *def, parser.TokenAsString(), dateFormat,
                          timeFormat, decSeparator, record.data()))
            parser.InvalidExpressionError();
    }
    progress.Finish();
    return appended;
}

namespace {

// The export file: written under a temporary name beside the target and
// renamed into place when complete; removed again on failure.
class TExportFile {
public:
    TExportFile(TQUELDACursor& cursor, const std::string& name)
        : FCursor(cursor), FName(name), FTempName(name + ".~" + std::to_string(::getpid()) + ".tmp")
    {
        // Checked before the temporary file is created, so a refused target leaves nothing behind.
        RefuseLink();
        kvx::FileSystem& files = kvx::ActiveFileSystem();
        files.Delete(FTempName);
        FHandle = files.Create(FTempName);
        if (FHandle == kvx::InvalidOSFileHandle)
            RaiseTextFileError(cursor, name);
    }
    // A handle that is still open means that Complete did not reach its close, for example because
    // a record failed to convert. The half-written file is then closed and deleted, and the target
    // has not been touched.
    ~TExportFile()
    {
        kvx::FileSystem& files = kvx::ActiveFileSystem();
        if (FHandle != kvx::InvalidOSFileHandle) {
            files.Close(FHandle);
            files.Delete(FTempName);
        }
    }
    TExportFile(const TExportFile&) = delete;
    TExportFile& operator=(const TExportFile&) = delete;

    void Write(const std::string& bytes)
    {
        if (bytes.empty())
            return;
        const auto size = static_cast<std::int64_t>(bytes.size());
        // Writes at its own running offset. A partial write counts as a failure, because the
        // export would otherwise have a gap in its text.
        if (kvx::ActiveFileSystem().WriteAt(FHandle, bytes.data(), size, FWritten) != size)
            RaiseTextFileError(FCursor, FName);
        FWritten += size;
    }
    // Synced, closed and put in the target's place. The file system's
    // rename does not replace: an existing target steps aside under a
    // name of its own first and comes back when the rename fails.
    void Complete()
    {
        kvx::FileSystem& files = kvx::ActiveFileSystem();
        // The data has to be on disk before the rename. Otherwise a crash could leave the target's
        // name on a file with incomplete contents.
        if (!files.Flush(FHandle))
            RaiseTextFileError(FCursor, FName);
        const kvx::OSFileHandle handle = FHandle;
        // Cleared before the close so that the destructor does not close the handle a second time.
        // From here on the destructor no longer deletes the temporary file either, so each failure
        // below does it itself.
        FHandle = kvx::InvalidOSFileHandle;
        // The code and the system error are saved first, since the delete may change the last
        // error. The two refusals come next because they name a more exact cause. The general
        // error is raised when neither of them applies.
        const auto fail = [&] {
            const std::uint16_t code = GetEngineManager().OSError();
            const int error = OSLastError();
            files.Delete(FTempName);
            RefuseLink();
            RefuseOthersFile(error);
            GetEngineManager().RaiseError(code, FCursor.ErrorContext({.Message = FName}));
        };
        if (!files.Close(handle))
            fail();
        // For out.csv and process 77 the new text is in out.csv.~77.tmp and the old file waits in
        // out.csv.~77.old. The old file is deleted last, once the new one has its name.
        const std::string aside = FName + ".~" + std::to_string(::getpid()) + ".old";
        const kvx::OSFileHandle probe = files.Open(FName, true, false);
        const bool exists = probe != kvx::InvalidOSFileHandle;
        if (exists)
            files.Close(probe);
        if (exists) {
            files.Delete(aside);
            if (!files.Rename(FName, aside))
                fail();
        }
        if (!files.Rename(FTempName, FName)) {
            const std::uint16_t code = GetEngineManager().OSError();
            const int error = OSLastError();
            if (exists)
                files.Rename(aside, FName);
            files.Delete(FTempName);
            RefuseLink();
            RefuseOthersFile(error);
            GetEngineManager().RaiseError(code, FCursor.ErrorContext({.Message = FName}));
        }
        if (exists)
            files.Delete(aside);
        const std::size_t slash = FName.find_last_of('/');
        files.SyncFolder(slash == std::string::npos ? std::string(".") : FName.substr(0, slash));
    }

private:
    // A link (or anything but a regular file) under the export's name was
    // put there by someone else: nothing is written through it, and the
    // error says so, naming it.
    void RefuseLink() const
    {
        if (OSIsLinkOrSpecialFile(FName))
            GetEngineManager().RaiseError(
                QUELDA_EXPORTERROR,
                FCursor.ErrorContext({.Message = "The file " + FName + " is a link or not a regular file and is not "
                                                                       "written through"}));
    }

    // Another user's file under the export's name that the system kept
    // this user from replacing (a folder where only owners rename) is
    // named with its owner: the refusal is no matter of the table's rights.
    void RefuseOthersFile(int error) const
    {
        QUELDARaiseIfPlantedInWay(kvx::ActiveFileSystem(), FCursor.ErrorContext({}).DatabaseName, error, {FName});
    }

    TQUELDACursor& FCursor;
    std::string FName;
    std::string FTempName;
    kvx::OSFileHandle FHandle = kvx::InvalidOSFileHandle;
    std::int64_t FWritten = 0;
};

// Doubles each quote inside the text so that it cannot be taken for the closing one: a"b becomes
// "a""b".
std::string QuotedText(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

} // namespace

// Walks the cursor's view from its beginning, turns each field into text and collects the pieces
// in a buffer. The target changes in Complete alone, after the last write, so an error on the way
// leaves the old file in place.
std::int32_t ExportTable(TQUELDACursor& cursor, const std::string& exportToFile, char delimiter,
                         const std::vector<const TQUELDAFieldDefinition*>& fields, const std::string& dateFormat,
                         const std::string& timeFormat, char decSeparator, bool writeHeaders, std::uint16_t step,
                         const TQUELDAProgressRule::TReport& onProgress)
{
    if (auto* remote = dynamic_cast<TQUELDACursorRemoteRequests*>(cursor.DatabaseManager().RemoteChannel())) {
        remote->TransferTable(cursor, false, exportToFile, delimiter, fields, dateFormat, timeFormat, decSeparator,
                              writeHeaders, onProgress);
        return 0;
    }
    // Checked before TExportFile exists. The loops below use each entry without a null test.
    if (fields.empty() || std::find(fields.begin(), fields.end(), nullptr) != fields.end())
        GetEngineManager().RaiseError(QUELDA_EXPORTERROR,
                                      cursor.ErrorContext({.Message = "No fields specified for export data"}));
    // The field numbers are looked up once here and not again for each record.
    std::vector<std::uint16_t> numbers;
    for (const TQUELDAFieldDefinition* def : fields)
        numbers.push_back(TextFieldNumber(cursor, def));
    TExportFile file(cursor, exportToFile);
    TQUELDARecordWriter writer(cursor);
    std::string buffer;
    buffer.reserve(QUELDATextPieceSize + 1);
    // Keeps the buffer at 65,535 characters or fewer. With 65,000 collected, a piece of 600 would
    // make 65,600, so the buffer is written first and the piece starts the next one. A piece
    // longer than the limit goes straight to the file, after the buffer so that the order holds.
    const auto add = [&](const std::string& piece) {
        if (buffer.size() + piece.size() > QUELDATextPieceSize - 1) {
            file.Write(buffer);
            buffer.clear();
        }
        if (piece.size() > QUELDATextPieceSize - 1)
            file.Write(piece);
        else
            buffer += piece;
    };
    // Gives what follows a value: with three fields, the delimiter after the first two and CR LF
    // after the third.
    const auto lineEnd = [](std::size_t i, std::size_t count, char delim) {
        return i + 1 == count ? std::string("\r\n") : std::string(1, delim);
    };
    if (writeHeaders)
        for (std::size_t i = 0; i < fields.size(); ++i)
            add(fields[i]->FieldName + lineEnd(i, fields.size(), delimiter));

    TQUELDAProgressRule progress(step, onProgress);
    const std::int32_t total = cursor.RecordCount();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::int32_t written = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const TQUELDAFieldDefinition& def = *fields[i];
            std::vector<std::uint8_t> value(std::max<std::size_t>(def.DataSize, TextValueLimit + 1) + 8, 0);
            bool blank = false;
            writer.GetField(numbers[i], record.data(), value.data(), blank);
            std::string text;
            // A blank field gives no characters at all, while an empty string that is not blank
            // gives two quotes, so the two stay distinct in the file. BLOB fields are written as
            // blank.
            if (!blank && def.DataType != QUELDA_TYPE_BLOB) {
                bool converted = true;
                if (def.DataType == QUELDA_TYPE_STRING)
                    value[def.DataSize > 0 ? def.DataSize - 1u : 0] = 0;
                else if (IsDateTimeType(def.DataType))
                    converted = DateTimeFieldToFormatText(value.data(), value.size(), def.DataType, dateFormat, timeFormat);
                else if (IsNumberTextType(def.DataType))
                    converted = NumberFieldToFormatText(value.data(), value.size(), def.DataType, decSeparator);
                else
                    converted = ConvertFieldValue(def.DataType, def.DataSize, def.DataDecimals, value.data(), 0,
                                                  static_cast<std::uint16_t>(TextValueLimit + 1), QUELDA_TYPE_STRING);
                if (!converted)
                    GetEngineManager().RaiseError(QUELDA_EXPORTERROR,
                                                  cursor.ErrorContext({.FieldName = def.FieldName,
                                                                       .Message = "Error exporting data value"}));
                text = reinterpret_cast<const char*>(value.data());
                if (def.DataType == QUELDA_TYPE_STRING)
                    text = QuotedText(text);
            }
            add(text + lineEnd(i, fields.size(), delimiter));
        }
        ++written;
        // The count was taken before the loop. Should more records turn up, the total grows with
        // them and the progress does not pass its end.
        if (total > 0)
            progress.Step(written, std::max(total, written));
    }
    // Writes what is still collected. It must come before Complete, which gives up the handle.
    file.Write(buffer);
    file.Complete();
    progress.Finish();
    return written;
}
