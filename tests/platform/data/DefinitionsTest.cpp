// Field and index definitions: default sizes, missing and duplicate names,
// lookups by name and by fields, creating fields from definitions.
#include "tests/platform/data/MemDataSet.h"

#include "platform/data/FieldClasses.h"

#include <gtest/gtest.h>

namespace {

using namespace data;
using kvx::test::MemDataSet;
using kvx::test::ErrorOf;

TEST(FieldDefsTest, DataTypeSetsTheTypesDefaultSize)
{
    TFieldDefs defs(nullptr);
    TFieldDef* def = defs.AddFieldDef();
    const std::pair<TFieldType, int> cases[] = {
        {ftString, 20}, {ftFixedChar, 20}, {ftWideString, 20}, {ftBytes, 16}, {ftVarBytes, 16},
        {ftBCD, 4},     {ftArray, 10},     {ftGuid, 38},       {ftInteger, 0}, {ftMemo, 0},
    };
    for (auto [type, size] : cases) {
        // The size starts from 99 in each round, so the check proves that SetDataType() overwrites
        // it. For ftInteger it has to drop from 99 to 0; a leftover 99 would otherwise go
        // unnoticed.
        def->SetSize(99);
        def->SetDataType(type);
        EXPECT_EQ(def->Size(), size) << FieldTypeName(type);
    }
}

TEST(FieldDefsTest, NamesAreRequiredAndFoundIgnoringCase)
{
    // The ID column given here is not a definition yet. MemDataSet copies its columns into
    // FieldDefs() when the definitions are read, so the count below starts at 0 and "Name" becomes
    // number 1.
    MemDataSet ds{{{"ID", ftInteger}}};
    ds.SetName("Adressen");
    TFieldDefs& defs = ds.FieldDefs();
    EXPECT_EQ(ErrorOf([&] { defs.Add("", ftString, 10); }), "Adressen: Feldname fehlt");
    // The refused Add() must not leave a half-made item in the list; the FieldNo() of 1 further
    // down depends on that too.
    EXPECT_EQ(defs.Count(), 0);
    TFieldDef* name = defs.Add("Name", ftString, 30, true);
    defs.Add("Ort", ftString, 40);
    EXPECT_EQ(defs.Find("NAME"), name);
    EXPECT_TRUE(name->Required());
    EXPECT_EQ(name->FieldNo(), 1);
    EXPECT_EQ(ErrorOf([&] { defs.Find("PLZ"); }), "Adressen: Das Feld 'PLZ' wurde nicht gefunden");
    // "ort" collides with "Ort" because names are compared without regard to case. The message
    // quotes the new spelling, and the count stays at 2.
    EXPECT_EQ(ErrorOf([&] { defs.Add("ort", ftString, 5); }), "Doppelter Name 'ort' in TFieldDefs");
    EXPECT_EQ(defs.Count(), 2);
}

TEST(FieldDefsTest, UnnamedItemsAreNamedAfterTheDataset)
{
    MemDataSet ds{{{"ID", ftInteger}}};
    ds.SetName("Tab");
    TFieldDef* a = ds.FieldDefs().AddFieldDef();
    TFieldDef* b = ds.FieldDefs().AddFieldDef();
    EXPECT_EQ(a->Name(), "TabField1");
    EXPECT_EQ(b->Name(), "TabField2");
}

TEST(FieldDefsTest, CreateFieldGivesTheFieldOfTheDefinition)
{
    MemDataSet ds{{{"ID", ftInteger}}};
    TFieldDef* def = ds.FieldDefs().Add("Kurz", ftFixedChar, 3, true);
    // The new attribute is joined to those the definition has already. Both Required() and
    // ReadOnly() are expected of the field afterwards.
    def->SetAttributes(def->Attributes() + TFieldAttributes{faReadonly});
    TField* f = def->CreateField(&ds);
    auto* s = dynamic_cast<TStringField*>(f);
    // A fatal assertion, because s is dereferenced right after it.
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->FixedChar());
    EXPECT_EQ(f->Size(), 3);
    EXPECT_TRUE(f->Required());
    EXPECT_TRUE(f->ReadOnly());
    EXPECT_EQ(f->DataSet(), &ds);
    EXPECT_EQ(ds.FindField("kurz"), f);

    // A definition of a type without a field class can be added; the error comes when the field is
    // to be created.
    TFieldDef* odd = ds.FieldDefs().Add("Liste", ftADT);
    EXPECT_EQ(ErrorOf([&] { odd->CreateField(&ds); }), "Typ für Feld 'Liste' ist unbekannt");
    // A field name the dataset has already.
    EXPECT_EQ(ErrorOf([&] { def->CreateField(&ds); }), "Doppelter Feldname 'Kurz'");
    EXPECT_EQ(ErrorOf([] { TIntegerField sized(nullptr); sized.SetSize(4); }), "Ungültige Feldgröße");
}

TEST(FieldDefsTest, OpeningReadsTheDefinitionsAndAClosedDatasetCanUpdateThem)
{
    MemDataSet ds{{{"ID", ftInteger}, {"Name", ftString, 30}}};
    // Update() reads the definitions but leaves the dataset closed and creates no field objects,
    // hence two definitions and a FieldCount() of 0.
    ds.FieldDefs().Update();
    EXPECT_FALSE(ds.Active());
    ASSERT_EQ(ds.FieldDefs().Count(), 2);
    EXPECT_EQ(ds.FieldDefs()[1]->DataType(), ftString);
    EXPECT_EQ(ds.FieldDefs()[1]->Size(), 30);
    EXPECT_EQ(ds.FieldCount(), 0);
}

class IndexDefsTest : public ::testing::Test {
protected:
    MemDataSet ds{{{"ID", ftInteger}}};
    // Takes the address of ds, so it has to be declared after it.
    TIndexDefs defs{&ds};
};

TEST_F(IndexDefsTest, NamesAreUniqueAndFoundIgnoringCase)
{
    // Neither Name nor Ort is a column of ds: adding an index definition does not check its
    // fields.
    defs.Add("ByName", "Name;Ort", TIndexOptions{ixCaseInsensitive});
    EXPECT_EQ(ErrorOf([&] { defs.Add("BYNAME", "Ort", {}); }), "Doppelter Indexname 'BYNAME'");
    EXPECT_EQ(defs.Count(), 1);
    EXPECT_EQ(defs.Find("byname")->Fields(), "Name;Ort");
    EXPECT_EQ(ErrorOf([&] { defs.Find("ByOrt"); }), "Index 'ByOrt' wurde nicht gefunden");
}

TEST_F(IndexDefsTest, IndexForFieldsExactThenPrefix)
{
    // Stands first on purpose: a plain comparison of leading characters would return it for
    // "name".
    defs.Add("Namen", "Namen", {});
    defs.Add("NameOrt", "Name;Ort", {});
    defs.Add("Expr", "Name", TIndexOptions{ixExpression});
    defs.Add("CI", "Ort", TIndexOptions{ixCaseInsensitive});
    struct Case { const char* fields; bool caseInsensitive; const char* index; };
    const Case cases[] = {
        {"name", false, "NameOrt"},   // prefix up to ";", not "Namen", never the expression
        {"Namen", false, "Namen"},
        {"Name;Ort", false, "NameOrt"},
        {"Nam", false, nullptr},
        {"Ort", false, "CI"},
        {"Ort", true, "CI"},
        {"Name", true, nullptr},
    };
    for (const Case& c : cases) {
        // A case-insensitive index also serves a case-sensitive request, so "Ort" finds CI both
        // ways. The reverse does not hold: "Name" with caseInsensitive set finds nothing, since
        // NameOrt lacks the option.
        TIndexDef* def = defs.GetIndexForFields(c.fields, c.caseInsensitive);
        EXPECT_EQ(def ? def->Name() : "(none)", c.index ? c.index : "(none)") << c.fields;
    }
    // GetIndexForFields() returns null when nothing fits, while this variant raises an error.
    EXPECT_EQ(ErrorOf([&] { defs.FindIndexForFields("PLZ"); }), "Kein Index für die Felder 'PLZ' vorhanden");
}

TEST_F(IndexDefsTest, FieldsDescendingFieldsAndExpressions)
{
    TIndexDef* def = defs.Add("X", "Name", {});
    def->SetDescFields("Name");
    EXPECT_TRUE(def->Options().Contains(ixDescending));
    // Emptying the list does not take ixDescending back.
    def->SetDescFields("");
    EXPECT_TRUE(def->Options().Contains(ixDescending));
    // Fields and expression exclude each other: setting the expression empties Fields(), and
    // setting fields afterwards removes ixExpression.
    def->SetExpression("UPPER(Name)");
    EXPECT_EQ(def->Fields(), "");
    EXPECT_EQ(def->FieldExpression(), "UPPER(Name)");
    def->SetFields("Name");
    EXPECT_FALSE(def->Options().Contains(ixExpression));

    TIndexDefs copy(&ds);
    // Copies X as the steps above left it, so ixDescending must arrive with the name and the
    // fields.
    copy.Assign(&defs);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy[0]->Name(), "X");
    EXPECT_EQ(copy[0]->Fields(), "Name");
    EXPECT_TRUE(copy[0]->Options().Contains(ixDescending));
}

} // namespace
