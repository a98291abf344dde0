// Engine components: query parameters — the ":name" scan of SQL text and
// the packing into the engine's parameter form.
#include "engine/components/Params.h"

#include "engine/components/ComponentHelpers.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Win1252.h"

#include <cmath>
#include <cstring>

using namespace data;
using kvx::components::ToEngine;

namespace {

// Scans SQL text for parameters and converts their values to and from the engine's record form.
// ScanStatementParams walks one statement with TParamScanner, writes "?" for each parameter and
// leaves the position ready for the next statement. PackParamDefinitions lays the values out as a
// null byte plus a fixed-size value each, with BLOBs and long texts kept in separate blocks;
// SetParamsFromDefinitions reads that layout back. Repeated names share one parameter through the
// cached references, which Items refreshes before use. The two block functions at the end wrap the
// same packing and reading for the packed definition form.
constexpr std::size_t kParamsMaxCount = 1024;
// Total bytes of all values with their null bytes. The limit also keeps every offset within its
// 16-bit field.
constexpr std::size_t kParamsMaxRecord = 65535;
constexpr std::uint8_t kEngineStringType = 1;
constexpr std::uint8_t kEngineBlobType = 3;
constexpr std::uint8_t kEngineBcdType = 8;
constexpr std::uint8_t kEngineFixedSubType = 31;
constexpr std::uint8_t kEngineMemoSubType = 22;
// Counted in bytes of engine text without the zero: 512 bytes stay in the record, 513 go out as a
// BLOB.
constexpr std::size_t kParamsLongString = 512;

bool IsParamNameChar(unsigned char c)
{
    // Bytes 128 to 254 count as name characters, so accented letters of the 8-bit text can be part
    // of a name.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '!' ||
           c == '$' || c == '@' || (c >= 128 && c <= 254);
}

// One pass over the text: copies or skips characters and counts every line
// break it passes (LF, CR, or CR LF as one).
class TParamScanner {
public:
    TParamScanner(std::string_view text, TQUELDAScanPosition& position)
        : FText(text), FPos(static_cast<std::size_t>(position.TextPos - 1)), FPosition(position)
    {
        FLine = position.TextLine;
        // Positions are 1-based outside and 0-based here. TextPos 11 with TextColumn 4 gives FPos
        // 10 and a line start of 7, so Column() returns 4 again.
        FLineStart = FPos - static_cast<std::size_t>(position.TextColumn - 1);
    }

    bool AtEnd() const { return FPos >= FText.size(); }
    char Peek(std::size_t ahead = 0) const
    {
        // Past the end this gives a zero character, so callers can look ahead without a length
        // test. Where a zero could be taken for text, they must ask AtEnd as well.
        return FPos + ahead < FText.size() ? FText[FPos + ahead] : '\0';
    }
    // Moves past one character, copying it unless out is null.
    void Step(std::string* out)
    {
        // There is no bounds test here; callers make sure a character is left.
        const char c = FText[FPos];
        if (out != nullptr)
            out->push_back(c);
        ++FPos;
        // A CR followed by LF does not count by itself; the LF then counts once for the pair.
        if (c == '\n' || (c == '\r' && Peek() != '\n')) {
            ++FLine;
            FLineStart = FPos;
        }
    }
    void CopyBlanksAndComments(std::string& out)
    {
        for (;;) {
            // The AtEnd test is needed because Peek returns zero at the end, which would pass as a
            // blank and make Step read past the text.
            if (!AtEnd() && static_cast<unsigned char>(Peek()) <= 32) {
                Step(&out);
            } else if (Peek() == '-' && Peek(1) == '-') {
                while (!AtEnd() && Peek() != '\r' && Peek() != '\n')
                    Step(&out);
            } else if (Peek() == '/' && Peek(1) == '*') {
                Step(&out);
                Step(&out);
                while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/'))
                    Step(&out);
                if (!AtEnd()) {
                    Step(&out);
                    Step(&out);
                }
            } else {
                return;
            }
        }
    }
    std::int32_t Line() const { return FLine; }
    std::int32_t Column() const { return static_cast<std::int32_t>(FPos - FLineStart + 1); }
    // Writes the place reached back to the caller's position, 1-based again. Until this call the
    // caller's position still shows where the scan started.
    void Finish()
    {
        FPosition.TextPos = static_cast<std::int32_t>(FPos + 1);
        FPosition.TextLine = FLine;
        FPosition.TextColumn = static_cast<std::int32_t>(FPos - FLineStart + 1);
    }

private:
    std::string_view FText;
    std::size_t FPos;
    TQUELDAScanPosition& FPosition;
    std::int32_t FLine = 1;
    std::size_t FLineStart = 0;
};

// A parameter name after ":" (quoted, bracketed or a run of name
// characters), the scanner moved past it.
std::string ReadParamName(TParamScanner& scan)
{
    std::string name;
    if (scan.Peek() == '"') {
        scan.Step(nullptr);
        while (!scan.AtEnd()) {
            if (scan.Peek() == '"') {
                // A doubled quote stands for one quote in the name: the first is skipped and the
                // second copied, so "a""b" gives a"b. A single quote ends the name.
                if (scan.Peek(1) != '"') {
                    scan.Step(nullptr);
                    break;
                }
                scan.Step(nullptr);
            }
            scan.Step(&name);
        }
    } else if (scan.Peek() == '[') {
        // A bracketed name ends at the first "]" and has no escape for it. Without a closing
        // bracket it takes the rest of the text.
        scan.Step(nullptr);
        while (!scan.AtEnd() && scan.Peek() != ']')
            scan.Step(&name);
        if (!scan.AtEnd())
            scan.Step(nullptr);
    } else {
        while (!scan.AtEnd() && IsParamNameChar(static_cast<unsigned char>(scan.Peek())))
            scan.Step(&name);
    }
    return name;
}

// The engine's text of a parameter, ToEngine(p.AsString()), into `out`: a
// Unicode text is converted from where the value holds it into out's kept
// storage (no copy of the value, no new string per execution).
void EngineText(const TParam& p, std::string& out)
{
    if (p.DataType() != ftBoolean && !p.IsNull())
        if (const std::string* utf8 = p.Value().HeldUtf8()) {
            rtl::Utf8ToWin1252(*utf8, out);
            return;
        }
    out = ToEngine(p.AsString());
}

bool IsLongStringParam(TFieldType type, const std::string& ansi)
{
    // Must be asked with the converted text, since the limit applies to engine bytes and not to
    // the Unicode form.
    return (type == ftString || type == ftFixedChar || type == ftWideString) && ansi.size() > kParamsLongString;
}

// The size of a parameter's value in the record (without its null byte).
std::uint16_t NativeSize(const TParam& p, const std::string& ansi)
{
    // Runs for null values too, because they still reserve their space. A null string takes 1 byte
    // for its zero, and an unknown type raises an error even when the value is null.
    switch (p.DataType()) {
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftDateTime: case ftFloat: case ftCurrency: case ftLargeint: return 8;
    case ftBCD: return static_cast<std::uint16_t>(sizeof(rtl::TBcd));
    case ftBytes: case ftVarBytes:
        return static_cast<std::uint16_t>(p.Value().IsArray() ? p.Value().Count() : 0);
    case ftString: case ftFixedChar: case ftWideString: case ftGuid:
        // One byte more than the text for the closing zero: "abc" takes 4.
        return static_cast<std::uint16_t>(std::min<std::size_t>(ansi.size() + 1, kParamsMaxRecord));
    case ftUnknown:
        DatabaseErrorFmt(SUnknownFieldType, {p.Name()});
    default:
        if (IsBlobType(p.DataType()))
            return 8;
        DatabaseErrorFmt(SUnsupportedFieldType, {p.Name()});
    }
}

// Writes the native form of a non-null value at `at`.
void WriteNative(const TParam& p, const std::string& ansi, std::uint8_t* at, std::uint16_t size)
{
    const rtl::Variant& v = p.Value();
    switch (p.DataType()) {
    case ftSmallint: case ftWord: {
        const auto x = static_cast<std::int16_t>(p.AsInteger());
        std::memcpy(at, &x, 2);
        break;
    }
    case ftBoolean: {
        const std::int16_t x = p.AsBoolean() ? 1 : 0;
        std::memcpy(at, &x, 2);
        break;
    }
    case ftInteger: case ftAutoInc: {
        const std::int32_t x = p.AsInteger();
        std::memcpy(at, &x, 4);
        break;
    }
    case ftDate: {
        // The record holds a day number, the whole part of the date shifted by kDateDelta; the
        // time of day is dropped.
        const auto x = static_cast<std::int32_t>(std::trunc(p.AsDateTime())) + rtl::kDateDelta;
        std::memcpy(at, &x, 4);
        break;
    }
    case ftTime: {
        const double dt = p.AsDateTime();
        // The fraction of a day becomes milliseconds since midnight: 0.5 gives 43200000. The whole
        // days are ignored.
        const auto x = static_cast<std::int32_t>(std::llround(std::fabs(dt - std::trunc(dt)) * 86400000.0));
        std::memcpy(at, &x, 4);
        break;
    }
    case ftDateTime: {
        const double dt = p.AsDateTime();
        // Days and time are scaled separately and then added as milliseconds. A value of 1.5
        // becomes (1 + kDateDelta) * 86400000 + 43200000.
        const double days = std::trunc(dt) + rtl::kDateDelta;
        const double x = days * 86400000.0 + static_cast<double>(std::llround(std::fabs(dt - std::trunc(dt)) * 86400000.0));
        std::memcpy(at, &x, 8);
        break;
    }
    case ftFloat: {
        const double x = p.AsFloat();
        std::memcpy(at, &x, 8);
        break;
    }
    case ftCurrency: {
        // Currency is held as an integer in ten-thousandths: 12345 is written as 1.2345.
        // ReadNative multiplies by 10000 and rounds to get it back.
        const double x = static_cast<double>(p.AsCurrency().Value) / 10000.0;
        std::memcpy(at, &x, 8);
        break;
    }
    case ftLargeint: {
        const std::int64_t x = p.AsLargeInt();
        std::memcpy(at, &x, 8);
        break;
    }
    case ftBCD: {
        rtl::TBcd bcd{};
        // The 4 decimals match the DataDecimals that PackParamDefinitions sets for the BCD type.
        rtl::CurrToBCD(p.AsCurrency(), bcd, 32, 4);
        std::memcpy(at, &bcd, sizeof(bcd));
        break;
    }
    case ftBytes: case ftVarBytes:
        for (std::uint16_t i = 0; i < size; ++i)
            at[i] = static_cast<std::uint8_t>(v.Items()[i].AsInteger());
        break;
    default: // texts: 8-bit with their zero (cut to the record's limit)
        // Relies on size being at least 1, which NativeSize ensures by counting the zero.
        std::memcpy(at, ansi.data(), size - 1u);
        at[size - 1] = 0;
        break;
    }
}

// The value of the native form at `at` (DataSize bytes) for the type.
rtl::Variant ReadNative(TFieldType type, const std::uint8_t* at, std::size_t size)
{
    // Reads a little-endian value of the argument's type. A DataSize too small for the type raises
    // EOutOfBounds, which the caller turns into an error naming the parameter.
    auto le = [&]<typename T>(T) { return rtl::GetLE<T>(at, size, 0); };
    switch (type) {
    case ftSmallint: return rtl::Variant::FromSmallint(le(std::int16_t{}));
    case ftWord: return rtl::Variant::FromWord(le(std::uint16_t{}));
    case ftBoolean: return rtl::Variant::FromBoolean(le(std::int16_t{}) != 0);
    case ftInteger: case ftAutoInc: return rtl::Variant::FromInteger(le(std::int32_t{}));
    case ftDate: return rtl::Variant::FromDate(static_cast<double>(le(std::int32_t{}) - rtl::kDateDelta));
    case ftTime: return rtl::Variant::FromDate(static_cast<double>(le(std::int32_t{})) / rtl::kMSecsPerDay);
    case ftDateTime: {
        const double ms = le(double{});
        // Splits the milliseconds into whole days and the rest, undoes the day shift and adds the
        // rest as a fraction of a day. A rest of 21600000 becomes 0.25.
        const double days = std::floor(ms / rtl::kMSecsPerDay);
        return rtl::Variant::FromDate(days - rtl::kDateDelta + (ms - days * rtl::kMSecsPerDay) / rtl::kMSecsPerDay);
    }
    case ftFloat: return rtl::Variant::FromDouble(le(double{}));
    case ftCurrency: {
        const double x = le(double{});
        return rtl::Variant::FromCurrency(rtl::Currency{static_cast<std::int64_t>(std::llround(x * 10000.0))});
    }
    case ftLargeint: return rtl::Variant::FromInt64(le(std::int64_t{}));
    case ftBCD: {
        rtl::TBcd bcd{};
        // The memcpy below has no bounds test of its own, so a value shorter than a TBcd must be
        // refused first.
        rtl::CheckRange(size, 0, sizeof(bcd));
        std::memcpy(&bcd, at, sizeof(bcd));
        rtl::Currency c{};
        // A BCD value that cannot be held as currency is read as zero.
        if (!rtl::BCDToCurr(bcd, c))
            c = rtl::Currency{};
        return rtl::Variant::FromCurrency(c);
    }
    case ftBytes: case ftVarBytes: {
        std::vector<rtl::Variant> bytes;
        for (std::size_t i = 0; i < size; ++i)
            bytes.push_back(rtl::Variant::FromByte(at[i]));
        return rtl::Variant::FromArray(std::move(bytes));
    }
    case ftUnknown: return rtl::Variant::Null();  // a type the dataset layer has no form for
    default: { // texts: up to their zero, inside the value
        // The search stays inside the value's bytes, so text without a closing zero is taken at
        // full length instead of running into the next value.
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(at, 0, size));
        return rtl::Variant(kvx::components::FromEngine(
            std::string_view(reinterpret_cast<const char*>(at), end != nullptr ? static_cast<std::size_t>(end - at) : size)));
    }
    }
}

} // namespace

// Matches the type name after "::" without regard to case. Several names may share a type, as INT
// and INTEGER do. A name not in the table, or an empty one, gives ftUnknown.
data::TFieldType ParamTypeFromName(std::string_view TypeName)
{
    struct TParamTypeName {
        const char* Name;
        TFieldType Type;
    };
    static const TParamTypeName names[] = {
        {"SMALLINT", ftSmallint}, {"WORD", ftWord},          {"INTEGER", ftInteger},
        {"INT", ftInteger},       {"LARGEINT", ftLargeint},  {"AUTOINC", ftAutoInc},
        {"DECIMAL", ftBCD},       {"NUMERIC", ftBCD},        {"FLOAT", ftFloat},
        {"MONEY", ftCurrency},    {"CHARACTER", ftFixedChar}, {"CHAR", ftFixedChar},
        {"VARCHAR", ftString},    {"WIDECHAR", ftWideString}, {"GUID", ftGuid},
        {"BYTES", ftBytes},       {"BINARY", ftBytes},       {"VARBYTES", ftVarBytes},
        {"VARBINARY", ftVarBytes}, {"DATE", ftDate},         {"TIME", ftTime},
        {"TIMESTAMP", ftDateTime}, {"BOOLEAN", ftBoolean},   {"BOOL", ftBoolean},
        {"BIT", ftBoolean},       {"LONGVARBINARY", ftBlob}, {"BLOB", ftBlob},
        {"LONGVARCHAR", ftMemo},  {"MEMO", ftMemo},          {"GRAPHIC", ftGraphic},
    };
    for (const TParamTypeName& n : names)
        if (rtl::SameText(TypeName, n.Name))
            return n.Type;
    return ftUnknown;
}

// True when nothing but blanks and comments is left, which includes an empty text. A lone ";" is
// not blank, since the scanner stops at it.
bool IsBlankStatement(std::string_view Text)
{
    std::string copied;
    TQUELDAScanPosition position;
    TParamScanner scan(Text, position);
    scan.CopyBlanksAndComments(copied);
    return scan.AtEnd();
}

// Rebuilds the cached references and engine names when the layout stamp has changed. Each index
// maps to the parameter found for its name: for a, b, a with the lookup giving the first "a", the
// references are 0, 1, 0. An unnamed parameter maps to itself.
void TQUELDAParams::RefreshReferences() const
{
    if (FReferencesLayout == Layout())
        return;
    FReferences.assign(static_cast<std::size_t>(Count()), 0);
    FEngineNames.assign(static_cast<std::size_t>(Count()), std::string());
    for (int i = 0; i < Count(); ++i) {
        // Uses the base class Items, because Items of this class calls back into this method.
        const std::string& name = data::TParams::Items(i)->Name();
        FReferences[static_cast<std::size_t>(i)] = i;
        if (name.empty())
            continue;
        const TParam* first = FindParam(name);
        FReferences[static_cast<std::size_t>(i)] = first != nullptr ? first->Index() : i;
    }
    // Names are cut to 60 bytes after conversion, so the limit counts engine bytes. A repeated
    // name takes the spelling of the parameter it refers to.
    for (std::size_t i = 0; i < FReferences.size(); ++i)
        FEngineNames[i] = ToEngine(data::TParams::Items(FReferences[i])->Name()).substr(0, 60);
    // Set last, so an error during the rebuild leaves the old stamp and the next call builds
    // again.
    FReferencesLayout = Layout();
}

data::TParam* TQUELDAParams::Items(int index) const
{
    static_cast<void>(data::TParams::Items(index)); // raises for an index out of range
    RefreshReferences();
    // Returns the shared parameter for a repeated name, so a value set through either index
    // reaches both places in the statement.
    return data::TParams::Items(FReferences[static_cast<std::size_t>(index)]);
}

// Returns the statement with "?" in place of each parameter and moves Position past it. Literals,
// bracketed names and comments are copied whole, so a ":" inside them starts no parameter. Text is
// in the engine's encoding; names are converted when parameters are created. With CreateParams the
// old parameters are cleared first, even if none is found.
std::string TQUELDAParams::ScanStatementParams(std::string_view Text, TQUELDAScanPosition& Position,
                                               bool CreateParams)
{
    if (CreateParams)
        Clear();
    Position.LastTextLine = Position.TextLine;
    Position.LastTextColumn = Position.TextColumn;
    // Zero means no nameless parameter was seen, since lines count from 1. Only the first one is
    // recorded.
    Position.NamelessLine = Position.NamelessColumn = 0;
    TParamScanner scan(Text, Position);
    std::string out;
    while (!scan.AtEnd()) {
        scan.CopyBlanksAndComments(out);
        if (scan.AtEnd())
            break;
        const char c = scan.Peek();
        if (c == '\'' || c == '"') {
            scan.Step(&out);
            while (!scan.AtEnd()) {
                if (scan.Peek() == c) {
                    // A doubled quote is part of the literal and is copied as a pair: 'it''s'
                    // stays one literal.
                    if (scan.Peek(1) == c) {
                        scan.Step(&out);
                        scan.Step(&out);
                        continue;
                    }
                    scan.Step(&out);
                    break;
                }
                scan.Step(&out);
            }
        } else if (c == '[') {
            while (!scan.AtEnd()) {
                const bool close = scan.Peek() == ']';
                scan.Step(&out);
                if (close)
                    break;
            }
        } else if (c == ':') {
            // Taken before the colon is consumed, so a nameless parameter is reported at its
            // colon.
            const std::int32_t line = scan.Line(), column = scan.Column();
            scan.Step(nullptr);
            const std::string name = ReadParamName(scan);
            if (name.empty() && Position.NamelessLine == 0) {
                Position.NamelessLine = line;
                Position.NamelessColumn = column;
            }
            TFieldType type = ftUnknown;
            // An optional type may follow the name: ":id::INTEGER" becomes "?" and the parameter
            // gets ftInteger. Without it the type stays ftUnknown.
            if (scan.Peek() == ':' && scan.Peek(1) == ':') {
                scan.Step(nullptr);
                scan.Step(nullptr);
                std::string typeName;
                while (!scan.AtEnd() && IsParamNameChar(static_cast<unsigned char>(scan.Peek())))
                    scan.Step(&typeName);
                type = ParamTypeFromName(typeName);
            }
            // A repeated name creates a parameter each time, keeping one item per "?" in order.
            // Items later joins them by name.
            if (CreateParams && !name.empty())
                CreateParam(type, kvx::components::FromEngine(name), ptInput);
            out.push_back('?');
            // Copying the colon here keeps the loop from taking it as a new parameter: ":a:b"
            // gives "?:b" and only the parameter a.
            if (!name.empty() && scan.Peek() == ':' && scan.Peek(1) != ':')
                scan.Step(&out); // a single ":" after the name stays text
        } else if (c == ';') {
            // The ";" is dropped, and blanks and comments after it still go to this statement.
            // "SELECT 1; SELECT 2" scanned from position 1 returns "SELECT 1 " and leaves TextPos
            // at 11, the start of the second statement.
            scan.Step(nullptr);
            scan.CopyBlanksAndComments(out);
            break;
        } else {
            scan.Step(&out);
        }
    }
    scan.Finish();
    return out;
}

TQUELDAPackedParams TQUELDAParams::GetParamDefinitions() const
{
    TQUELDAPackedParams packed;
    PackParamDefinitions(packed);
    return packed;
}

// Works in two passes: the first converts texts and adds up sizes, the second writes the record.
// The record thus gets its final size before any value is written. Storage in packed and in the
// scratch members is reused between calls, so every definition field is set anew. An integer and
// the string "abc" take 4 + 1 bytes each: offsets 0 and 5, total 10.
void TQUELDAParams::PackParamDefinitions(TQUELDAPackedParams& packed) const
{
    const auto count = static_cast<std::size_t>(Count());
    if (count > kParamsMaxCount)
        DatabaseErrorFmt("Too many parameters (%s): a statement takes at most 1024",
                         {std::to_string(count)});
    // Each item and its engine text are looked up and converted once; the
    // scratch keeps its storage from one execution to the next.
    std::vector<const TParam*>& items = FPackItems;
    std::vector<std::string>& texts = FPackTexts;
    std::vector<std::uint16_t>& sizes = FPackSizes;
    items.resize(count);
    texts.resize(count);
    sizes.resize(count);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Items also refreshes FEngineNames, which the second pass reads by index.
        const TParam& p = *Items(static_cast<int>(i));
        items[i] = &p;
        texts[i].clear();
        if (!p.IsNull() && (p.DataType() == ftString || p.DataType() == ftFixedChar ||
                            p.DataType() == ftWideString || p.DataType() == ftMemo || p.DataType() == ftGuid ||
                            IsBlobType(p.DataType()))) {
            // BLOBs other than memos go out as raw bytes; memos are text and are converted to the
            // engine's encoding.
            if (IsBlobType(p.DataType()) && p.DataType() != ftMemo && p.DataType() != ftFmtMemo)
                texts[i] = p.Value().AsAnsi();
            else
                EngineText(p, texts[i]);
        }
        // Every BLOB type, memos included, and a long text go by length and handle.
        sizes[i] = IsBlobType(p.DataType()) || IsLongStringParam(p.DataType(), texts[i]) ? 8 : NativeSize(p, texts[i]);
        total += sizes[i] + 1u;
    }
    if (total > kParamsMaxRecord)
        DatabaseErrorFmt("Parameter values too large (%s bytes): a statement takes at most 65535",
                         {std::to_string(total)});
    // Zero filling matters: a null value is not written below, and its zero flag byte is what
    // marks it as null.
    packed.Record.assign(total, 0);
    packed.Definitions.resize(count);
    packed.Pointers.clear();
    std::size_t blobs = 0;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const TParam& p = *items[i];
        const std::string& text = texts[i];
        TQUELDAFieldDefinition& d = packed.Definitions[i];
        d.FieldNum = static_cast<std::uint16_t>(i + 1);
        d.FieldName = FEngineNames[i];
        const bool asBlob = IsBlobType(p.DataType()) || IsLongStringParam(p.DataType(), text);
        PackFieldType(p.DataType(), d.DataType, d.SubType);
        if (asBlob) {
            // A long string has no BLOB sub-type of its own and is sent as a memo.
            if (!IsBlobType(p.DataType()))
                d.SubType = kEngineMemoSubType;
            d.DataType = kEngineBlobType;
        }
        d.DataSize = sizes[i];
        d.DataDecimals = d.DataType == kEngineBcdType ? 4 : 0;
        d.Offset = static_cast<std::uint16_t>(offset);
        if (d.DataType == 0)
            DatabaseErrorFmt("No parameter type for parameter '%s'", {p.Name()});
        std::uint8_t* at = packed.Record.data() + offset;
        if (!p.IsNull()) {
            if (asBlob) {
                if (!text.empty()) {
                    // Overwrites blocks kept from an earlier call while there are any, and adds
                    // new ones after that; the surplus is cut off after the loop.
                    if (blobs < packed.BlobBlocks.size())
                        packed.BlobBlocks[blobs] = text;
                    else
                        packed.BlobBlocks.push_back(text);
                    ++blobs;
                    rtl::PutLE(packed.Record.data(), total, offset + 1, static_cast<std::uint32_t>(text.size()));
                    // The handle is the block's 1-based number, since blobs was raised just
                    // before. A first text of 700 bytes is stored as length 700, handle 1. An
                    // empty value keeps 0 and 0 but is still marked as present.
                    rtl::PutLE(packed.Record.data(), total, offset + 5, static_cast<std::uint32_t>(blobs));
                }
                at[0] = 1;
            } else {
                WriteNative(p, text, at + 1, d.DataSize);
                bool present = true;
                if (d.DataType == kEngineStringType) {
                    auto* chars = reinterpret_cast<char*>(at + 1);
                    std::size_t len = std::strlen(chars);
                    // Trailing blanks are cut from strings that are not fixed-length: "ab  "
                    // becomes "ab". DataSize stays as it was, so later offsets do not move.
                    if (d.SubType != kEngineFixedSubType)
                        while (len > 0 && chars[len - 1] == ' ')
                            chars[--len] = 0;
                    // A string with no characters left is sent as null, so "" and, for types that
                    // are not fixed-length, "   " both get a zero flag.
                    present = len > 0;
                }
                at[0] = present ? 1 : 0;
            }
        }
        offset += d.DataSize + 1u;
    }
    packed.BlobBlocks.resize(blobs);
    // The pointers refer to elements of Definitions and hold only until that list is resized, so
    // they are collected anew on each call.
    for (const TQUELDAFieldDefinition& d : packed.Definitions)
        packed.Pointers.push_back(&d);
}

// Reads and checks all values into a local list before it touches the parameters, so invalid data
// raises an error and leaves the old ones in place. The smaller of Count and the number of
// definitions is used.
void TQUELDAParams::SetParamsFromDefinitions(std::uint16_t Count,
                                             std::span<const TQUELDAFieldDefinition* const> Definitions,
                                             const TQUELDAParameterRecord& Values)
{
    struct TReadParam {
        std::string Name;
        TFieldType Type = ftUnknown;
        bool Null = true;
        rtl::Variant Value;
    };
    std::vector<TReadParam> read;
    const std::size_t count = std::min<std::size_t>(Count, Definitions.size());
    const std::size_t recordSize = Values.Record.size();
    for (std::size_t i = 0; i < count; ++i) {
        const TQUELDAFieldDefinition& d = *Definitions[i];
        TReadParam p;
        p.Name = kvx::components::FromEngine(d.FieldName);
        p.Type = FieldDefinitionToFieldDef(d).DataType;
        auto bad = [&] { DatabaseErrorFmt("Invalid parameter data for parameter '%s'", {p.Name}); };
        // The null byte and the whole value must lie inside the record. This has to come before
        // at[0] is read.
        if (static_cast<std::size_t>(d.Offset) + 1u + d.DataSize > recordSize)
            bad();
        const std::uint8_t* at = Values.Record.data() + d.Offset;
        if (at[0] != 0) {
            p.Null = false;
            if (d.DataType == kEngineBlobType) {
                if (d.DataSize < 8)
                    bad();
                const auto length = rtl::GetLE<std::uint32_t>(at + 1, d.DataSize, 0);
                const auto handle = rtl::GetLE<std::uint32_t>(at + 1, d.DataSize, 4);
                std::string bytes;
                // Length 0 with handle 0 is an empty value. Otherwise the handle must name an
                // existing block, counted from 1, whose size equals the stored length.
                if (handle != 0 || length != 0) {
                    if (handle == 0 || handle > Values.BlobBlocks.size() ||
                        Values.BlobBlocks[handle - 1].size() != length)
                        bad();
                    bytes = Values.BlobBlocks[handle - 1];
                }
                p.Value = p.Type == ftMemo || p.Type == ftFmtMemo ? rtl::Variant(kvx::components::FromEngine(bytes))
                                                                  : rtl::Variant::FromAnsi(std::move(bytes));
            } else {
                try {
                    p.Value = ReadNative(p.Type, at + 1, d.DataSize);
                } catch (const rtl::EOutOfBounds&) {
                    bad();
                }
            }
        }
        read.push_back(std::move(p));
    }
    BeginUpdate();
    // Ends the update on every way out, also when creating or setting a parameter raises an error.
    kvx::TScopeGuard endUpdate([this] { EndUpdate(); });
    Clear();
    for (TReadParam& r : read) {
        TParam* p = CreateParam(r.Type, r.Name, ptInput);
        if (r.Null)
            p->Clear();
        else
            p->SetValue(r.Value);
    }
}

void ParamsFromParameterBlock(TQUELDAParams& Params, const TQUELDAParameterBlock& Block)
{
    // Sized once up front, because the pointers collected below would become invalid if the vector
    // grew.
    std::vector<TQUELDAFieldDefinition> definitions(Block.Definitions.size());
    std::vector<const TQUELDAFieldDefinition*> pointers;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        UnpackFieldDefinition(Block.Definitions[i].data(), definitions[i], false);
        pointers.push_back(&definitions[i]);
    }
    Params.SetParamsFromDefinitions(static_cast<std::uint16_t>(definitions.size()), pointers,
                                    TQUELDAParameterRecord{Block.RecordBuffer, Block.BlobBuffers});
}

TQUELDAParameterBlock ParamsToParameterBlock(const TQUELDAParams& Params)
{
    // Packing comes first and enforces the count and size limits, so an error is raised before any
    // part of the block is built.
    const TQUELDAPackedParams packed = Params.GetParamDefinitions();
    TQUELDAParameterBlock block;
    block.Definitions.assign(packed.Definitions.size(), TQUELDAParamDefinition{});
    for (std::size_t i = 0; i < packed.Definitions.size(); ++i)
        PackFieldDefinition(packed.Definitions[i], block.Definitions[i].data(), false);
    block.RecordBuffer = packed.Record;
    block.BlobBuffers = packed.BlobBlocks;
    return block;
}
