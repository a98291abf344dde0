// Dataset framework: the field classes by data type. Each native value is
// the engine's record encoding of that type, little-endian, so a record
// fetched into a buffer is read without further copies:
//   strings: 8-bit (Windows-1252) text, zero-terminated, Size + 1 bytes;
//   Smallint/Word/Boolean 16-bit; Integer/AutoInc 32-bit; Largeint 64-bit;
//   Float and Currency IEEE double; BCD the engine's 34-byte BCD;
//   Date: 32-bit day number (1 January of year 1 = 1); Time: 32-bit
//   milliseconds of the day; DateTime: double milliseconds (day number x
//   86,400,000 + milliseconds); Bytes/VarBytes: Size raw bytes.
// BLOB fields have no native value: they are read and written as streams.
#pragma once

#include "platform/data/Fields.h"
#include "platform/data/Streams.h"

namespace data {

class TStringField : public TField {
public:
    explicit TStringField(TComponent* owner);
    int DataSize() const override { return Size() + 1; }
    // Fixed-length text (CHAR): blanks are part of the value.
    bool FixedChar() const { return fixedChar_; }
    void SetFixedChar(bool v) { fixedChar_ = v; }
    void ResetForReuse() override;

protected:
    void CheckTypeSize(int size) const override;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& utf8) override;
    std::string GetAsAnsiString() const override;
    void SetAsAnsiStringValue(const std::string& bytes) override;
    std::int32_t GetAsInteger() const override;
    void SetAsIntegerValue(std::int32_t v) override;
    std::int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(std::int64_t v) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double v) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool v) override;
    rtl::TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(rtl::TDateTime v) override;
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& v) override;

private:
    bool fixedChar_ = false;
};

class TWideStringField : public TStringField {
public:
    explicit TWideStringField(TComponent* owner);
};

// A GUID as its 38-character text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
class TGuidField : public TStringField {
public:
    explicit TGuidField(TComponent* owner);

protected:
    void CheckTypeSize(int size) const override;
};

// Numbers: MinValue/MaxValue (both 0 = no limit) bound what may be set;
// a value outside raises "%s ist kein gültiger Wert für Feld '%s'. Der
// erlaubte Bereich ist %s bis %s".
class TNumericField : public TField {
public:
    using TField::TField;
};

class TIntegerField : public TNumericField {
public:
    explicit TIntegerField(TComponent* owner);
    int DataSize() const override { return 4; }
    std::int64_t MinValue = 0, MaxValue = 0;

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& utf8) override;
    std::int32_t GetAsInteger() const override { return static_cast<std::int32_t>(GetAsLargeInt()); }
    void SetAsIntegerValue(std::int32_t v) override { SetAsLargeIntValue(v); }
    std::int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(std::int64_t v) override;
    double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
    void SetAsFloatValue(double v) override;
    bool GetAsBoolean() const override { return GetAsLargeInt() != 0; }
    void SetAsBooleanValue(bool v) override { SetAsLargeIntValue(v ? 1 : 0); }
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& v) override { SetAsLargeIntValue(v.AsInt64()); }

    // The type's own bounds and the native width.
    virtual std::int64_t TypeMin() const { return INT32_MIN; }
    virtual std::int64_t TypeMax() const { return INT32_MAX; }
    virtual rtl::Variant MakeVariant(std::int64_t v) const { return rtl::Variant::FromInteger(static_cast<std::int32_t>(v)); }
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(TComponent* owner);
    int DataSize() const override { return 2; }

protected:
    std::int64_t TypeMin() const override { return INT16_MIN; }
    std::int64_t TypeMax() const override { return INT16_MAX; }
    rtl::Variant MakeVariant(std::int64_t v) const override { return rtl::Variant::FromSmallint(static_cast<std::int16_t>(v)); }
};

class TWordField : public TIntegerField {
public:
    explicit TWordField(TComponent* owner);
    int DataSize() const override { return 2; }

protected:
    std::int64_t TypeMin() const override { return 0; }
    std::int64_t TypeMax() const override { return UINT16_MAX; }
    rtl::Variant MakeVariant(std::int64_t v) const override { return rtl::Variant::FromWord(static_cast<std::uint16_t>(v)); }
};

class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(TComponent* owner);
};

class TLargeintField : public TIntegerField {
public:
    explicit TLargeintField(TComponent* owner);
    int DataSize() const override { return 8; }

protected:
    std::int64_t TypeMin() const override { return INT64_MIN; }
    std::int64_t TypeMax() const override { return INT64_MAX; }
    rtl::Variant MakeVariant(std::int64_t v) const override { return rtl::Variant::FromInt64(v); }
};

class TFloatField : public TNumericField {
public:
    explicit TFloatField(TComponent* owner);
    int DataSize() const override { return 8; }
    double MinValue = 0, MaxValue = 0;
    int Precision = 15;

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& utf8) override;
    std::int32_t GetAsInteger() const override;
    void SetAsIntegerValue(std::int32_t v) override { SetAsFloatValue(v); }
    std::int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(std::int64_t v) override { SetAsFloatValue(static_cast<double>(v)); }
    double GetAsFloat() const override;
    void SetAsFloatValue(double v) override;
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& v) override { SetAsFloatValue(v.AsDouble()); }
};

// Money: a double in the record, read as a Currency of four decimals.
class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(TComponent* owner);

protected:
    rtl::Variant GetAsVariant() const override;
};

// Fixed-point decimal: natively the engine's 34-byte BCD; its platform form
// (GetData with native false) is a Currency, little-endian 64-bit. Size is
// the number of decimals (0..32).
class TBCDField : public TNumericField {
public:
    explicit TBCDField(TComponent* owner);
    int DataSize() const override { return 34; }
    int Precision = 32;

protected:
    void CheckTypeSize(int size) const override;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& utf8) override;
    rtl::Currency GetAsCurrency() const override;
    void SetAsCurrencyValue(rtl::Currency v) override;
    double GetAsFloat() const override { return GetAsCurrency().ToDouble(); }
    void SetAsFloatValue(double v) override;
    std::int32_t GetAsInteger() const override;
    void SetAsIntegerValue(std::int32_t v) override { SetAsCurrencyValue(rtl::Currency{v * rtl::Currency::kScale}); }
    std::int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(std::int64_t v) override { SetAsFloatValue(static_cast<double>(v)); }
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& v) override { SetAsCurrencyValue(v.AsCurrency()); }
};

class TBooleanField : public TField {
public:
    explicit TBooleanField(TComponent* owner);
    int DataSize() const override { return 2; }

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& utf8) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool v) override;
    std::int32_t GetAsInteger() const override { return GetAsBoolean() ? 1 : 0; }
    void SetAsIntegerValue(std::int32_t v) override { SetAsBooleanValue(v != 0); }
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& v) override { SetAsBooleanValue(v.AsBoolean()); }
};

// Date and time: one class reads the three native forms; the date and the
// time field choose theirs.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}
    int DataSize() const override { return DataType() == ftDateTime ? 8 : 4; }

protected:
    TDateTimeField(TComponent* owner, TFieldType type);
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& utf8) override;
    rtl::TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(rtl::TDateTime v) override;
    double GetAsFloat() const override { return GetAsDateTime(); }
    void SetAsFloatValue(double v) override { SetAsDateTimeValue(v); }
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& v) override { SetAsDateTimeValue(v.AsDateTime()); }
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
};

class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
};

// Raw bytes. AsAnsiString gives them as they are; Value is an array of Byte.
class TBytesField : public TField {
public:
    explicit TBytesField(TComponent* owner);
    int DataSize() const override { return Size(); }

protected:
    void CheckTypeSize(int size) const override;
    std::string GetAsString() const override { return GetAsAnsiString(); }
    void SetAsStringValue(const std::string& s) override { SetAsAnsiStringValue(s); }
    std::string GetAsAnsiString() const override;
    void SetAsAnsiStringValue(const std::string& bytes) override;
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& v) override;
};

class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(TComponent* owner);
};

// BLOB fields read and write their value through the dataset's BLOB stream.
// AsString of a binary BLOB is its bytes; of a memo the text as UTF-8.
class TBlobField : public TField {
public:
    explicit TBlobField(TComponent* owner);
    bool IsBlob() const override { return true; }
    void Clear() override;
    // Bytes of the value.
    std::int64_t BlobSize() const;
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

protected:
    std::string GetAsString() const override { return GetAsAnsiString(); }
    void SetAsStringValue(const std::string& s) override { SetAsAnsiStringValue(s); }
    std::string GetAsAnsiString() const override;
    void SetAsAnsiStringValue(const std::string& bytes) override;
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& v) override { SetAsAnsiStringValue(v.AsAnsi()); }
    std::string GetTextValue(bool displayText) const override;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(TComponent* owner);

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& utf8) override;
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& v) override { SetAsAnsiStringValue(v.AsAnsi()); }
    std::string GetTextValue(bool displayText) const override;
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(TComponent* owner);
};

// The platform's field class of a data type (null when it has none).
TFieldClass DefaultFieldClass(TFieldType type);

} // namespace data
