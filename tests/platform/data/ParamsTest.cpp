// Parameters: lookup by name under the case map, the value rules (empty,
// NULL, bound, data type from the value), typed access, lists of names,
// copying values and comparing collections.
#include "platform/data/FieldClasses.h"
#include "platform/data/Params.h"

#include <gtest/gtest.h>

namespace {

using namespace data;

// Adds no behaviour to TComponent and only inherits its constructors, so a test can name an
// instance and hand it to TParams as the owner.
class Owner : public TComponent {
public:
    using TComponent::TComponent;
};

TEST(ParamsTest, FindAndParamByNameIgnoreCase)
{
    Owner qy;
    // The owner's name becomes the prefix of the not-found message below; the collection without
    // an owner raises the same text with no prefix.
    qy.SetName("QYDaten");
    TParams params(&qy);
    TParam* id = params.CreateParam(ftUnknown, "ID");
    params.CreateParam(ftString, "Straße");
    EXPECT_EQ(params.FindParam("id"), id);
    EXPECT_EQ(params.ParamByName("Id"), id);
    EXPECT_EQ(params.FindParam("STRASSE"), nullptr); // ß has no upper-case partner
    EXPECT_NE(params.FindParam("STRAßE"), nullptr);
    // A name must match as a whole: "PID" ends in "ID" but does not find that parameter.
    EXPECT_EQ(params.FindParam("PID"), nullptr);
    try {
        params.ParamByName("PID");
        // FAIL() ends the test here, so a lookup that returns instead of raising cannot pass by
        // skipping the catch block.
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "QYDaten: Parameter 'PID' nicht gefunden");
    }
    TParams unowned;
    try {
        unowned.ParamByName("X");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'X' nicht gefunden");
    }
}

TEST(ParamsTest, ValueRules)
{
    TParams params;
    TParam* p = params.CreateParam(ftUnknown, "P");
    EXPECT_TRUE(p->IsNull());
    EXPECT_FALSE(p->Bound());

    // NULL counts as a value that was given, so the parameter becomes bound while still being
    // null. An empty Variant takes the binding away again.
    p->SetValue(rtl::Variant::Null());
    EXPECT_TRUE(p->IsNull());
    EXPECT_TRUE(p->Bound());
    p->SetValue(rtl::Variant());
    EXPECT_FALSE(p->Bound());

    // An unknown data type is taken from the value.
    struct Case { rtl::Variant v; TFieldType type; };
    // Several value types share one data type: Byte goes to ftSmallint, LongWord to ftInteger, and
    // both UTF-8 and ANSI text to ftString. A Currency value gives ftBCD here, not ftCurrency, and
    // a NULL has no type to offer, so ftUnknown stays.
    const Case cases[] = {
        {rtl::Variant::FromSmallint(1), ftSmallint}, {rtl::Variant::FromByte(1), ftSmallint},
        {rtl::Variant(1), ftInteger},                {rtl::Variant::FromLongWord(1), ftInteger},
        {rtl::Variant(1.5), ftFloat},                {rtl::Variant(rtl::Currency{1}), ftBCD},
        {rtl::Variant::FromDate(1), ftDateTime},     {rtl::Variant("x"), ftString},
        {rtl::Variant::FromAnsi("x"), ftString},     {rtl::Variant(true), ftBoolean},
        {rtl::Variant::FromWord(1), ftWord},         {rtl::Variant::FromInt64(1), ftLargeint},
        {rtl::Variant::Null(), ftUnknown},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh parameter, because a type taken from an earlier value would stay
        // and hide what the next value gives.
        TParam* q = params.CreateParam(ftUnknown, "Q");
        q->SetValue(c.v);
        EXPECT_EQ(q->DataType(), c.type) << c.v.AsUtf8();
        delete q;
    }
    // A known type stays.
    TParam* s = params.CreateParam(ftString, "S");
    s->SetValue(rtl::Variant(5));
    EXPECT_EQ(s->DataType(), ftString);
}

TEST(ParamsTest, TypedAccessSetsTheType)
{
    TParams params;
    TParam* p = params.CreateParam(ftUnknown, "P");
    struct Case { std::function<void()> set; TFieldType type; const char* text; };
    // All cases run on the same parameter, so each setter must also replace the type left by the
    // one before. Currency holds ten-thousandths, which makes 15000 read as "1,5"; the texts use
    // the decimal comma and German words for booleans. 1LL << 40 does not fit in 32 bits, and the
    // single blob byte E4 comes back as the UTF-8 text "ä".
    const Case cases[] = {
        {[&] { p->SetAsInteger(-7); }, ftInteger, "-7"},
        {[&] { p->SetAsSmallInt(3); }, ftSmallint, "3"},
        {[&] { p->SetAsWord(3); }, ftWord, "3"},
        {[&] { p->SetAsLargeInt(1LL << 40); }, ftLargeint, "1099511627776"},
        {[&] { p->SetAsFloat(2.5); }, ftFloat, "2,5"},
        {[&] { p->SetAsCurrency(rtl::Currency{15000}); }, ftCurrency, "1,5"},
        {[&] { p->SetAsBCD(rtl::Currency{15000}); }, ftBCD, "1,5"},
        {[&] { p->SetAsBoolean(true); }, ftBoolean, "Wahr"},
        {[&] { p->SetAsBoolean(false); }, ftBoolean, "Falsch"},
        {[&] { p->SetAsDate(rtl::EncodeDate(2024, 5, 1)); }, ftDate, "01.05.2024"},
        {[&] { p->SetAsString("Grüße"); }, ftString, "Grüße"},
        {[&] { p->SetAsMemo("Zeile"); }, ftMemo, "Zeile"},
        {[&] { p->SetAsBlob("\xE4"); }, ftBlob, "ä"},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(p->DataType(), c.type) << c.text;
        EXPECT_EQ(p->AsString(), c.text);
        EXPECT_TRUE(p->Bound());
        EXPECT_FALSE(p->IsNull());
    }
    p->SetAsString("Grüße");
    // The literal is split before the "e" because a hex escape takes every hex digit that follows,
    // and \xDFe would be one oversized character.
    EXPECT_EQ(p->AsAnsiString(), "Gr\xFC\xDF""e");
    // Clearing drops the value but keeps the data type; typed reads of the null parameter then
    // give 0 and an empty text instead of raising.
    p->Clear();
    EXPECT_TRUE(p->IsNull());
    EXPECT_EQ(p->DataType(), ftString);
    EXPECT_EQ(p->AsInteger(), 0);
    EXPECT_EQ(p->AsString(), "");
}

// A text set over any earlier value (a number, an array, NULL, a longer
// text, a memo) is that text alone, as a value made from the text is.
TEST(ParamsTest, ATextSetOverAnyValueIsThatTextAlone)
{
    TParams params;
    TParam* p = params.CreateParam(ftUnknown, "P");
    const std::function<void()> before[] = {
        [&] { p->SetAsFloat(2.5); },
        [&] { p->SetAsInteger(12); },
        [&] { p->Clear(); },
        [&] { p->SetValue(rtl::Variant(std::vector<rtl::Variant>{rtl::Variant(1), rtl::Variant(2)})); },
        [&] { p->SetAsString(std::string(300, 'x')); },
        [&] { p->SetAsMemo("Zeile"); },
        [&] { p->SetAsBoolean(true); },
    };
    // Seven earlier values times four texts give 28 combinations. The earlier value is set again
    // before each text, since the previous round left a string behind. The 300-character text is
    // longer than every new one, so leftover characters would show, and the empty text must still
    // count as bound and not null.
    for (const auto& set : before)
        for (const std::string& text : {std::string(), std::string("12"), std::string("Grüße"), std::string(40, 'y')}) {
            set();
            p->SetAsString(text);
            EXPECT_EQ(p->Value(), rtl::Variant::FromUtf8(text)) << text;
            EXPECT_EQ(p->DataType(), ftString);
            EXPECT_TRUE(p->Bound());
            EXPECT_FALSE(p->IsNull());
            EXPECT_EQ(p->AsString(), text);
        }
}

// At run time a change of type clears the value; while the owning
// component is designed the value is converted (or dropped when it cannot be).
TEST(ParamsTest, ChangingTheTypeClearsAtRunTimeAndConvertsWhileDesigned)
{
    TComponent owner;
    TParams params(&owner);
    TParam* p = params.CreateParam(ftUnknown, "P");
    p->SetAsString("42");
    p->SetDataType(ftInteger);
    EXPECT_TRUE(p->IsNull());
    EXPECT_EQ(p->DataType(), ftInteger);
    // A collection without an owner has no designing state to ask for and behaves as at run time.
    TParams loose;
    TParam* q = loose.CreateParam(ftUnknown, "Q");
    q->SetAsString("42");
    q->SetDataType(ftInteger);
    EXPECT_TRUE(q->IsNull());

    owner.SetDesigning(true);
    // Setting the text first turns the type back to ftString, so the next line is a real change of
    // type and has "42" to convert.
    p->SetAsString("42");
    p->SetDataType(ftInteger);
    EXPECT_EQ(p->AsInteger(), 42);
    // "x" has no integer form, so the conversion leaves the parameter null and no exception
    // reaches the caller.
    p->SetAsString("x");
    p->SetDataType(ftInteger);
    EXPECT_TRUE(p->IsNull());
}

TEST(ParamsTest, ListsOfNamesReadAndWriteArrays)
{
    TParams params;
    params.CreateParam(ftInteger, "A");
    params.CreateParam(ftString, "B");
    // Names and array elements are paired by position. Reading back as "B;A" returns the values in
    // the order asked for, not in the order of the collection.
    params.SetParamValues("a;b", rtl::Variant({rtl::Variant(1), rtl::Variant("zwei")}));
    rtl::Variant v = params.ParamValues("B;A");
    ASSERT_TRUE(v.IsArray());
    EXPECT_EQ(v[0].AsUtf8(), "zwei");
    EXPECT_EQ(v[1].AsInteger(), 1);
    // One unknown name makes the whole call raise, even though "A" exists.
    EXPECT_THROW(params.ParamValues("A;C"), EDatabaseError);
}

TEST(ParamsTest, AssignValuesCopiesOnlyParametersOfTheSameName)
{
    TParams target;
    target.CreateParam(ftInteger, "ID");
    target.CreateParam(ftString, "Name");
    TParams source;
    // "id" reaches the target's "ID" because names are matched without case. "Ort" has no partner
    // and is not added, and "Name" stays null because the source offers nothing for it.
    source.CreateParam(ftInteger, "id")->SetAsInteger(5);
    source.CreateParam(ftString, "Ort")->SetAsString("Bonn");
    target.AssignValues(source);
    EXPECT_EQ(target.Count(), 2);
    EXPECT_EQ(target.ParamByName("ID")->AsInteger(), 5);
    EXPECT_TRUE(target.ParamByName("Name")->IsNull());
    EXPECT_EQ(target.FindParam("Ort"), nullptr);
}

TEST(ParamsTest, IsEqualComparesNamesWithCase)
{
    TParams a, b;
    a.CreateParam(ftInteger, "ID")->SetAsInteger(1);
    b.CreateParam(ftInteger, "ID")->SetAsInteger(1);
    EXPECT_TRUE(a.IsEqual(b));
    // Differs in case only, which a lookup by name would accept but the comparison does not. The
    // name is put back afterwards so that the next check rests on the value alone.
    b[0]->SetName("id");
    EXPECT_FALSE(a.IsEqual(b));
    b[0]->SetName("ID");
    b[0]->SetAsInteger(2);
    EXPECT_FALSE(a.IsEqual(b));
    // The number is 1 again as in the other collection, but the data type is now ftSmallint
    // instead of ftInteger, which is enough to make them unequal.
    b[0]->SetAsSmallInt(1);
    EXPECT_FALSE(a.IsEqual(b));
    b.CreateParam(ftInteger, "X");
    EXPECT_FALSE(a.IsEqual(b));
}

TEST(ParamsTest, AssignCopiesParameterAndField)
{
    TParams params;
    TParam* source = params.CreateParam(ftString, "Quelle");
    source->SetAsString("Wert");
    // Starts without name or type, so whatever the checks find must have come from Assign.
    TParam* copy = params.CreateParam(ftUnknown, "");
    copy->Assign(source);
    EXPECT_EQ(copy->Name(), "Quelle");
    EXPECT_EQ(copy->DataType(), ftString);
    EXPECT_EQ(copy->AsString(), "Wert");
    EXPECT_TRUE(copy->Bound());
    TParam* nulled = params.CreateParam(ftInteger, "N");
    nulled->Clear();
    // Assigning a null parameter overwrites the earlier text and also takes over the type, from
    // ftString to ftInteger.
    copy->Assign(nulled);
    EXPECT_TRUE(copy->IsNull());
    EXPECT_EQ(copy->DataType(), ftInteger);
    // The source here is the collection itself, a class a parameter cannot be assigned from, which
    // raises the conversion error.
    EXPECT_THROW(copy->Assign(&params), rtl::EConvertError);
}

} // namespace
