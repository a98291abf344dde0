// The HTML tree builder's bounds, on small pages: the tree goes no deeper
// than browsers build it, the formatting elements reopened in each block are
// few (as browsers keep them: no more than three alike), a tag's attributes
// are taken once each however many it has; and the page-wide budget of
// selector matching. What these bounds are for (time and memory in
// proportion to the page) is measured in bench/HtmlBench.cpp.
#include "platform/ui/wp/html/HtmlCss.h"
#include "platform/ui/wp/html/HtmlFormat.h"
#include "platform/ui/wp/html/HtmlTree.h"
#include "tests/support/TempDir.h"

#include <QStringList>

#include <functional>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace wp {
namespace {

const HtmlNode& HtNode(const HtmlDom& dom, int n)
{
    return dom.nodes.at(static_cast<size_t>(n));
}

// The depth of node `n` (the document 0, <html> 1).
int HtDepth(const HtmlDom& dom, int n)
{
    int depth = 0;
    for (int p = HtNode(dom, n).parent; p >= 0; p = HtNode(dom, p).parent)
        ++depth;
    return depth;
}

// The first text node holding `text`, or -1.
int HtText(const HtmlDom& dom, const QString& text)
{
    for (size_t i = 0; i < dom.nodes.size(); ++i)
        if (dom.nodes[i].kind == HtmlNode::Text && dom.nodes[i].name == text)
            return static_cast<int>(i);
    return -1;
}

// The elements around node `n` inside its nearest <p>, outermost first, as
// "name" or "name#id".
QString HtFormatting(const HtmlDom& dom, int n)
{
    QStringList out;
    for (int p = HtNode(dom, n).parent; p >= 0 && !HtNode(dom, p).IsHtml(HtmlTag::P); p = HtNode(dom, p).parent) {
        const HtmlNode& e = HtNode(dom, p);
        const QString* id = e.Attr(QLatin1String("id"));
        out.prepend(id ? e.name + QLatin1Char('#') + *id : e.name);
    }
    return out.join(QLatin1Char(' '));
}

// The text of the tree in document order.
QString HtAllText(const HtmlDom& dom)
{
    QString text;
    std::vector<int> todo{HtNode(dom, 0).first};
    while (!todo.empty()) {
        const int n = todo.back();
        todo.pop_back();
        if (n < 0)
            continue;
        todo.push_back(HtNode(dom, n).next);
        if (HtNode(dom, n).kind == HtmlNode::Text)
            text += HtNode(dom, n).name;
        else
            todo.push_back(HtNode(dom, n).first);
    }
    return text;
}

// Elements opened deeper than the tree goes stand beside the deepest one,
// in its parent, as browsers build them; their text is kept in order, and
// their end tags close them.
TEST(HtmlTree, ElementsDeeperThanTheTreeGoesStandBesideTheDeepest)
{
    const struct {
        const char* open;
        const char* close;
    } kinds[] = {{"<div>", "</div>"}, {"<span>", "</span>"}, {"<ul><li>", "</li></ul>"}, {"<font>", "</font>"}};
    for (const auto& k : kinds) {
        const int n = kMaxHtmlTreeDepth + 88;
        QByteArray page = "<body>";
        QString expected;
        for (int i = 0; i < n; ++i) {
            page += QByteArray(k.open) + "t" + QByteArray::number(i) + " ";
            expected += QStringLiteral("t%1 ").arg(i);
        }
        page += "innen" + QByteArray(k.close).repeated(n) + "<p>danach</p>";
        const HtmlDom dom = BuildHtmlTree(QString::fromLatin1(page)).dom;
        int deepest = 0;
        for (size_t i = 0; i < dom.nodes.size(); ++i)
            if (dom.nodes[i].kind == HtmlNode::Element)
                deepest = std::max(deepest, HtDepth(dom, static_cast<int>(i)));
        EXPECT_EQ(deepest, kMaxHtmlTreeDepth + 1) << k.open;
        EXPECT_EQ(HtAllText(dom), expected + QStringLiteral("innendanach")) << k.open;
        // The innermost text is in the innermost element, whose parent is
        // the deepest element within the bound.
        const int inner = HtText(dom, QStringLiteral("t%1 innen").arg(n - 1));
        ASSERT_GE(inner, 0) << k.open;
        EXPECT_EQ(HtDepth(dom, inner), kMaxHtmlTreeDepth + 2) << k.open;
        // All end tags were read: what follows is in the body again.
        const int after = HtText(dom, QStringLiteral("danach"));
        ASSERT_GE(after, 0);
        EXPECT_EQ(HtDepth(dom, after), 4) << k.open;   // document, html, body, p
    }
}

// The formatting elements each new block reopens: all of them in an
// ordinary page, no more than three of one name and attributes (in any
// order), and of many distinct ones the newest kMaxHtmlFormattingElements.
TEST(HtmlTree, FormattingElementsReopenedAreBounded)
{
    QByteArray many = "<p>";
    QStringList newest;
    const int distinct = kMaxHtmlFormattingElements + 4;
    for (int i = 0; i < distinct; ++i) {
        many += "<font id=f" + QByteArray::number(i) + ">";
        if (i >= distinct - kMaxHtmlFormattingElements)
            newest << QStringLiteral("font#f%1").arg(i);
    }
    const struct {
        QByteArray page;
        QString reopened;
    } cases[] = {
        {"<p><b><i><u>a<p>x", QStringLiteral("b i u")},
        {"<p><b><b><b><b><b>a<p>x", QStringLiteral("b b b")},
        {"<p><b id=1 class=k><b class=k id=1><b id=1 class=k><b class=k id=1>a<p>x", QStringLiteral("b#1 b#1 b#1")},
        {"<p><b id=1><b id=2><b id=1><b id=2><b id=1>a<p>x", QStringLiteral("b#1 b#2 b#1 b#2 b#1")},
        {many + "a<p>x", newest.join(QLatin1Char(' '))},
        // A table cell starts a list of its own.
        {"<p><i>" + many.mid(3) + "<table><tr><td><p><b>a</p><p>x", QStringLiteral("b")},
        // Those dropped from the list still close by their end tags.
        {many + "a" + QByteArray("</font>").repeated(distinct) + "<p>x", QString()},
    };
    for (const auto& c : cases) {
        const HtmlDom dom = BuildHtmlTree(QString::fromLatin1(c.page)).dom;
        const int x = HtText(dom, QStringLiteral("x"));
        ASSERT_GE(x, 0) << c.page.toStdString();
        EXPECT_EQ(HtFormatting(dom, x), c.reopened) << c.page.toStdString();
    }
}

// The first attribute of a name counts, however many a tag has; a second
// <html> or <body> adds only the attributes the first lacks.
TEST(HtmlTree, EachAttributeIsTakenOnce)
{
    const int count = 5000;
    QByteArray tag = "<p";
    for (int i = 0; i < count; ++i)
        tag += " a" + QByteArray::number(i) + "=" + QByteArray::number(i);
    tag += " a7=neu a4000=neu A4999=neu>x";
    const HtmlDom dom = BuildHtmlTree(QString::fromLatin1(tag) +
                                      QStringLiteral("<html lang=de a0=x><body b=1><html lang=en z=2><body b=2 c=3>"))
                            .dom;
    const HtmlNode& p = HtNode(dom, HtNode(dom, HtText(dom, QStringLiteral("x"))).parent);
    ASSERT_EQ(p.attrs.size(), count);
    for (const int i : {0, 7, 4000, 4999})
        EXPECT_EQ(*p.Attr(QStringView(QStringLiteral("a%1").arg(i))), QString::number(i)) << i;
    // A formatting element of many attributes reopened in a new block keeps
    // them all, the first of each name.
    const HtmlDom bold = BuildHtmlTree(QStringLiteral("<p><b") + QString::fromLatin1(tag.mid(2)) + QStringLiteral("<p>y")).dom;
    const HtmlNode& reopened = HtNode(bold, HtNode(bold, HtText(bold, QStringLiteral("y"))).parent);
    ASSERT_TRUE(reopened.IsHtml(HtmlTag::B));
    EXPECT_EQ(reopened.attrs.size(), count);
    EXPECT_EQ(*reopened.Attr(QLatin1String("a4000")), QStringLiteral("4000"));
    EXPECT_FALSE(reopened.Attr(QLatin1String("a5000")));

    const HtmlNode& html = HtNode(dom, HtNode(dom, 0).first);
    const HtmlNode& body = HtNode(dom, html.last);
    EXPECT_EQ(*html.Attr(QLatin1String("lang")), QStringLiteral("de"));
    EXPECT_EQ(*html.Attr(QLatin1String("z")), QStringLiteral("2"));
    EXPECT_EQ(*body.Attr(QLatin1String("b")), QStringLiteral("1"));
    EXPECT_EQ(*body.Attr(QLatin1String("c")), QStringLiteral("3"));
}

// Selector matching takes from one budget for the whole page: once it is
// used up, the sheets' rules apply to no later element (their style
// attributes still do), whatever each element would still be allowed.
TEST(HtmlStyleSheets, SelectorMatchingHasOnePageWideBudget)
{
    const int paragraphs = 200;
    QString page = QStringLiteral("<h1>T</h1>");
    for (int i = 0; i < paragraphs; ++i)
        page += QStringLiteral("<p style=\"font-style: italic\">x</p>");
    const HtmlDom dom = BuildHtmlTree(page).dom;
    std::vector<int> ps;
    for (size_t i = 0; i < dom.nodes.size(); ++i)
        if (dom.nodes[i].IsHtml(HtmlTag::P))
            ps.push_back(static_cast<int>(i));
    ASSERT_EQ(ps.size(), static_cast<size_t>(paragraphs));

    // Each paragraph tries eight rules that each match it: about 160 steps
    // a paragraph.
    const auto colouredUpTo = [&](qint64 budget) {
        HtmlStyleSheets sheets;
        sheets.SetMatchBudget(budget);
        sheets.Add(QStringLiteral("h1 ~ p { color: red }").repeated(8), {}, {});
        int coloured = 0, italic = 0;
        for (size_t i = 0; i < ps.size(); ++i) {
            std::vector<CssDeclaration> decls;
            sheets.Declarations(dom, ps[i], decls);
            bool red = false;
            for (const CssDeclaration& d : decls) {
                red = red || d.prop == CssProp::Color;
                italic += d.prop == CssProp::FontStyle;
            }
            if (red && static_cast<size_t>(coloured) == i)
                ++coloured;   // a run from the first paragraph on
        }
        EXPECT_EQ(italic, paragraphs) << budget;
        return coloured;
    };
    EXPECT_EQ(colouredUpTo(kCssDefaultMatchSteps), paragraphs);
    const int some = colouredUpTo(16000);
    EXPECT_GT(some, 50);
    EXPECT_LT(some, 150);
    EXPECT_EQ(colouredUpTo(0), 0);
}

// Selector matching against a plain reference that tries every ancestor
// and sibling: seeded random pages of nested elements with names, classes
// and ids, under random selectors of up to four parts joined by the four
// combinators; every element gets exactly the rules the reference finds,
// whether the elements are taken in the order of the page or backwards.
TEST(HtmlStyleSheets, MatchingAgreesWithTryingEveryAncestorAndSibling)
{
    std::mt19937 rng(20261217);
    const char* const names[] = {"div", "span", "section", "em"};
    const char* const classes[] = {"a", "b", "c"};
    const int pages = kvx::test::LongRunCount(25, 400);
    for (int run = 0; run < pages; ++run) {
        // The page: elements nested up to six deep, up to four siblings.
        QByteArray html = "<!DOCTYPE html><body>";
        const std::function<void(int)> children = [&](int depth) {
            const int count = depth >= 6 ? 0 : static_cast<int>(rng() % 5);
            for (int i = 0; i < count; ++i) {
                const QByteArray name = names[rng() % 4];
                html += "<" + name;
                if (rng() % 2)
                    html += QByteArray(" class=\"") + classes[rng() % 3] + (rng() % 2 ? " " + QByteArray(classes[rng() % 3]) : "") + "\"";
                if (rng() % 4 == 0)
                    html += " id=" + QByteArray(rng() % 2 ? "x" : "y");
                html += ">t";
                children(depth + 1);
                html += "</" + name + ">";
            }
        };
        children(0);
        const HtmlDom dom = BuildHtmlTree(QString::fromLatin1(html)).dom;
        ASSERT_FALSE(dom.quirks);

        // The rules: rule i sets text-indent to i px.
        struct Part {
            QString name, cls, id;
        };
        struct Rule {
            std::vector<Part> parts;
            QString combinators;
        };
        std::vector<Rule> rules(30);
        QString css;
        for (size_t r = 0; r < rules.size(); ++r) {
            Rule& rule = rules[r];
            const int parts = 1 + static_cast<int>(rng() % 4);
            QString text;
            for (int k = 0; k < parts; ++k) {
                Part part;
                if (rng() % 3)
                    part.name = QString::fromLatin1(names[rng() % 4]);
                if (rng() % 2)
                    part.cls = QString::fromLatin1(classes[rng() % 3]);
                if (rng() % 8 == 0)
                    part.id = QString::fromLatin1(rng() % 2 ? "x" : "y");
                if (k > 0) {
                    rule.combinators += QChar(" >+~"[rng() % 4]);
                    text += QStringLiteral(" %1 ").arg(rule.combinators.back());
                }
                QString compound = part.name.isEmpty() ? QStringLiteral("*") : part.name;
                if (!part.cls.isEmpty())
                    compound += QLatin1Char('.') + part.cls;
                if (!part.id.isEmpty())
                    compound += QLatin1Char('#') + part.id;
                text += compound;
                rule.parts.push_back(part);
            }
            css += text + QStringLiteral(" { text-indent: %1px }\n").arg(r);
        }

        const auto element = [&](int n) { return n >= 0 && dom.nodes[static_cast<size_t>(n)].kind == HtmlNode::Element; };
        const auto parent = [&](int n) {
            const int p = dom.nodes[static_cast<size_t>(n)].parent;
            return element(p) ? p : -1;
        };
        const auto previous = [&](int n) {
            for (int p = dom.nodes[static_cast<size_t>(n)].prev; p >= 0; p = dom.nodes[static_cast<size_t>(p)].prev)
                if (element(p))
                    return p;
            return -1;
        };
        const auto compoundAt = [&](int n, const Part& part) {
            const HtmlNode& e = dom.nodes[static_cast<size_t>(n)];
            if (!part.name.isEmpty() && e.name != part.name)
                return false;
            if (!part.cls.isEmpty()) {
                const QString* cls = e.Attr(QLatin1String("class"));
                if (!cls || !cls->split(QLatin1Char(' ')).contains(part.cls))
                    return false;
            }
            const QString* id = e.Attr(QLatin1String("id"));
            return part.id.isEmpty() || (id && *id == part.id);
        };
        const std::function<bool(const Rule&, int, int)> reference = [&](const Rule& rule, int i, int n) {
            if (!compoundAt(n, rule.parts[static_cast<size_t>(i)]))
                return false;
            if (i == 0)
                return true;
            const QChar c = rule.combinators[i - 1];
            if (c == QLatin1Char('>'))
                return parent(n) >= 0 && reference(rule, i - 1, parent(n));
            if (c == QLatin1Char('+'))
                return previous(n) >= 0 && reference(rule, i - 1, previous(n));
            for (int o = c == QLatin1Char(' ') ? parent(n) : previous(n); o >= 0;
                 o = c == QLatin1Char(' ') ? parent(o) : previous(o))
                if (reference(rule, i - 1, o))
                    return true;
            return false;
        };

        std::vector<int> elements;
        for (size_t i = 0; i < dom.nodes.size(); ++i)
            if (element(static_cast<int>(i)))
                elements.push_back(static_cast<int>(i));
        for (const bool backwards : {false, true}) {
            HtmlStyleSheets sheets;
            sheets.Add(css, {}, {});
            std::vector<int> order = elements;
            if (backwards)
                std::reverse(order.begin(), order.end());
            for (const int n : order) {
                std::vector<CssDeclaration> decls;
                sheets.Declarations(dom, n, decls);
                std::set<int> got, want;
                for (const CssDeclaration& d : decls)
                    if (d.prop == CssProp::TextIndent)
                        got.insert(d.value.chopped(2).toInt());
                for (size_t r = 0; r < rules.size(); ++r)
                    if (reference(rules[r], static_cast<int>(rules[r].parts.size()) - 1, n))
                        want.insert(static_cast<int>(r));
                ASSERT_EQ(got, want) << "run " << run << (backwards ? " backwards" : "") << " element " << n << "\n"
                                     << html.toStdString() << "\n" << css.toStdString();
            }
        }
    }
}

// A page of the ordinary kind: `paragraphs` paragraphs in eight wrapper
// <div>, half of them in parts that the sheet hides, under a sheet of
// `rules` rules that end in "p" (of classes the page lacks, of classes
// the page has elsewhere, of the wrappers' classes), one that colours
// every paragraph and one that hides.
QByteArray HtOrdinaryPage(int paragraphs, int rules)
{
    QByteArray css;
    for (int i = 0; i < rules; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i % 10 == 0)
            css += "div.w" + QByteArray::number(i % 8 + 1) + " > div p { font-style: normal }\n";
        else if (i % 2 == 1)
            css += ".versteckt .w" + QByteArray::number(i % 8 + 1) + " p { font-weight: bold }\n";
        else
            css += ".spalte" + n + " .kasten p { margin-left: " + n + "px }\n";
    }
    css += ".w1 .w8 p { color: #c00000 }\n.versteckt p { display: none }\n";
    QByteArray page = "<html><head><style>" + css + "</style></head><body>";
    for (int w = 1; w <= 8; ++w)
        page += "<div class=\"w" + QByteArray::number(w) + " rand\">";
    for (int i = 0; i < paragraphs; i += 50) {
        const bool hidden = (i / 50) % 2 == 1;
        page += hidden ? "<div class=\"versteckt\">" : "<div class=\"teil\">";
        for (int k = i; k < std::min(paragraphs, i + 50); ++k)
            page += (hidden ? "<p>versteckt " : "<p>sichtbar ") + QByteArray::number(k) + "</p>\n";
        page += "</div>";
    }
    return page + QByteArray("</div>").repeated(8) + "</body></html>";
}

// The steps matching takes for every element of a page, in the order of
// the page, with its <style> as the sheet.
qint64 HtMatchSteps(const QByteArray& page)
{
    const HtmlDom dom = BuildHtmlTree(QString::fromUtf8(page)).dom;
    HtmlStyleSheets sheets;
    const qint64 budget = qint64{1} << 40;
    sheets.SetMatchBudget(budget);
    for (size_t i = 0; i < dom.nodes.size(); ++i)
        if (dom.nodes[i].IsHtml(HtmlTag::Style))
            for (int c = dom.nodes[i].first; c >= 0; c = dom.nodes[static_cast<size_t>(c)].next)
                sheets.Add(dom.nodes[static_cast<size_t>(c)].name, {}, {});
    std::vector<CssDeclaration> decls;
    for (size_t i = 0; i < dom.nodes.size(); ++i)
        if (dom.nodes[i].kind == HtmlNode::Element) {
            decls.clear();
            sheets.Declarations(dom, static_cast<int>(i), decls);
        }
    return budget - sheets.MatchStepsLeft();
}

// Every paragraph of an ordinary page gets its style: however many
// paragraphs follow one another, and whatever the rules that end in "p"
// and name ancestors; what the sheet hides stays hidden.
TEST(HtmlStyleSheets, EveryElementOfAnOrdinaryPageIsStyled)
{
    const int paragraphs = 2500;
    const Document d = LoadHtml(HtOrdinaryPage(paragraphs, 150));
    int shown = 0, red = 0;
    for (const Block& b : d.sections.front().body) {
        ASSERT_EQ(b.kind, Block::Par);
        const QString text = InlineText(b.par.items);
        EXPECT_TRUE(text.startsWith(QLatin1String("sichtbar "))) << text.toStdString();
        ++shown;
        red += !b.par.items.empty() && b.par.items.front().attr.color == 0xC00000;
    }
    EXPECT_EQ(shown, paragraphs / 2);
    EXPECT_EQ(red, paragraphs / 2);

    // A long run of siblings under a "~" rule.
    QByteArray siblings = "<style>h1 ~ p { color: #c00000 }</style><h1>T</h1>";
    for (int i = 0; i < 8000; ++i)
        siblings += "<p>x</p>";
    const Document s = LoadHtml(siblings);
    int coloured = 0;
    for (const Block& b : s.sections.front().body)
        coloured += !b.par.items.empty() && b.par.items.front().attr.color == 0xC00000;
    EXPECT_EQ(coloured, 8000);
}

// Matching a page's selectors takes steps in proportion to the page: twice
// the elements take about twice the steps, for an ordinary page and for a
// long run of siblings under "~" and "+" rules (bench/HtmlBench.cpp
// measures the time).
TEST(HtmlStyleSheets, MatchingStepsGrowWithThePage)
{
    const auto siblings = [](int n) {
        return "<style>h1 ~ p { color: red } h2 + p ~ p { color: blue } h1 ~ div p { font-style: italic }</style><h1>T</h1>" +
               QByteArray("<p>x</p>").repeated(n) + "<div><p>y</p></div>";
    };
    const struct {
        const char* name;
        std::function<QByteArray(int)> page;
        int n;
    } cases[] = {
        {"gewöhnlich", [](int n) { return HtOrdinaryPage(n, 150); }, 300},
        {"Geschwister", siblings, 2000},
    };
    for (const auto& c : cases) {
        const qint64 once = HtMatchSteps(c.page(c.n)), twice = HtMatchSteps(c.page(2 * c.n));
        EXPECT_GT(once, c.n) << c.name;
        EXPECT_LT(static_cast<double>(twice), 2.2 * static_cast<double>(once)) << c.name << ": " << once << " " << twice;
    }
}

} // namespace
} // namespace wp
