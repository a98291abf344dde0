// Dataset framework: the field classes and their conversions between the
// native (record) form and the values the program reads and writes.
#include "platform/data/FieldClasses.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"
#include "platform/data/DataSet.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/NumberText.h"
#include "platform/rtl/Win1252.h"

#include <cmath>
#include <cstring>

namespace data {

namespace {

constexpr double kMSecsPerDay = 86400000.0;
constexpr int kMaxStringSize = 8192;

template <typename T>
TField* Make(TComponent* owner)
{
    return new T(owner);
}

} // namespace

TFieldClass DefaultFieldClass(TFieldType type)
{
    switch (type) {
    case ftString: case ftFixedChar: return &Make<TStringField>;
    case ftWideString: return &Make<TWideStringField>;
    case ftGuid: return &Make<TGuidField>;
    case ftSmallint: return &Make<TSmallintField>;
    case ftInteger: return &Make<TIntegerField>;
    case ftWord: return &Make<TWordField>;
    case ftAutoInc: return &Make<TAutoIncField>;
    case ftLargeint: return &Make<TLargeintField>;
    case ftBoolean: return &Make<TBooleanField>;
    case ftFloat: return &Make<TFloatField>;
    case ftCurrency: return &Make<TCurrencyField>;
    case ftBCD: return &Make<TBCDField>;
    case ftDate: return &Make<TDateField>;
    case ftTime: return &Make<TTimeField>;
    case ftDateTime: return &Make<TDateTimeField>;
    case ftBytes: return &Make<TBytesField>;
    case ftVarBytes: return &Make<TVarBytesField>;
    case ftBlob: case ftTypedBinary: case ftParadoxOle: case ftDBaseOle: case ftOraBlob: return &Make<TBlobField>;
    case ftMemo: case ftFmtMemo: case ftOraClob: return &Make<TMemoField>;
    case ftGraphic: return &Make<TGraphicField>;
    default: return nullptr;
    }
}

// ---- strings ------------------------------------------------------------------

TStringField::TStringField(TComponent* owner) : TField(owner)
{
    SetFieldType(ftString);
    TField::SetSize(20);
}

void TStringField::ResetForReuse()
{
    TField::ResetForReuse();
    fixedChar_ = false;
}

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner)
{
    SetFieldType(ftWideString);
}

TGuidField::TGuidField(TComponent* owner) : TStringField(owner)
{
    SetFieldType(ftGuid);
    TField::SetSize(38);
}

void TStringField::CheckTypeSize(int size) const
{
    if (size < 0 || size > kMaxStringSize)
        DatabaseError(SInvalidFieldSize);
}

void TGuidField::CheckTypeSize(int size) const
{
    if (size != 38)
        DatabaseError(SInvalidFieldSize);
}

std::string TStringField::GetAsAnsiString() const
{
    std::vector<std::uint8_t> buf;
    if (!ReadNative(buf))
        return {};
    auto end = std::find(buf.begin(), buf.end(), std::uint8_t{0});
    return std::string(buf.begin(), end);
}

void TStringField::SetAsAnsiStringValue(const std::string& bytes)
{
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(DataSize()), 0);
    std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(Size()));
    n = std::min(n, bytes.find('\0'));
    std::memcpy(buf.data(), bytes.data(), n);
    SetData(buf.data());
}

std::string TStringField::GetAsString() const
{
    return rtl::Win1252ToUtf8(GetAsAnsiString());
}

void TStringField::SetAsStringValue(const std::string& utf8)
{
    SetAsAnsiStringValue(rtl::Utf8ToWin1252(utf8));
}

std::int32_t TStringField::GetAsInteger() const
{
    std::int64_t v = GetAsLargeInt();
    if (v < INT32_MIN || v > INT32_MAX)
        DatabaseErrorFmt(SInvalidIntegerValue, {GetAsString(), DisplayName()});
    return static_cast<std::int32_t>(v);
}

void TStringField::SetAsIntegerValue(std::int32_t v)
{
    SetAsStringValue(std::to_string(v));
}

std::int64_t TStringField::GetAsLargeInt() const
{
    std::string s = GetAsString();
    std::int64_t v = 0;
    if (!s.empty() && !rtl::TryStrToInt64(s, v))
        DatabaseErrorFmt(SInvalidIntegerValue, {s, DisplayName()});
    return v;
}

void TStringField::SetAsLargeIntValue(std::int64_t v)
{
    SetAsStringValue(std::to_string(v));
}

double TStringField::GetAsFloat() const
{
    std::string s = GetAsString();
    return s.empty() ? 0 : rtl::StrToFloat(s);
}

void TStringField::SetAsFloatValue(double v)
{
    SetAsStringValue(rtl::FloatToStr(v));
}

bool TStringField::GetAsBoolean() const
{
    std::string s = GetAsString();
    if (s.empty())
        return false;
    char c = s[0];
    return c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == 'W' || c == 'w' || c == 'J' || c == 'j';
}

void TStringField::SetAsBooleanValue(bool v)
{
    SetAsStringValue(v ? "T" : "F");
}

rtl::TDateTime TStringField::GetAsDateTime() const
{
    return rtl::TextToDateTime(GetAsString());
}

void TStringField::SetAsDateTimeValue(rtl::TDateTime v)
{
    SetAsStringValue(rtl::DateTimeToText(v));
}

rtl::Variant TStringField::GetAsVariant() const
{
    if (IsNull())
        return rtl::Variant::Null();
    return rtl::Variant::FromUtf8(GetAsString());
}

void TStringField::SetVarValue(const rtl::Variant& v)
{
    if (v.Type() == rtl::VarType::String)
        SetAsAnsiStringValue(v.AsAnsi());
    else
        SetAsStringValue(v.AsUtf8());
}

// ---- integers -----------------------------------------------------------------

TIntegerField::TIntegerField(TComponent* owner) : TNumericField(owner)
{
    SetFieldType(ftInteger);
}

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner)
{
    SetFieldType(ftSmallint);
}

TWordField::TWordField(TComponent* owner) : TIntegerField(owner)
{
    SetFieldType(ftWord);
}

TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner)
{
    SetFieldType(ftAutoInc);
}

TLargeintField::TLargeintField(TComponent* owner) : TIntegerField(owner)
{
    SetFieldType(ftLargeint);
}

std::int64_t TIntegerField::GetAsLargeInt() const
{
    std::vector<std::uint8_t> buf;
    if (!ReadNative(buf))
        return 0;
    std::size_t n = buf.size();
    switch (DataSize()) {
    case 2:
        return TypeMin() == 0 ? std::int64_t{rtl::GetLE<std::uint16_t>(buf.data(), n, 0)}
                              : std::int64_t{rtl::GetLE<std::int16_t>(buf.data(), n, 0)};
    case 4:
        return rtl::GetLE<std::int32_t>(buf.data(), n, 0);
    default:
        return rtl::GetLE<std::int64_t>(buf.data(), n, 0);
    }
}

void TIntegerField::SetAsLargeIntValue(std::int64_t v)
{
    bool limited = MinValue != 0 || MaxValue != 0;
    std::int64_t lo = limited ? std::max(MinValue, TypeMin()) : TypeMin();
    std::int64_t hi = limited ? std::min(MaxValue, TypeMax()) : TypeMax();
    if (v < lo || v > hi)
        DatabaseErrorFmt(SFieldRangeError, {std::to_string(v), DisplayName(), std::to_string(lo), std::to_string(hi)});
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(DataSize()), 0);
    std::size_t n = buf.size();
    switch (DataSize()) {
    case 2:
        rtl::PutLE<std::uint16_t>(buf.data(), n, 0, static_cast<std::uint16_t>(v));
        break;
    case 4:
        rtl::PutLE<std::int32_t>(buf.data(), n, 0, static_cast<std::int32_t>(v));
        break;
    default:
        rtl::PutLE<std::int64_t>(buf.data(), n, 0, v);
        break;
    }
    SetData(buf.data());
}

void TIntegerField::SetAsFloatValue(double v)
{
    if (!(std::fabs(v) < 9.2e18))
        DatabaseErrorFmt(SInvalidIntegerValue, {rtl::FloatToStr(v), DisplayName()});
    SetAsLargeIntValue(std::llround(v));
}

std::string TIntegerField::GetAsString() const
{
    return IsNull() ? std::string() : std::to_string(GetAsLargeInt());
}

void TIntegerField::SetAsStringValue(const std::string& utf8)
{
    if (utf8.empty()) {
        Clear();
        return;
    }
    std::int64_t v = 0;
    if (!rtl::TryStrToInt64(utf8, v))
        DatabaseErrorFmt(SInvalidIntegerValue, {utf8, DisplayName()});
    SetAsLargeIntValue(v);
}

rtl::Variant TIntegerField::GetAsVariant() const
{
    if (IsNull())
        return rtl::Variant::Null();
    return MakeVariant(GetAsLargeInt());
}

// ---- floats ---------------------------------------------------------------------

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner)
{
    SetFieldType(ftFloat);
}

TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner)
{
    SetFieldType(ftCurrency);
}

double TFloatField::GetAsFloat() const
{
    std::vector<std::uint8_t> buf;
    if (!ReadNative(buf))
        return 0;
    return rtl::GetLE<double>(buf.data(), buf.size(), 0);
}

void TFloatField::SetAsFloatValue(double v)
{
    if ((MinValue != 0 || MaxValue != 0) && (v < MinValue || v > MaxValue))
        DatabaseErrorFmt(SFieldRangeError, {rtl::FloatToStr(v), DisplayName(), rtl::FloatToStr(MinValue),
                                            rtl::FloatToStr(MaxValue)});
    std::uint8_t buf[8];
    rtl::PutLE<double>(buf, sizeof buf, 0, v);
    SetData(buf);
}

std::int32_t TFloatField::GetAsInteger() const
{
    double v = GetAsFloat();
    if (!(std::fabs(v) < 2147483647.5))
        DatabaseErrorFmt(SInvalidIntegerValue, {rtl::FloatToStr(v), DisplayName()});
    return static_cast<std::int32_t>(std::lround(v));
}

std::int64_t TFloatField::GetAsLargeInt() const
{
    double v = GetAsFloat();
    if (!(std::fabs(v) < 9.2e18))
        DatabaseErrorFmt(SInvalidIntegerValue, {rtl::FloatToStr(v), DisplayName()});
    return std::llround(v);
}

std::string TFloatField::GetAsString() const
{
    return IsNull() ? std::string() : rtl::FloatToStr(GetAsFloat());
}

void TFloatField::SetAsStringValue(const std::string& utf8)
{
    if (utf8.empty()) {
        Clear();
        return;
    }
    double v = 0;
    if (!rtl::TryStrToFloat(utf8, v))
        DatabaseErrorFmt(SInvalidFloatValue, {utf8, DisplayName()});
    SetAsFloatValue(v);
}

rtl::Variant TFloatField::GetAsVariant() const
{
    if (IsNull())
        return rtl::Variant::Null();
    return rtl::Variant::FromDouble(GetAsFloat());
}

rtl::Variant TCurrencyField::GetAsVariant() const
{
    if (IsNull())
        return rtl::Variant::Null();
    return rtl::Variant::FromCurrency(GetAsCurrency());
}

// ---- BCD --------------------------------------------------------------------------

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner)
{
    SetFieldType(ftBCD);
    TField::SetSize(4);
}

void TBCDField::CheckTypeSize(int size) const
{
    if (size < 0 || size > 32)
        DatabaseError(SInvalidFieldSize);
}

rtl::Currency TBCDField::GetAsCurrency() const
{
    std::uint8_t buf[8];
    if (!GetData(buf, false))
        return {};
    return rtl::Currency{rtl::GetLE<std::int64_t>(buf, sizeof buf, 0)};
}

void TBCDField::SetAsCurrencyValue(rtl::Currency v)
{
    std::uint8_t buf[8];
    rtl::PutLE<std::int64_t>(buf, sizeof buf, 0, v.Value);
    SetData(buf, false);
}

void TBCDField::SetAsFloatValue(double v)
{
    if (!(std::fabs(v) < 9.2e14))
        DatabaseErrorFmt(SInvalidFloatValue, {rtl::FloatToStr(v), DisplayName()});
    SetAsCurrencyValue(rtl::Currency::FromDouble(v));
}

std::int32_t TBCDField::GetAsInteger() const
{
    std::int64_t v = GetAsLargeInt();
    if (v < INT32_MIN || v > INT32_MAX)
        DatabaseErrorFmt(SInvalidIntegerValue, {GetAsString(), DisplayName()});
    return static_cast<std::int32_t>(v);
}

std::int64_t TBCDField::GetAsLargeInt() const
{
    return std::llround(GetAsCurrency().ToDouble());
}

std::string TBCDField::GetAsString() const
{
    return IsNull() ? std::string() : rtl::CurrToStr(GetAsCurrency());
}

void TBCDField::SetAsStringValue(const std::string& utf8)
{
    if (utf8.empty()) {
        Clear();
        return;
    }
    rtl::Currency v;
    if (!rtl::TryStrToCurr(utf8, v))
        DatabaseErrorFmt(SInvalidFloatValue, {utf8, DisplayName()});
    SetAsCurrencyValue(v);
}

rtl::Variant TBCDField::GetAsVariant() const
{
    if (IsNull())
        return rtl::Variant::Null();
    return rtl::Variant::FromCurrency(GetAsCurrency());
}

// ---- Boolean --------------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* owner) : TField(owner)
{
    SetFieldType(ftBoolean);
}

bool TBooleanField::GetAsBoolean() const
{
    std::vector<std::uint8_t> buf;
    if (!ReadNative(buf))
        return false;
    return rtl::GetLE<std::uint16_t>(buf.data(), buf.size(), 0) != 0;
}

void TBooleanField::SetAsBooleanValue(bool v)
{
    std::uint8_t buf[2];
    rtl::PutLE<std::uint16_t>(buf, sizeof buf, 0, v ? 1 : 0);
    SetData(buf);
}

std::string TBooleanField::GetAsString() const
{
    if (IsNull())
        return {};
    return GetAsBoolean() ? STextTrue : STextFalse;
}

void TBooleanField::SetAsStringValue(const std::string& utf8)
{
    std::string s = rtl::Utf8ToWin1252(utf8);
    if (s.empty())
        Clear();
    else if (rtl::SameText(s, STextTrue) || rtl::SameText(s, "True"))
        SetAsBooleanValue(true);
    else if (rtl::SameText(s, STextFalse) || rtl::SameText(s, "False"))
        SetAsBooleanValue(false);
    else
        DatabaseErrorFmt("'%s' ist kein gültiger boolescher Wert für Feld '%s'", {utf8, DisplayName()});
}

rtl::Variant TBooleanField::GetAsVariant() const
{
    if (IsNull())
        return rtl::Variant::Null();
    return rtl::Variant::FromBoolean(GetAsBoolean());
}

// ---- dates and times --------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner)
{
    SetFieldType(type);
}

rtl::TDateTime TDateTimeField::GetAsDateTime() const
{
    std::vector<std::uint8_t> buf;
    if (!ReadNative(buf))
        return 0;
    switch (DataType()) {
    case ftDate:
        return rtl::DayNumberToDate(rtl::GetLE<std::int32_t>(buf.data(), buf.size(), 0));
    case ftTime:
        return rtl::GetLE<std::int32_t>(buf.data(), buf.size(), 0) / kMSecsPerDay;
    default: {
        double ms = rtl::GetLE<double>(buf.data(), buf.size(), 0);
        double day = std::trunc(ms / kMSecsPerDay);
        double time = (ms - day * kMSecsPerDay) / kMSecsPerDay;
        rtl::TDateTime date = rtl::DayNumberToDate(static_cast<std::int32_t>(day));
        return date < 0 ? date - time : date + time;
    }
    }
}

void TDateTimeField::SetAsDateTimeValue(rtl::TDateTime v)
{
    std::uint8_t buf[8];
    switch (DataType()) {
    case ftDate:
        rtl::PutLE<std::int32_t>(buf, sizeof buf, 0, rtl::DateToDayNumber(v));
        break;
    case ftTime:
        rtl::PutLE<std::int32_t>(buf, sizeof buf, 0, rtl::TimeToMSecs(v));
        break;
    default:
        rtl::PutLE<double>(buf, sizeof buf, 0,
                           static_cast<double>(rtl::DateToDayNumber(v)) * kMSecsPerDay + rtl::TimeToMSecs(v));
        break;
    }
    SetData(buf);
}

std::string TDateTimeField::GetAsString() const
{
    if (IsNull())
        return {};
    rtl::TDateTime v = GetAsDateTime();
    switch (DataType()) {
    case ftDate: return rtl::DateToText(v);
    case ftTime: return rtl::TimeToText(v);
    default: return rtl::DateTimeToText(v);
    }
}

void TDateTimeField::SetAsStringValue(const std::string& utf8)
{
    if (utf8.empty()) {
        Clear();
        return;
    }
    switch (DataType()) {
    case ftDate: SetAsDateTimeValue(rtl::TextToDate(utf8)); break;
    case ftTime: SetAsDateTimeValue(rtl::TextToTime(utf8)); break;
    default: SetAsDateTimeValue(rtl::TextToDateTime(utf8)); break;
    }
}

rtl::Variant TDateTimeField::GetAsVariant() const
{
    if (IsNull())
        return rtl::Variant::Null();
    return rtl::Variant::FromDate(GetAsDateTime());
}

// ---- bytes ------------------------------------------------------------------------

TBytesField::TBytesField(TComponent* owner) : TField(owner)
{
    SetFieldType(ftBytes);
    TField::SetSize(16);
}

TVarBytesField::TVarBytesField(TComponent* owner) : TBytesField(owner)
{
    SetFieldType(ftVarBytes);
}

void TBytesField::CheckTypeSize(int size) const
{
    if (size < 1 || size > kMaxStringSize)
        DatabaseError(SInvalidFieldSize);
}

std::string TBytesField::GetAsAnsiString() const
{
    std::vector<std::uint8_t> buf;
    if (!ReadNative(buf))
        return {};
    return std::string(buf.begin(), buf.begin() + Size());
}

void TBytesField::SetAsAnsiStringValue(const std::string& bytes)
{
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(DataSize()), 0);
    std::memcpy(buf.data(), bytes.data(), std::min(bytes.size(), buf.size()));
    SetData(buf.data());
}

rtl::Variant TBytesField::GetAsVariant() const
{
    if (IsNull())
        return rtl::Variant::Null();
    std::vector<rtl::Variant> items;
    for (char c : GetAsAnsiString())
        items.push_back(rtl::Variant::FromByte(static_cast<std::uint8_t>(c)));
    return rtl::Variant(std::move(items));
}

void TBytesField::SetVarValue(const rtl::Variant& v)
{
    if (!v.IsArray()) {
        SetAsAnsiStringValue(v.AsAnsi());
        return;
    }
    std::string bytes;
    for (const rtl::Variant& item : v.Items())
        bytes += static_cast<char>(item.AsInteger());
    SetAsAnsiStringValue(bytes);
}

// ---- BLOBs ------------------------------------------------------------------------

TBlobField::TBlobField(TComponent* owner) : TField(owner)
{
    SetFieldType(ftBlob);
}

TMemoField::TMemoField(TComponent* owner) : TBlobField(owner)
{
    SetFieldType(ftMemo);
}

TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner)
{
    SetFieldType(ftGraphic);
}

void TBlobField::Clear()
{
    DataSet()->CreateBlobStream(this, bmWrite);
}

std::int64_t TBlobField::BlobSize() const
{
    if (IsNull())
        return 0;
    return DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead)->Size();
}

std::string TBlobField::GetAsAnsiString() const
{
    if (!DataSet())
        DatabaseErrorFmt(SNoDataSet, {}, this);
    auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    stream->SetPosition(0);
    return stream->ReadAll();
}

void TBlobField::SetAsAnsiStringValue(const std::string& bytes)
{
    if (!DataSet())
        DatabaseErrorFmt(SNoDataSet, {}, this);
    auto stream = DataSet()->CreateBlobStream(this, bmWrite);
    stream->WriteString(bytes);
}

void TBlobField::LoadFromStream(TStream& source)
{
    auto stream = DataSet()->CreateBlobStream(this, bmWrite);
    stream->CopyFrom(source, 0);
}

void TBlobField::SaveToStream(TStream& dest) const
{
    auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    dest.CopyFrom(*stream, 0);
}

void TBlobField::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}

void TBlobField::SaveToFile(const std::string& fileName) const
{
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

rtl::Variant TBlobField::GetAsVariant() const
{
    if (IsNull())
        return rtl::Variant::Null();
    return rtl::Variant::FromAnsi(GetAsAnsiString());
}

std::string TBlobField::GetTextValue(bool displayText) const
{
    if (OnGetText)
        return TField::GetTextValue(displayText);
    std::string name = FieldTypeName(DataType());
    return "(" + (IsNull() ? name : rtl::UpperCase(name)) + ")";
}

std::string TMemoField::GetAsString() const
{
    return rtl::Win1252ToUtf8(GetAsAnsiString());
}

void TMemoField::SetAsStringValue(const std::string& utf8)
{
    SetAsAnsiStringValue(rtl::Utf8ToWin1252(utf8));
}

rtl::Variant TMemoField::GetAsVariant() const
{
    if (IsNull())
        return rtl::Variant::Null();
    return rtl::Variant::FromUtf8(GetAsString());
}

std::string TMemoField::GetTextValue(bool displayText) const
{
    if (!displayText && !OnGetText)
        return GetAsString();
    return TBlobField::GetTextValue(displayText);
}

} // namespace data
