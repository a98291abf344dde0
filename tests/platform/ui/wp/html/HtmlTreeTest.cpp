// The HTML tree builder's bounds, on small pages: the tree goes no deeper
// than browsers build it, the formatting elements reopened in each block are
// few (as browsers keep them: no more than three alike), a tag's attributes
// are taken once each however many it has; and the page-wide budget of
// selector matching. What these bounds are for (time and memory in
// proportion to the page) is measured in bench/HtmlBench.cpp.
#include "platform/ui/wp/html/HtmlCss.h"
#include "platform/ui/wp/html/HtmlTree.h"

#include <QStringList>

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

    // Each paragraph tries the rule and its siblings back to the heading:
    // about paragraphs * paragraphs / 2 steps in all.
    const auto colouredUpTo = [&](qint64 budget) {
        HtmlStyleSheets sheets;
        sheets.SetMatchBudget(budget);
        sheets.Add(QStringLiteral("h1 ~ p { color: red }"), {}, {});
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
    const int some = colouredUpTo(5000);
    EXPECT_GT(some, 50);
    EXPECT_LT(some, 110);
    EXPECT_EQ(colouredUpTo(0), 0);
}

} // namespace
} // namespace wp
