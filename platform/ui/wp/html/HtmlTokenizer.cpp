// Word-processor layer, HTML reader: the tokenizer, by the states a
// browser's tokenizer goes through. Comments are read past and give no
// token; a "<" that starts no markup is text.
#include "platform/ui/wp/html/HtmlTokenizer.h"

#include "platform/ui/wp/html/HtmlEntities.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace wp {

namespace {

// A tag's attributes as HtmlAttributes holds them: the first of each name
// (a few compared one by one, many sorted by name, stably, so the first
// comes first among its equals).
HtmlAttributes HtmlTokUnique(HtmlAttributes attrs)
{
    if (attrs.size() <= kHtmlFewAttributes) {
        // Goes from the back so that a removal shifts no index still to be visited, and so that
        // the later of two equal names goes. With a, b, a the third entry matches the first and is
        // removed.
        for (qsizetype i = attrs.size() - 1; i > 0; --i)
            for (qsizetype k = 0; k < i; ++k)
                if (attrs[k].name == attrs[i].name) {
                    attrs.remove(i);
                    break;
                }
        return attrs;
    }
    // Sorting comes first because std::unique drops only neighbours that are equal and keeps the
    // first of each run. If ten attributes shrink to seven here, they stay sorted;
    // FindHtmlAttribute then walks them, which needs no order.
    SortHtmlAttributes(attrs);
    attrs.erase(std::unique(attrs.begin(), attrs.end(),
                            [](const HtmlAttribute& a, const HtmlAttribute& b) { return a.name == b.name; }),
                attrs.end());
    return attrs;
}

bool HtmlTokLetter(QChar c)
{
    // ASCII letters only: an accented letter after "<" must not start a tag, which a Unicode test
    // such as QChar::isLetter would let happen.
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool HtmlTokAlnum(QChar c)
{
    return HtmlTokLetter(c) || (c.unicode() >= u'0' && c.unicode() <= u'9');
}

QChar HtmlTokLower(QChar c)
{
    // Folds ASCII capitals alone, "A" (65) to "a" (97), so other letters in tag and attribute
    // names stay as written.
    const char16_t u = c.unicode();
    return u >= u'A' && u <= u'Z' ? QChar(static_cast<char16_t>(u + 32)) : c;
}

void HtmlTokAppend(QString& out, char32_t c)
{
    // QString holds UTF-16, so a code point past U+FFFF takes two units: U+1F600 becomes 0xD83D,
    // 0xDE00. A plain cast would cut off its upper bits.
    if (c > 0xFFFF) {
        const char16_t pair[2] = {QChar::highSurrogate(c), QChar::lowSurrogate(c)};
        out.append(reinterpret_cast<const QChar*>(pair), 2);
    } else {
        out += QChar(static_cast<char16_t>(c));
    }
}

// A numeric reference's code point as browsers take it: no NUL, no
// surrogate halves and nothing past U+10FFFF (each U+FFFD), and the bytes
// 0x80 to 0x9F as their Windows-1252 characters.
char32_t HtmlTokNumeric(char32_t v)
{
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0xFFFD;
    // Indexed by the code point less 0x80. The entries 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to
    // themselves.
    static const char16_t c1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // Example: 150 is 0x96, so entry 22 is taken and the result is U+2013.
    if (v >= 0x80 && v <= 0x9F)
        return c1[v - 0x80];
    return v;
}

} // namespace

HtmlTokenizer::HtmlTokenizer(const QString& page)
{
    // The copy can only be as long as the page or shorter, since CR LF shrinks to one character.
    // All later positions count in this copy, not in the page passed in.
    s_.reserve(page.size());
    for (qsizetype i = 0; i < page.size(); ++i) {
        if (page[i] == QLatin1Char('\r')) {
            s_ += QLatin1Char('\n');
            if (i + 1 < page.size() && page[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            s_ += page[i];
        }
    }
}

void HtmlTokenizer::SwitchTo(State state, const QString& element)
{
    // Takes effect at the next call of Next, so it has to come right after the start tag's token;
    // later, the element's content would already have been read as markup.
    state_ = state;
    element_ = element;
}

bool HtmlTokenizer::At(qsizetype i, QLatin1StringView s) const
{
    // The length check keeps a match from running past the end, so callers may ask about positions
    // near or beyond it without a test of their own.
    return i >= 0 && i + s.size() <= s_.size() && QStringView(s_).mid(i, s.size()) == s;
}

bool HtmlTokenizer::AtIgnoringCase(qsizetype i, QLatin1StringView s) const
{
    return i >= 0 && i + s.size() <= s_.size() && QStringView(s_).mid(i, s.size()).compare(s, Qt::CaseInsensitive) == 0;
}

bool HtmlTokenizer::CloseTagAt(qsizetype i) const
{
    if (!At(i, QLatin1String("</")))
        return false;
    // The character after the name has to exist and end the name: for "title", neither "</titles>"
    // nor a "</title" cut off by the end of the page closes the element.
    const qsizetype after = i + 2 + element_.size();
    if (after >= s_.size() || QStringView(s_).mid(i + 2, element_.size()).compare(element_, Qt::CaseInsensitive) != 0)
        return false;
    return IsHtmlBlank(s_[after]) || s_[after] == QLatin1Char('/') || s_[after] == QLatin1Char('>');
}

// Where a script's text that starts at `i` ends: at the "<" of its close
// tag, or the end. A "<script>" after "<!--" inside it is read as the
// tokenizer reads it: its "</script>" then does not end the script.
qsizetype HtmlTokenizer::ScriptEnd(qsizetype i) const
{
    // Example: in "<!--<script>a</script>--></script>" the inner start tag leads to DoubleEscaped,
    // the first close tag only back to Escaped, "-->" to Plain, and the last close tag ends the
    // script.
    enum { Plain, Escaped, DoubleEscaped } state = Plain;
    const qsizetype n = s_.size();
    int dashes = 0;   // dashes just read in the escaped states
    // The word must be followed by a blank, "/" or ">", so "<scripts>" changes no state.
    const auto scriptWordAt = [this, n](qsizetype k) {
        if (!AtIgnoringCase(k, QLatin1String("script")) || k + 6 >= n)
            return false;
        const QChar c = s_[k + 6];
        return IsHtmlBlank(c) || c == QLatin1Char('/') || c == QLatin1Char('>');
    };
    while (i < n) {
        const QChar c = s_[i];
        if (state == Plain) {
            if (CloseTagAt(i))
                return i;
            if (At(i, QLatin1String("<!--"))) {
                state = Escaped;
                // Because of these two dashes "<!-->" goes straight back to Plain at its ">".
                dashes = 2;   // "<!--" leaves the tokenizer after two dashes
                i += 4;
                continue;
            }
            ++i;
            continue;
        }
        // Escaped, also doubly: "-->" goes back to plain script text.
        if (c == QLatin1Char('-')) {
            ++dashes;
            ++i;
            continue;
        }
        // Any character but a dash ends the run, so the count is taken and cleared in one step.
        // "--->" still closes with three dashes, while "- ->" has only one before its ">" and does
        // not.
        const int dashesBefore = std::exchange(dashes, 0);
        if (c == QLatin1Char('>') && dashesBefore >= 2) {
            state = Plain;
        } else if (c == QLatin1Char('<') && state == Escaped) {
            // In the Escaped state a close tag still ends the script, even with the "<!--" left
            // open; only DoubleEscaped holds it back.
            if (CloseTagAt(i))
                return i;
            if (scriptWordAt(i + 1)) {
                state = DoubleEscaped;
                // Steps over the seven characters of "<script" and leaves the one after the word
                // to be read by the next round.
                i += 7;
                continue;
            }
        } else if (c == QLatin1Char('<') && state == DoubleEscaped && At(i + 1, QLatin1String("/")) &&
                   scriptWordAt(i + 2)) {
            state = Escaped;
            i += 8;
            continue;
        }
        ++i;
    }
    return n;
}

qsizetype HtmlTokenizer::Reference(qsizetype i, QString& out, bool inAttribute) const
{
    const qsizetype n = s_.size();
    if (i < n && s_[i] == QLatin1Char('#')) {
        qsizetype j = i + 1;
        const bool hex = j < n && (s_[j] == QLatin1Char('x') || s_[j] == QLatin1Char('X'));
        if (hex)
            ++j;
        const qsizetype digitsFrom = j;
        char32_t v = 0;
        for (; j < n; ++j) {
            const char16_t u = s_[j].unicode();
            int d;
            if (u >= u'0' && u <= u'9')
                d = u - u'0';
            else if (hex && u >= u'a' && u <= u'f')
                d = u - u'a' + 10;
            else if (hex && u >= u'A' && u <= u'F')
                d = u - u'A' + 10;
            else
                break;
            // Stops growing once past U+10FFFF, so a long run of digits cannot wrap round to a
            // valid character. The largest value reached is 0x10FFFF * 16 + 15, which fits 32
            // bits; HtmlTokNumeric then turns it into U+FFFD.
            v = v > 0x10FFFF ? v : v * (hex ? 16 : 10) + static_cast<char32_t>(d);
        }
        // Only the "&" is given out here. Going back to `i` lets the caller read the "#" and what
        // follows as ordinary characters.
        if (j == digitsFrom) {   // "&#" or "&#x" without digits is text
            out += QLatin1Char('&');
            return i;
        }
        if (j < n && s_[j] == QLatin1Char(';'))
            ++j;
        HtmlTokAppend(out, HtmlTokNumeric(v));
        return j;
    }
    char32_t first = 0, second = 0;
    // The table is asked only when a letter or digit follows the "&". A length of 0 means no name
    // matched, and the "&" stays as text.
    const int len = i < n && HtmlTokAlnum(s_[i]) ? HtmlNamedReference(QStringView(s_).mid(i), first, second) : 0;
    if (len == 0) {
        out += QLatin1Char('&');
        return i;
    }
    const bool semicolon = s_[i + len - 1] == QLatin1Char(';');
    if (inAttribute && !semicolon && i + len < n && (s_[i + len] == QLatin1Char('=') || HtmlTokAlnum(s_[i + len]))) {
        out += QLatin1Char('&');
        return i;
    }
    HtmlTokAppend(out, first);
    // Some names stand for two code points; zero means there is no second one.
    if (second)
        HtmlTokAppend(out, second);
    return i + len;
}

HtmlToken HtmlTokenizer::Next()
{
    HtmlToken t;
    const qsizetype n = s_.size();
    // Loops because some input is consumed without giving a token, such as a comment or an empty
    // raw text element. Each round either moves at_ forward or puts the state back to Data, so the
    // loop comes to an end.
    while (at_ < n) {
        // This state is never left: the whole rest of the page becomes one token, and later calls
        // find at_ at the end.
        if (state_ == State::PlainText) {
            t.kind = HtmlToken::Characters;
            t.text = s_.mid(at_);
            t.text.replace(QChar(0), QChar(QChar::ReplacementCharacter));
            at_ = n;
            return t;
        }
        if (state_ != State::Data) {
            RawTextToken(t);
            if (t.kind == HtmlToken::Characters)
                return t;
            continue;
        }
        if (s_[at_] == QLatin1Char('<') && Markup(t)) {
            // EndOfFile here means that markup was read but gave nothing, not that the page is
            // over; the loop condition decides that.
            if (t.kind != HtmlToken::EndOfFile)
                return t;
            continue;
        }
        Text(t);
        // Text drops NUL characters, so a run made of nothing else comes back empty and reading
        // goes on.
        if (!t.text.isEmpty())
            return t;
    }
    // A fresh token, since an empty run of text at the very end leaves the kind at Characters.
    t = HtmlToken();
    return t;
}

void HtmlTokenizer::RawTextToken(HtmlToken& t)
{
    const qsizetype n = s_.size();
    qsizetype end = n;
    if (state_ == State::ScriptData) {
        end = ScriptEnd(at_);
    } else {
        // Each "<" is tried in turn, as others may stand in the content: in a title, "a <b> c" is
        // plain text. Without a close tag the element reaches to the end of the page.
        for (qsizetype k = s_.indexOf(QLatin1Char('<'), at_); k >= 0; k = s_.indexOf(QLatin1Char('<'), k + 1))
            if (CloseTagAt(k)) {
                end = k;
                break;
            }
    }
    QString text;
    // Only RcData, as for titles and text areas, decodes references; style sheets and scripts keep
    // their "&" as written.
    if (state_ == State::RcData) {
        text.reserve(end - at_);
        for (qsizetype i = at_; i < end;) {
            // The bound keeps a reference from carrying the position past the close tag.
            if (s_[i] == QLatin1Char('&'))
                i = std::min(end, Reference(i + 1, text, false));
            else
                text += s_[i++];
        }
    } else {
        text = s_.mid(at_, end - at_);
    }
    text.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    // Stops at the close tag, not after it. With the state back at Data, the next round reads that
    // tag as a normal EndTag token.
    at_ = end;
    state_ = State::Data;
    if (!text.isEmpty()) {
        t.kind = HtmlToken::Characters;
        t.text = std::move(text);
    }
}

void HtmlTokenizer::Text(HtmlToken& t)
{
    const qsizetype n = s_.size();
    t.kind = HtmlToken::Characters;
    qsizetype i = at_;
    while (i < n) {
        const QChar c = s_[i];
        if (c == QLatin1Char('<')) {
            // Next comes here with a "<" at at_ only after Markup has refused it, so that one is
            // taken untested and the position moves on. In "a < b <i>" the run goes on over the
            // first "<" and stops at the second.
            if (i > at_ && StartsMarkup(i))
                break;   // only a "<" that starts no markup is text
            t.text += c;
            ++i;
        } else if (c == QLatin1Char('&')) {
            i = Reference(i + 1, t.text, false);
        } else {
            // NUL is left out of ordinary text, whereas raw text, names and attribute values get
            // U+FFFD in its place.
            if (c.unicode() != 0)
                t.text += c;
            ++i;
        }
    }
    at_ = i;
}

bool HtmlTokenizer::StartsMarkup(qsizetype i) const
{
    const qsizetype n = s_.size();
    if (i + 1 >= n)
        return false;
    const QChar c = s_[i + 1];
    return c == QLatin1Char('!') || c == QLatin1Char('?') || HtmlTokLetter(c) ||
           (c == QLatin1Char('/') && i + 2 < n);
}

bool HtmlTokenizer::Markup(HtmlToken& t)
{
    const qsizetype n = s_.size();
    const qsizetype i = at_;
    // Text uses the same test to decide where to stop, so the two must agree on which "<" is
    // markup.
    if (!StartsMarkup(i))
        return false;
    const QChar c = s_[i + 1];
    if (c == QLatin1Char('!')) {
        if (At(i + 2, QLatin1String("--"))) {
            at_ = Comment(i + 4);
            return true;
        }
        if (AtIgnoringCase(i + 2, QLatin1String("doctype"))) {
            const qsizetype gt = s_.indexOf(QLatin1Char('>'), i + 9);
            const qsizetype end = gt < 0 ? n : gt;
            // Starts after the nine characters of "<!doctype". Lower case here lets the
            // comparisons below use lower-case strings whatever the page wrote.
            const QString body = s_.mid(i + 9, end - i - 9).toLower();
            at_ = gt < 0 ? n : gt + 1;
            t.kind = HtmlToken::Doctype;
            // Quirks mode: no "html" doctype, or the public identifiers of
            // the old HTML versions (the transitional ones without a
            // system identifier).
            const QStringList words = body.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString name = words.isEmpty() ? QString() : words.front();
            QStringList quoted;
            for (qsizetype q = 0; q < body.size();) {
                qsizetype open = q;
                while (open < body.size() && body[open] != QLatin1Char('"') && body[open] != QLatin1Char('\''))
                    ++open;
                if (open >= body.size())
                    break;
                // An identifier ends at the same kind of quote that opened it; one left open takes
                // the rest of the body.
                const qsizetype close = body.indexOf(body[open], open + 1);
                quoted << body.mid(open + 1, close < 0 ? -1 : close - open - 1);
                q = close < 0 ? body.size() : close + 1;
            }
            // After "public" the first quoted string is the public identifier and the second the
            // system one; otherwise the first is already the system identifier.
            const bool isPublic = body.contains(QLatin1String("public"));
            const QString publicId = isPublic && !quoted.isEmpty() ? quoted.front() : QString();
            const bool system = isPublic ? quoted.size() > 1 : !quoted.isEmpty();
            // "<!DOCTYPE html>" has the right name and no identifiers, so it gives no quirks. The
            // 4.01 transitional identifier gives quirks alone, but not when a system identifier
            // follows it.
            t.quirks = name != QLatin1String("html") ||
                       publicId.startsWith(QLatin1String("-//w3c//dtd html 3")) ||
                       publicId.startsWith(QLatin1String("-//w3c//dtd html 4.0 transitional")) ||
                       publicId.startsWith(QLatin1String("-//ietf//dtd html")) ||
                       (!system && publicId.startsWith(QLatin1String("-//w3c//dtd html 4.01 transitional")));
            return true;
        }
        // Has to come before the general "<!" case below, which would end at the first ">" instead
        // of at "]]>". The content is taken as it stands, with no references decoded.
        if (cdata_ && At(i + 2, QLatin1String("[CDATA["))) {
            const qsizetype end = s_.indexOf(QLatin1String("]]>"), i + 9);
            t.kind = HtmlToken::Characters;
            t.text = s_.mid(i + 9, end < 0 ? -1 : end - i - 9);
            at_ = end < 0 ? n : end + 3;
            if (t.text.isEmpty())
                t.kind = HtmlToken::EndOfFile;   // nothing to give
            return true;
        }
        const qsizetype gt = s_.indexOf(QLatin1Char('>'), i + 2);
        // With CDATA not allowed, "<![CDATA[a>b]]>" ends at its first ">", and "b]]>" is then read
        // as text.
        at_ = gt < 0 ? n : gt + 1;   // a bogus comment: CDATA, conditions
        return true;
    }
    if (c == QLatin1Char('?')) {
        const qsizetype gt = s_.indexOf(QLatin1Char('>'), i + 2);
        at_ = gt < 0 ? n : gt + 1;
        return true;
    }
    if (c == QLatin1Char('/')) {
        if (i + 2 >= n)
            return false;   // "</" at the end is text
        if (HtmlTokLetter(s_[i + 2])) {
            Tag(t, i + 2, true);
            return true;
        }
        if (s_[i + 2] == QLatin1Char('>')) {
            at_ = i + 3;   // "</>" is nothing
            return true;
        }
        const qsizetype gt = s_.indexOf(QLatin1Char('>'), i + 2);
        at_ = gt < 0 ? n : gt + 1;   // "</ x>" is a comment
        return true;
    }
    if (HtmlTokLetter(c)) {
        Tag(t, i + 1, false);
        return true;
    }
    return false;
}

qsizetype HtmlTokenizer::Comment(qsizetype i)
{
    const qsizetype n = s_.size();
    if (At(i, QLatin1String(">")))
        return i + 1;   // "<!-->"
    if (At(i, QLatin1String("->")))
        return i + 2;   // "<!--->"
    // Moves on by one character, not two, so that in "a--->" the second and third dash are found
    // as the pair before the ">". "--!>" closes a comment too.
    for (qsizetype k = s_.indexOf(QLatin1String("--"), i); k >= 0; k = s_.indexOf(QLatin1String("--"), k + 1)) {
        if (At(k + 2, QLatin1String(">")))
            return k + 3;
        if (At(k + 2, QLatin1String("!>")))
            return k + 4;
    }
    // A comment that is never closed takes in the rest of the page.
    return n;
}

void HtmlTokenizer::Tag(HtmlToken& t, qsizetype i, bool end)
{
    const qsizetype n = s_.size();
    QString name;
    for (; i < n && !IsHtmlBlank(s_[i]) && s_[i] != QLatin1Char('/') && s_[i] != QLatin1Char('>'); ++i)
        name += s_[i].unicode() == 0 ? QChar(QChar::ReplacementCharacter) : HtmlTokLower(s_[i]);
    HtmlAttributes attrs;
    bool selfClosing = false;
    const auto add = [&attrs](QString attrName, QString value) {
        attrs.push_back({std::move(attrName), std::move(value)});
    };
    while (i < n) {
        const QChar c = s_[i];
        if (IsHtmlBlank(c)) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('>')) {
            at_ = i + 1;
            t.kind = end ? HtmlToken::EndTag : HtmlToken::StartTag;
            t.text = std::move(name);
            // Attributes on an end tag are read, to find the right ">", but not handed on.
            if (!end) {
                t.attrs = HtmlTokUnique(std::move(attrs));
                t.selfClosing = selfClosing;
            }
            return;
        }
        if (c == QLatin1Char('/')) {
            // Counts only directly before the ">": "<br/>" is self-closing, "<br / >" is not.
            // Elsewhere the slash just separates attributes.
            selfClosing = At(i + 1, QLatin1String(">"));
            ++i;
            continue;
        }
        selfClosing = false;
        // An attribute's name: a "=" first belongs to it.
        QString attrName(HtmlTokLower(c));
        for (++i; i < n && !IsHtmlBlank(s_[i]) && s_[i] != QLatin1Char('/') && s_[i] != QLatin1Char('>') &&
                  s_[i] != QLatin1Char('=');
             ++i)
            attrName += s_[i].unicode() == 0 ? QChar(QChar::ReplacementCharacter) : HtmlTokLower(s_[i]);
        // Blanks may stand before the "=", so they are passed before deciding. Without a "=" the
        // attribute gets a null value, and the character found starts whatever comes next.
        qsizetype j = i;
        while (j < n && IsHtmlBlank(s_[j]))
            ++j;
        if (j >= n || s_[j] != QLatin1Char('=')) {
            add(std::move(attrName), QString());
            i = j;
            continue;
        }
        i = j + 1;
        while (i < n && IsHtmlBlank(s_[i]))
            ++i;
        QString value;
        if (i < n && (s_[i] == QLatin1Char('"') || s_[i] == QLatin1Char('\''))) {
            const QChar quote = s_[i++];
            // Only the matching quote ends the value, so a ">" or a blank inside it does not end
            // the tag.
            while (i < n && s_[i] != quote) {
                if (s_[i] == QLatin1Char('&')) {
                    i = Reference(i + 1, value, true);
                } else {
                    const QChar ch = s_[i++];
                    value += ch.unicode() == 0 ? QChar(QChar::ReplacementCharacter) : ch;
                }
            }
            if (i >= n)
                break;   // cut off: no tag
            ++i;
        } else {
            // A slash belongs to an unquoted value: "<a href=x/>" gives the value "x/" and a tag
            // that is not self-closing.
            while (i < n && !IsHtmlBlank(s_[i]) && s_[i] != QLatin1Char('>')) {
                if (s_[i] == QLatin1Char('&')) {
                    i = Reference(i + 1, value, true);
                } else {
                    const QChar ch = s_[i++];
                    value += ch.unicode() == 0 ? QChar(QChar::ReplacementCharacter) : ch;
                }
            }
        }
        add(std::move(attrName), std::move(value));
    }
    // The end came inside the tag: the tag is dropped.
    at_ = n;
    // With at_ at the end, this kind makes Next leave its loop and answer EndOfFile; the name and
    // attributes gathered so far are lost.
    t.kind = HtmlToken::EndOfFile;
}

} // namespace wp
