// Fields and definitions found by name through their name index: every
// answer the same as a search from the front comparing the names' 8-bit
// forms without case, also after the lists change (names added, renamed,
// moved, removed), with names beyond ASCII, repeated names and names that
// are missing.
#include "tests/platform/data/MemDataSet.h"

#include "platform/data/FieldClasses.h"
#include "platform/rtl/Win1252.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace data;
using kvx::test::MemDataSet;
using kvx::test::ErrorOf;

// Names of a list, with umlauts, ß, the euro sign and a malformed byte.
const std::vector<std::string> kNames = {
    "ID",        "Name",       "Vorname",     "PLZ",       "Ort",        "Straße",
    "Größe",     "Müller",     "MUELLER",     "Preis \xE2\x82\xAC", "\xC3\x84nderung", "Ort2",
    "ab\xFF",    "\xC5\x92uvre", "\xC5\xA0tefan", "x",      "Bemerkung_1", "Ändern am",
};

// What is searched: each name in other cases, names that differ in one
// character or in length, and names that are in no list.
const std::vector<std::string> kProbes = {
    "id",        "ID",         "iD",          "NAME",      "name ",      "Nam",
    "vorname",   "plz",        "ORT",         "ort2",      "ORT3",       "STRASSE",
    "STRAßE",    "straße",     "GRÖßE",       "größe",     "grösse",     "MÜLLER",
    "müller",    "Muller",     "mueller",     "preis \xE2\x82\xAC", "PREIS \xE2\x82\xAC", "\xC3\xA4nderung",
    "\xC3\x84NDERUNG", "AB?",  "ab\xC3",      "\xC5\x93UVRE", "\xC5\xA1TEFAN", "X",
    "",          "Fehlt",      "bemerkung_1", "ÄNDERN AM", "ändern  am", "I\xC3\x90",
};

// The first position whose name is the probe's, compared one by one.
int LinearIndexOf(const std::vector<std::string>& names, const std::string& probe)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (rtl::SameText(rtl::Utf8ToWin1252(names[i]), rtl::Utf8ToWin1252(probe)))
            return static_cast<int>(i);
    return -1;
}

std::vector<std::string> DefNames(const TFieldDefs& defs)
{
    std::vector<std::string> names;
    for (int i = 0; i < defs.Count(); ++i)
        names.push_back(defs.Items(i)->Name());
    return names;
}

std::vector<std::string> FieldNames(const TFields& fields)
{
    std::vector<std::string> names;
    for (TField* f : fields.List())
        names.push_back(f->FieldName());
    return names;
}

// Every probe (and every name of the list) found where the search from the
// front finds it.
void ExpectSameAnswers(const TFieldDefs& defs, const std::string& step)
{
    const std::vector<std::string> names = DefNames(defs);
    std::vector<std::string> probes = kProbes;
    probes.insert(probes.end(), names.begin(), names.end());
    for (const std::string& probe : probes)
        EXPECT_EQ(defs.IndexOf(probe), LinearIndexOf(names, probe)) << step << ": '" << probe << "'";
}

void ExpectSameAnswers(const TFields& fields, const std::string& step)
{
    const std::vector<std::string> names = FieldNames(fields);
    std::vector<std::string> probes = kProbes;
    probes.insert(probes.end(), names.begin(), names.end());
    for (const std::string& probe : probes) {
        const int at = LinearIndexOf(names, probe);
        EXPECT_EQ(fields.FindField(probe), at < 0 ? nullptr : fields[at]) << step << ": '" << probe << "'";
    }
}

TEST(NameLookup, DefinitionsAnswerAsTheSearchFromTheFront)
{
    MemDataSet ds{{{"ID", ftInteger}}};
    ds.SetName("Tab");
    TFieldDefs& defs = ds.FieldDefs();
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        defs.Add(kNames[i], ftString, 10);
        if (i % 5 == 0)
            ExpectSameAnswers(defs, "added " + kNames[i]);
    }
    ExpectSameAnswers(defs, "all added");
    // A name that stands for one already there (the same 8-bit form) is refused.
    EXPECT_EQ(ErrorOf([&] { defs.Add("STRAßE", ftString, 5); }), "Doppelter Name 'STRAßE' in TFieldDefs");
    EXPECT_EQ(ErrorOf([&] { defs.Add("ab?", ftString, 5); }), "Doppelter Name 'ab?' in TFieldDefs");
    EXPECT_EQ(ErrorOf([&] { defs.Find("Fehlt"); }), "Tab: Das Feld 'Fehlt' wurde nicht gefunden");
    ExpectSameAnswers(defs, "refused");

    // Renamed: the old name is free, the new one found.
    defs.Items(3)->SetName("Postleitzahl");
    ExpectSameAnswers(defs, "renamed PLZ");
    defs.Items(2)->SetName("PLZ");
    ExpectSameAnswers(defs, "renamed Vorname to PLZ");
    // Moved, removed, inserted in the middle.
    defs.Items(0)->SetIndex(7);
    ExpectSameAnswers(defs, "moved ID");
    delete defs.Items(4);
    ExpectSameAnswers(defs, "removed");
    defs.Insert(2);
    ExpectSameAnswers(defs, "inserted unnamed");
    defs.Items(2)->SetName("Ortsteil");
    ExpectSameAnswers(defs, "named the inserted one");
    defs.Clear();
    ExpectSameAnswers(defs, "cleared");
    defs.Add("Neu", ftInteger);
    ExpectSameAnswers(defs, "added after clearing");
}

TEST(NameLookup, UnnamedDefinitionsFindTheFirstUnnamedOne)
{
    // Without a dataset name new items stay unnamed: many items share the
    // empty name, and a search for it finds the first.
    TFieldDefs defs(nullptr);
    defs.AddFieldDef();
    defs.AddFieldDef()->SetName("A");
    defs.AddFieldDef();
    ExpectSameAnswers(defs, "unnamed");
    EXPECT_EQ(defs.IndexOf(""), 0);
    defs.Items(0)->SetName("B");
    EXPECT_EQ(defs.IndexOf(""), 2);
    ExpectSameAnswers(defs, "first unnamed named");
    defs.Items(2)->SetName("C");
    EXPECT_EQ(defs.IndexOf(""), -1);
    defs.Items(1)->SetName("");
    EXPECT_EQ(defs.IndexOf(""), 1);
    EXPECT_EQ(defs.IndexOf("a"), -1);
    ExpectSameAnswers(defs, "renamed to nothing");
}

TEST(NameLookup, FieldsAnswerAsTheSearchFromTheFront)
{
    MemDataSet ds{{{"ID", ftInteger}}};
    std::vector<TField*> made;
    for (const std::string& name : kNames) {
        TField* f = new TStringField(&ds);
        f->SetFieldName(name);
        f->SetDataSet(&ds);
        made.push_back(f);
    }
    const TFields& fields = ds.Fields();
    ExpectSameAnswers(fields, "all added");
    EXPECT_EQ(ErrorOf([&] { ds.FieldByName("Fehlt"); }), "Das Feld 'Fehlt' wurde nicht gefunden");
    // A field of a name the dataset has is refused, in any case and form.
    TField* again = new TStringField(&ds);
    again->SetFieldName("GRÖßE");
    EXPECT_EQ(ErrorOf([&] { again->SetDataSet(&ds); }), "Doppelter Feldname 'GRÖßE'");
    EXPECT_EQ(ErrorOf([&] { made[1]->SetFieldName("müller"); }), "Doppelter Feldname 'müller'");
    delete again;
    ExpectSameAnswers(fields, "refused");

    made[5]->SetFieldName("Strasse");
    ExpectSameAnswers(fields, "renamed");
    ds.Fields().SetFieldIndex(made[0], 9);
    ExpectSameAnswers(fields, "moved");
    delete made[3];
    ExpectSameAnswers(fields, "removed");
    made[6]->SetDataSet(nullptr);
    ExpectSameAnswers(fields, "left the dataset");
    made[6]->SetDataSet(&ds);
    ExpectSameAnswers(fields, "joined again");
}

TEST(NameLookup, RepeatedFieldNamesFindTheFirst)
{
    // The list itself takes what it is given: of fields of one name the
    // first one counts, and the next once the first is gone.
    MemDataSet ds{{{"ID", ftInteger}}};
    const std::vector<std::string> names = {"Ort", "ORT", "Straße", "STRAßE", "ort"};
    std::vector<TField*> made;
    for (const std::string& name : names) {
        TField* f = new TStringField(&ds);
        f->SetFieldName(name);
        ds.Fields().Add(f);
        made.push_back(f);
    }
    ExpectSameAnswers(ds.Fields(), "repeated");
    EXPECT_EQ(ds.FieldByName("oRT"), made[0]);
    delete made[0];
    EXPECT_EQ(ds.FieldByName("oRT"), made[1]);
    ExpectSameAnswers(ds.Fields(), "first removed");
}

TEST(NameLookup, KeysAreEqualExactlyForTheSameName)
{
    for (const std::string& a : kNames)
        for (const std::string& b : kProbes)
            EXPECT_EQ(rtl::Utf8TextKey(a) == rtl::Utf8TextKey(b), rtl::SameUtf8Text(a, b)) << a << " / " << b;
}

} // namespace
