// Statement items: the result-name rule, ownership of index fields and of
// JOIN conditions handed on, and the case-blind correlation-name list.
#include "engine/sql/statements/StatementItems.h"

#include "engine/expr/tokens/ExprToken.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

namespace {

// Builds a single field node without children. The new object goes straight into an ExprTreePtr,
// so the caller owns it from the start and nothing has to be deleted by hand.
ExprTreePtr FieldNode(const std::string& name)
{
    ExprTreePtr node(new TQUELDAExprToken);
    node->FTokenType = etFIELD;
    node->FFieldName = name;
    return node;
}

// Applies the steps to one column in order; each row depends on the state the rows before it left
// behind.
TEST(ResultField, NameRule)
{
    struct Step {
        const char* Write;
        const char* FieldName;
        const char* ResultName;
    };
    const Step steps[] = {
        {"*", "*", ""},            // "*" never names the result
        {"Name", "Name", "Name"},  // the first real name does
        {"Name", "Name", "Name"},  // the same name again changes nothing
        {"Ort", "Ort", "Name"},    // a result name once set stays
    };
    TQUELDAResultField column(nullptr);
    EXPECT_TRUE(column.FAutoResultName);
    EXPECT_EQ(column.FieldName(), "");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Write);
        column.SetFieldName(step.Write);
        EXPECT_EQ(column.FieldName(), step.FieldName);
        EXPECT_EQ(column.FResultName, step.ResultName);
    }
    TQUELDAResultField aliased(nullptr);
    // A result name written directly counts as set, so the later SetFieldName changes the field
    // name and leaves this one alone.
    aliased.FResultName = "Bezeichnung";
    aliased.SetFieldName("ID");
    EXPECT_EQ(aliased.FResultName, "Bezeichnung");
}

TEST(CreateIndex, FreesItsFieldsAndTheirTrees)
{
    // Run under the leak checker: the index frees its field items, each
    // field item its tree.
    auto index = std::make_unique<TQUELDACreateIndex>(nullptr);
    for (const char* name : {"PLZ", "ID"}) {
        auto field = std::make_unique<TQUELDACreateIndexField>(nullptr);
        field->FFieldName = name;
        field->FExpressionTokens = FieldNode(name);
        // The move hands the field item over to the list. The test holds no pointer that it would
        // have to free afterwards.
        index->FFieldsList.Append(std::move(field));
    }
    EXPECT_TRUE(index->FFieldsList.OwnsObjects());
    EXPECT_EQ(index->FFieldsList.Count(), 2);
    EXPECT_EQ(index->FFieldsList[1]->FFieldName, "ID");
    index.reset();
}

TEST(JoinExpression, ConditionHandedOnIsNotFreedTwice)
{
    ExprTreePtr condition = FieldNode("k");
    // Kept to compare addresses: the clause must hold this very node and not a copy of it.
    TQUELDAExprToken* raw = condition.get();
    auto clause = std::make_unique<TQUELDAJoinExpression>(nullptr, jtLeftOuter, std::move(condition), nullptr);
    EXPECT_EQ(clause->FJoinType, jtLeftOuter);
    EXPECT_EQ(clause->FJoinTokens.get(), raw);
    ExprTreePtr taken = std::move(clause->FJoinTokens); // as a join takes it over
    clause.reset();
    // Reads the node after the clause is gone, so a clause that still freed its condition would
    // show up here under a memory checker.
    EXPECT_EQ(taken->FFieldName, "k");
}

TEST(SourceAliasStringList, SortsAndFindsWithoutRegardToCase)
{
    TQUELDASourceAliasStringList list;
    for (const char* name : {"Kontakte", "adressen", "PGruppen", "b"})
        list.Add(name);
    list.SetSorted(true);
    // Sorting by character codes would put the capitals first, with "Kontakte" and "PGruppen"
    // ahead of "adressen".
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"adressen", "b", "Kontakte", "PGruppen"}));

    struct Lookup {
        const char* Text;
        bool Found;
        int Index;
    };
    // For a missing name, Index is the place where it would have to be inserted. "C" belongs
    // between "b" at 1 and "Kontakte" at 2, which gives 2; "Z" comes after all four names, which
    // gives 4.
    const Lookup lookups[] = {
        {"ADRESSEN", true, 0}, {"kontakte", true, 2}, {"pgruppen", true, 3},
        {"Aaa", false, 0},     {"C", false, 2},       {"Z", false, 4},
    };
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(l.Text);
        int index = -1;
        EXPECT_EQ(list.Find(l.Text, index), l.Found);
        EXPECT_EQ(index, l.Index);
    }
}

// The modes matter once the list is sorted, and names that differ in case alone count as
// duplicates.
TEST(SourceAliasStringList, DuplicatesByMode)
{
    TQUELDASourceAliasStringList ignore;
    ignore.SetSorted(true);
    EXPECT_EQ(ignore.AddName("x"), 0);
    // With no mode set, a duplicate is dropped without an error, and the call returns the index of
    // the name already there.
    EXPECT_EQ(ignore.AddName("X"), 0);
    EXPECT_EQ(ignore.Count(), 1);

    TQUELDASourceAliasStringList accept;
    accept.SetSorted(true);
    accept.SetDuplicates(TQUELDASourceAliasStringList::dupAccept);
    for (const char* name : {"b", "a", "B", "c", "b"})
        accept.AddName(name);
    // Sorted, the five names are one "a", three spellings of "b" and one "c", so the equal names
    // fill indexes 1 to 3.
    EXPECT_EQ(accept.Count(), 5);
    int index = -1;
    EXPECT_TRUE(accept.Find("B", index));
    EXPECT_EQ(index, 1); // the first of the equal names

    TQUELDASourceAliasStringList error;
    error.SetSorted(true);
    error.SetDuplicates(TQUELDASourceAliasStringList::dupError);
    error.AddName("a");
    EXPECT_THROW(error.AddName("A"), rtl::Exception);
}

} // namespace
