// Word-processor layer, HTML reader: the element tree of a page, built from
// the tokens as a browser's tree builder builds it: the head ends where a
// browser ends it, end tags that are missing are implied, misnested
// formatting elements are adopted ("<i>a <b>b</i> c</b>" keeps "c" bold),
// text inside a table but outside its cells goes before the table, and
// the element that a style sheet, script, title or text area starts gets
// its text unread as markup. Nodes live in one vector and refer to each
// other by index, so that no step recurses along the depth of a page; the
// tree's depth and the formatting elements reopened are bounded, so that
// building costs time and memory in proportion to the page.
#pragma once

#include "platform/ui/wp/html/HtmlTokenizer.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace wp {

// The elements the tree builder and the reader treat by name; any other
// is Other (its name is kept).
enum class HtmlTag : std::uint8_t {
    Other, A, Abbr, Address, Applet, Area, Article, Aside, Audio, B, Base, Basefont, Bgsound, Big,
    Blockquote, Body, Br, Button, Canvas, Caption, Center, Cite, Code, Col, Colgroup, Datalist, Dd, Del,
    Details, Dfn, Dialog, Dir, Div, Dl, Dt, Em, Embed, Fieldset, Figcaption, Figure, Font, Footer, Form,
    Frame, Frameset, H1, H2, H3, H4, H5, H6, Head, Header, Hgroup, Hr, Html, I, Iframe, Image, Img,
    Input, Ins, Kbd, Keygen, Legend, Li, Link, Listing, Main, Mark, Marquee, Math, Menu, Meta, Nav, Nobr,
    Noembed, Noframes, Noscript, Object, Ol, Optgroup, Option, P, Param, Plaintext, Pre, Rb, Rp, Rt, Rtc,
    Ruby, S, Samp, Script, Search, Section, Select, Small, Source, Span, Strike, Strong, Style, Sub,
    Summary, Sup, Svg, Table, Tbody, Td, Template, Textarea, Tfoot, Th, Thead, Title, Tr, Track, Tt, U,
    Ul, Var, Video, Wbr, Xmp,
};

struct HtmlNode {
    enum Kind : std::uint8_t { Document, Element, Text };
    enum Space : std::uint8_t { Html, Svg, MathMl };
    Kind kind = Element;
    Space space = Html;
    HtmlTag tag = HtmlTag::Other;
    QString name;   // elements: the name in lower case; text: the text
    HtmlAttributes attrs;
    int parent = -1, first = -1, last = -1, next = -1, prev = -1;

    // The value of attribute `attr`, or null.
    const QString* Attr(QLatin1StringView attr) const { return FindHtmlAttribute(attrs, attr); }
    const QString* Attr(QStringView attr) const { return FindHtmlAttribute(attrs, attr); }
    bool IsHtml(HtmlTag t) const { return kind == Element && space == Html && tag == t; }
};

// The depth of a page's tree, as browsers bound it: an element opened
// where more elements than this are open goes beside the deepest one
// instead of into it (its text still goes into it). Each walk down the open
// elements looks at no more than this many of them, so that no token costs
// a walk of a stack a page has made many thousands deep.
inline constexpr int kMaxHtmlTreeDepth = 512;

// The formatting elements that the tree builder keeps to reopen in each
// new block (after the last table cell, caption or object that started
// its own list): at most this many, the oldest going first; and, as
// browsers do, no more than three of the same name and attributes.
inline constexpr int kMaxHtmlFormattingElements = 16;

// A page's tree: node 0 is the document.
struct HtmlDom {
    std::vector<HtmlNode> nodes;
    bool quirks = false;   // no doctype, or one of the old HTML versions'
};

// Builds the tree of a page. When `headOnly` is set, building stops where
// the head ends; `headCharset` then holds the character set that the
// first <meta> of the head names (charset="...", or http-equiv
// Content-Type with "charset=" in its content), lower case, else empty.
struct HtmlTreeResult {
    HtmlDom dom;
    QString headCharset;
};
HtmlTreeResult BuildHtmlTree(const QString& page, bool headOnly = false);

// The character set that a content type names ("text/html;
// charset=windows-1251"), lower case, or empty.
QString HtmlCharsetOfContentType(const QString& contentType);

} // namespace wp
