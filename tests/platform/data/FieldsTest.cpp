// Fields: native values in the engine's record encoding, conversions of
// texts (UTF-8 outside, Windows-1252 stored), numbers, dates and BCD,
// range and conversion errors, BLOB values, validation and calculated and
// lookup fields.
#include "tests/platform/data/MemDataSet.h"

#include "platform/data/FieldClasses.h"
#include "platform/rtl/Bcd.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace data;
using kvx::test::MemDataSet;
using Bytes = std::vector<std::uint8_t>;

// Gives the eight bytes of a double with the lowest first, whatever the byte order of the host,
// because they are taken by shifting. 1.5 has the bits 3FF8000000000000 and yields six zero bytes,
// then F8 and 3F.
Bytes DoubleBytes(double d)
{
    std::uint64_t bits;
    // Copying the bytes is the defined way to get at the bit pattern; reading the double through
    // an integer pointer would break the aliasing rules.
    std::memcpy(&bits, &d, 8);
    Bytes out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return out;
}

// Builds the expected bytes of a text column: the Windows-1252 characters, filled with zeros to
// the full width. The width is the field size plus one for the terminator, so "Müller €" in a
// column of 10 gives 8 characters and 3 zeros.
Bytes Text(const std::string& s, std::size_t size)
{
    Bytes out(s.begin(), s.end());
    out.resize(size, 0);
    return out;
}

class FieldsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ds.Open();
        // Leaves a new record in insert state, so a test can assign values at once and finds the
        // fields it has not set NULL.
        ds.Append();
    }
    // Posts the record and returns the stored native bytes of the field.
    Bytes Stored(const char* name)
    {
        // Field numbers count from 1, as StoredBytes() expects, while its row number counts from
        // 0. The fixture has one record, so row 0 is the one just posted.
        int no = ds.FieldByName(name)->FieldNo();
        if (ds.State() != dsBrowse)
            ds.Post();
        return ds.StoredBytes(0, no);
    }
    TField* F(const char* name) { return ds.FieldByName(name); }

    // No persistent fields are created for this dataset, so Open() makes one default field per
    // column, in this order.
    MemDataSet ds{{{"S", ftString, 10},   {"C", ftFixedChar, 3}, {"SI", ftSmallint}, {"W", ftWord},
                   {"I", ftInteger},      {"L", ftLargeint},     {"B", ftBoolean},   {"F", ftFloat},
                   {"M", ftCurrency},     {"D", ftDate},         {"T", ftTime},      {"DT", ftDateTime},
                   {"BCD", ftBCD, 2},     {"BY", ftBytes, 4},    {"MEMO", ftMemo},   {"BLOB", ftBlob},
                   {"AI", ftAutoInc},     {"G", ftGuid, 38}}};
};

TEST_F(FieldsTest, DefaultFieldsHaveTheClassesOfTheirTypes)
{
    struct Case { const char* name; bool (*is)(TField*); TFieldType type; int dataSize; };
    // The last number is the size of the value without its null flag. Texts need one byte more
    // than their length (10 gives 11, the GUID's 38 gives 39), and BLOBs have 0 because their
    // contents are kept outside the record image.
    const Case cases[] = {
        {"S", [](TField* f) { return dynamic_cast<TStringField*>(f) != nullptr; }, ftString, 11},
        {"C", [](TField* f) { auto* s = dynamic_cast<TStringField*>(f); return s && s->FixedChar(); }, ftFixedChar, 4},
        {"SI", [](TField* f) { return dynamic_cast<TSmallintField*>(f) != nullptr; }, ftSmallint, 2},
        {"W", [](TField* f) { return dynamic_cast<TWordField*>(f) != nullptr; }, ftWord, 2},
        {"I", [](TField* f) { return dynamic_cast<TIntegerField*>(f) != nullptr; }, ftInteger, 4},
        {"L", [](TField* f) { return dynamic_cast<TLargeintField*>(f) != nullptr; }, ftLargeint, 8},
        {"B", [](TField* f) { return dynamic_cast<TBooleanField*>(f) != nullptr; }, ftBoolean, 2},
        {"F", [](TField* f) { return dynamic_cast<TFloatField*>(f) != nullptr; }, ftFloat, 8},
        {"M", [](TField* f) { return dynamic_cast<TCurrencyField*>(f) != nullptr; }, ftCurrency, 8},
        {"D", [](TField* f) { return dynamic_cast<TDateField*>(f) != nullptr; }, ftDate, 4},
        {"T", [](TField* f) { return dynamic_cast<TTimeField*>(f) != nullptr; }, ftTime, 4},
        {"DT", [](TField* f) { return dynamic_cast<TDateTimeField*>(f) != nullptr; }, ftDateTime, 8},
        {"BCD", [](TField* f) { return dynamic_cast<TBCDField*>(f) != nullptr; }, ftBCD, 34},
        {"BY", [](TField* f) { return dynamic_cast<TBytesField*>(f) != nullptr; }, ftBytes, 4},
        {"MEMO", [](TField* f) { return dynamic_cast<TMemoField*>(f) != nullptr; }, ftMemo, 0},
        {"BLOB", [](TField* f) { return dynamic_cast<TBlobField*>(f) != nullptr; }, ftBlob, 0},
        {"AI", [](TField* f) { return dynamic_cast<TAutoIncField*>(f) != nullptr; }, ftAutoInc, 4},
        {"G", [](TField* f) { return dynamic_cast<TGuidField*>(f) != nullptr; }, ftGuid, 39},
    };
    for (const Case& c : cases) {
        TField* f = F(c.name);
        // dynamic_cast accepts derived classes as well, so the data type is compared in addition
        // to the class.
        EXPECT_TRUE(c.is(f)) << c.name;
        EXPECT_EQ(f->DataType(), c.type) << c.name;
        EXPECT_EQ(f->DataSize(), c.dataSize) << c.name;
        // Index() counts from 0 and FieldNo() from 1; they run in step because the fields were
        // created in column order.
        EXPECT_EQ(f->FieldNo(), f->Index() + 1) << c.name;
    }
}

TEST_F(FieldsTest, NativeValuesAreTheEngineRecordEncoding)
{
    struct Case { const char* field; std::function<void(TField*)> set; Bytes stored; const char* text; };
    // Characters that Windows-1252 lacks become "?", and texts too long for the column are cut.
    // Integers are little-endian: 258 is 0x0102 and gives 2, 1, 0, 0. Dates are day numbers:
    // 693,594 is 0x0A955A, stored as 5A 95 0A 00. Times are milliseconds: noon is 43,200,000 or
    // 0x02932E00. A date with time is a double of milliseconds in which day 1 already counts
    // 86,400,000, so one second past its midnight is 86,401,000.
    const Case cases[] = {
        {"S", [](TField* f) { f->SetAsString("Müller €"); }, Text("M\xFCller \x80", 11), "Müller €"},
        {"S", [](TField* f) { f->SetAsString("Łódź"); }, Text("?\xF3""d?", 11), "?ód?"},
        {"S", [](TField* f) { f->SetAsString("abcdefghijklm"); }, Text("abcdefghij", 11), "abcdefghij"},
        {"S", [](TField* f) { f->SetAsAnsiString("K\xE4se"); }, Text("K\xE4se", 11), "Käse"},
        {"C", [](TField* f) { f->SetAsString("ab "); }, Text("ab ", 4), "ab "},
        {"SI", [](TField* f) { f->SetAsInteger(-2); }, {0xFE, 0xFF}, "-2"},
        {"W", [](TField* f) { f->SetAsInteger(65535); }, {0xFF, 0xFF}, "65535"},
        {"I", [](TField* f) { f->SetAsInteger(0x01020304); }, {4, 3, 2, 1}, "16909060"},
        {"L", [](TField* f) { f->SetAsLargeInt(-1); }, Bytes(8, 0xFF), "-1"},
        {"AI", [](TField* f) { f->SetAsString("258"); }, {2, 1, 0, 0}, "258"},
        {"B", [](TField* f) { f->SetAsBoolean(true); }, {1, 0}, "Wahr"},
        {"B", [](TField* f) { f->SetAsString("falsch"); }, {0, 0}, "Falsch"},
        {"F", [](TField* f) { f->SetAsFloat(1.5); }, DoubleBytes(1.5), "1,5"},
        {"F", [](TField* f) { f->SetAsString("-0,25"); }, DoubleBytes(-0.25), "-0,25"},
        {"M", [](TField* f) { f->SetAsCurrency(rtl::Currency{123400}); }, DoubleBytes(12.34), "12,34"},
        // 1 January of year 1 is day 1; 30 December 1899 is day 693,594.
        {"D", [](TField* f) { f->SetAsDateTime(rtl::EncodeDate(1, 1, 1)); }, {1, 0, 0, 0}, "01.01.0001"},
        {"D", [](TField* f) { f->SetAsString("30.12.1899"); }, {0x5A, 0x95, 0x0A, 0}, "30.12.1899"},
        {"T", [](TField* f) { f->SetAsString("12:00:00"); }, {0x00, 0x2E, 0x93, 0x02}, "12:00:00"},
        {"DT", [](TField* f) { f->SetAsString("01.01.0001 00:00:01"); }, DoubleBytes(86401000.0),
         "01.01.0001 00:00:01"},
        {"DT", [](TField* f) { f->SetAsString("29.02.2024 08:30:00"); },
         DoubleBytes((693594.0 + rtl::EncodeDate(2024, 2, 29)) * 86400000.0 + 30600000.0), "29.02.2024 08:30:00"},
        {"BY", [](TField* f) { f->SetAsAnsiString(std::string("\x01\x02", 2)); }, {1, 2, 0, 0}, "\x01\x02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.text);
        // Stored() posts the record, so the next case has to go back to editing. Cases for the
        // same column overwrite one another: the four characters of "Łódź" follow the eight of
        // "Müller €", and a rest of the longer text would show up in the stored bytes.
        ds.Edit();
        c.set(F(c.field));
        EXPECT_EQ(Stored(c.field), c.stored);
        std::string text = F(c.field)->AsString();
        // The two bytes assigned are padded to the column's four, and the text contains the
        // padding. It is cut to two because the expected C string ends at its first zero.
        if (F(c.field)->DataType() == ftBytes)
            text = text.substr(0, 2);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(FieldsTest, ValuesKeepTheirKinds)
{
    // The array is matched to the field list by position. Its last element is an array itself, the
    // bytes for BY. F is not in the list and therefore stays NULL.
    ds.SetFieldValues("SI;W;I;L;B;M;D;BCD;S;BY",
                      rtl::Variant({rtl::Variant(1), rtl::Variant(2), rtl::Variant(3), rtl::Variant(4),
                                    rtl::Variant(true), rtl::Variant(rtl::Currency{50000}),
                                    rtl::Variant::FromDate(rtl::EncodeDate(2024, 1, 2)),
                                    rtl::Variant("12,5"), rtl::Variant("x"),
                                    rtl::Variant({rtl::Variant(7), rtl::Variant(8)})}));
    ds.Post();
    struct Case { const char* field; rtl::Variant value; };
    // Values come back in the kind of their column, not in the one assigned: the text "12,5"
    // returns from BCD as currency, whose Value counts ten-thousandths (125000), and the two bytes
    // of BY return as four.
    const Case cases[] = {
        {"SI", rtl::Variant::FromSmallint(1)},
        {"W", rtl::Variant::FromWord(2)},
        {"I", rtl::Variant::FromInteger(3)},
        {"L", rtl::Variant::FromInt64(4)},
        {"B", rtl::Variant(true)},
        {"M", rtl::Variant(rtl::Currency{50000})},
        {"D", rtl::Variant::FromDate(rtl::EncodeDate(2024, 1, 2))},
        {"BCD", rtl::Variant(rtl::Currency{125000})},
        {"S", rtl::Variant::FromUtf8("x")},
        {"BY", rtl::Variant({rtl::Variant::FromByte(7), rtl::Variant::FromByte(8), rtl::Variant::FromByte(0),
                             rtl::Variant::FromByte(0)})},
        {"F", rtl::Variant::Null()},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(F(c.field)->Value() == c.value) << c.field << ": " << F(c.field)->Value().AsUtf8();
}

TEST_F(FieldsTest, BcdIsStoredWithTheFieldsDecimals)
{
    F("BCD")->SetAsString("-12,345");
    Bytes stored = Stored("BCD");
    // Fatal, because the bytes are decoded on the strength of this size.
    ASSERT_EQ(stored.size(), 34u);
    rtl::TBcd bcd = rtl::TBcd::FromBytes(stored.data(), stored.size());
    EXPECT_EQ(bcd.Precision, 32);
    EXPECT_EQ(bcd.Places(), 2);
    EXPECT_TRUE(bcd.IsNegative());
    // Two decimals: -12,345 rounds half away from zero.
    EXPECT_EQ(F("BCD")->AsCurrency().Value, -123500);
    EXPECT_EQ(F("BCD")->AsString(), "-12,35");
    EXPECT_DOUBLE_EQ(F("BCD")->AsFloat(), -12.35);
}

TEST_F(FieldsTest, ValidatingABcdValueReadsItAsCurrency)
{
    rtl::Currency seen{};
    // SetFieldData() calls Validate() before it writes to the record, which is still NULL at this
    // moment. What the handler reads must therefore be the value being validated; 7,25 is 72500
    // ten-thousandths.
    F("BCD")->OnValidate = [&](TField* f) { seen = f->AsCurrency(); };
    F("BCD")->SetAsString("7,25");
    EXPECT_EQ(seen.Value, 72500);
}

TEST_F(FieldsTest, NullsAndClearing)
{
    const std::pair<const char*, const char*> samples[] = {
        {"S", "1"}, {"I", "1"}, {"B", "Wahr"}, {"F", "1"}, {"D", "01.01.2000"}, {"BCD", "1"}, {"MEMO", "1"}};
    for (auto [name, sample] : samples) {
        SCOPED_TRACE(name);
        TField* f = F(name);
        EXPECT_TRUE(f->IsNull());
        EXPECT_TRUE(f->Value().IsNull());
        EXPECT_EQ(f->AsString(), "");
        // A value has to be there before each clearing, or IsNull() would prove nothing.
        f->SetAsString(sample);
        EXPECT_FALSE(f->IsNull());
        f->SetValue(rtl::Variant::Null());
        EXPECT_TRUE(f->IsNull());
        f->SetAsString(sample);
        // A default-constructed Variant is empty, which is distinct from Null(); both have to
        // clear the field.
        f->SetValue(rtl::Variant());
        EXPECT_TRUE(f->IsNull()) << "empty variant";
    }
    // Reading a NULL field gives the zero value of the requested type instead of an error.
    EXPECT_EQ(F("I")->AsInteger(), 0);
    EXPECT_FALSE(F("B")->AsBoolean());
    EXPECT_EQ(F("D")->AsDateTime(), 0);
}

TEST_F(FieldsTest, ConversionAndRangeErrorsNameTheField)
{
    struct Case { std::function<void()> run; const char* message; };
    // "1.5" is refused because the decimal separator is the comma. The last two cases ask for
    // conversions that do not exist for the type, whatever the value.
    const Case cases[] = {
        {[&] { F("SI")->SetAsInteger(40000); },
         "40000 ist kein gültiger Wert für Feld 'SI'. Der erlaubte Bereich ist -32768 bis 32767"},
        {[&] { F("W")->SetAsInteger(-1); },
         "-1 ist kein gültiger Wert für Feld 'W'. Der erlaubte Bereich ist 0 bis 65535"},
        {[&] { F("I")->SetAsString("12x"); }, "'12x' ist kein gültiger Integerwert für Feld 'I'"},
        {[&] { F("F")->SetAsString("1.5"); }, "'1.5' ist kein gültiger Gleitkommawert für Feld 'F'"},
        {[&] { F("B")->SetAsString("vielleicht"); }, "'vielleicht' ist kein gültiger boolescher Wert für Feld 'B'"},
        {[&] { F("B")->AsDateTime(); }, "Zugriff auf Feld 'B' als Typ DateTime nicht möglich"},
        {[&] { F("D")->SetAsBoolean(true); }, "Zugriff auf Feld 'D' als Typ Boolean nicht möglich"},
    };
    for (const Case& c : cases) {
        // Caught by hand so that the text can be compared too. An exception of another class is
        // not caught here and fails the test.
        try {
            c.run();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    auto* i = static_cast<TIntegerField*>(F("I"));
    // Both limits are inclusive: 11 is refused and 10 accepted.
    i->MinValue = 1;
    i->MaxValue = 10;
    EXPECT_THROW(i->SetAsInteger(11), EDatabaseError);
    i->SetAsInteger(10);
    EXPECT_EQ(i->AsInteger(), 10);
    // A date that does not exist fails in the text conversion, hence the different exception
    // class. The field keeps its NULL.
    EXPECT_THROW(F("D")->SetAsString("31.02.2024"), rtl::EConvertError);
    EXPECT_TRUE(F("D")->IsNull());
}

TEST_F(FieldsTest, MemoAndBlobValuesGoThroughStreams)
{
    F("MEMO")->SetAsString("Grüße\r\nZeile 2");
    // The length is given explicitly because the value begins with a zero byte, which would end a
    // C string.
    F("BLOB")->SetAsAnsiString(std::string("\x00\xFF\x01", 3));
    // The display text is a placeholder whose spelling tells the states apart: "(MEMO)" with a
    // value, "(Memo)" for NULL. Text() returns the contents.
    EXPECT_EQ(F("MEMO")->DisplayText(), "(MEMO)");
    ds.Post();
    EXPECT_EQ(F("MEMO")->AsString(), "Grüße\r\nZeile 2");
    // The literal is split after \xDF because the hex escape would otherwise take in the following
    // "e".
    EXPECT_EQ(F("MEMO")->AsAnsiString(), "Gr\xFC\xDF""e\r\nZeile 2");
    EXPECT_TRUE(F("MEMO")->Value() == rtl::Variant::FromUtf8("Grüße\r\nZeile 2"));
    EXPECT_EQ(F("BLOB")->AsAnsiString(), std::string("\x00\xFF\x01", 3));
    EXPECT_EQ(static_cast<TBlobField*>(F("BLOB"))->BlobSize(), 3);
    EXPECT_EQ(F("MEMO")->Text(), "Grüße\r\nZeile 2");

    // A change that is cancelled is not kept; clearing makes the value NULL.
    ds.Edit();
    F("MEMO")->SetAsString("anders");
    // The edited text was held in the dataset's pending BLOBs. Cancelling drops those, so the next
    // read finds the text posted before.
    ds.Cancel();
    EXPECT_EQ(F("MEMO")->AsString(), "Grüße\r\nZeile 2");
    ds.Edit();
    F("MEMO")->Clear();
    ds.Post();
    EXPECT_TRUE(F("MEMO")->IsNull());
    EXPECT_EQ(F("MEMO")->DisplayText(), "(Memo)");
}

TEST_F(FieldsTest, ValidationSeesTheNewValueAndCanRefuseIt)
{
    // Assigned before the handlers are attached, so neither seen nor changes reflects it.
    ds.FieldByName("S")->SetAsString("alt");
    std::string seen;
    F("S")->OnValidate = [&](TField* f) {
        seen = f->AsString();
        if (seen == "verboten")
            throw EDatabaseError("nicht erlaubt");
    };
    int changes = 0;
    F("S")->OnChange = [&](TField*) { ++changes; };
    F("S")->SetAsString("neu");
    EXPECT_EQ(seen, "neu");
    EXPECT_EQ(changes, 1);
    // The exception leaves SetFieldData() before the record is written and before the change event
    // is sent. So "neu" remains and the counter stays at 1.
    EXPECT_THROW(F("S")->SetAsString("verboten"), EDatabaseError);
    EXPECT_EQ(F("S")->AsString(), "neu");
    EXPECT_EQ(changes, 1);
}

TEST(FieldsCalculatedTest, CalculatedAndLookupFields)
{
    // Declared before ds and therefore destroyed after it; the lookup field of ds points to this
    // dataset.
    MemDataSet orte{{{"PLZ", ftString, 5}, {"Ort", ftString, 30}}};
    orte.Open();
    orte.AppendRecord({rtl::Variant("10115"), rtl::Variant("Berlin")});
    orte.AppendRecord({rtl::Variant("80331"), rtl::Variant("München")});

    MemDataSet ds{{{"ID", ftInteger}, {"Name", ftString, 20}, {"PLZ", ftString, 5}}};
    // Persistent fields: the data fields and two computed ones.
    for (auto [name, type, size] : {std::tuple{"ID", ftInteger, 0}, {"Name", ftString, 20}, {"PLZ", ftString, 5}}) {
        // Since ds has fields of its own before Open(), DefaultFields() is false and opening
        // creates none.
        TField* f = DefaultFieldClass(type)(&ds);
        f->SetFieldName(name);
        // Leaves out the integer field, which has no size to set.
        if (size)
            f->SetSize(size);
        f->SetDataSet(&ds);
    }
    auto* anzeige = new TStringField(&ds);
    anzeige->SetFieldName("Anzeige");
    anzeige->SetSize(40);
    // A computed field has no column. Its FieldNo() is -1 after opening, and its value lies in the
    // area behind the record image.
    anzeige->SetFieldKind(fkCalculated);
    anzeige->SetDataSet(&ds);
    auto* ort = new TStringField(&ds);
    ort->SetFieldName("Ort");
    ort->SetSize(30);
    ort->SetFieldKind(fkLookup);
    ort->SetLookupDataSet(&orte);
    // The value of PLZ in the current record of ds is searched in PLZ of orte, and Ort of the row
    // found becomes the value of this field.
    ort->KeyFields = "PLZ";
    ort->LookupKeyFields = "PLZ";
    ort->LookupResultField = "Ort";
    ort->SetDataSet(&ds);
    int calcs = 0;
    // Runs in the state dsCalcFields, where SetFieldData() accepts computed fields and refuses
    // data fields.
    ds.OnCalcFields = [&](TDataSet* d) {
        ++calcs;
        d->FieldByName("Anzeige")->SetAsString(d->FieldByName("ID")->AsString() + ": " +
                                               d->FieldByName("Name")->AsString());
        // A data field cannot be written while calculating.
        EXPECT_THROW(d->FieldByName("Name")->SetAsString("x"), EDatabaseError);
    };
    ds.Open();
    EXPECT_FALSE(ds.DefaultFields());
    // Each computed field takes its size, a terminator and a null flag: 41 + 1 for Anzeige and 31
    // + 1 for Ort, 74 bytes together.
    EXPECT_EQ(ds.CalcFieldsSize(), 41 + 1 + 31 + 1);
    EXPECT_EQ(anzeige->FieldNo(), -1);
    ds.AppendRecord({rtl::Variant(1), rtl::Variant("Anna"), rtl::Variant("80331")});
    ds.AppendRecord({rtl::Variant(2), rtl::Variant("Bernd"), rtl::Variant("99999")});
    ds.First();
    EXPECT_EQ(anzeige->AsString(), "1: Anna");
    EXPECT_EQ(ort->AsString(), "München");
    ds.Next();
    EXPECT_EQ(anzeige->AsString(), "2: Bernd");
    // "99999" does not occur in orte, and a lookup without a match gives NULL.
    EXPECT_TRUE(ort->IsNull());
    // Changing a field recomputes while editing.
    ds.Edit();
    // The new key takes effect before anything is posted: the lookup turns from NULL to "Berlin"
    // while the record is still being edited.
    ds.FieldByName("PLZ")->SetAsString("10115");
    EXPECT_EQ(ort->AsString(), "Berlin");
    ds.Cancel();
    // The exact count would depend on how often the dataset fetches and recomputes its records, so
    // the test merely asks that the handler ran.
    EXPECT_GT(calcs, 0);
    ds.Close();
    // Persistent fields stay when the dataset closes.
    EXPECT_EQ(ds.FieldCount(), 5);
}

} // namespace
