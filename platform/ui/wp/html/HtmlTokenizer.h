// Word-processor layer, HTML reader: the tokenizer. It reads a page as a
// browser's tokenizer does: tags with their attributes (quoted values read
// whole), character references (named, also the old names without ";", and
// numeric), comments, doctypes, and the text of elements whose content is
// no markup (style sheets, scripts, titles, text areas), as far as the tree
// builder switches it to them.
#pragma once

#include <QList>
#include <QString>

#include <algorithm>

namespace wp {

struct HtmlAttribute {
    QString name;   // lower case
    QString value;
};

// A tag's attributes, each name once: up to kHtmlFewAttributes in the
// order written, a longer list sorted by name, so that looking one up
// costs no walk of them all. Shared where copied: the tree builder's
// clones of a formatting element share its list.
using HtmlAttributes = QList<HtmlAttribute>;
inline constexpr qsizetype kHtmlFewAttributes = 8;

// Puts a list that has grown past kHtmlFewAttributes in order by name.
inline void SortHtmlAttributes(HtmlAttributes& attrs)
{
    if (attrs.size() > kHtmlFewAttributes)
        std::stable_sort(attrs.begin(), attrs.end(),
                         [](const HtmlAttribute& a, const HtmlAttribute& b) { return a.name < b.name; });
}

// The blanks of HTML and CSS: space, tab, line feed, form feed, carriage
// return.
inline bool IsHtmlBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\f') ||
           c == QLatin1Char('\r');
}

// The value of attribute `name` (lower case) in `attrs`, or null.
template <typename Name> const QString* FindHtmlAttribute(const HtmlAttributes& attrs, const Name& name)
{
    if (attrs.size() <= kHtmlFewAttributes) {
        for (const HtmlAttribute& a : attrs)
            if (a.name == name)
                return &a.value;
        return nullptr;
    }
    const auto it = std::lower_bound(attrs.begin(), attrs.end(), name, [](const HtmlAttribute& a, const Name& n) {
        return QStringView(a.name).compare(n) < 0;
    });
    return it != attrs.end() && it->name == name ? &it->value : nullptr;
}

struct HtmlToken {
    enum Kind { Characters, StartTag, EndTag, Comment, Doctype, EndOfFile };
    Kind kind = EndOfFile;
    QString text;   // Characters: the text; tags: the name in lower case
    HtmlAttributes attrs;   // start tags; the first of a name counts
    bool selfClosing = false;
    bool quirks = false;   // Doctype: one that puts the page in quirks mode

    // The value of attribute `name`, or null.
    const QString* Attr(QLatin1StringView name) const { return FindHtmlAttribute(attrs, name); }
};

class HtmlTokenizer {
public:
    // The text states the tree builder switches to after a start tag.
    enum class State { Data, RcData, RawText, ScriptData, PlainText };

    // Line ends are read as browsers read them: CR LF and a lone CR as LF.
    explicit HtmlTokenizer(const QString& page);

    // The next token; EndOfFile at the end (and after it).
    HtmlToken Next();

    // Reads the text that follows as `state` up to the close tag of
    // `element` (not for Data and PlainText).
    void SwitchTo(State state, const QString& element = {});

    // "<![CDATA[" starts a CDATA section (inside SVG and MathML) instead
    // of a comment.
    void AllowCdata(bool allow) { cdata_ = allow; }

private:
    bool At(qsizetype i, QLatin1StringView s) const;
    bool AtIgnoringCase(qsizetype i, QLatin1StringView s) const;
    // Whether "</element" followed by a blank, "/" or ">" stands at `i`.
    bool CloseTagAt(qsizetype i) const;
    qsizetype ScriptEnd(qsizetype i) const;

    // Whether the "<" at `i` starts markup (a tag, comment, doctype or
    // "</" before more text); any other "<" is text.
    bool StartsMarkup(qsizetype i) const;
    void Text(HtmlToken& t);
    bool Markup(HtmlToken& t);
    void Tag(HtmlToken& t, qsizetype i, bool end);
    qsizetype Comment(qsizetype i);
    void RawTextToken(HtmlToken& t);
    // Appends the character reference at `i` (after the "&") to `out` and
    // answers where reading goes on; in an attribute value the old names
    // without ";" before "=" or a letter or digit stay text.
    qsizetype Reference(qsizetype i, QString& out, bool inAttribute) const;

    QString s_;
    qsizetype at_ = 0;
    State state_ = State::Data;
    QString element_;
    bool cdata_ = false;
};

} // namespace wp
