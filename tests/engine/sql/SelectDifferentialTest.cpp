// SELECT against SQLite on generated tables and queries. A seeded
// generator makes a few tables (INTEGER, FLOAT and VARCHAR columns with
// NULLs) and SELECTs within the dialect both share: joins of up to six
// tables (comma lists, JOIN and LEFT OUTER JOIN), WHERE with AND, OR,
// NOT, BETWEEN, IN, LIKE and IS NULL on columns and constants (integer
// columns against reals too), CASE, IF, NULLIF, COALESCE and IFNULL over
// the numbers of several tables in WHERE and inner JOIN conditions, GROUP
// BY over result columns, aggregates, DISTINCT and ORDER BY. Each query runs
// on the engine without and with indexes on every column, and on SQLite;
// the rows are compared as multisets.
//
// The dialect's own rules are written into the SQLite text: a comparison
// is never NULL (two NULLs are equal, >= and <= hold for them, one NULL
// side is false except for <>), a text left of <, >, <= or >= counts NULL
// as empty, LIKE with a NULL side is false. Texts are lower-case letters
// and numbers halves, so collation and rounding agree.
//
// The number of table sets is a seeded long run's count (3 in CI;
// KVX_LONG_RUN_STEPS=full gives 300, about an hour); each set gets 40
// queries. KVX_SQL_DIFF_SEED picks the seed (default 1).
//
// A second generator makes grouped queries in the shapes of the
// sqllogictest GROUP BY files (GROUP BY over shown and hidden columns,
// DISTINCT, HAVING, aggregates in expressions, ORDER BY with TOP) over
// three small integer tables; its rows are compared in order where ORDER
// BY fixes it (10 table sets of 30 queries in CI, 400 with
// KVX_LONG_RUN_STEPS=full).
//
// A third makes chains of JOIN, LEFT and RIGHT OUTER JOIN whose ON
// conditions read earlier tables, unmatched outer joins' targets among them
// (JoinChainMaker); a fourth changes a table with UPDATE, DELETE and INSERT
// under LIKE beside other conditions and compares the table after each
// change.
#include "tests/engine/sql/SelectFixture.h"
#include "tests/engine/sql/SqliteReference.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>

namespace kvx::test {
namespace {

int EnvNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// --- Generator --------------------------------------------------------------------------------

enum class Kind { Integer, Float, Text };

struct Column {
    std::string Table; // correlation name in the query
    std::string Name;
    Kind Type;
    std::string Qualified() const { return Table + "." + Name; }
};

// An expression in both dialects.
struct Both {
    std::string Engine;
    std::string Lite;
};

const char* const kTexts[] = {"a", "b", "ab", "ba", "abc", "bb", "c"};
const char* const kColumnNames[] = {"a", "b", "f", "s"};
const Kind kColumnKinds[] = {Kind::Integer, Kind::Integer, Kind::Float, Kind::Text};

class Generator {
public:
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool Chance(int percent) { return Below(100) < percent; }

    std::string Value(Kind kind, bool allowNull = true)
    {
        if (allowNull && Chance(15))
            return "NULL";
        switch (kind) {
        case Kind::Integer: return std::to_string(Below(7) - 1);
        case Kind::Float: {
            std::ostringstream out;
            out << (Below(9) - 2) * 0.5;
            std::string text = out.str();
            return text.find('.') == std::string::npos ? text + ".0" : text;
        }
        case Kind::Text: return std::string("'") + kTexts[Below(std::size(kTexts))] + "'";
        }
        return "NULL";
    }

    // A value to compare with a column of the kind: a number column's may
    // be of the other number kind (1.5 against an INTEGER, 2 against a
    // FLOAT).
    std::string ValueFor(Kind kind, bool allowNull)
    {
        if (kind != Kind::Text && Chance(30))
            kind = kind == Kind::Integer ? Kind::Float : Kind::Integer;
        return Value(kind, allowNull);
    }

    // A comparison operand of the kind: a column of the scope or a value.
    Both Operand(const std::vector<Column>& scope, Kind kind, bool allowNull)
    {
        std::vector<const Column*> fitting;
        for (const Column& c : scope)
            if (Compatible(c.Type, kind))
                fitting.push_back(&c);
        if (!fitting.empty() && Chance(35)) {
            const std::string name =
                fitting[static_cast<std::size_t>(Below(static_cast<int>(fitting.size())))]->Qualified();
            return {name, name};
        }
        const std::string value = ValueFor(kind, allowNull && Chance(30));
        return {value, value};
    }

    // A number column of the scope, of either kind (the scope holds one).
    Both NumberColumn(const std::vector<Column>& scope)
    {
        std::vector<const Column*> numbers;
        for (const Column& c : scope)
            if (c.Type != Kind::Text)
                numbers.push_back(&c);
        const std::string name = numbers[static_cast<std::size_t>(Below(static_cast<int>(numbers.size())))]->Qualified();
        return {name, name};
    }

    // A number for a conditional function: a column of any table of the
    // scope, that column and a half, or a constant of either kind.
    Both NumberValue(const std::vector<Column>& scope, bool allowNull)
    {
        const int pick = Below(10);
        if (pick < 5)
            return NumberColumn(scope);
        if (pick < 6) {
            const Both column = NumberColumn(scope);
            return {"(" + column.Engine + " + 0.5)", "(" + column.Lite + " + 0.5)"};
        }
        const std::string value = Value(Chance(50) ? Kind::Integer : Kind::Float, allowNull);
        return {value, value};
    }

    // CASE (searched and simple), IF, NULLIF, COALESCE or IFNULL over the
    // numbers of the scope, whose tables they mix; the first value is a
    // column, so one is no NULL literal. The dialect's IF and IFNULL are
    // CASE in SQLite, and a simple CASE compares as "=" does here (two
    // NULLs are equal).
    Both Conditional(const std::vector<Column>& scope)
    {
        const Both first = NumberColumn(scope);
        const Both second = NumberValue(scope, true);
        auto caseWhen = [](const std::string& when, const Both& then, const Both& otherwise) {
            return "(CASE WHEN " + when + " THEN " + then.Lite + " ELSE " + otherwise.Lite + " END)";
        };
        switch (Below(6)) {
        case 0: {
            const Both when = Condition(scope, -1);
            return {"(CASE WHEN " + when.Engine + " THEN " + first.Engine + " ELSE " + second.Engine + " END)",
                    caseWhen(when.Lite, first, second)};
        }
        case 1: {
            const Both selector = NumberColumn(scope);
            const Both match = NumberValue(scope, true);
            return {"(CASE " + selector.Engine + " WHEN " + match.Engine + " THEN " + first.Engine + " ELSE " +
                        second.Engine + " END)",
                    caseWhen(Compare(selector, Kind::Float, "=", match).Lite, first, second)};
        }
        case 2: {
            const Both when = Condition(scope, -1);
            return {"IF(" + when.Engine + ", " + first.Engine + ", " + second.Engine + ")",
                    caseWhen(when.Lite, first, second)};
        }
        case 3:
            return {"NULLIF(" + first.Engine + ", " + second.Engine + ")",
                    "NULLIF(" + first.Lite + ", " + second.Lite + ")"};
        case 4:
            return {"COALESCE(" + first.Engine + ", " + second.Engine + ")",
                    "COALESCE(" + first.Lite + ", " + second.Lite + ")"};
        default:
            return {"IFNULL(" + first.Engine + ", " + second.Engine + ", " + first.Engine + ")",
                    caseWhen(first.Lite + " IS NULL", second, first)};
        }
    }

    static bool Compatible(Kind a, Kind b) { return (a == Kind::Text) == (b == Kind::Text); }

    // The dialect's comparison: never NULL.
    static Both Compare(const Column& left, const char* op, const Both& right)
    {
        const std::string l = left.Qualified();
        return Compare({l, l}, left.Type, op, right);
    }
    static Both Compare(const Both& left, Kind kind, const char* op, const Both& right)
    {
        const std::string& l = left.Lite;
        const std::string o = op;
        Both out;
        out.Engine = "(" + left.Engine + " " + o + " " + right.Engine + ")";
        if (kind == Kind::Text && o != "=" && o != "<>") {
            out.Lite = "(COALESCE(" + l + ", '') " + o + " COALESCE(" + right.Lite + ", ''))";
            return out;
        }
        const char* both = (o == "=" || o == ">=" || o == "<=") ? "1" : "0";
        const char* one = o == "<>" ? "1" : "0";
        out.Lite = "(CASE WHEN " + l + " IS NULL AND " + right.Lite + " IS NULL THEN " + both + " WHEN " + l +
                   " IS NULL OR " + right.Lite + " IS NULL THEN " + one + " ELSE " + l + " " + o + " " + right.Lite +
                   " END)";
        return out;
    }

    static Both Not(const Both& a) { return {"(NOT " + a.Engine + ")", "(NOT " + a.Lite + ")"}; }
    static Both Logical(const Both& a, const char* op, const Both& b)
    {
        return {"(" + a.Engine + " " + op + " " + b.Engine + ")", "(" + a.Lite + " " + op + " " + b.Lite + ")"};
    }

    // A condition over the scope's columns; depth > 0 nests NOT, AND and
    // OR, depth < 0 leaves conditional functions out (inside one).
    Both Condition(const std::vector<Column>& scope, int depth)
    {
        const int pick = depth > 0 ? Below(11) : depth == 0 ? Below(8) : Below(7);
        const Column& column = scope[static_cast<std::size_t>(Below(static_cast<int>(scope.size())))];
        static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
        switch (pick) {
        case 0:
        case 1:
            return Compare(column, ops[Below(6)], Operand(scope, column.Type, true));
        case 2: { // [NOT] BETWEEN
            const Both low = Operand(scope, column.Type, true);
            const Both high = Operand(scope, column.Type, true);
            const Both between = Logical(Compare(column, ">=", low), "AND", Compare(column, "<=", high));
            const bool negated = Chance(40);
            Both out;
            out.Engine = "(" + column.Qualified() + (negated ? " NOT" : "") + " BETWEEN " + low.Engine + " AND " +
                         high.Engine + ")";
            out.Lite = negated ? Not(between).Lite : between.Lite;
            return out;
        }
        case 3: { // [NOT] IN
            const int count = 1 + Below(3);
            Both any{"", "(0"};
            std::string list;
            for (int i = 0; i < count; ++i) {
                const std::string value = ValueFor(column.Type, Chance(25));
                list += (i ? ", " : "") + value;
                any.Lite += " OR " + Compare(column, "=", {value, value}).Lite;
            }
            any.Lite += ")";
            const bool negated = Chance(40);
            Both out;
            out.Engine = "(" + column.Qualified() + (negated ? " NOT" : "") + " IN (" + list + "))";
            out.Lite = negated ? "(NOT " + any.Lite + ")" : any.Lite;
            return out;
        }
        case 4: { // [NOT] LIKE on a text column
            const Column* text = nullptr;
            for (const Column& c : scope)
                if (c.Type == Kind::Text && (!text || Chance(50)))
                    text = &c;
            if (!text)
                return Compare(column, ops[Below(6)], Operand(scope, column.Type, true));
            return Like(*text);
        }
        case 5: { // IS [NOT] NULL
            const bool negated = Chance(50);
            const std::string text = "(" + column.Qualified() + (negated ? " IS NOT NULL)" : " IS NULL)");
            return {text, text};
        }
        case 6:
            return Compare(column, ops[Below(6)], Operand(scope, column.Type, false));
        case 7:
            return ConditionalComparison(scope);
        case 8:
            return Not(Condition(scope, depth - 1));
        case 9:
            return Logical(Condition(scope, depth - 1), "OR", Condition(scope, depth - 1));
        default:
            return Logical(Condition(scope, depth - 1), "AND", Condition(scope, depth - 1));
        }
    }

    // [NOT] LIKE on a text column, "%" alone and prefixes among the
    // patterns. LIKE with a NULL side is false here, so NOT LIKE of NULL
    // is true.
    Both Like(const Column& text)
    {
        static const char* const patterns[] = {"a%", "%b", "_b%", "ab", "%a%", "b_", "%", "%%", "_%"};
        const std::string pattern = std::string("'") + patterns[Below(std::size(patterns))] + "'";
        const bool negated = Chance(35);
        const std::string name = text.Qualified();
        const std::string like = "(CASE WHEN " + name + " IS NULL THEN 0 ELSE " + name + " LIKE " + pattern + " END)";
        return {"(" + name + (negated ? " NOT" : "") + " LIKE " + pattern + ")", negated ? "(NOT " + like + ")" : like};
    }

    // A conditional function of the scope's numbers against a number.
    Both ConditionalComparison(const std::vector<Column>& scope)
    {
        static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
        return Compare(Conditional(scope), Kind::Float, ops[Below(6)], Operand(scope, Kind::Float, true));
    }

    // An equality that joins a column of `to` with a column of the same
    // kind of one of `from`.
    Both JoinEquality(const std::vector<Column>& from, const std::vector<Column>& to)
    {
        const Column& right = to[static_cast<std::size_t>(Below(static_cast<int>(to.size())))];
        std::vector<const Column*> fitting;
        for (const Column& c : from)
            if (Compatible(c.Type, right.Type))
                fitting.push_back(&c);
        const Column& left = *fitting[static_cast<std::size_t>(Below(static_cast<int>(fitting.size())))];
        const std::string r = right.Qualified();
        return Compare(left, "=", {r, r});
    }

private:
    std::mt19937 random_;
};

struct Query {
    std::string Engine;
    std::string Lite;
};

// --- Grouped queries ----------------------------------------------------------------------------
//
// The shapes of the sqllogictest GROUP BY files, over tab0..tab2 (col0, col1, col2:
// INTEGER with NULLs), each table under a correlation name (a table may
// stand twice): GROUP BY one to three columns, shown or not; select lists
// of group columns, expressions over them, constants and aggregates, also
// inside expressions, with or without DISTINCT; HAVING over the group
// columns and the aggregates the list holds, also inside NULLIF, COALESCE
// and CASE beside FLOAT constants; ORDER BY every column by
// position, with TOP. Besides: aggregates without GROUP BY, and DISTINCT
// over expressions of the rows.
//
// Left out where the dialect differs (docs/sql-statements.md): division
// (an integer division gives FLOAT), a column outside the groups in the
// select list (SQLite takes any row's value there), HAVING aggregates the
// select list does not hold (the dialect refuses them) and AVG (of
// INTEGER values an INTEGER here, truncated; SQLite's is a FLOAT).
// Comparisons follow the dialect's NULL rules as above.

const char* const kGroupTables[] = {"tab0", "tab1", "tab2"};
const char* const kGroupColumns[] = {"col0", "col1", "col2"};

class GroupQueryMaker {
public:
    explicit GroupQueryMaker(Generator& g) : g_(g) {}

    // A query; Ordered when its ORDER BY fixes the order of its rows.
    Query Make(bool& Ordered)
    {
        Query q;
        std::vector<Both> where;
        From(q, where);
        aggregates_.clear();
        std::vector<Both> items;
        std::vector<Column> groups;
        const int shape = g_.Below(100);
        bool distinct = g_.Chance(40);
        if (shape < 70) {
            for (int n = g_.Chance(15) ? 3 : 1 + g_.Below(2); n > 0; --n) {
                const Column c = Pick(scope_);
                if (std::none_of(groups.begin(), groups.end(),
                                 [&](const Column& o) { return o.Qualified() == c.Qualified(); }))
                    groups.push_back(c);
            }
            for (int n = 1 + g_.Below(3); n > 0; --n) {
                const int kind = g_.Below(10);
                Both item = kind < 4 ? GroupExpression(groups) : kind < 5 ? Constant() : Aggregate();
                if (kind < 4 && g_.Chance(15))
                    item = {item.Engine + " AS " + kGroupColumns[g_.Below(3)],
                            item.Lite + " AS " + kGroupColumns[g_.Below(3)]};
                items.push_back(item);
            }
        } else if (shape < 85) {
            items.push_back(Aggregate());
            for (int n = g_.Below(3); n > 0; --n)
                items.push_back(g_.Chance(70) ? Aggregate() : Constant());
        } else {
            distinct = true;
            for (int n = 1 + g_.Below(2); n > 0; --n)
                items.push_back(g_.Chance(80) ? GroupExpression(scope_) : Constant());
        }
        std::string select = distinct ? "DISTINCT " : g_.Chance(20) ? "ALL " : "";
        std::string selectLite = select;
        for (std::size_t i = 0; i < items.size(); ++i) {
            select += (i ? ", " : "") + items[i].Engine;
            selectLite += (i ? ", " : "") + items[i].Lite;
        }
        q.Engine = "SELECT " + select + " FROM " + q.Engine;
        q.Lite = "SELECT " + selectLite + " FROM " + q.Lite;
        for (std::size_t i = 0; i < where.size(); ++i) {
            q.Engine += (i ? " AND " : " WHERE ") + where[i].Engine;
            q.Lite += (i ? " AND " : " WHERE ") + where[i].Lite;
        }
        if (!groups.empty()) {
            std::string by = " GROUP BY ";
            for (std::size_t i = 0; i < groups.size(); ++i)
                by += (i ? ", " : "") + groups[i].Qualified();
            q.Engine += by;
            q.Lite += by;
            if (g_.Chance(40)) {
                const Both having = Having(groups, 1);
                q.Engine += " HAVING " + having.Engine;
                q.Lite += " HAVING " + having.Lite;
            }
        }
        Ordered = g_.Chance(35);
        if (Ordered) {
            std::vector<int> positions;
            for (std::size_t i = 1; i <= items.size(); ++i)
                positions.push_back(static_cast<int>(i));
            std::shuffle(positions.begin(), positions.end(),
                         std::mt19937(static_cast<std::uint32_t>(g_.Below(1 << 30))));
            std::string order = " ORDER BY ";
            for (std::size_t i = 0; i < positions.size(); ++i)
                order += (i ? ", " : "") + std::to_string(positions[i]) + (g_.Chance(30) ? " DESC" : "");
            q.Engine += order;
            q.Lite += order;
            if (g_.Chance(40)) {
                const std::string top = std::to_string(1 + g_.Below(3));
                q.Engine += " TOP " + top;
                q.Lite += " LIMIT " + top;
            }
        }
        return q;
    }

private:
    // One to three tables in a comma list or joined, with WHERE conditions.
    void From(Query& q, std::vector<Both>& where)
    {
        scope_.clear();
        const int count = g_.Chance(50) ? 1 : g_.Chance(70) ? 2 : 3;
        for (int i = 0; i < count; ++i) {
            const std::string alias = "cor" + std::to_string(i);
            const std::string table = std::string(kGroupTables[g_.Below(3)]) + " AS " + alias;
            std::vector<Column> own;
            for (const char* name : kGroupColumns)
                own.push_back({alias, name, Kind::Integer});
            if (i == 0) {
                q.Engine = q.Lite = table;
            } else if (g_.Chance(25)) {
                const Both on = g_.JoinEquality(scope_, own);
                q.Engine += " JOIN " + table + " ON " + on.Engine;
                q.Lite += " JOIN " + table + " ON " + on.Lite;
            } else {
                q.Engine += ", " + table;
                q.Lite += ", " + table;
                if (g_.Chance(50))
                    where.push_back(g_.JoinEquality(scope_, own));
            }
            scope_.insert(scope_.end(), own.begin(), own.end());
        }
        if (g_.Chance(30))
            where.push_back(g_.Condition(scope_, 1));
    }

    const Column& Pick(const std::vector<Column>& columns)
    {
        return columns[static_cast<std::size_t>(g_.Below(static_cast<int>(columns.size())))];
    }

    Both Same(const std::string& text) { return {text, text}; }

    Both Constant() { return Same(std::to_string(g_.Below(20) - 5)); }

    // A column of `columns` as it stands or in integer arithmetic.
    Both GroupExpression(const std::vector<Column>& columns)
    {
        const std::string c = Pick(columns).Qualified();
        const std::string k = std::to_string(g_.Below(10));
        switch (g_.Below(7)) {
        case 0: return Same("- " + c);
        case 1: return Same("(" + c + " + " + k + ")");
        case 2: return Same("(" + c + " * " + k + ")");
        case 3: return Same("(" + k + " - " + c + ")");
        case 4: return Same("(" + c + " + " + Pick(columns).Qualified() + ")");
        default: return Same(c);
        }
    }

    // An aggregate of the scope's columns, alone or in an expression; its
    // call is noted for HAVING.
    Both Aggregate()
    {
        static const char* const functions[] = {"COUNT", "SUM", "MIN", "MAX"};
        const std::string call = g_.Chance(25) ? "COUNT(*)"
                                               : std::string(functions[g_.Below(4)]) + "(" +
                                                     Pick(scope_).Qualified() + ")";
        aggregates_.push_back(call);
        const std::string k = std::to_string(g_.Below(10));
        switch (g_.Below(8)) {
        case 0: return Same("- " + call);
        case 1: return Same("(" + call + " + " + k + ")");
        case 2: return Same("(" + k + " * " + call + ")");
        default: return Same(call);
        }
    }

    Both Having(const std::vector<Column>& groups, int depth)
    {
        static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
        const Both value = g_.Chance(10) ? Same("NULL") : Constant();
        switch (g_.Below(depth > 0 ? 9 : 6)) {
        case 0: return Generator::Compare(GroupExpression(groups), Kind::Integer, ops[g_.Below(6)], value);
        case 1: return Generator::Compare(Conditional(groups), Kind::Float, ops[g_.Below(6)], value);
        case 2:
            if (!aggregates_.empty())
                return Generator::Compare(Same(aggregates_[static_cast<std::size_t>(
                                              g_.Below(static_cast<int>(aggregates_.size())))]),
                                          Kind::Integer, ops[g_.Below(6)], value);
            [[fallthrough]];
        case 3: return Same("(" + Pick(groups).Qualified() + (g_.Chance(50) ? " IS NULL)" : " IS NOT NULL)"));
        case 4: return Same(g_.Chance(50) ? "(NULL IS NULL)" : "(NOT NULL IS NULL)");
        case 5: return Generator::Compare(Pick(groups), ops[g_.Below(6)], value);
        case 6: return Generator::Not(Having(groups, depth - 1));
        case 7: return Generator::Logical(Having(groups, depth - 1), "OR", Having(groups, depth - 1));
        default: return Generator::Logical(Having(groups, depth - 1), "AND", Having(groups, depth - 1));
        }
    }

    // A conditional function whose arguments mix an INTEGER group
    // expression or aggregate of the list with a FLOAT: NULLIF, COALESCE
    // or CASE (the checker converts their arguments to one type). The
    // result type goes by size from the first value on, so a SUM of
    // INTEGER (a LARGEINT, as wide as a FLOAT) keeps its type and a FLOAT
    // after it is cut to a whole number where SQLite keeps the fraction:
    // there the SUM is made a FLOAT first.
    Both Conditional(const std::vector<Column>& groups)
    {
        const bool aggregate = !aggregates_.empty() && g_.Chance(40);
        std::string e = aggregate ? aggregates_[static_cast<std::size_t>(g_.Below(static_cast<int>(aggregates_.size())))]
                                  : GroupExpression(groups).Engine;
        const std::string k = std::to_string(g_.Below(10));
        const int shape = g_.Below(5);
        if (shape >= 3 && e.starts_with("SUM("))
            e = "(" + e + " * 1.0)";
        switch (shape) {
        case 0: return Same("NULLIF(" + e + ", " + k + ".0)");
        case 1: return Same("NULLIF(" + e + " * 1.0, " + k + ")");
        case 2: return Same("NULLIF(" + k + ".5, " + e + ")");
        case 3: return Same("COALESCE(" + e + ", " + k + ".5)");
        default: return Same("CASE WHEN " + e + " > " + k + " THEN " + e + " ELSE " + k + ".5 END");
        }
    }

    Generator& g_;
    std::vector<Column> scope_;
    std::vector<std::string> aggregates_; // the calls of the select list
};

// --- Joins after joins -----------------------------------------------------------------------
//
// Chains of JOIN and LEFT OUTER JOIN over t1..tN whose ON conditions read
// any table before them, an outer join's target among them: where that
// target found no match, the later ON is tested on its row of NULLs, as
// SQL tests it. The shapes: outer joins chained on an earlier outer join
// (its columns under IS NULL, COALESCE or a comparison), an inner join
// whose ON has an OR over an outer-joined table, and chains of inner joins
// whose ON also reads an earlier table beside its own, before an outer
// join; besides, chains of both kinds mixed at random. Each ON holds a
// comparison of its table's column with an earlier table's.
//
// Two shapes more: chains of five tables mixing both kinds whose ONs read
// two earlier tables, beside IS NULL and COALESCE of earlier outer joins'
// targets; and a RIGHT OUTER JOIN after inner and outer joins, with joins
// after it. Its left operand is the whole join written before it: SQLite
// (the one SQLCipher brings has no RIGHT JOIN) gets "T LEFT OUTER JOIN (the
// joins before) ON ...". The select list may show COALESCE of a column that
// an outer join made NULL.

class JoinChainMaker {
public:
    JoinChainMaker(Generator& g, const std::vector<std::string>& tables) : g_(g), tables_(tables) {}

    Query Make()
    {
        std::vector<std::string> order = tables_;
        std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<std::uint32_t>(g_.Below(1 << 30))));
        const int shape = g_.Below(6);
        const int count = shape == 4 ? 5 : 3 + g_.Below(4);
        order.resize(static_cast<std::size_t>(std::min<int>(static_cast<int>(order.size()), count)));
        scope_.clear();
        outer_.clear();
        Query q{order[0], order[0]};
        scope_ = Columns(order[0]);
        // Shape 5: the RIGHT OUTER JOIN's place, after two tables at least.
        const std::size_t right = 2 + static_cast<std::size_t>(g_.Below(static_cast<int>(order.size()) - 2));
        for (std::size_t i = 1; i < order.size(); ++i) {
            const std::vector<Column> own = Columns(order[i]);
            const bool last = i + 1 == order.size();
            bool outer = false;
            Both on = Link(scope_, own);
            if (shape == 5 && i == right) {
                // The ON reads one or two tables of the joins before.
                if (g_.Chance(40))
                    on = Generator::Logical(on, g_.Chance(75) ? "AND" : "OR", Link(scope_, own));
                else if (!outer_.empty() && g_.Chance(40))
                    on = Generator::Logical(on, "AND", OverOuter(own));
                q.Engine += " RIGHT OUTER JOIN " + order[i] + " ON " + on.Engine;
                q.Lite = order[i] + " LEFT OUTER JOIN (" + q.Lite + ") ON " + on.Lite;
                // Every table before it may stand without a match now.
                outer_.insert(outer_.end(), scope_.begin(), scope_.end());
                scope_.insert(scope_.end(), own.begin(), own.end());
                continue;
            }
            switch (shape) {
            case 0: // outer joins chained on an outer join's target
                outer = true;
                if (!outer_.empty() && g_.Chance(70))
                    on = Generator::Logical(on, "AND", OverOuter(own));
                else if (!outer_.empty())
                    on = OverOuter(own, true);
                break;
            case 1: // an inner join with an OR over an outer-joined table
                outer = i == 1 || (i + 2 < order.size() && g_.Chance(40));
                if (!outer && !outer_.empty())
                    on = Generator::Logical(on, "OR", g_.Condition(outer_, 0));
                break;
            case 2: // inner joins reading earlier tables, then an outer join
                outer = last;
                if (!outer && i > 1) {
                    const Column& before = Pick(scope_);
                    on = Generator::Logical(on, "AND", Generator::Compare(before, g_.Chance(50) ? ">" : "<=",
                                                                          g_.Operand(scope_, before.Type, true)));
                }
                break;
            case 3:
                outer = g_.Chance(50);
                if (g_.Chance(40))
                    on = Generator::Logical(on, g_.Chance(50) ? "AND" : "OR", g_.Condition(scope_, 0));
                else if (g_.Chance(30))
                    on = Generator::Logical(on, "AND", g_.Condition(own, 0));
                break;
            case 4: // both kinds, each ON reading two earlier tables
                outer = g_.Chance(50);
                if (i > 1)
                    on = Generator::Logical(on, "AND", Link(scope_, own));
                if (!outer_.empty() && g_.Chance(60))
                    on = Generator::Logical(on, g_.Chance(70) ? "AND" : "OR", OverOuter(own));
                break;
            default: // joins before and after a RIGHT OUTER JOIN
                outer = g_.Chance(40);
                if (!outer_.empty() && g_.Chance(40))
                    on = Generator::Logical(on, "AND", OverOuter(own));
                else if (g_.Chance(30))
                    on = Generator::Logical(on, g_.Chance(50) ? "AND" : "OR", g_.Condition(scope_, 0));
                break;
            }
            const char* word = outer ? " LEFT OUTER JOIN " : " JOIN ";
            q.Engine += word + order[i] + " ON " + on.Engine;
            q.Lite += word + order[i] + " ON " + on.Lite;
            scope_.insert(scope_.end(), own.begin(), own.end());
            if (outer)
                outer_.insert(outer_.end(), own.begin(), own.end());
        }
        std::string select;
        for (int n = 2 + g_.Below(3); n > 0; --n)
            select += (select.empty() ? "" : ", ") + Pick(scope_).Qualified();
        if (!outer_.empty() && g_.Chance(30)) {
            // A value in place of an outer join's NULL.
            const Column& column = Pick(outer_);
            select += ", COALESCE(" + column.Qualified() + ", " +
                      (column.Type == Kind::Text ? std::string("'z'") : column.Type == Kind::Float ? "7.5" : "7") +
                      ")";
        }
        q.Engine = "SELECT " + select + " FROM " + q.Engine;
        q.Lite = "SELECT " + select + " FROM " + q.Lite;
        if (g_.Chance(25)) {
            const Both where = g_.Condition(scope_, 1);
            q.Engine += " WHERE " + where.Engine;
            q.Lite += " WHERE " + where.Lite;
        }
        return q;
    }

private:
    std::vector<Column> Columns(const std::string& table) const
    {
        std::vector<Column> columns;
        for (int c = 0; c < 4; ++c)
            columns.push_back({table, kColumnNames[c], kColumnKinds[c]});
        return columns;
    }

    const Column& Pick(const std::vector<Column>& columns)
    {
        return columns[static_cast<std::size_t>(g_.Below(static_cast<int>(columns.size())))];
    }

    // A comparison of a column of the joined table with an earlier table's
    // column (mostly an equality).
    Both Link(const std::vector<Column>& before, const std::vector<Column>& own)
    {
        if (g_.Chance(60))
            return g_.JoinEquality(before, own);
        static const char* const ops[] = {"<>", "<", ">", "<=", ">="};
        const Column& right = Pick(own);
        std::vector<const Column*> fitting;
        for (const Column& c : before)
            if (Generator::Compatible(c.Type, right.Type))
                fitting.push_back(&c);
        const Column& left = *fitting[static_cast<std::size_t>(g_.Below(static_cast<int>(fitting.size())))];
        const std::string r = right.Qualified();
        return Generator::Compare(left, ops[g_.Below(5)], {r, r});
    }

    // A condition on an earlier outer join's target: IS [NOT] NULL of its
    // column, or COALESCE of its number against the joined table's number
    // (Alone: the joined table's comparison with it, the ON's only link).
    Both OverOuter(const std::vector<Column>& own, bool alone = false)
    {
        const Column& column = Pick(outer_);
        if (!alone && g_.Chance(50)) {
            const std::string text =
                "(" + column.Qualified() + (g_.Chance(70) ? " IS NULL)" : " IS NOT NULL)");
            return {text, text};
        }
        std::vector<const Column*> numbers;
        for (const Column& c : outer_)
            if (c.Type != Kind::Text)
                numbers.push_back(&c);
        const Column& number = *numbers[static_cast<std::size_t>(g_.Below(static_cast<int>(numbers.size())))];
        const std::string k = std::to_string(g_.Below(4));
        const Both coalesce{"COALESCE(" + number.Qualified() + ", " + k + ")",
                            "COALESCE(" + number.Qualified() + ", " + k + ")"};
        const std::string mine = own[static_cast<std::size_t>(g_.Below(2))].Qualified(); // a or b
        static const char* const ops[] = {"=", "<", ">", "<=", ">="};
        return Generator::Compare(coalesce, Kind::Float, ops[g_.Below(5)], {mine, mine});
    }

    Generator& g_;
    std::vector<std::string> tables_;
    std::vector<Column> scope_;
    std::vector<Column> outer_; // the columns of outer joins' targets so far
};

// --- The test ---------------------------------------------------------------------------------

class SelectDifferential : public SelectTest {
protected:
    void RunBoth(const std::string& sql)
    {
        Rows(sql);
        lite_.Exec(sql);
        script_ += sql + ";\n";
    }

    // Tables t1..tN of this round with 0 to 7 rows each.
    void MakeTables(Generator& g, int count)
    {
        std::vector<std::string> names;
        for (int t = 1; t <= count; ++t)
            names.push_back("t" + std::to_string(t));
        std::vector<Column> layout;
        for (int c = 0; c < 4; ++c)
            layout.push_back({"", kColumnNames[c], kColumnKinds[c]});
        MakeTables(g, names, layout);
    }

    // The named tables, each with the columns of the layout and 0 to 7 rows.
    void MakeTables(Generator& g, const std::vector<std::string>& names, const std::vector<Column>& layout)
    {
        names_ = names;
        layout_ = layout;
        script_.clear();
        for (const std::string& name : names) {
            std::string columns, columnsLite;
            for (const Column& c : layout) {
                static const char* const engineTypes[] = {"INTEGER", "FLOAT", "VARCHAR(8)"};
                static const char* const liteTypes[] = {"INTEGER", "REAL", "TEXT"};
                const auto type = static_cast<std::size_t>(c.Type);
                columns += (columns.empty() ? "" : ", ") + c.Name + " " + engineTypes[type];
                columnsLite += (columnsLite.empty() ? "" : ", ") + c.Name + " " + liteTypes[type];
            }
            Rows("CREATE TABLE " + name + " (" + columns + ")");
            script_ += "CREATE TABLE " + name + " (" + columns + ");\n";
            lite_.Exec("CREATE TABLE " + name + " (" + columnsLite + ")");
            const int rows = g.Chance(10) ? 0 : 1 + g.Below(7);
            for (int r = 0; r < rows; ++r) {
                std::string values;
                for (const Column& c : layout)
                    values += (values.empty() ? "" : ", ") + g.Value(c.Type);
                RunBoth("INSERT INTO " + name + " VALUES (" + values + ")");
            }
        }
    }

    void IndexTables()
    {
        for (const std::string& name : names_)
            for (const Column& column : layout_)
                Rows("CREATE INDEX " + name + "_" + column.Name + " ON " + name + "(" + column.Name + ")");
    }

    void DropTables()
    {
        for (const std::string& name : names_)
            RunBoth("DROP TABLE " + name);
    }

    // Rounds of two to six tables (at least MinTables) and 40 queries
    // each, every query compared with SQLite's rows without and then with
    // an index on every column; the seed is KVX_SQL_DIFF_SEED times
    // SeedFactor plus the round. Stops after 10 mismatches.
    void RunQueryRounds(std::uint32_t SeedFactor, int Rounds, int MinTables,
                        const std::function<Query(Generator&)>& Make)
    {
        const auto seed = static_cast<std::uint32_t>(EnvNumber("KVX_SQL_DIFF_SEED", 1));
        const int perRound = 40;
        int failures = 0;
        for (int round = 0; round < Rounds && failures < 10; ++round) {
            Generator g(seed * SeedFactor + static_cast<std::uint32_t>(round));
            MakeTables(g, MinTables + g.Below(7 - MinTables));
            reported_ = false;
            std::vector<Query> queries;
            std::vector<std::vector<SelectRow>> expected;
            for (int i = 0; i < perRound; ++i) {
                queries.push_back(Make(g));
                std::vector<SelectRow> rows = lite_.Rows(queries.back().Lite);
                std::sort(rows.begin(), rows.end());
                expected.push_back(rows);
            }
            for (std::size_t i = 0; i < queries.size() && failures < 10; ++i)
                failures += Check(queries[i], expected[i], "no indexes", seed, round) ? 0 : 1;
            IndexTables();
            for (std::size_t i = 0; i < queries.size() && failures < 10; ++i)
                failures += Check(queries[i], expected[i], "indexes", seed, round) ? 0 : 1;
            DropTables();
        }
    }

    Query MakeQuery(Generator& g)
    {
        // The tables, each once, in a random order.
        std::vector<int> order;
        const int tables = static_cast<int>(names_.size());
        for (int t = 1; t <= tables; ++t)
            order.push_back(t);
        std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<std::uint32_t>(g.Below(1 << 30))));
        const int count = 1 + g.Below(std::min(tables, 6));
        order.resize(static_cast<std::size_t>(count));

        std::vector<Column> scope;
        Query q;
        std::string from;
        std::string fromLite;
        std::vector<Both> where;
        for (int i = 0; i < count; ++i) {
            const std::string table = "t" + std::to_string(order[static_cast<std::size_t>(i)]);
            std::vector<Column> own;
            for (int c = 0; c < 4; ++c)
                own.push_back({table, kColumnNames[c], kColumnKinds[c]});
            if (i == 0) {
                from = table;
            } else if (g.Chance(30)) {
                // An explicit join to an earlier table, an outer join's
                // target among them: where that found no match, the ON
                // compares its NULLs (two NULLs are equal in this dialect).
                const bool outer = g.Chance(40);
                Both on = g.JoinEquality(scope, own);
                if (g.Chance(30)) {
                    on = Generator::Logical(on, "AND", g.Condition(own, 0));
                } else if (!outer && g.Chance(30)) {
                    // A conditional function over this table and the ones
                    // before it.
                    std::vector<Column> both = scope;
                    both.insert(both.end(), own.begin(), own.end());
                    on = Generator::Logical(on, "AND", g.ConditionalComparison(both));
                }
                const char* word = outer ? " LEFT OUTER JOIN " : " JOIN ";
                from += std::string(word) + table + " ON " + on.Engine;
                fromLite += std::string(word) + table + " ON " + on.Lite;
                scope.insert(scope.end(), own.begin(), own.end());
                continue;
            } else {
                from += ", " + table;
                // Joined to an earlier table in WHERE, unless the product
                // stays small.
                if (count > 3 || g.Chance(80))
                    where.push_back(g.JoinEquality(scope, own));
            }
            if (i == 0)
                fromLite = table;
            else
                fromLite += ", " + table;
            scope.insert(scope.end(), own.begin(), own.end());
        }
        for (int extra = g.Below(3); extra > 0; --extra)
            where.push_back(g.Condition(scope, 2));
        std::shuffle(where.begin(), where.end(), std::mt19937(static_cast<std::uint32_t>(g.Below(1 << 30))));

        // The result columns.
        std::string select, selectLite, tail, tailLite;
        const int shape = g.Below(10);
        auto pickColumn = [&] { return scope[static_cast<std::size_t>(g.Below(static_cast<int>(scope.size())))]; };
        if (shape < 5) {
            const bool distinct = g.Chance(20);
            const int n = 1 + g.Below(3);
            for (int i = 0; i < n; ++i) {
                const Column c = pickColumn();
                std::string item = c.Qualified();
                if (c.Type == Kind::Integer && g.Chance(15))
                    item = "(" + item + " + " + std::to_string(g.Below(4)) + ")";
                select += (i ? ", " : "") + item;
            }
            if (distinct)
                select = "DISTINCT " + select;
            selectLite = select;
            if (g.Chance(40)) {
                // The dialect orders by result columns (here by position).
                tail = " ORDER BY " + std::to_string(1 + g.Below(n)) + (g.Chance(30) ? " DESC" : "");
                tailLite = tail;
            }
        } else {
            std::vector<Column> groups;
            if (shape >= 7)
                for (int i = 1 + g.Below(2); i > 0; --i)
                    groups.push_back(pickColumn());
            for (const Column& c : groups)
                select += (select.empty() ? "" : ", ") + c.Qualified();
            const int n = 1 + g.Below(3);
            for (int i = 0; i < n; ++i) {
                const Column c = pickColumn();
                std::string item;
                switch (g.Below(5)) {
                case 0: item = "COUNT(*)"; break;
                case 1: item = "COUNT(" + c.Qualified() + ")"; break;
                case 2:
                    item = (c.Type == Kind::Text ? "COUNT(" : "SUM(") + c.Qualified() + ")";
                    break;
                case 3: item = "MIN(" + c.Qualified() + ")"; break;
                default: item = "MAX(" + c.Qualified() + ")"; break;
                }
                select += (select.empty() ? "" : ", ") + item;
            }
            if (groups.empty() && g.Chance(20))
                select += ", 7";
            selectLite = select;
            if (!groups.empty()) {
                tail = " GROUP BY ";
                for (std::size_t i = 0; i < groups.size(); ++i)
                    tail += (i ? ", " : "") + groups[i].Qualified();
                tailLite = tail;
            }
        }
        q.Engine = "SELECT " + select + " FROM " + from;
        q.Lite = "SELECT " + selectLite + " FROM " + fromLite;
        for (std::size_t i = 0; i < where.size(); ++i) {
            q.Engine += (i ? " AND " : " WHERE ") + where[i].Engine;
            q.Lite += (i ? " AND " : " WHERE ") + where[i].Lite;
        }
        q.Engine += tail;
        q.Lite += tailLite;
        return q;
    }

    // Runs the query on the engine; false (and a failure) when the rows
    // differ from SQLite's.
    // Ordered: the rows are compared in their order.
    bool Check(const Query& q, const std::vector<SelectRow>& expected, const char* variant, std::uint32_t seed,
               int round, bool ordered = false)
    {
        std::vector<SelectRow> rows;
        const RaisedError error = Raised([&] { rows = Rows(q.Engine); });
        if (!ordered)
            std::sort(rows.begin(), rows.end());
        if (error.Code == 0 && rows == expected)
            return true;
        std::ostringstream report;
        report << "seed " << seed << " round " << round << " (" << variant << ")\n"
               << q.Engine << "\nSQLite: " << q.Lite << "\n";
        if (error.Code != 0) {
            report << "engine error " << error.Text << " " << error.Message << "\n";
        } else {
            report << RowsReport("engine", rows) << RowsReport("SQLite", expected);
        }
        if (!reported_) // the tables once per round
            report << script_;
        reported_ = true;
        ADD_FAILURE() << report.str();
        return false;
    }

    SqliteReference lite_;
    std::vector<std::string> names_;  // this round's tables
    std::vector<Column> layout_;      // their columns
    std::string script_;  // the statements that made this round's tables
    bool reported_ = false;
};

TEST_F(SelectDifferential, GeneratedQueriesGiveSQLitesRows)
{
    RunQueryRounds(7919u, LongRunCount(3, 300), 2, [this](Generator& g) { return MakeQuery(g); });
}

// Grouped queries of the corpus's shapes (GroupQueryMaker): rounds of a
// table set and 30 queries, each on the engine without and with an index
// on every column. 10 rounds in CI; KVX_LONG_RUN_STEPS sets the number
// (full: 400); KVX_SQL_DIFF_SEED the seed.
TEST_F(SelectDifferential, GeneratedGroupedQueriesGiveSQLitesRows)
{
    const auto seed = static_cast<std::uint32_t>(EnvNumber("KVX_SQL_DIFF_SEED", 1));
    const int rounds = LongRunCount(10, 400);
    const int perRound = 30;
    std::vector<Column> layout;
    for (const char* name : kGroupColumns)
        layout.push_back({"", name, Kind::Integer});
    const std::vector<std::string> tables(std::begin(kGroupTables), std::end(kGroupTables));
    int failures = 0;
    for (int round = 0; round < rounds && failures < 10; ++round) {
        Generator g(seed * 104729u + static_cast<std::uint32_t>(round));
        MakeTables(g, tables, layout);
        reported_ = false;
        GroupQueryMaker maker(g);
        std::vector<Query> queries;
        std::vector<bool> ordered;
        std::vector<std::vector<SelectRow>> expected;
        for (int i = 0; i < perRound; ++i) {
            bool inOrder = false;
            queries.push_back(maker.Make(inOrder));
            ordered.push_back(inOrder);
            std::vector<SelectRow> rows = lite_.Rows(queries.back().Lite);
            if (!inOrder)
                std::sort(rows.begin(), rows.end());
            expected.push_back(rows);
        }
        const auto checkAll = [&](const char* variant) {
            for (std::size_t i = 0; i < queries.size() && failures < 10; ++i)
                failures += Check(queries[i], expected[i], variant, seed, round, ordered[i]) ? 0 : 1;
        };
        checkAll("no indexes");
        IndexTables();
        checkAll("indexes");
        DropTables();
    }
}

// Chains of joins whose ON reads earlier tables, outer joins' targets
// among them (JoinChainMaker): rounds of three to six tables and 40
// queries, each on the engine without and with an index on every column.
// 4 rounds in CI; KVX_LONG_RUN_STEPS sets the number (full: 300).
TEST_F(SelectDifferential, GeneratedJoinChainsGiveSQLitesRows)
{
    RunQueryRounds(15485863u, LongRunCount(4, 300), 3,
                   [this](Generator& g) { return JoinChainMaker(g, names_).Make(); });
}

// UPDATE and DELETE whose WHERE holds LIKE (patterns of "%" alone and
// prefixes among them) beside another condition, on a table with NULL
// texts; after each change the table's rows are compared with SQLite's.
// 6 rounds of 30 changes in CI, 200 with KVX_LONG_RUN_STEPS=full.
TEST_F(SelectDifferential, GeneratedChangesWithLikeGiveSQLitesRows)
{
    const auto seed = static_cast<std::uint32_t>(EnvNumber("KVX_SQL_DIFF_SEED", 1));
    const int rounds = LongRunCount(6, 200);
    std::vector<Column> layout;
    for (int c = 0; c < 4; ++c)
        layout.push_back({"", kColumnNames[c], kColumnKinds[c]});
    int failures = 0;
    for (int round = 0; round < rounds && failures < 10; ++round) {
        Generator g(seed * 32452843u + static_cast<std::uint32_t>(round));
        MakeTables(g, {"t1"}, layout);
        reported_ = false;
        if (round % 2 == 1)
            IndexTables();
        std::vector<Column> scope;
        for (const Column& c : layout)
            scope.push_back({"t1", c.Name, c.Type});
        for (int i = 0; i < 30 && failures < 10; ++i) {
            Both where = g.Like(scope[3]);
            if (g.Chance(80))
                where = Generator::Logical(where, g.Chance(80) ? "AND" : "OR", g.Condition(scope, 1));
            if (g.Chance(20))
                where = Generator::Logical(g.Condition(scope, 0), "AND", where);
            std::string change;
            Query q;
            switch (g.Below(4)) {
            case 0:
                change = "DELETE FROM t1 WHERE ";
                break;
            case 1:
                change = "INSERT INTO t1 VALUES (" + g.Value(Kind::Integer) + ", " + g.Value(Kind::Integer) + ", " +
                         g.Value(Kind::Float) + ", " + (g.Chance(40) ? "NULL" : g.Value(Kind::Text, false)) + ")";
                break;
            default:
                change = "UPDATE t1 SET b = " + g.Value(Kind::Integer) + ", s = " + g.Value(Kind::Text) + " WHERE ";
                break;
            }
            if (change.starts_with("INSERT")) {
                RunBoth(change);
                q = {"SELECT a, b, f, s FROM t1", "SELECT a, b, f, s FROM t1"};
            } else {
                q = {change + where.Engine, change + where.Lite};
                const RaisedError error = Raised([&] { Rows(q.Engine); });
                lite_.Exec(q.Lite);
                script_ += q.Engine + ";\n";
                if (error.Code != 0) {
                    ADD_FAILURE() << q.Engine << "\nengine error " << error.Text << " " << error.Message;
                    ++failures;
                    continue;
                }
                q = {"SELECT a, b, f, s FROM t1 /* after " + q.Engine + " */", "SELECT a, b, f, s FROM t1"};
            }
            std::vector<SelectRow> expected = lite_.Rows(q.Lite);
            std::sort(expected.begin(), expected.end());
            failures += Check(q, expected, round % 2 ? "indexes" : "no indexes", seed, round) ? 0 : 1;
            // Each SELECT of the same WHERE agrees as well.
            const Query select{"SELECT a, s FROM t1 WHERE " + where.Engine, "SELECT a, s FROM t1 WHERE " + where.Lite};
            std::vector<SelectRow> selected = lite_.Rows(select.Lite);
            std::sort(selected.begin(), selected.end());
            failures += Check(select, selected, round % 2 ? "indexes" : "no indexes", seed, round) ? 0 : 1;
        }
        DropTables();
    }
}

// Fixed queries on one table, each compared with SQLite's rows: GROUP BY
// and HAVING names that are source columns behind aliases of expressions,
// integer arithmetic up to the limits of INTEGER and in LARGEINT, and
// NULLIF, COALESCE and CASE of INTEGER and FLOAT values in HAVING.
TEST_F(SelectDifferential, FixedQueriesGiveSQLitesRows)
{
    RunBoth("CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)");
    for (const char* row : {"83, 0, 99", "26, 0, 99", "43, 81, 99", "26, 0, 99"})
        RunBoth(std::string("INSERT INTO t VALUES (") + row + ")");
    const char* const queries[] = {
        "SELECT b AS a, - a AS b FROM t GROUP BY b, a",
        "SELECT b AS a, a + 0 AS b FROM t GROUP BY a, b",
        "SELECT b AS a, - a AS b, COUNT(*) FROM t GROUP BY b, a",
        "SELECT - a AS b, COUNT(*) FROM t GROUP BY a",
        "SELECT b, COUNT(*) AS a FROM t GROUP BY a, b",
        "SELECT b AS a, a AS b FROM t GROUP BY b, a HAVING a > 30",
        "SELECT b AS a, - a AS b FROM t GROUP BY b, a HAVING a > 30",
        "SELECT a + 1 AS x, COUNT(*) FROM t GROUP BY x",
        "SELECT b AS a, - a AS b FROM t GROUP BY b, a ORDER BY b",
        "SELECT - a FROM t GROUP BY a UNION SELECT b FROM t",
        "SELECT b FROM t UNION ALL SELECT - a AS b FROM t GROUP BY a",
        "SELECT a, b FROM t WHERE a IN (SELECT a + 0 AS b FROM t WHERE b = 0 GROUP BY b, a)",
        "SELECT c * c * c * c FROM t",
        "SELECT 2147483647 - c, c - 2147483647 - 1 FROM t",
        "SELECT - (c - 2147483647) FROM t",
        "SELECT CAST(c AS LARGEINT) * c * c * c * c FROM t",
        "SELECT c * c * c * c / c FROM t",
        "SELECT SUM(c * c * c * c), SUM(CAST(c AS LARGEINT) * c * c * c * c) FROM t",
        "SELECT a FROM t WHERE NULLIF(a, 26.0) > 30",
        "SELECT a FROM t GROUP BY a HAVING NULLIF(a, 26.0) > 30",
        "SELECT a FROM t GROUP BY a HAVING NULLIF(a * 1.0, 26) > 30",
        "SELECT a FROM t GROUP BY a HAVING NULLIF(a, 43.0) IS NULL",
        "SELECT a, COUNT(*) FROM t GROUP BY a HAVING NULLIF(COUNT(*), 2.0) IS NULL",
        "SELECT a, MAX(b) FROM t GROUP BY a HAVING NULLIF(MAX(b), 0.0) > 0",
        "SELECT a FROM t GROUP BY a HAVING COALESCE(NULLIF(a, 43.0), 0.5) < 30",
        "SELECT b, SUM(a) FROM t GROUP BY b HAVING CASE WHEN SUM(a) > 100 THEN SUM(a) ELSE 0.5 END > 1",
        "SELECT b, SUM(a) FROM t GROUP BY b HAVING CASE b WHEN 81.0 THEN 1.5 ELSE SUM(a) END > 100",
    };
    for (const char* sql : queries) {
        std::vector<SelectRow> expected = lite_.Rows(sql);
        std::sort(expected.begin(), expected.end());
        Check({sql, sql}, expected, "fixed", 0, 0);
    }
}

// Fixed statements over the tables a test made with RunBoth, each compared
// with SQLite's rows as a multiset, without and then with an index on each
// named column. Where the dialect spells a statement otherwise (IF), the
// case gives SQLite's text too.
class SelectDifferentialFixed : public SelectDifferential {
protected:
    // The rows (value lists) into the table, on both sides.
    void InsertBoth(const std::string& table, std::initializer_list<const char*> rows)
    {
        for (const char* row : rows)
            RunBoth("INSERT INTO " + table + " VALUES (" + row + ")");
    }

    // Indexed: "table.column" of the indexes made for the second pass.
    void CheckAll(const std::vector<Query>& queries, const std::vector<std::string>& indexed)
    {
        std::vector<std::vector<SelectRow>> expected;
        for (const Query& q : queries) {
            std::vector<SelectRow> rows = lite_.Rows(q.Lite.empty() ? q.Engine : q.Lite);
            std::sort(rows.begin(), rows.end());
            expected.push_back(rows);
        }
        const auto checkAll = [&](const char* variant) {
            for (std::size_t i = 0; i < queries.size(); ++i)
                Check({queries[i].Engine, queries[i].Lite.empty() ? queries[i].Engine : queries[i].Lite},
                      expected[i], variant, 0, 0);
        };
        checkAll("no indexes");
        int n = 0;
        for (const std::string& column : indexed) {
            const std::size_t dot = column.find('.');
            Rows("CREATE INDEX i" + std::to_string(++n) + " ON " + column.substr(0, dot) + "(" +
                 column.substr(dot + 1) + ")");
        }
        checkAll("indexes");
    }
};

// An integer compared with a real keeps the real's fraction wherever the
// condition is tested: in a WHERE term over two tables (OR, NOT), in a JOIN
// condition, beside GROUP BY, for SMALLINT, LARGEINT and DECIMAL columns.
TEST_F(SelectDifferentialFixed, IntegerAgainstRealOverTwoTables)
{
    RunBoth("CREATE TABLE t (a INTEGER, b FLOAT, g INTEGER, s SMALLINT, l LARGEINT, d DECIMAL(10,2))");
    RunBoth("CREATE TABLE u (a INTEGER, g INTEGER)");
    InsertBoth("t", {"1, 1.5, 3, 1, 1, 1.25", "2, 2.0, 0, 2, 2, 2.5"});
    InsertBoth("u", {"7, 0", "2, 1"});
    const std::vector<Query> queries = {
        {"SELECT t.a, u.a FROM t, u WHERE t.a = 1.5 OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE 1.5 = t.a OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.a >= 1.5 OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.a < 1.5 OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.a <> 1.5 OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.a = t.b OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.b = t.a OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.a BETWEEN 1.2 AND 1.8 OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.a NOT BETWEEN 1.2 AND 1.8 OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.a IN (1.5, 2.5) OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.a NOT IN (1.5, 2.5) OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE NOT (t.a <> 1.5 AND t.a <> u.a)", ""},
        {"SELECT t.a, u.a FROM t, u WHERE NOT (t.g <> u.a AND t.a >= t.b)", ""},
        {"SELECT t.a, u.a FROM t, u WHERE u.a + 0.5 = t.b OR t.a = u.a + 0.5", ""},
        {"SELECT t.a, u.a FROM t, u WHERE u.g = 1.5 OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t JOIN u ON t.a = 1.5 OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t JOIN u ON t.a = u.a OR t.a = t.b", ""},
        {"SELECT t.a, u.a FROM t JOIN u ON t.a >= t.b AND u.a <> 1.5", ""},
        {"SELECT t.a, u.a FROM t LEFT OUTER JOIN u ON u.a = t.a OR t.a = 1.5", ""},
        {"SELECT t.a, COUNT(*) FROM t, u WHERE t.a = 1.5 OR t.a = u.a GROUP BY t.a", ""},
        {"SELECT u.a FROM u WHERE u.a + 0.5 IN (SELECT a FROM t)", ""},
        {"SELECT t.a FROM t WHERE t.b IN (SELECT a FROM u)", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.s = 1.5 OR t.s = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.l = 1.5 OR t.l = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.d = 1.251 OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.d > 1.251 OR t.a = u.a", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.a = 1.5 OR t.a = 1.25 + u.g", ""},
    };
    CheckAll(queries, {"t.a", "t.b", "t.s", "t.l", "t.d", "u.a", "u.g"});
}

// A condition that compares the two tables' columns inside CASE, IF,
// NULLIF, COALESCE or IFNULL is tested on the joined row: with an OR beside
// it, alone in WHERE, beside a column and in a JOIN condition.
TEST_F(SelectDifferentialFixed, ConditionalFunctionsOverTwoTables)
{
    RunBoth("CREATE TABLE t (a INTEGER, g INTEGER, f FLOAT)");
    RunBoth("CREATE TABLE u (a INTEGER, g INTEGER, f FLOAT)");
    InsertBoth("t", {"1, 1, 0.5", "2, 0, 2.5"});
    InsertBoth("u", {"1, 1, 1.0", "0, 0, 0.5", "2, 1, 2.0"});
    const std::vector<Query> queries = {
        {"SELECT t.a, u.a FROM t, u WHERE CASE WHEN u.a = t.a THEN 1 ELSE 0 END = 1 OR u.a = t.a + 9", ""},
        {"SELECT t.a, u.a FROM t, u WHERE CASE WHEN u.a > t.a THEN 1 ELSE 0 END = 1 OR u.a = t.a + 9", ""},
        {"SELECT t.a, u.a FROM t, u WHERE CASE u.a WHEN t.a THEN 1 ELSE 0 END = 1 OR u.a = t.a + 9", ""},
        {"SELECT t.a, u.a FROM t, u WHERE IF(u.a = t.a, 1, 0) = 1 OR u.a = t.a + 9",
         "SELECT t.a, u.a FROM t, u WHERE CASE WHEN u.a = t.a THEN 1 ELSE 0 END = 1 OR u.a = t.a + 9"},
        {"SELECT t.a, u.a FROM t, u WHERE CASE WHEN t.a = u.a THEN 1 ELSE 0 END = 1", ""},
        {"SELECT t.a, u.a FROM t, u WHERE t.g = CASE WHEN t.a = u.a THEN 1 ELSE 0 END", ""},
        {"SELECT t.a, u.a FROM t, u WHERE IF(t.a = u.a, t.f, u.f) > 1",
         "SELECT t.a, u.a FROM t, u WHERE CASE WHEN t.a = u.a THEN t.f ELSE u.f END > 1"},
        {"SELECT t.a, u.a FROM t, u WHERE NOT (CASE WHEN t.a < u.a THEN u.f ELSE 0 END > 0.5)", ""},
        {"SELECT t.a, u.a FROM t JOIN u ON t.a = u.a AND CASE WHEN t.g = u.g THEN 1 ELSE 0 END = 1", ""},
        {"SELECT t.a, u.a FROM t JOIN u ON CASE WHEN t.a = u.a THEN 1.5 ELSE 0 END > 1", ""},
        {"SELECT t.a, u.a FROM t LEFT OUTER JOIN u ON t.a = u.a AND IF(t.g = u.g, 1, 0) = 1",
         "SELECT t.a, u.a FROM t LEFT OUTER JOIN u ON t.a = u.a AND CASE WHEN t.g = u.g THEN 1 ELSE 0 END = 1"},
        {"SELECT t.a, u.a FROM t, u WHERE NULLIF(t.a, u.a) IS NULL", ""},
        {"SELECT t.a, u.a FROM t, u WHERE NULLIF(t.f, u.a) IS NULL OR t.a = u.a + 5", ""},
        {"SELECT t.a, u.a FROM t, u WHERE COALESCE(NULLIF(t.a, u.a), 0.5) < 1", ""},
        {"SELECT t.a, u.a FROM t, u WHERE IFNULL(NULLIF(u.g, t.g), t.f, u.g) > 0.7",
         "SELECT t.a, u.a FROM t, u WHERE CASE WHEN NULLIF(u.g, t.g) IS NULL THEN t.f ELSE u.g END > 0.7"},
        {"SELECT t.a, COUNT(*) FROM t, u WHERE CASE WHEN t.f < u.f THEN 1 ELSE 0 END = 1 GROUP BY t.a", ""},
    };
    CheckAll(queries, {"t.a", "t.g", "t.f", "u.a", "u.g", "u.f"});
}

// 0.0 and -0.0 are one value: DISTINCT and the set operations keep one row
// of them, as GROUP BY keeps one group and = matches both.
TEST_F(SelectDifferentialFixed, BothZerosAreOneValue)
{
    RunBoth("CREATE TABLE z (b FLOAT, k INTEGER)");
    RunBoth("CREATE TABLE y (b FLOAT)");
    InsertBoth("z", {"-0.0, 1", "0.0, 1", "-0.0, 2", "1.5, 2"});
    InsertBoth("y", {"0.0"});
    const std::vector<Query> queries = {
        {"SELECT DISTINCT b FROM z", ""},
        {"SELECT DISTINCT b, k FROM z", ""},
        {"SELECT b FROM z UNION SELECT b FROM z", ""},
        {"SELECT b FROM y UNION SELECT b FROM z", ""},
        {"SELECT b FROM z EXCEPT SELECT b FROM y", ""},
        {"SELECT b FROM z INTERSECT SELECT b FROM y", ""},
        {"SELECT b, COUNT(*) FROM z GROUP BY b", ""},
        {"SELECT COUNT(*) FROM z WHERE b = 0", ""},
        {"SELECT DISTINCT b * 2 FROM z", ""},
        {"SELECT DISTINCT - b FROM z", ""},
        {"SELECT b FROM z UNION ALL SELECT b FROM y", ""},
        {"SELECT k, MIN(b), MAX(b) FROM z WHERE b = 0 GROUP BY k", ""},
    };
    CheckAll(queries, {"z.b", "y.b"});
}

// CASE with IS NULL inside its conditions, in the select list and in WHERE.
TEST_F(SelectDifferentialFixed, IsNullInsideCase)
{
    RunBoth("CREATE TABLE t (a INTEGER, b FLOAT)");
    InsertBoth("t", {"1, NULL", "NULL, 2.5", "3, 0.5"});
    const std::vector<Query> queries = {
        {"SELECT CASE WHEN a IS NULL THEN 1 ELSE 0 END FROM t", ""},
        {"SELECT a, CASE WHEN b IS NOT NULL THEN b ELSE 0 END FROM t", ""},
        {"SELECT a FROM t WHERE CASE WHEN b IS NULL THEN 1 ELSE 0 END = 1", ""},
    };
    CheckAll(queries, {"t.a", "t.b"});
}

// Joins before and after outer joins, each statement compared with
// SQLite's rows. A RIGHT OUTER JOIN's left operand is the whole join
// written before it (SQLite gets it in parentheses as a LEFT OUTER JOIN's
// target): where no row of it meets the ON, every table of it is NULL,
// whatever its own joins, its ON's other tables or a later join read. And
// chains whose ON reads a table joined on another branch of the join tree,
// or a table an inner join after an outer join moved behind others: each
// ON reads the rows the joins stand on, never a record read earlier.
TEST_F(SelectDifferentialFixed, JoinsBeforeAndAfterOuterJoins)
{
    struct JoinedTable {
        const char* Name;
        const char* Columns;
        std::vector<const char*> Rows;
    };
    const JoinedTable tables[] = {
        {"r1", "a INTEGER", {"7", "4"}},
        {"r3", "a INTEGER, b INTEGER", {"3, 1", "7, 2", "4, 2"}},
        {"r5", "a INTEGER, b INTEGER", {"7, 1", "4, 2"}},
        {"u1", "x INTEGER", {"2", "1", "3"}},
        {"u2", "a INTEGER, x INTEGER", {"1, 1", "5, 3"}},
        {"u4", "a INTEGER, m INTEGER", {"9, 1", "5, 0"}},
        {"p1", "a INTEGER, f FLOAT, s VARCHAR(8)", {"1, 2.0, 'a'", "2, 0.5, 'b'"}},
        {"p2", "a INTEGER, s VARCHAR(8)", {"1, 'a'", "2, 'b'", "3, 'c'"}},
        {"p3", "a INTEGER, s VARCHAR(8)", {"1, 'a'", "2, 'b'", "3, 'c'"}},
        {"p4", "a INTEGER, f FLOAT", {"5, 1.0", "0, 0.0"}},
        {"p5", "a INTEGER", {"1"}},
        {"q1", "a INTEGER, s VARCHAR(8)", {"1, 'x'", "2, 'y'"}},
        {"q2", "a INTEGER, b INTEGER, s VARCHAR(8)", {"7, 3, 'x'"}},
        {"q3", "a INTEGER, f FLOAT", {"0, 1.0", "5, 2.0"}},
        {"q4", "a INTEGER, f FLOAT", {"1, 1.0", "2, 5.0"}},
        {"q5", "a INTEGER", {"1"}},
        {"v1", "a INTEGER", {"1", "5"}},
        {"v2", "a INTEGER, b INTEGER, f FLOAT", {"4, 1, 0.5"}},
        {"v3", "b INTEGER, f FLOAT", {"3, 3.0", "9, 0.0"}},
        {"v4", "a INTEGER, b INTEGER", {"8, 4"}},
        {"v5", "a INTEGER", {"1", "2"}},
    };
    for (const JoinedTable& table : tables) {
        RunBoth(std::string("CREATE TABLE ") + table.Name + " (" + table.Columns + ")");
        for (const char* row : table.Rows)
            RunBoth(std::string("INSERT INTO ") + table.Name + " VALUES (" + row + ")");
    }
    const std::string r = "(r1 JOIN r5 ON r5.a = r1.a)";
    const std::vector<Query> queries = {
        // An inner join, then a RIGHT OUTER JOIN: r3 = 3 has no partner.
        {"SELECT r1.a, r5.a, r3.a FROM r1 JOIN r5 ON r5.a = r1.a RIGHT OUTER JOIN r3 ON r3.a = r5.a",
         "SELECT r1.a, r5.a, r3.a FROM r3 LEFT OUTER JOIN " + r + " ON r3.a = r5.a"},
        // An outer join whose ON has an OR, then a RIGHT OUTER JOIN: u1 = 2
        // has no partner, and u4 is NULL with u2.
        {"SELECT u2.a, u4.a, u1.x FROM u2 LEFT OUTER JOIN u4 ON (u4.a = u2.a OR u4.m = 1) RIGHT OUTER JOIN u1 "
         "ON u1.x = u2.x",
         "SELECT u2.a, u4.a, u1.x FROM u1 LEFT OUTER JOIN (u2 LEFT OUTER JOIN u4 ON (u4.a = u2.a OR u4.m = 1)) "
         "ON u1.x = u2.x"},
        // The ON reads the outer join's target of the operand.
        {"SELECT u2.a, u4.a, u1.x FROM u2 LEFT OUTER JOIN u4 ON u4.a = u2.a RIGHT OUTER JOIN u1 ON u1.x = u4.m + 3",
         "SELECT u2.a, u4.a, u1.x FROM u1 LEFT OUTER JOIN (u2 LEFT OUTER JOIN u4 ON u4.a = u2.a) ON u1.x = u4.m + 3"},
        {"SELECT u2.a, u4.a, u1.x FROM u2 LEFT OUTER JOIN u4 ON u4.a = u2.a RIGHT OUTER JOIN u1 ON u1.x = u2.x AND "
         "u4.m IS NULL",
         "SELECT u2.a, u4.a, u1.x FROM u1 LEFT OUTER JOIN (u2 LEFT OUTER JOIN u4 ON u4.a = u2.a) ON u1.x = u2.x AND "
         "u4.m IS NULL"},
        // A condition of the operand's inner join on one of its tables, and
        // the RIGHT OUTER JOIN's ON over two tables of the operand.
        {"SELECT r1.a, r5.a, r3.a FROM r1 JOIN r5 ON r5.a = r1.a AND r5.b > 1 RIGHT OUTER JOIN r3 ON r3.a = r5.a",
         "SELECT r1.a, r5.a, r3.a FROM r3 LEFT OUTER JOIN (r1 JOIN r5 ON r5.a = r1.a AND r5.b > 1) ON r3.a = r5.a"},
        {"SELECT r1.a, r5.a, r3.a FROM r1 JOIN r5 ON r5.a = r1.a RIGHT OUTER JOIN r3 ON r3.a = r5.a AND r3.b = r5.b",
         "SELECT r1.a, r5.a, r3.a FROM r3 LEFT OUTER JOIN " + r + " ON r3.a = r5.a AND r3.b = r5.b"},
        {"SELECT r5.a, r1.a, r3.a FROM r5 JOIN r1 ON r1.a = r5.a JOIN r3 ON r3.b < r1.a AND r5.b = 2 RIGHT OUTER "
         "JOIN u1 ON u1.x = r3.b",
         "SELECT r5.a, r1.a, r3.a FROM u1 LEFT OUTER JOIN (r5 JOIN r1 ON r1.a = r5.a JOIN r3 ON r3.b < r1.a AND r5.b "
         "= 2) ON u1.x = r3.b"},
        // WHERE, an inner and an outer join after the RIGHT OUTER JOIN read
        // the operand's NULLs.
        {"SELECT r1.a, r5.a, r3.a FROM r1 JOIN r5 ON r5.a = r1.a RIGHT OUTER JOIN r3 ON r3.a = r5.a WHERE r1.a IS NULL",
         "SELECT r1.a, r5.a, r3.a FROM r3 LEFT OUTER JOIN " + r + " ON r3.a = r5.a WHERE r1.a IS NULL"},
        {"SELECT r1.a, r5.a, r3.a, u1.x FROM r1 JOIN r5 ON r5.a = r1.a RIGHT OUTER JOIN r3 ON r3.a = r5.a JOIN u1 "
         "ON u1.x < COALESCE(r5.b, 3)",
         "SELECT r1.a, r5.a, r3.a, u1.x FROM r3 LEFT OUTER JOIN " + r + " ON r3.a = r5.a JOIN u1 ON u1.x < "
         "COALESCE(r5.b, 3)"},
        {"SELECT r1.a, r5.a, r3.a, u4.a FROM r1 JOIN r5 ON r5.a = r1.a RIGHT OUTER JOIN r3 ON r3.a = r5.a LEFT "
         "OUTER JOIN u4 ON u4.m = COALESCE(r5.b, 0)",
         "SELECT r1.a, r5.a, r3.a, u4.a FROM r3 LEFT OUTER JOIN " + r + " ON r3.a = r5.a LEFT OUTER JOIN u4 ON u4.m "
         "= COALESCE(r5.b, 0)"},
        // p3's ON reads p4, which hangs on p1 beside p2, p3's own table.
        {"SELECT p1.a, p2.a, p3.a, p4.a, p5.a FROM p1 JOIN p2 ON p1.s <= p2.s JOIN p4 ON p1.f > p4.f AND p1.s <= p2.s "
         "JOIN p3 ON p2.s = p3.s AND p2.a <= p4.a LEFT OUTER JOIN p5 ON p2.a = p5.a",
         ""},
        // q4 joins the outer join's rows, matched or not; q3's ON reads it
        // and COALESCE of q5, which has no match for q1 = 2.
        {"SELECT q1.a, q2.a, q4.a, q3.a FROM q1 LEFT OUTER JOIN q2 ON q2.s = q1.s JOIN q4 ON q2.a IS NULL OR q4.f <= "
         "q2.b LEFT OUTER JOIN q5 ON q5.a = q1.a LEFT OUTER JOIN q3 ON q3.f = q4.a AND COALESCE(q5.a, 0) <= q3.a",
         ""},
        // v1's ON reads v3, joined after the outer join to v2, and IS NOT
        // NULL of v4, whose row v2's row of NULLs gives.
        {"SELECT v5.a, v2.a, v3.b, v4.a, v1.a FROM v5 LEFT OUTER JOIN v2 ON v2.b = v5.a JOIN v3 ON v2.f IS NOT NULL "
         "OR v3.b = v5.a + 1 LEFT OUTER JOIN v4 ON v4.b = v2.a LEFT OUTER JOIN v1 ON v1.a < v3.f OR v4.a IS NOT NULL",
         ""},
    };
    CheckAll(queries, {"r1.a", "r3.a", "r5.a", "u1.x", "u2.x", "u4.a", "p2.s", "p3.s", "p4.a", "q2.s", "q3.f",
                       "q5.a", "v2.b", "v3.b", "v4.b"});
}

} // namespace
} // namespace kvx::test
