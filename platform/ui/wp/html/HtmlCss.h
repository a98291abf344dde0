// Word-processor layer, HTML reader: style sheets. Parses the page's
// style sheets and style attributes (the properties the reader takes, with
// their shorthands), matches selectors against the page's tree, and puts
// the declarations that apply to an element in the order of the cascade:
// the page's attributes (align, <font color>, ...), then the sheets' rules
// by specificity and order, then the style attribute, then the sheets'
// !important rules, then the style attribute's !important ones. Only
// rules for the screen apply (media="print" and @media print do not).
#pragma once

#include "platform/ui/wp/html/HtmlTree.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wp {

enum class CssProp : std::uint8_t {
    Color, BackgroundColor, FontWeight, FontStyle, FontSize, FontFamily, TextDecoration, VerticalAlign,
    TextAlign, TextIndent, MarginTop, MarginRight, MarginBottom, MarginLeft, PaddingTop, PaddingRight,
    PaddingBottom, PaddingLeft, Display, Visibility, ListStyleType, WhiteSpace, Width,
};

struct CssDeclaration {
    CssProp prop;
    QString value;   // trimmed; lower case except for font families
    bool important = false;
};

// The declarations of a declaration block ("color: red; margin: 0 1em"),
// shorthands (margin, padding, font, background, list-style) taken apart;
// properties the reader does not take are left out.
std::vector<CssDeclaration> ParseCssDeclarations(QStringView block);

// Whether a media list ("screen", "print", "all and (max-width: 600px)")
// applies to the page on screen. An empty list applies.
bool CssMediaApplies(QStringView media);

// A colour as 0xRRGGBB: "#rgb", "#rrggbb" (also with alpha), rgb() and
// rgba(), and the named colours; nullopt for anything else and for a
// transparent one.
std::optional<int> CssColor(QStringView value);

// A colour of an HTML attribute (<font color>, bgcolor) as browsers read
// it: the named colours, else the hexadecimal digits it holds.
std::optional<int> HtmlAttributeColor(QStringView value);

// A length in twips: px, pt, pc, in, cm, mm, em and rem (of `emPoints`
// and 12 pt), ex, per cent of `percentOf` twips, a bare number as pixels;
// nullopt for anything else ("auto").
std::optional<double> CssLength(QStringView value, double emPoints, double percentOf);

// Reads a style sheet that a page names (@import, <link>) by its address
// and the address of the sheet or page that names it; answers its text and
// the address to resolve its own references against, or nullopt where it
// is not to be read.
struct CssSheetText {
    QString text;
    QString address;
};
using CssSheetReader = std::function<std::optional<CssSheetText>(const QString& href, const QString& base)>;

// What matching selectors may take for a page unless its reader sets a
// budget of its own (HtmlStyleSheets::SetMatchBudget).
inline constexpr qint64 kCssDefaultMatchSteps = 32000000;

// The rules of a page's style sheets, in document order.
class HtmlStyleSheets {
public:
    HtmlStyleSheets();
    ~HtmlStyleSheets();
    HtmlStyleSheets(const HtmlStyleSheets&) = delete;
    HtmlStyleSheets& operator=(const HtmlStyleSheets&) = delete;

    // Adds a sheet's text; `base` is the address its references resolve
    // against. At most a few sheets are read through @import, each once.
    void Add(const QString& css, const QString& base, const CssSheetReader& read);

    // Bounds the work of matching selectors against the whole page: each
    // rule looked at for an element takes one step, each compound
    // selector tried against an element one, a long attribute value
    // searched more, each declaration of a rule that matches a few (it is
    // applied). Once the steps are used up, the sheets' rules no longer
    // apply to the elements that follow (their attributes and style
    // attributes still do), so that a page built to make every element
    // try very many rules costs no more than this. A rule that needs a
    // name, class or id that the page, or the element's ancestors, lack
    // goes no further than its one step; a selector tries each element
    // above or before its subject at most once a part, and elements in the
    // order of the page try each earlier sibling once for a "~".
    void SetMatchBudget(qint64 steps);
    // What is left of it.
    qint64 MatchStepsLeft() const;

    // The characters of the sheets added (imports included).
    qint64 Characters() const;

    // Appends the declarations that apply to element `node` in the order
    // of the cascade (a later one wins), attributes of the page and the
    // style attribute included.
    void Declarations(const HtmlDom& dom, int node, std::vector<CssDeclaration>& out) const;

private:
    struct Impl;
    void AddAt(const QString& css, const QString& base, const CssSheetReader& read, int depth);
    std::unique_ptr<Impl> d_;
};

} // namespace wp
