// Word-processor layer, HTML reader: style sheets, selectors and the
// cascade. Sheets are read by the error rules of CSS: a rule whose selector
// the reader does not know is dropped whole, a declaration it does not know
// is passed over, comments, "<!--" and "-->" between rules are nothing.
#include "platform/ui/wp/html/HtmlCss.h"

#include <QColor>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace wp {

namespace {

// Removes comments; a comment reads as a blank.
QString CssWithoutComments(QStringView css)
{
    QString out;
    out.reserve(css.size());
    QChar quote;
    for (qsizetype i = 0; i < css.size(); ++i) {
        const QChar c = css[i];
        if (!quote.isNull()) {
            out += c;
            // The character after a backslash is copied along with it, so an escaped quotation
            // mark does not end the string. A line break does end it, which keeps a forgotten
            // quotation mark from hiding the comments of the following lines.
            if (c == QLatin1Char('\\') && i + 1 < css.size())
                out += css[++i];
            else if (c == quote || c == QLatin1Char('\n'))
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < css.size() && css[i + 1] == QLatin1Char('*')) {
            const qsizetype end = css.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? css.size() : end + 1;
            out += QLatin1Char(' ');
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\''))
            quote = c;
        out += c;
    }
    return out;
}

// Where the block or value that starts at `i` ends: at the first of
// `stops` outside strings, parentheses and brackets, or at an unmatched
// closing brace, or the end.
qsizetype CssSkip(QStringView s, qsizetype i, QLatin1StringView stops)
{
    // One counter serves all three kinds of bracket; which kind closes which is not checked.
    int depth = 0;
    QChar quote;
    for (; i < s.size(); ++i) {
        const QChar c = s[i];
        if (!quote.isNull()) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (depth == 0 && stops.contains(c)) {
            // The stops are tested before the brackets, so a "{" or ")" among them ends the search
            // instead of changing the depth.
            return i;
        } else if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            // This is how the end of a block is found: started just after a "{" with no stops, the
            // search passes over inner blocks and returns the matching "}".
            if (depth == 0)
                return i;
            --depth;
        }
    }
    // Not i, which an escape at the very end can carry one past the text.
    return s.size();
}

// The words of a value, strings and functions kept whole ("1px solid
// rgb(0, 0, 0)" gives three).
QStringList CssWords(QStringView value)
{
    QStringList out;
    qsizetype i = 0;
    while (i < value.size()) {
        while (i < value.size() && IsHtmlBlank(value[i]))
            ++i;
        if (i >= value.size())
            break;
        const qsizetype from = i;
        // A comma or slash is a word of its own, so callers can recognise it: "12px/1.5 Arial"
        // gives "12px", "/", "1.5" and "Arial".
        if (value[i] == QLatin1Char(',') || value[i] == QLatin1Char('/')) {
            out << value.mid(i, 1).toString();
            ++i;
            continue;
        }
        // The character at `from` is neither a blank nor a separator, so at least one is taken and
        // the outer loop advances. Blanks, commas and slashes end the word only outside
        // parentheses, and a stray ")" cannot push the depth below 0.
        int depth = 0;
        QChar quote;
        for (; i < value.size(); ++i) {
            const QChar c = value[i];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
                continue;
            }
            if (c == QLatin1Char('"') || c == QLatin1Char('\''))
                quote = c;
            else if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')'))
                depth = std::max(0, depth - 1);
            else if (depth == 0 && (IsHtmlBlank(c) || c == QLatin1Char(',') || c == QLatin1Char('/')))
                break;
        }
        out << value.mid(from, i - from).toString();
    }
    return out;
}

const QHash<QString, CssProp>& CssLonghands()
{
    // Built on the first call and shared afterwards. A property that is missing here and is no
    // shorthand known to CssDeclaration1 is dropped, so this table sets what the reader
    // understands.
    static const QHash<QString, CssProp> names = {
        {QStringLiteral("color"), CssProp::Color},
        {QStringLiteral("background-color"), CssProp::BackgroundColor},
        {QStringLiteral("font-weight"), CssProp::FontWeight},
        {QStringLiteral("font-style"), CssProp::FontStyle},
        {QStringLiteral("font-size"), CssProp::FontSize},
        {QStringLiteral("font-family"), CssProp::FontFamily},
        {QStringLiteral("text-decoration"), CssProp::TextDecoration},
        {QStringLiteral("text-decoration-line"), CssProp::TextDecoration},
        {QStringLiteral("vertical-align"), CssProp::VerticalAlign},
        {QStringLiteral("text-align"), CssProp::TextAlign},
        {QStringLiteral("text-indent"), CssProp::TextIndent},
        {QStringLiteral("margin-top"), CssProp::MarginTop},
        {QStringLiteral("margin-right"), CssProp::MarginRight},
        {QStringLiteral("margin-bottom"), CssProp::MarginBottom},
        {QStringLiteral("margin-left"), CssProp::MarginLeft},
        {QStringLiteral("padding-top"), CssProp::PaddingTop},
        {QStringLiteral("padding-right"), CssProp::PaddingRight},
        {QStringLiteral("padding-bottom"), CssProp::PaddingBottom},
        {QStringLiteral("padding-left"), CssProp::PaddingLeft},
        {QStringLiteral("display"), CssProp::Display},
        {QStringLiteral("visibility"), CssProp::Visibility},
        {QStringLiteral("list-style-type"), CssProp::ListStyleType},
        {QStringLiteral("white-space"), CssProp::WhiteSpace},
        {QStringLiteral("width"), CssProp::Width},
    };
    return names;
}

// The result of CssLength is only asked for being there, so the two 12s passed as font size and
// percentage base do not matter. A bare number passes as well, which is why CssFontShorthand tests
// for weights such as "400" first.
bool CssFontSizeWord(const QString& w)
{
    static const QSet<QString> words = {
        QStringLiteral("xx-small"), QStringLiteral("x-small"), QStringLiteral("small"),   QStringLiteral("medium"),
        QStringLiteral("large"),    QStringLiteral("x-large"), QStringLiteral("xx-large"), QStringLiteral("xxx-large"),
        QStringLiteral("smaller"),  QStringLiteral("larger")};
    return words.contains(w) || CssLength(w, 12, 12).has_value();
}

// The "font" shorthand: [style] [variant] [weight] size[/line-height] family.
void CssFontShorthand(const QString& value, bool important, std::vector<CssDeclaration>& out)
{
    // Collects the parts first and writes them out only once a size and a family are found, so a
    // broken shorthand leaves no half of itself behind. "italic bold 12px/1.5 Arial" stops at the
    // size, skips "/" and "1.5" and takes "Arial" as the family. Style and weight start as
    // "normal", so a shorthand without them resets both.
    const QStringList words = CssWords(value);
    QString style = QStringLiteral("normal"), weight = QStringLiteral("normal"), size;
    qsizetype i = 0;
    for (; i < words.size(); ++i) {
        const QString w = words[i].toLower();
        if (w == QLatin1String("italic") || w == QLatin1String("oblique"))
            style = w;
        else if (w == QLatin1String("bold") || w == QLatin1String("bolder") || w == QLatin1String("lighter") ||
                 (w.size() == 3 && w.endsWith(QLatin1String("00")) && w[0].isDigit()))
            weight = w;
        else if (w == QLatin1String("normal") || w == QLatin1String("small-caps"))
            continue;
        else if (CssFontSizeWord(w)) {
            size = w;
            ++i;
            break;
        } else
            return;   // a system font or no size: nothing
    }
    if (size.isEmpty())
        return;
    if (i < words.size() && words[i] == QLatin1String("/"))
        i += 2;   // the line height
    // Taken from the words as written, not from the lower-case copy used for the tests. If nothing
    // is left after the size the list is empty, and the whole shorthand is dropped.
    const QString family = words.mid(i).join(QLatin1Char(' '));
    if (family.trimmed().isEmpty())
        return;
    out.push_back({CssProp::FontStyle, style, important});
    out.push_back({CssProp::FontWeight, weight, important});
    out.push_back({CssProp::FontSize, size, important});
    out.push_back({CssProp::FontFamily, family, important});
}

// Turns one declaration into longhands appended to `out`, so that the cascade deals only in
// CssProp values. An unknown name or a wrong number of values appends nothing.
void CssDeclaration1(const QString& name, QString value, bool important, std::vector<CssDeclaration>& out)
{
    const QString lower = value.toLower();
    if (name == QLatin1String("margin") || name == QLatin1String("padding")) {
        const QStringList w = CssWords(lower);
        if (w.isEmpty() || w.size() > 4)
            return;
        // Missing sides are copied from the others: "1px 2px" gives top and bottom 1px, right and
        // left 2px; with three values the left side takes the right one's.
        const QString top = w[0], right = w.size() > 1 ? w[1] : top, bottom = w.size() > 2 ? w[2] : top,
                      left = w.size() > 3 ? w[3] : right;
        const bool m = name == QLatin1String("margin");
        out.push_back({m ? CssProp::MarginTop : CssProp::PaddingTop, top, important});
        out.push_back({m ? CssProp::MarginRight : CssProp::PaddingRight, right, important});
        out.push_back({m ? CssProp::MarginBottom : CssProp::PaddingBottom, bottom, important});
        out.push_back({m ? CssProp::MarginLeft : CssProp::PaddingLeft, left, important});
        return;
    }
    if (name == QLatin1String("font")) {
        CssFontShorthand(value, important, out);
        return;
    }
    if (name == QLatin1String("background")) {
        // Its colour; the shorthand sets none where it names none.
        QString colour = QStringLiteral("transparent");
        // Words that are no colour, such as an image or a position, are passed over, and the last
        // colour found counts.
        for (const QString& w : CssWords(lower))
            if (CssColor(w))
                colour = w;
        out.push_back({CssProp::BackgroundColor, colour, important});
        return;
    }
    if (name == QLatin1String("list-style")) {
        // Takes the first word that is neither an image nor a position: "inside square" gives
        // "square".
        for (const QString& w : CssWords(lower))
            if (!w.startsWith(QLatin1String("url(")) && w != QLatin1String("inside") && w != QLatin1String("outside")) {
                out.push_back({CssProp::ListStyleType, w, important});
                return;
            }
        return;
    }
    const auto it = CssLonghands().find(name);
    if (it == CssLonghands().end())
        return;
    // Family names keep their spelling; the other values are lower case, so later comparisons can
    // be exact.
    out.push_back({it.value(), it.value() == CssProp::FontFamily ? value : lower, important});
}

// ---- selectors

struct CssAttrTest {
    // Lower case, as the parser stores it.
    QString name;
    QChar op;   // 0: present; '=', '~', '|', '^', '$', '*'
    QString value;
    bool ignoreCase = false;
};

// The tests that one element has to pass together, as in "p.note[lang]": every one in the lists
// must hold, and no entry of `nots` may match.
struct CssCompound {
    QString tag;   // empty: any
    QStringList ids, classes;
    std::vector<CssAttrTest> attrs;
    // Never stands for a state or a content that does not exist here, such as ":hover". The
    // selector stays valid but the compound matches no element; inside ":not()" the same value
    // lets every element through.
    enum Pseudo : std::uint8_t { Link, Never, FirstChild, LastChild, OnlyChild, Root, Empty };
    std::vector<Pseudo> pseudos;
    std::vector<CssCompound> nots;
};

// A chain of compounds with one combinator fewer than parts: combinators[i] stands between
// parts[i] and parts[i + 1]. Matching starts at the last part, the subject, and works to the left.
struct CssSelector {
    std::vector<CssCompound> parts;   // left to right
    std::vector<QChar> combinators;    // between parts: ' ', '>', '+', '~'
    // Ids count 10000, classes, attributes and pseudo-classes 100, element names 1, so "#a .b p"
    // has 10101 and a plain integer comparison ranks selectors.
    int specificity = 0;
};

// The backslash is included so that Ident gets to see escapes.
bool CssIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c.unicode() >= 0x80 ||
           c == QLatin1Char('\\');
}

// Reads a selector list from left to right: List calls Complex for each selector, that calls
// Compound for each part, and that calls Attribute and Pseudo. They share the position i_, and a
// false from any of them ends the whole parse. What `out` holds by then is incomplete and must be
// thrown away.
class CssSelectorParser {
public:
    explicit CssSelectorParser(QStringView s, int depth = 0) : s_(s), depth_(depth) {}

    // False for a selector the reader does not know: the rule is dropped.
    bool List(std::vector<CssSelector>& out)
    {
        // An empty text, or a comma with nothing after it, fails in Complex, as a selector needs
        // at least one compound.
        for (;;) {
            CssSelector sel;
            if (!Complex(sel))
                return false;
            out.push_back(std::move(sel));
            Blanks();
            if (i_ >= s_.size())
                return true;
            if (s_[i_] != QLatin1Char(','))
                return false;
            ++i_;
        }
    }

private:
    void Blanks()
    {
        while (i_ < s_.size() && IsHtmlBlank(s_[i_]))
            ++i_;
    }

    QString Ident()
    {
        QString out;
        while (i_ < s_.size() && CssIdentChar(s_[i_])) {
            // An escape stands for the character after the backslash, so "a\:b" names "a:b".
            if (s_[i_] == QLatin1Char('\\') && i_ + 1 < s_.size()) {
                out += s_[i_ + 1];
                i_ += 2;
                continue;
            }
            out += s_[i_++];
        }
        return out;
    }

    // Reads compounds and the combinators between them up to a comma or the end. "ul > li a" gives
    // the parts ul, li and a with the combinators ">" and " ".
    bool Complex(CssSelector& sel)
    {
        Blanks();
        for (;;) {
            CssCompound c;
            if (!Compound(c, sel.specificity))
                return false;
            sel.parts.push_back(std::move(c));
            // CssMatchFrom calls itself once per part, so this also limits how deep that recursion
            // goes.
            if (sel.parts.size() > 32)
                return false;
            // Shows whether blanks were skipped. Only then is a following compound a descendant;
            // without a blank, a character that Compound could not use makes the selector invalid.
            const qsizetype before = i_;
            Blanks();
            if (i_ >= s_.size() || s_[i_] == QLatin1Char(','))
                return true;
            QChar comb = QLatin1Char(' ');
            if (s_[i_] == QLatin1Char('>') || s_[i_] == QLatin1Char('+') || s_[i_] == QLatin1Char('~')) {
                comb = s_[i_++];
                Blanks();
            } else if (i_ == before) {
                return false;
            }
            sel.combinators.push_back(comb);
        }
    }

    // Takes an optional element name or "*" and then any run of "#", ".", "[" and ":" tests,
    // adding up the specificity on the way: "p.note" gives 1 + 100. "*" adds nothing. The result
    // is false if there was nothing at all, as after a trailing ">".
    bool Compound(CssCompound& c, int& specificity)
    {
        bool any = false;
        if (i_ < s_.size() && s_[i_] == QLatin1Char('*')) {
            ++i_;
            any = true;
        } else if (i_ < s_.size() && CssIdentChar(s_[i_]) && !s_[i_].isDigit()) {
            c.tag = Ident().toLower();
            specificity += 1;
            any = true;
        }
        while (i_ < s_.size()) {
            const QChar ch = s_[i_];
            if (ch == QLatin1Char('#') || ch == QLatin1Char('.')) {
                ++i_;
                const QString name = Ident();
                if (name.isEmpty())
                    return false;
                const bool id = ch == QLatin1Char('#');
                (id ? c.ids : c.classes) << name;
                specificity += id ? 10000 : 100;
            } else if (ch == QLatin1Char('[')) {
                if (!Attribute(c))
                    return false;
                specificity += 100;
            } else if (ch == QLatin1Char(':')) {
                if (!Pseudo(c, specificity))
                    return false;
            } else {
                break;
            }
            any = true;
        }
        return any;
    }

    // Starts on the "[" and ends just after the "]". The name alone tests for presence and leaves
    // `op` null.
    bool Attribute(CssCompound& c)
    {
        ++i_;
        Blanks();
        CssAttrTest a;
        a.name = Ident().toLower();
        if (a.name.isEmpty())
            return false;
        Blanks();
        if (i_ < s_.size() && s_[i_] == QLatin1Char(']')) {
            ++i_;
            c.attrs.push_back(a);
            return true;
        }
        // The operators are "=" or one of these characters followed by "=". A plain "=" is only
        // noted here and consumed below together with the second character of the others.
        if (i_ < s_.size() && QStringView(u"~|^$*").contains(s_[i_]))
            a.op = s_[i_++];
        else
            a.op = QLatin1Char('=');
        if (i_ >= s_.size() || s_[i_] != QLatin1Char('='))
            return false;
        ++i_;
        Blanks();
        // A quoted value runs to the next mark of the same kind, so it may hold blanks and
        // brackets; an unquoted one has to be an identifier.
        if (i_ < s_.size() && (s_[i_] == QLatin1Char('"') || s_[i_] == QLatin1Char('\''))) {
            const QChar q = s_[i_++];
            const qsizetype end = s_.indexOf(q, i_);
            if (end < 0)
                return false;
            a.value = s_.mid(i_, end - i_).toString();
            i_ = end + 1;
        } else {
            a.value = Ident();
        }
        Blanks();
        // A letter after the value sets how case counts. "s" asks for exact case, which is the
        // default anyway, so it is only skipped.
        if (i_ < s_.size() && (s_[i_] == QLatin1Char('i') || s_[i_] == QLatin1Char('I'))) {
            a.ignoreCase = true;
            ++i_;
            Blanks();
        } else if (i_ < s_.size() && (s_[i_] == QLatin1Char('s') || s_[i_] == QLatin1Char('S'))) {
            ++i_;
            Blanks();
        }
        if (i_ >= s_.size() || s_[i_] != QLatin1Char(']'))
            return false;
        ++i_;
        c.attrs.push_back(a);
        return true;
    }

    // Starts on the colon. A name that is not known returns false and so drops the rule; one that
    // is known but cannot apply becomes Never, which keeps the other selectors of the list in
    // force.
    bool Pseudo(CssCompound& c, int& specificity)
    {
        ++i_;
        if (i_ < s_.size() && s_[i_] == QLatin1Char(':')) {
            // A pseudo-element: content the reader does not make.
            ++i_;
            if (Ident().isEmpty())
                return false;
            c.pseudos.push_back(CssCompound::Never);
            return true;
        }
        const QString name = Ident().toLower();
        if (name == QLatin1String("not") && i_ < s_.size() && s_[i_] == QLatin1Char('(')) {
            // Finds the matching parenthesis even if the argument holds strings or further
            // parentheses.
            const qsizetype end = CssSkip(s_, i_ + 1, QLatin1String(")"));
            if (end >= s_.size())
                return false;
            std::vector<CssSelector> inner;
            // The argument is read by a parser of its own on that piece of text. The depth stops
            // nested ":not()" after four levels, which also limits the recursion in
            // CssMatchesCompound.
            if (depth_ >= 4 || !CssSelectorParser(s_.mid(i_ + 1, end - i_ - 1), depth_ + 1).List(inner))
                return false;
            // Only single compounds are accepted, no combinators. Each one goes into `nots`, so
            // ":not(.a, .b)" refuses an element that has either class.
            for (CssSelector& sel : inner) {
                if (sel.parts.size() != 1)
                    return false;
                c.nots.push_back(std::move(sel.parts.front()));
                specificity += sel.specificity;
            }
            i_ = end + 1;
            return true;
        }
        specificity += 100;
        if (name == QLatin1String("link") || name == QLatin1String("any-link")) {
            c.pseudos.push_back(CssCompound::Link);
        } else if (name == QLatin1String("visited") || name == QLatin1String("hover") ||
                   name == QLatin1String("active") || name == QLatin1String("focus") ||
                   name == QLatin1String("focus-within") || name == QLatin1String("focus-visible") ||
                   name == QLatin1String("target") || name == QLatin1String("checked") ||
                   name == QLatin1String("first-line") || name == QLatin1String("first-letter") ||
                   name == QLatin1String("before") || name == QLatin1String("after")) {
            c.pseudos.push_back(CssCompound::Never);
        } else if (name == QLatin1String("first-child")) {
            c.pseudos.push_back(CssCompound::FirstChild);
        } else if (name == QLatin1String("last-child")) {
            c.pseudos.push_back(CssCompound::LastChild);
        } else if (name == QLatin1String("only-child")) {
            c.pseudos.push_back(CssCompound::OnlyChild);
        } else if (name == QLatin1String("root")) {
            c.pseudos.push_back(CssCompound::Root);
        } else if (name == QLatin1String("empty")) {
            c.pseudos.push_back(CssCompound::Empty);
        } else {
            return false;
        }
        return true;
    }

    // A view of the caller's text, which has to stay alive while the parser runs.
    QStringView s_;
    qsizetype i_ = 0;
    int depth_;
};

// The sibling list also holds nodes that are no elements, such as text; they are skipped, as
// sibling selectors do not count them. -1 means there is none.
int CssPrevElement(const HtmlDom& dom, int n)
{
    for (int p = dom.nodes[static_cast<size_t>(n)].prev; p >= 0; p = dom.nodes[static_cast<size_t>(p)].prev)
        if (dom.nodes[static_cast<size_t>(p)].kind == HtmlNode::Element)
            return p;
    return -1;
}

int CssNextElement(const HtmlDom& dom, int n)
{
    for (int p = dom.nodes[static_cast<size_t>(n)].next; p >= 0; p = dom.nodes[static_cast<size_t>(p)].next)
        if (dom.nodes[static_cast<size_t>(p)].kind == HtmlNode::Element)
            return p;
    return -1;
}

// A parent that is not an element counts as none, so the topmost element gets -1. The walks up the
// tree and the ":root" test rely on that.
int CssParentElement(const HtmlDom& dom, int n)
{
    const int p = dom.nodes[static_cast<size_t>(n)].parent;
    return p >= 0 && dom.nodes[static_cast<size_t>(p)].kind == HtmlNode::Element ? p : -1;
}

// Looks for a whole word in a list separated by blanks, without building a list: "note" is found
// in "big note" but not in "notebook". An empty token is not found, as only words of at least one
// character are compared.
bool CssHasToken(const QString& list, const QString& token, Qt::CaseSensitivity cs)
{
    for (qsizetype i = 0; i < list.size();) {
        while (i < list.size() && IsHtmlBlank(list[i]))
            ++i;
        qsizetype j = i;
        while (j < list.size() && !IsHtmlBlank(list[j]))
            ++j;
        if (j > i && QStringView(list).mid(i, j - i).compare(token, cs) == 0)
            return true;
        i = j;
    }
    return false;
}

// What searching an attribute value of `length` characters takes from a
// budget of selector matching, beyond the compound's own step.
qint64 CssSearchCost(qsizetype length)
{
    // Values shorter than 64 characters cost nothing extra; one of 640 costs 10 steps.
    return length / 64;
}

// Tests one element against one compound without looking at combinators; CssMatchFrom does that
// part. It may push `budget` below 0, so the caller has to look at it before trusting the answer.
bool CssMatchesCompound(const HtmlDom& dom, int n, const CssCompound& c, qint64& budget)
{
    const HtmlNode& node = dom.nodes[static_cast<size_t>(n)];
    if (!c.tag.isEmpty() && node.name != c.tag)
        return false;
    // In quirks mode ids and classes are compared without regard to case. The keys and the index
    // of the rules are in lower case for that reason, and the exact comparison is made here.
    const Qt::CaseSensitivity cs = dom.quirks ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!c.ids.isEmpty()) {
        const QString* id = node.Attr(QLatin1String("id"));
        for (const QString& want : c.ids)
            if (!id || id->compare(want, cs) != 0)
                return false;
    }
    if (!c.classes.isEmpty()) {
        const QString* cls = node.Attr(QLatin1String("class"));
        if (!cls)
            return false;
        for (const QString& want : c.classes) {
            // Charged for each class wanted, since each one searches the whole attribute again.
            budget -= CssSearchCost(cls->size());
            if (!CssHasToken(*cls, want, cs))
                return false;
        }
    }
    for (const CssAttrTest& a : c.attrs) {
        const QString* v = node.Attr(QStringView(a.name));
        if (!v)
            return false;
        const Qt::CaseSensitivity vcs = a.ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
        budget -= CssSearchCost(v->size());
        bool ok = true;
        switch (a.op.unicode()) {
        case 0: break;
        case u'=': ok = v->compare(a.value, vcs) == 0; break;
        case u'~': ok = CssHasToken(*v, a.value, vcs); break;
        // Meant for language codes: "de" matches "de" and "de-AT" but not "den".
        case u'|': ok = v->compare(a.value, vcs) == 0 || v->startsWith(a.value + QLatin1Char('-'), vcs); break;
        // An empty value is refused in this and the next two tests because each string starts
        // with, ends with and contains the empty one.
        case u'^': ok = !a.value.isEmpty() && v->startsWith(a.value, vcs); break;
        case u'$': ok = !a.value.isEmpty() && v->endsWith(a.value, vcs); break;
        case u'*': ok = !a.value.isEmpty() && v->contains(a.value, vcs); break;
        default: ok = false;
        }
        if (!ok)
            return false;
    }
    for (CssCompound::Pseudo p : c.pseudos) {
        switch (p) {
        case CssCompound::Link:
            // Without an href these elements are no links.
            if (!((node.IsHtml(HtmlTag::A) || node.IsHtml(HtmlTag::Area) || node.IsHtml(HtmlTag::Link)) &&
                  node.Attr(QLatin1String("href"))))
                return false;
            break;
        case CssCompound::Never: return false;
        case CssCompound::FirstChild:
            if (CssPrevElement(dom, n) >= 0)
                return false;
            break;
        case CssCompound::LastChild:
            if (CssNextElement(dom, n) >= 0)
                return false;
            break;
        case CssCompound::OnlyChild:
            if (CssPrevElement(dom, n) >= 0 || CssNextElement(dom, n) >= 0)
                return false;
            break;
        case CssCompound::Root:
            if (CssParentElement(dom, n) >= 0)
                return false;
            break;
        case CssCompound::Empty:
            // An element child ends the test, and so does another node whose name is not empty.
            for (int k = node.first; k >= 0; k = dom.nodes[static_cast<size_t>(k)].next)
                if (dom.nodes[static_cast<size_t>(k)].kind == HtmlNode::Element ||
                    !dom.nodes[static_cast<size_t>(k)].name.isEmpty())
                    return false;
            break;
        }
    }
    for (const CssCompound& x : c.nots)
        if (CssMatchesCompound(dom, n, x, budget))
            return false;
    return true;
}

// How parts [0, i] of a selector fare with part i at an element: they
// match; they do not, but might at another element (`NotHere`); no
// sibling before this one can do better (`NoSibling`); no element of
// this one's ancestors or siblings can (`Never`). The last two end the
// walks that try other elements, so that a selector tries each element
// above or before its subject at most once a part.
enum class CssMatch : std::uint8_t { Yes, NotHere, NoSibling, Never };

// The walk over earlier siblings for a "~" that was done last for a rule's
// part: its element and what it found; the walk for a later sibling stops
// there. Sibling after sibling, each rule thus tries each element once.
struct CssSiblingWalk {
    // -1 means that no walk was done yet; it equals no sibling's number.
    int element = -1;
    CssMatch found = CssMatch::NoSibling;
};

// The ancestors of the element being matched (root first), each with the
// names, ids and classes of the selectors that it has (as numbers, see
// HtmlStyleSheets::Impl::keys).
struct CssChain {
    // The keys of all entries stand in one row, entry by entry. With 2 keys for the first and 3
    // for the second, keysEnd is {2, 5} and the second entry's keys are numbers 2 to 4. Taking off
    // the last entry is then a mere shortening. `index` is the reverse of `nodes`.
    std::vector<int> nodes, keys;
    std::vector<size_t> keysEnd;   // per entry: where its keys end
    std::vector<int> index;        // per node of the page: its entry, or -1

    // Whether element `n`, an ancestor, lacks one of the keys `want`
    // (false for an element not on the chain: it is not known).
    bool Lacks(int n, const std::vector<int>& want) const
    {
        // A false sends the caller on to the full test, so it is the right answer whenever nothing
        // is known. A true must be certain, as it rules the element out.
        if (want.empty() || index[static_cast<size_t>(n)] < 0)
            return false;
        const size_t at = static_cast<size_t>(index[static_cast<size_t>(n)]);
        const auto from = keys.begin() + static_cast<std::ptrdiff_t>(at > 0 ? keysEnd[at - 1] : 0);
        const auto to = keys.begin() + static_cast<std::ptrdiff_t>(keysEnd[at]);
        for (int k : want)
            if (std::find(from, to, k) == to)
                return true;
        return false;
    }
};

// What matching one rule's selector works with: the chain of ancestors,
// the keys each part needs, and a CssSiblingWalk per part.
struct CssRuleMatch {
    // The walks pointer is the rule's own stretch of Impl::walks, indexed by part. The other two
    // members are references, so the object lives only during one match.
    const CssChain& chain;
    const std::vector<std::vector<int>>& partKeys;
    CssSiblingWalk* walks;
};

// Matches parts [0, i] of `sel` with part i at element `n`. Each compound
// tried takes one of `budget` (and a long attribute value searched more);
// an ancestor that lacks a name, class or id of the part fails at once.
CssMatch CssMatchFrom(const HtmlDom& dom, int n, const CssSelector& sel, size_t i, qint64& budget,
                      const CssRuleMatch& rm)
{
    // Running out of steps reads as Never, which ends all the walks further up the recursion at
    // once.
    if (--budget < 0)
        return CssMatch::Never;
    // Comparing a few numbers is cheaper than comparing strings, so it comes before the compound.
    if (rm.chain.Lacks(n, rm.partKeys[i]))
        return CssMatch::NotHere;
    if (!CssMatchesCompound(dom, n, sel.parts[i], budget) || budget < 0)
        return budget < 0 ? CssMatch::Never : CssMatch::NotHere;
    if (i == 0)
        return CssMatch::Yes;
    switch (sel.combinators[i - 1].unicode()) {
    case u'>': {
        const int p = CssParentElement(dom, n);
        // Without a parent there is none above the ancestors or beside the siblings either that
        // would help, hence Never. Otherwise the parent's answer is passed on, since only that one
        // element qualifies.
        return p < 0 ? CssMatch::Never : CssMatchFrom(dom, p, sel, i - 1, budget, rm);
    }
    case u'+': {
        const int p = CssPrevElement(dom, n);
        // Only the element directly before qualifies. If there is none, earlier siblings cannot do
        // better, but another ancestor still may.
        return p < 0 ? CssMatch::NoSibling : CssMatchFrom(dom, p, sel, i - 1, budget, rm);
    }
    case u'~': {
        // With "h1 ~ p" and the children h1, p, p, p, the first p finds h1 and notes Yes. The
        // second p tries the first one, which is no h1, sees that the last walk started there and
        // takes over its Yes. Long rows of siblings thus cost one or two steps an element instead
        // of a walk back to the start.
        CssSiblingWalk& last = rm.walks[i];
        CssMatch found = CssMatch::NoSibling;
        for (int p = CssPrevElement(dom, n); p >= 0; p = CssPrevElement(dom, p)) {
            const CssMatch m = CssMatchFrom(dom, p, sel, i - 1, budget, rm);
            if (budget < 0)
                return CssMatch::Never;
            if (m != CssMatch::NotHere) {
                found = m;
                break;
            }
            // Tested after the match, because the earlier walk began before this element and did
            // not try it as the part to the left.
            if (p == last.element) {
                found = last.found;   // what the walk from there found
                break;
            }
        }
        // Not reached when the budget ran out, so a walk that was cut short is not remembered as a
        // result.
        last = {n, found};
        return found;
    }
    default:
        // The descendant combinator. NotHere and NoSibling go on to the next ancestor, which has
        // other siblings and parents; Yes and Never settle the matter.
        for (int p = CssParentElement(dom, n); p >= 0; p = CssParentElement(dom, p)) {
            const CssMatch m = CssMatchFrom(dom, p, sel, i - 1, budget, rm);
            if (m == CssMatch::Yes || m == CssMatch::Never)
                return m;
        }
        // The ancestors of any element above are among those just tried, and siblings share them,
        // so the outer walks can stop as well.
        return CssMatch::Never;
    }
}

// One rule per selector: "h1, h2 {...}" makes two that share one list of declarations. `order` is
// the place among the rules read and decides between equal specificities.
struct CssRule {
    CssSelector selector;
    std::shared_ptr<const std::vector<CssDeclaration>> declarations;
    int order = 0;
};

// Counts over the life of one HtmlStyleSheets object, not per sheet.
constexpr int kCssMaxImports = 16;
// What matching the selectors may take for one element.
constexpr qint64 kCssElementMatchSteps = 1000000;
// The steps a declaration of a matching rule takes (it is copied, sorted
// into the cascade and applied to the element's style: about as long as
// trying sixteen compound selectors).
constexpr qint64 kCssDeclarationSteps = 16;

// A colour name of CSS: letters only, as Qt knows the SVG names.
std::optional<int> CssNamedColor(QStringView name)
{
    // Checking for letters first keeps other notations that Qt would accept, such as "#rrggbb",
    // away from QColor.
    if (name.isEmpty() || name.size() > 24)
        return std::nullopt;
    for (QChar c : name)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return std::nullopt;
    // Qt knows this name and would give it the value of black, with an alpha that is dropped
    // below.
    if (name.compare(QLatin1String("transparent"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    const QColor c = QColor::fromString(name);
    if (!c.isValid())
        return std::nullopt;
    return static_cast<int>(c.rgb() & 0xFFFFFF);
}

// Answers -1 for anything else, which the callers use as the test for a digit.
int CssHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

// Used both for the blocks of rules and for style attributes. The order is kept, and a declaration
// without a name or value is skipped without harm to the next.
std::vector<CssDeclaration> ParseCssDeclarations(QStringView block)
{
    std::vector<CssDeclaration> out;
    const QString s = CssWithoutComments(block);
    qsizetype i = 0;
    while (i < s.size()) {
        // Semicolons in strings or parentheses do not separate, so "url(a;b)" stays in one piece.
        const qsizetype end = CssSkip(s, i, QLatin1String(";"));
        const QStringView decl = QStringView(s).mid(i, end - i);
        // Also steps over an unmatched closing bracket, at which CssSkip stops too; without that
        // the loop would stand still.
        i = end + 1;
        const qsizetype colon = decl.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QString name = decl.left(colon).trimmed().toString().toLower();
        QString value = decl.mid(colon + 1).trimmed().toString();
        bool important = false;
        // "red !important" is cut to "red" and marked. The last "!" is used, and anything but
        // "important" after it stays part of the value.
        const qsizetype bang = value.lastIndexOf(QLatin1Char('!'));
        if (bang >= 0 && value.mid(bang + 1).trimmed().compare(QLatin1String("important"), Qt::CaseInsensitive) == 0) {
            important = true;
            value = value.left(bang).trimmed();
        }
        if (value.isEmpty())
            continue;
        CssDeclaration1(name, value, important, out);
    }
    return out;
}

bool CssMediaApplies(QStringView media)
{
    // Every run of blanks becomes a single one, which the search for "not ", "only " and " and "
    // below depends on.
    const QString m = media.toString().toLower().simplified();
    if (m.isEmpty())
        return true;
    // The comma means "or": the first query that holds is enough.
    for (const QString& q : m.split(QLatin1Char(','))) {
        QString query = q.trimmed();
        bool negate = false;
        if (query.startsWith(QLatin1String("not "))) {
            negate = true;
            query = query.mid(4).trimmed();
        } else if (query.startsWith(QLatin1String("only "))) {
            query = query.mid(5).trimmed();
        }
        bool ok = true;
        const QStringList parts = query.split(QLatin1String(" and "), Qt::SkipEmptyParts);
        for (const QString& part0 : parts) {
            const QString part = part0.trimmed();
            if (part.startsWith(QLatin1Char('('))) {
                // Features measured on a window of 1,024 pixels.
                static const QRegularExpression feature(QStringLiteral(R"(^\(\s*(min|max)-width\s*:\s*([^)]*)\)$)"));
                const QRegularExpressionMatch f = feature.match(part);
                // For "screen and (max-width: 600px)" the length is 600 * 15 = 9000 twips, which
                // is less than the window's 15360, so the query fails; "(min-width: 800px)"
                // compares 12000 and holds. A feature that the pattern does not fit counts as not
                // met.
                const std::optional<double> w = f.hasMatch() ? CssLength(f.captured(2), 12, 0) : std::nullopt;
                if (!w) {
                    ok = false;
                    continue;
                }
                const double window = 1024 * 15;
                ok = ok && (f.captured(1) == QLatin1String("min") ? window >= *w : window <= *w);
            } else {
                ok = ok && (part == QLatin1String("all") || part == QLatin1String("screen"));
            }
        }
        if (parts.isEmpty())
            ok = false;
        // The same as "ok and not negated, or not ok and negated", so "not print" applies while
        // "print" does not.
        if (ok != negate)
            return true;
    }
    return false;
}

// Gives 0xRRGGBB. Nothing is returned both for text that is no colour and for one that is fully
// transparent; a partial transparency is ignored and the colour taken as solid.
std::optional<int> CssColor(QStringView value)
{
    const QString v = value.trimmed().toString().toLower();
    if (v.startsWith(QLatin1Char('#'))) {
        const QStringView hex = QStringView(v).mid(1);
        for (QChar c : hex)
            if (CssHexDigit(c) < 0)
                return std::nullopt;
        if (hex.size() == 3 || hex.size() == 4) {
            if (hex.size() == 4 && CssHexDigit(hex[3]) == 0)
                return std::nullopt;
            // A single digit stands for itself twice, which is a multiplication by 17: "#f80"
            // gives 255, 136 and 0, that is 0xFF8800.
            const int r = CssHexDigit(hex[0]), g = CssHexDigit(hex[1]), b = CssHexDigit(hex[2]);
            return (r * 17) << 16 | (g * 17) << 8 | (b * 17);
        }
        if (hex.size() == 6 || hex.size() == 8) {
            if (hex.size() == 8 && CssHexDigit(hex[6]) == 0 && CssHexDigit(hex[7]) == 0)
                return std::nullopt;
            int rgb = 0;
            // Only the first six digits are colour; with eight, the last two were the alpha tested
            // above.
            for (int k = 0; k < 6; ++k)
                rgb = rgb << 4 | CssHexDigit(hex[k]);
            return rgb;
        }
        return std::nullopt;
    }
    if (v.startsWith(QLatin1String("rgb(")) || v.startsWith(QLatin1String("rgba("))) {
        const qsizetype open = v.indexOf(QLatin1Char('(')), close = v.lastIndexOf(QLatin1Char(')'));
        // Without a closing parenthesis `close` is -1 and lands here as well.
        if (close < open)
            return std::nullopt;
        QString inner = v.mid(open + 1, close - open - 1);
        // Makes one form of the two notations: "rgb(1, 2, 3, 0.5)" and "rgb(1 2 3 / 0.5)" both
        // become four words.
        inner.replace(QLatin1Char(','), QLatin1Char(' ')).replace(QLatin1Char('/'), QLatin1Char(' '));
        const QStringList parts = inner.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() < 3 || parts.size() > 4)
            return std::nullopt;
        int rgb = 0;
        for (int k = 0; k < 3; ++k) {
            bool ok = false;
            const double c = parts[k].endsWith(QLatin1Char('%')) ? parts[k].chopped(1).toDouble(&ok) * 2.55
                                                                 : parts[k].toDouble(&ok);
            if (!ok || !std::isfinite(c))
                return std::nullopt;
            // Each part is limited to 0 to 255 before it is shifted in, so that it cannot spill
            // into its neighbour.
            rgb = rgb << 8 | static_cast<int>(std::lround(std::clamp(c, 0.0, 255.0)));
        }
        if (parts.size() == 4) {
            bool ok = false;
            const double a = parts[3].endsWith(QLatin1Char('%')) ? parts[3].chopped(1).toDouble(&ok) / 100
                                                                 : parts[3].toDouble(&ok);
            if (!ok || !(a > 0))
                return std::nullopt;
        }
        return rgb;
    }
    return CssNamedColor(v);
}

// Reads colours as HTML attributes have them, where nearly any text gives some colour. Names and
// "#f80" are handled as in CSS; the rest goes through the digit rules below, so "f80" without the
// "#" gives 0x0F0800 instead.
std::optional<int> HtmlAttributeColor(QStringView value)
{
    QString v = value.trimmed().toString();
    if (v.isEmpty() || v.compare(QLatin1String("transparent"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    if (const std::optional<int> named = CssNamedColor(v))
        return named;
    if (v.size() == 4 && v[0] == QLatin1Char('#') && CssHexDigit(v[1]) >= 0 && CssHexDigit(v[2]) >= 0 &&
        CssHexDigit(v[3]) >= 0)
        return CssColor(v);
    // Any other text: its characters as hexadecimal digits (others count
    // 0), in three parts of which the last two digits that matter count.
    v = v.left(128);
    if (v.startsWith(QLatin1Char('#')))
        v.remove(0, 1);
    for (QChar& c : v)
        if (CssHexDigit(c) < 0)
            c = QLatin1Char('0');
    // Filled up until three equal parts can be cut. "cabbage" has become "cabba0e" and is now
    // "cabba0e00", which gives "cab", "ba0" and "e00" and in the end 0xCABAE0.
    while (v.isEmpty() || v.size() % 3 != 0)
        v += QLatin1Char('0');
    qsizetype len = v.size() / 3;
    QString parts[3] = {v.left(len), v.mid(len, len), v.mid(2 * len, len)};
    if (len > 8) {
        for (QString& p : parts)
            p = p.right(8);
        len = 8;
    }
    // Leading zeros go only if all three parts have one, so that the proportions stay: "001002003"
    // shrinks to "01", "02" and "03". Without this, taking the first two digits would make it
    // black.
    while (len > 2 && parts[0].startsWith(QLatin1Char('0')) && parts[1].startsWith(QLatin1Char('0')) &&
           parts[2].startsWith(QLatin1Char('0'))) {
        for (QString& p : parts)
            p.remove(0, 1);
        --len;
    }
    int rgb = 0;
    for (QString& p : parts) {
        p = p.left(2);
        int c = 0;
        for (QChar ch : p)
            c = c << 4 | CssHexDigit(ch);
        if (p.size() == 1)
            c = CssHexDigit(p[0]);
        rgb = rgb << 8 | c;
    }
    return rgb;
}

// Converts to twips, 1440 to the inch. The number is split from its unit by hand; an unknown unit
// or a missing number gives nothing. Callers supply the font size in points for "em" and "ex" and
// the base in twips for "%".
std::optional<double> CssLength(QStringView value, double emPoints, double percentOf)
{
    const QString v = value.trimmed().toString().toLower();
    qsizetype i = 0;
    if (i < v.size() && (v[i] == QLatin1Char('+') || v[i] == QLatin1Char('-')))
        ++i;
    while (i < v.size() && (v[i].isDigit() || v[i] == QLatin1Char('.')))
        ++i;
    // Turns down text without a number, and a lone sign or point.
    if (i == 0 || (i == 1 && !v[0].isDigit()))
        return std::nullopt;
    bool ok = false;
    const double n = v.left(i).toDouble(&ok);
    if (!ok || !std::isfinite(n))
        return std::nullopt;
    const QStringView unit = QStringView(v).mid(i);
    // A pixel is 1/96 inch, hence 15, and a bare number counts as pixels. At a font size of 12
    // points "1.5em" is 1.5 * 12 * 20 = 360. "rem" always assumes 12 points, and "ex" is taken as
    // half an "em".
    double twips;
    if (unit.isEmpty() || unit == QLatin1String("px"))
        twips = n * 15;
    else if (unit == QLatin1String("pt"))
        twips = n * 20;
    else if (unit == QLatin1String("pc"))
        twips = n * 240;
    else if (unit == QLatin1String("in"))
        twips = n * 1440;
    else if (unit == QLatin1String("cm"))
        twips = n * 1440 / 2.54;
    else if (unit == QLatin1String("mm"))
        twips = n * 144 / 2.54;
    else if (unit == QLatin1String("em"))
        twips = n * emPoints * 20;
    else if (unit == QLatin1String("rem"))
        twips = n * 240;
    else if (unit == QLatin1String("ex"))
        twips = n * emPoints * 10;
    else if (unit == QLatin1String("%"))
        twips = n * percentOf / 100;
    else
        return std::nullopt;
    // Keeps the result within what a 32-bit integer can hold.
    return std::clamp(twips, -1e9, 1e9);
}

// The rules with their index, and the state of the page being matched. Rules are only appended,
// and ruleKeys runs parallel to them, so a rule's number stays valid in the maps, in ruleKeys and
// for its walks.
struct HtmlStyleSheets::Impl {
    std::vector<CssRule> rules;
    // Rules by the last part of their selector: its id, a class, its
    // element name, or any.
    QHash<QString, std::vector<size_t>> byId, byClass, byTag;
    std::vector<size_t> any;
    int imports = 0;
    int mediaDepth = 0;   // @media inside @media
    QSet<QString> read;   // sheets read through @import, by address
    qint64 characters = 0;   // of the sheets read
    qint64 budget = kCssDefaultMatchSteps;   // what matching may still take, page-wide

    // The element names, ids and classes the selectors name ("t:p", "#id",
    // ".class", lower case), numbered; for each rule those that elements
    // of the page must have (`all`: any element; `ancestors`: elements
    // above the subject), and the first of the parts of each rule in
    // `walks`.
    QHash<QString, int> keys;
    struct RuleKeys {
        std::vector<int> all, ancestors;
        std::vector<std::vector<int>> parts;   // each part's own
        bool never = false;   // a part that matches nothing (:hover)
        size_t walks = 0;
    };
    std::vector<RuleKeys> ruleKeys;

    // The page being matched: how many of its elements have each key;
    // the ancestors of the last element matched (root first), each with
    // its keys, and how many of them have each key; the sibling walks.
    const HtmlDom* dom = nullptr;
    // The address and number of the nodes as last seen. Together with `dom` they show that the
    // page was replaced or has grown, even if the HtmlDom object is the same.
    const HtmlNode* domNodes = nullptr;
    size_t domSize = 0;
    // Both are indexed by key number and hold counts rather than flags, so that an element leaving
    // the chain does not remove a key that another one still has.
    std::vector<int> onPage, onChain;
    CssChain chain;
    std::vector<CssSiblingWalk> walks;
    std::vector<int> elementKeys;   // scratch

    // Gives a text its number, counting up from 0 without gaps, so the numbers can serve as
    // positions in onPage and onChain.
    int Key(const QString& key)
    {
        const auto it = keys.constFind(key);
        if (it != keys.constEnd())
            return *it;
        const int k = static_cast<int>(keys.size());
        keys.insert(key, k);
        return k;
    }

    // Files rule `r` and works out its keys. It has to be called once for each rule directly after
    // it was appended, because ruleKeys grows by one entry per call.
    void Index(size_t r)
    {
        const CssSelector& sel = rules[r].selector;
        // Only one list gets the rule, chosen by the rarest thing that its subject must have: id
        // before class before element name. An element is thus tried against few rules and meets
        // each one only once.
        const CssCompound& last = sel.parts.back();
        if (!last.ids.isEmpty())
            byId[last.ids.front().toLower()].push_back(r);
        else if (!last.classes.isEmpty())
            byClass[last.classes.front().toLower()].push_back(r);
        else if (!last.tag.isEmpty())
            byTag[last.tag].push_back(r);
        else
            any.push_back(r);
        RuleKeys rk;
        for (size_t i = 0; i < sel.parts.size(); ++i) {
            const CssCompound& c = sel.parts[i];
            // A part before " " or ">" is an ancestor of the subject (of
            // the subject's sibling at worst, which has its ancestors).
            const bool ancestor = i + 1 < sel.parts.size() &&
                                  (sel.combinators[i] == QLatin1Char(' ') || sel.combinators[i] == QLatin1Char('>'));
            // In lower case throughout, so a key can be present although the exact comparison
            // fails later. The keys only rule elements out; they do not prove a match.
            std::vector<int> own;
            if (!c.tag.isEmpty())
                own.push_back(Key(QStringLiteral("t:") + c.tag.toLower()));
            for (const QString& id : c.ids)
                own.push_back(Key(QLatin1Char('#') + id.toLower()));
            for (const QString& cls : c.classes)
                own.push_back(Key(QLatin1Char('.') + cls.toLower()));
            rk.parts.push_back(own);
            rk.all.insert(rk.all.end(), own.begin(), own.end());
            if (ancestor)
                rk.ancestors.insert(rk.ancestors.end(), own.begin(), own.end());
            rk.never = rk.never || std::find(c.pseudos.begin(), c.pseudos.end(), CssCompound::Never) != c.pseudos.end();
        }
        for (std::vector<int>* v : {&rk.all, &rk.ancestors}) {
            std::sort(v->begin(), v->end());
            v->erase(std::unique(v->begin(), v->end()), v->end());
        }
        // The walks of all rules stand in one vector. Rules with 2, 3 and 1 parts start at 0, 2
        // and 5.
        rk.walks = r == 0 ? 0 : ruleKeys.back().walks + rules[r - 1].selector.parts.size();
        ruleKeys.push_back(std::move(rk));
    }

    // The keys of element `n` that selectors name, into `out`.
    void KeysOf(const HtmlNode& n, std::vector<int>& out) const
    {
        // An element that names a class twice gets its key twice. FollowAncestors adds and takes
        // away the same list, so its counts still come out even.
        out.clear();
        if (keys.isEmpty())
            return;
        const auto add = [&](const QString& key) {
            const auto it = keys.constFind(key);
            if (it != keys.constEnd())
                out.push_back(*it);
        };
        add(QStringLiteral("t:") + n.name.toLower());
        if (const QString* id = n.Attr(QLatin1String("id")))
            add(QLatin1Char('#') + id->toLower());
        if (const QString* cls = n.Attr(QLatin1String("class")))
            for (const QString& c : cls->simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts))
                add(QLatin1Char('.') + c.toLower());
    }

    // Starts matching the elements of page `d`: counts the keys its
    // elements have.
    void StartPage(const HtmlDom& d)
    {
        // Sizes the counters by the number of keys, so no selector may be added while a page is
        // being matched; AddAt clears `dom` to bring about a new start.
        dom = &d;
        domNodes = d.nodes.data();
        domSize = d.nodes.size();
        onPage.assign(static_cast<size_t>(keys.size()), 0);
        onChain.assign(static_cast<size_t>(keys.size()), 0);
        chain.nodes.clear();
        chain.keys.clear();
        chain.keysEnd.clear();
        chain.index.assign(domSize, -1);
        // The last rule's start plus its parts is the total number of walks.
        walks.assign(rules.empty() ? 0 : ruleKeys.back().walks + rules.back().selector.parts.size(), CssSiblingWalk{});
        for (const HtmlNode& n : d.nodes) {
            if (n.kind != HtmlNode::Element)
                continue;
            KeysOf(n, elementKeys);
            for (int k : elementKeys)
                ++onPage[static_cast<size_t>(k)];
        }
    }

    // Makes `chain` the ancestors of element `node`: what it shares with
    // the chain of the element before stays (elements come in the order
    // of the page, so each goes onto the chain and off it once).
    void FollowAncestors(int node)
    {
        // Climbs from the element until it meets an ancestor that is on the chain already. With
        // html, body, ul on it and a p directly below body next, `above` stays empty, body is the
        // meeting point, `keep` is 2 and only ul is taken off.
        std::vector<int> above;
        int p = CssParentElement(*dom, node);
        for (; p >= 0 && chain.index[static_cast<size_t>(p)] < 0; p = CssParentElement(*dom, p))
            above.push_back(p);
        const size_t keep = p >= 0 ? static_cast<size_t>(chain.index[static_cast<size_t>(p)]) + 1 : 0;
        while (chain.nodes.size() > keep) {
            // Where the keys of the last entry begin, which is the end of the entry before it.
            const size_t from = chain.nodes.size() > 1 ? chain.keysEnd[chain.nodes.size() - 2] : 0;
            for (size_t k = from; k < chain.keys.size(); ++k)
                --onChain[static_cast<size_t>(chain.keys[k])];
            chain.keys.resize(from);
            chain.index[static_cast<size_t>(chain.nodes.back())] = -1;
            chain.nodes.pop_back();
            chain.keysEnd.pop_back();
        }
        // `above` was gathered from the bottom up, so it is read backwards to put the root first.
        // The element itself does not go onto the chain.
        for (auto it = above.rbegin(); it != above.rend(); ++it) {
            KeysOf(dom->nodes[static_cast<size_t>(*it)], elementKeys);
            for (int k : elementKeys) {
                ++onChain[static_cast<size_t>(k)];
                chain.keys.push_back(k);
            }
            chain.index[static_cast<size_t>(*it)] = static_cast<int>(chain.nodes.size());
            chain.nodes.push_back(*it);
            chain.keysEnd.push_back(chain.keys.size());
        }
    }

    // Whether rule `r` may match the element whose ancestors are on the
    // chain: the names, ids and classes it needs are on the page, and
    // those of its ancestors on the chain.
    bool MayMatch(size_t r) const
    {
        // A quick test that spares most rules the walk through the tree. It relies on StartPage
        // and FollowAncestors having been called for the current element.
        const RuleKeys& rk = ruleKeys[r];
        if (rk.never)
            return false;
        for (int k : rk.all)
            if (onPage[static_cast<size_t>(k)] == 0)
                return false;
        for (int k : rk.ancestors)
            if (onChain[static_cast<size_t>(k)] == 0)
                return false;
        return true;
    }
};

HtmlStyleSheets::HtmlStyleSheets() : d_(std::make_unique<Impl>()) {}

// Placed where Impl is complete, which the unique_ptr needs to destroy it.
HtmlStyleSheets::~HtmlStyleSheets() = default;

void HtmlStyleSheets::SetMatchBudget(qint64 steps)
{
    // Replaces what is left of the budget; it does not add to it.
    d_->budget = steps;
}

qint64 HtmlStyleSheets::MatchStepsLeft() const
{
    return d_->budget;
}

qint64 HtmlStyleSheets::Characters() const
{
    return d_->characters;
}

// Sheets must be added in the order of the page, as rules are numbered on across calls and the
// later one wins between equal specificities.
void HtmlStyleSheets::Add(const QString& css, const QString& base, const CssSheetReader& read)
{
    AddAt(css, base, read, 0);
}

// Reads one sheet from front to back and calls itself for "@media" blocks and imported sheets, so
// their rules are numbered at the place where they stand. Each turn of the loop moves `i` on,
// whatever it finds, so a broken piece costs only itself.
void HtmlStyleSheets::AddAt(const QString& css0, const QString& base, const CssSheetReader& read, int depth)
{
    d_->characters += css0.size();
    d_->dom = nullptr;   // the rules change: a page starts again
    const QString css = CssWithoutComments(css0);
    const QStringView s(css);
    qsizetype i = 0;
    bool rulesSeen = false;   // @import only counts before the rules
    while (i < s.size()) {
        while (i < s.size() && IsHtmlBlank(s[i]))
            ++i;
        if (i >= s.size())
            break;
        if (s.mid(i).startsWith(QLatin1String("<!--"))) {
            i += 4;
            continue;
        }
        if (s.mid(i).startsWith(QLatin1String("-->"))) {
            i += 3;
            continue;
        }
        // Left over from broken rules. Without the step CssSkip would stop on the brace again and
        // again.
        if (s[i] == QLatin1Char('}') || s[i] == QLatin1Char(';')) {
            ++i;
            continue;
        }
        if (s[i] == QLatin1Char('@')) {
            qsizetype k = i + 1;
            while (k < s.size() && CssIdentChar(s[k]))
                ++k;
            const QString keyword = s.mid(i + 1, k - i - 1).toString().toLower();
            // Tells the two forms of at-rule apart: one ends at a semicolon, the other has a
            // block.
            const qsizetype stop = CssSkip(s, k, QLatin1String(";{"));
            const QStringView prelude = s.mid(k, stop - k).trimmed();
            if (stop < s.size() && s[stop] == QLatin1Char('{')) {
                const qsizetype close = CssSkip(s, stop + 1, QLatin1String(""));
                // The content is read as a sheet of its own with the same base and import depth;
                // mediaDepth limits the nesting. Blocks of other at-rules, such as "@font-face",
                // are skipped as a whole.
                if (keyword == QLatin1String("media") && d_->mediaDepth < 8 && CssMediaApplies(prelude)) {
                    ++d_->mediaDepth;
                    AddAt(s.mid(stop + 1, close - stop - 1).toString(), base, read, depth);
                    --d_->mediaDepth;
                }
                rulesSeen = rulesSeen || keyword == QLatin1String("media");
                i = close + 1;
                continue;
            }
            // Without a reader function imports are ignored. The depth limits chains of sheets,
            // and the count limits their number.
            if (keyword == QLatin1String("import") && !rulesSeen && read && depth < 4 &&
                d_->imports < kCssMaxImports) {
                const QStringList words = CssWords(prelude);
                QString href;
                if (!words.isEmpty()) {
                    QString w = words.front();
                    // "url(a.css)" has 10 characters, so mid(4, 5) leaves "a.css". The quotation
                    // marks go afterwards, as they may stand inside the parentheses.
                    if (w.startsWith(QLatin1String("url("), Qt::CaseInsensitive) && w.endsWith(QLatin1Char(')')))
                        w = w.mid(4, w.size() - 5).trimmed();
                    if (w.size() >= 2 && (w.front() == QLatin1Char('"') || w.front() == QLatin1Char('\'')) &&
                        w.back() == w.front())
                        w = w.mid(1, w.size() - 2);
                    href = w;
                }
                const QString media = words.mid(1).join(QLatin1Char(' '));
                if (!href.isEmpty() && CssMediaApplies(media)) {
                    // Counted before reading, so that failed attempts use up the allowance too.
                    ++d_->imports;
                    if (std::optional<CssSheetText> sheet = read(href, base)) {
                        if (!d_->read.contains(sheet->address)) {
                            // Noted before the sheet is read in, which ends the circle when two
                            // sheets import each other. The sheet's own address becomes the base
                            // for its imports.
                            d_->read.insert(sheet->address);
                            AddAt(sheet->text, sheet->address, read, depth + 1);
                        }
                    }
                }
            }
            i = stop + 1;
            continue;
        }
        rulesSeen = true;
        const qsizetype open = CssSkip(s, i, QLatin1String("{;"));
        // A semicolon before any brace means there is no block here; reading goes on behind it.
        if (open >= s.size() || s[open] != QLatin1Char('{')) {
            i = open + 1;
            continue;
        }
        const qsizetype close = CssSkip(s, open + 1, QLatin1String(""));
        std::vector<CssSelector> selectors;
        // If one selector of the list is unknown the block is dropped, but `i` still moves behind
        // it, so the next rule is read normally.
        if (CssSelectorParser(s.mid(i, open - i).trimmed()).List(selectors)) {
            auto decls = std::make_shared<const std::vector<CssDeclaration>>(
                ParseCssDeclarations(s.mid(open + 1, close - open - 1)));
            if (!decls->empty()) {
                for (CssSelector& sel : selectors) {
                    CssRule rule;
                    rule.selector = std::move(sel);
                    rule.declarations = decls;
                    rule.order = static_cast<int>(d_->rules.size());
                    d_->rules.push_back(std::move(rule));
                    // Has to follow the push, as Index looks at the rule by its number.
                    d_->Index(d_->rules.size() - 1);
                }
            }
        }
        i = close + 1;
    }
}

namespace {

// The declarations that the page's attributes stand for.
void HtmlAttributeDeclarations(const HtmlNode& node, std::vector<CssDeclaration>& out)
{
    // Elements of other name spaces, such as SVG, do not have these attributes in the HTML sense.
    if (node.space != HtmlNode::Html)
        return;
    const HtmlTag t = node.tag;
    if (node.Attr(QLatin1String("hidden")))
        out.push_back({CssProp::Display, QStringLiteral("none"), false});
    if (const QString* align = node.Attr(QLatin1String("align"))) {
        static const QSet<HtmlTag> aligned = {HtmlTag::P,  HtmlTag::Div, HtmlTag::H1, HtmlTag::H2, HtmlTag::H3,
                                              HtmlTag::H4, HtmlTag::H5,  HtmlTag::H6, HtmlTag::Td, HtmlTag::Th,
                                              HtmlTag::Tr, HtmlTag::Tbody, HtmlTag::Thead, HtmlTag::Tfoot,
                                              HtmlTag::Caption, HtmlTag::Legend};
        const QString a = align->trimmed().toLower();
        if (aligned.contains(t) && (a == QLatin1String("left") || a == QLatin1String("right") ||
                                    a == QLatin1String("center") || a == QLatin1String("middle") ||
                                    a == QLatin1String("justify")))
            out.push_back({CssProp::TextAlign, a == QLatin1String("middle") ? QStringLiteral("center") : a, false});
    }
    if (t == HtmlTag::Font) {
        if (const QString* face = node.Attr(QLatin1String("face")))
            out.push_back({CssProp::FontFamily, *face, false});
        if (const QString* color = node.Attr(QLatin1String("color")))
            if (const std::optional<int> rgb = HtmlAttributeColor(*color))
                out.push_back({CssProp::Color, QStringLiteral("#%1").arg(*rgb, 6, 16, QLatin1Char('0')), false});
        if (const QString* size = node.Attr(QLatin1String("size"))) {
            const QString v = size->trimmed();
            bool ok = false;
            // A sign makes the size relative to 3: "+1" gives 4 and "large", "-1" gives 2 and
            // "small". Values beyond 1 to 7 are brought to the nearest end.
            int n = v.toInt(&ok);
            if (ok && (v.startsWith(QLatin1Char('+')) || v.startsWith(QLatin1Char('-'))))
                n += 3;
            if (ok) {
                static const char* const sizes[] = {"x-small", "small", "medium", "large", "x-large", "xx-large",
                                                    "xxx-large"};
                out.push_back({CssProp::FontSize, QString::fromLatin1(sizes[std::clamp(n, 1, 7) - 1]), false});
            }
        }
    }
    if (t == HtmlTag::Body)
        if (const QString* text = node.Attr(QLatin1String("text")))
            if (const std::optional<int> rgb = HtmlAttributeColor(*text))
                out.push_back({CssProp::Color, QStringLiteral("#%1").arg(*rgb, 6, 16, QLatin1Char('0')), false});
    if (t == HtmlTag::Td || t == HtmlTag::Th)
        if (const QString* width = node.Attr(QLatin1String("width")))
            out.push_back({CssProp::Width, width->trimmed().toLower(), false});
    if (t == HtmlTag::Ol || t == HtmlTag::Ul || t == HtmlTag::Li) {
        if (const QString* type = node.Attr(QLatin1String("type"))) {
            // The case matters here, as "a" and "A" or "i" and "I" ask for different numbering.
            // Only the words are compared without it.
            const QString v = type->trimmed();
            QString style;
            if (v == QLatin1String("1"))
                style = QStringLiteral("decimal");
            else if (v == QLatin1String("a"))
                style = QStringLiteral("lower-alpha");
            else if (v == QLatin1String("A"))
                style = QStringLiteral("upper-alpha");
            else if (v == QLatin1String("i"))
                style = QStringLiteral("lower-roman");
            else if (v == QLatin1String("I"))
                style = QStringLiteral("upper-roman");
            else if (v.compare(QLatin1String("disc"), Qt::CaseInsensitive) == 0 ||
                     v.compare(QLatin1String("circle"), Qt::CaseInsensitive) == 0 ||
                     v.compare(QLatin1String("square"), Qt::CaseInsensitive) == 0 ||
                     v.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
                style = v.toLower();
            if (!style.isEmpty())
                out.push_back({CssProp::ListStyleType, style, false});
        }
    }
}

} // namespace

// Appends the declarations for one element from the weakest to the strongest: attributes first,
// then matching rules, then the style attribute, with the important ones at the end. The method is
// const, but it changes the page state and the budget behind d_. It works best with elements in
// page order, since the chain and the sibling walks build on the element before.
void HtmlStyleSheets::Declarations(const HtmlDom& dom, int node, std::vector<CssDeclaration>& out) const
{
    const HtmlNode& n = dom.nodes[static_cast<size_t>(node)];
    HtmlAttributeDeclarations(n, out);
    struct Hit {
        int specificity;
        int order;
        const std::vector<CssDeclaration>* decls;
    };
    std::vector<Hit> hits;
    // The page's budget, of which one element takes no more than a part.
    qint64 budget = std::min(d_->budget, kCssElementMatchSteps);
    const qint64 start = budget;
    const auto tryRules = [&](const std::vector<size_t>& list) {
        for (size_t r : list) {
            // Each candidate costs a step even if MayMatch turns it down, so long lists count as
            // well. Once the budget is gone, the later calls return at their first rule.
            if (--budget <= 0)
                return;
            if (!d_->MayMatch(r))
                continue;
            const CssRule& rule = d_->rules[r];
            const CssRuleMatch rm{d_->chain, d_->ruleKeys[r].parts, &d_->walks[d_->ruleKeys[r].walks]};
            // Starts with the last part, which has to fit the element itself.
            if (CssMatchFrom(dom, node, rule.selector, rule.selector.parts.size() - 1, budget, rm) == CssMatch::Yes) {
                hits.push_back({rule.selector.specificity, rule.order, rule.declarations.get()});
                // Its declarations are applied too, each at some steps' cost.
                budget -= kCssDeclarationSteps * static_cast<qint64>(rule.declarations->size());
            }
        }
    };
    if (!d_->rules.empty() && n.kind == HtmlNode::Element) {
        // Also true after AddAt, which clears `dom`.
        if (d_->dom != &dom || d_->domNodes != dom.nodes.data() || d_->domSize != dom.nodes.size())
            d_->StartPage(dom);
        d_->FollowAncestors(node);
        if (const QString* id = n.Attr(QLatin1String("id")))
            if (const auto it = d_->byId.constFind(id->toLower()); it != d_->byId.constEnd())
                tryRules(*it);
        if (const QString* cls = n.Attr(QLatin1String("class"))) {
            // Keeps class="a A" from trying the same list twice, which would enter its rules
            // twice.
            QSet<QString> seen;
            for (const QString& c : cls->simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QString key = c.toLower();
                if (seen.contains(key))
                    continue;
                seen.insert(key);
                if (const auto it = d_->byClass.constFind(key); it != d_->byClass.constEnd())
                    tryRules(*it);
            }
        }
        if (const auto it = d_->byTag.constFind(n.name); it != d_->byTag.constEnd())
            tryRules(*it);
        tryRules(d_->any);
        // Takes off the steps used, but no more than were there at the start, so the page's budget
        // does not fall below 0.
        d_->budget -= start - std::max<qint64>(budget, 0);
        // `order` differs between any two rules, so the result does not depend on which list a
        // rule came from.
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            return a.specificity != b.specificity ? a.specificity < b.specificity : a.order < b.order;
        });
    }
    std::vector<CssDeclaration> inlineStyle;
    if (const QString* style = n.Attr(QLatin1String("style")))
        inlineStyle = ParseCssDeclarations(*style);
    // Two passes, normal declarations before important ones. With "p { color: red !important }"
    // and style="color: blue" the output has blue first and red after it. Within a pass the style
    // attribute comes after the rules, whatever their specificity.
    for (const bool important : {false, true}) {
        for (const Hit& h : hits)
            for (const CssDeclaration& d : *h.decls)
                if (d.important == important)
                    out.push_back(d);
        for (const CssDeclaration& d : inlineStyle)
            if (d.important == important)
                out.push_back(d);
    }
}

} // namespace wp
