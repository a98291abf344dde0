// Word-processor layer, HTML reader: the tree builder, by the insertion
// modes of a browser's tree construction (scripts are not run, so the
// content of <noscript> is read as the page's text). Checks whether an
// element is open "in scope" answer without walking the stack where no
// element of that name is open, and every walk down the stack of open
// elements or the list of formatting elements is bounded
// (kMaxHtmlTreeDepth, kMaxHtmlFormattingElements), so that a page nested
// many thousands deep builds in time linear in its size.
#include "platform/ui/wp/html/HtmlTree.h"

#include <QHash>

#include <algorithm>
#include <array>

namespace wp {

namespace {

using T = HtmlTag;

// Built by the lambda on the first call and kept for the life of the program; later calls hand
// back the same table. The keys are lower case and QHash compares exactly, so "DIV" would not be
// found here.
const QHash<QString, HtmlTag>& HtmlTagNames()
{
    static const QHash<QString, HtmlTag> names = [] {
        const std::pair<const char*, HtmlTag> list[] = {
            {"a", T::A}, {"abbr", T::Abbr}, {"address", T::Address}, {"applet", T::Applet}, {"area", T::Area},
            {"article", T::Article}, {"aside", T::Aside}, {"audio", T::Audio}, {"b", T::B}, {"base", T::Base},
            {"basefont", T::Basefont}, {"bgsound", T::Bgsound}, {"big", T::Big}, {"blockquote", T::Blockquote},
            {"body", T::Body}, {"br", T::Br}, {"button", T::Button}, {"canvas", T::Canvas}, {"caption", T::Caption},
            {"center", T::Center}, {"cite", T::Cite}, {"code", T::Code}, {"col", T::Col}, {"colgroup", T::Colgroup},
            {"datalist", T::Datalist}, {"dd", T::Dd}, {"del", T::Del}, {"details", T::Details}, {"dfn", T::Dfn},
            {"dialog", T::Dialog}, {"dir", T::Dir}, {"div", T::Div}, {"dl", T::Dl}, {"dt", T::Dt}, {"em", T::Em},
            {"embed", T::Embed}, {"fieldset", T::Fieldset}, {"figcaption", T::Figcaption}, {"figure", T::Figure},
            {"font", T::Font}, {"footer", T::Footer}, {"form", T::Form}, {"frame", T::Frame},
            {"frameset", T::Frameset}, {"h1", T::H1}, {"h2", T::H2}, {"h3", T::H3}, {"h4", T::H4}, {"h5", T::H5},
            {"h6", T::H6}, {"head", T::Head}, {"header", T::Header}, {"hgroup", T::Hgroup}, {"hr", T::Hr},
            {"html", T::Html}, {"i", T::I}, {"iframe", T::Iframe}, {"image", T::Image}, {"img", T::Img},
            {"input", T::Input}, {"ins", T::Ins}, {"kbd", T::Kbd}, {"keygen", T::Keygen}, {"legend", T::Legend},
            {"li", T::Li}, {"link", T::Link}, {"listing", T::Listing}, {"main", T::Main}, {"mark", T::Mark},
            {"marquee", T::Marquee}, {"math", T::Math}, {"menu", T::Menu}, {"meta", T::Meta}, {"nav", T::Nav},
            {"nobr", T::Nobr}, {"noembed", T::Noembed}, {"noframes", T::Noframes}, {"noscript", T::Noscript},
            {"object", T::Object}, {"ol", T::Ol}, {"optgroup", T::Optgroup}, {"option", T::Option}, {"p", T::P},
            {"param", T::Param}, {"plaintext", T::Plaintext}, {"pre", T::Pre}, {"rb", T::Rb}, {"rp", T::Rp},
            {"rt", T::Rt}, {"rtc", T::Rtc}, {"ruby", T::Ruby}, {"s", T::S}, {"samp", T::Samp}, {"script", T::Script},
            {"search", T::Search}, {"section", T::Section}, {"select", T::Select}, {"small", T::Small},
            {"source", T::Source}, {"span", T::Span}, {"strike", T::Strike}, {"strong", T::Strong},
            {"style", T::Style}, {"sub", T::Sub}, {"summary", T::Summary}, {"sup", T::Sup}, {"svg", T::Svg},
            {"table", T::Table}, {"tbody", T::Tbody}, {"td", T::Td}, {"template", T::Template},
            {"textarea", T::Textarea}, {"tfoot", T::Tfoot}, {"th", T::Th}, {"thead", T::Thead}, {"title", T::Title},
            {"tr", T::Tr}, {"track", T::Track}, {"tt", T::Tt}, {"u", T::U}, {"ul", T::Ul}, {"var", T::Var},
            {"video", T::Video}, {"wbr", T::Wbr}, {"xmp", T::Xmp},
        };
        QHash<QString, HtmlTag> h;
        for (const auto& [name, tag] : list)
            h.insert(QString::fromLatin1(name), tag);
        return h;
    }();
    return names;
}

// A name the table lacks gives T::Other, so two elements that both carry T::Other may still have
// different names. Code that has to tell those apart compares the name as well, as AnyOtherEndTag
// does.
HtmlTag HtmlTagOf(const QString& name)
{
    return HtmlTagNames().value(name, T::Other);
}

// Sizes the arrays that are indexed by tag. It takes T::Xmp to be the last enumerator: a tag added
// after it would index past the end of HtmlTagTable's array and of counts_.
constexpr size_t kHtmlTagCount = static_cast<size_t>(T::Xmp) + 1;

// A linear search, meant for short lists written at the place of use. The large sets go through
// HtmlTagTable instead.
bool HtmlTagIn(HtmlTag t, std::initializer_list<HtmlTag> set)
{
    return std::find(set.begin(), set.end(), t) != set.end();
}

// A set of tags as a table: the sets a walk down the stack asks about at
// every step.
class HtmlTagTable {
public:
    // Each listed tag sets its own slot, so a tag listed twice does no harm and the order of the
    // list does not matter.
    HtmlTagTable(std::initializer_list<HtmlTag> tags)
    {
        for (HtmlTag t : tags)
            in_[static_cast<size_t>(t)] = true;
    }
    // One array read whatever the size of the set, which keeps a walk over many open elements
    // cheap.
    bool Has(HtmlTag t) const { return in_[static_cast<size_t>(t)]; }

private:
    // The empty braces set each slot to false, so a tag that the constructor is not given is not
    // in the set.
    std::array<bool, kHtmlTagCount> in_{};
};

// These elements stop a search for something to close. The walks for <li>, <dd> and <dt> and for
// an ordinary end tag end at them, and AdoptionAgency takes the one nearest above a formatting
// element as the block to be mended.
bool HtmlSpecialTag(HtmlTag t)
{
    static const HtmlTagTable special{T::Address, T::Applet, T::Area, T::Article, T::Aside, T::Base, T::Basefont, T::Bgsound,
                         T::Blockquote, T::Body, T::Br, T::Button, T::Caption, T::Center, T::Col, T::Colgroup, T::Dd,
                         T::Details, T::Dir, T::Div, T::Dl, T::Dt, T::Embed, T::Fieldset, T::Figcaption, T::Figure,
                         T::Footer, T::Form, T::Frame, T::Frameset, T::H1, T::H2, T::H3, T::H4, T::H5, T::H6,
                         T::Head, T::Header, T::Hgroup, T::Hr, T::Html, T::Iframe, T::Img, T::Input, T::Keygen,
                         T::Li, T::Link, T::Listing, T::Main, T::Marquee, T::Menu, T::Meta, T::Nav, T::Noembed,
                         T::Noframes, T::Noscript, T::Object, T::Ol, T::P, T::Param, T::Plaintext, T::Pre, T::Script,
                         T::Search, T::Section, T::Select, T::Source, T::Style, T::Summary, T::Table, T::Tbody,
                         T::Td, T::Template, T::Textarea, T::Tfoot, T::Th, T::Thead, T::Title, T::Tr, T::Track,
                         T::Ul, T::Wbr, T::Xmp};
    return special.Has(t);
}

// The elements that group blocks: a start tag closes an open <p>, an end
// tag closes what is open inside.
bool HtmlGroupingTag(HtmlTag t)
{
    static const HtmlTagTable grouping{T::Address, T::Article, T::Aside, T::Blockquote, T::Center, T::Details, T::Dialog, T::Dir,
                         T::Div, T::Dl, T::Fieldset, T::Figcaption, T::Figure, T::Footer, T::Header, T::Hgroup,
                         T::Main, T::Menu, T::Nav, T::Ol, T::Search, T::Section, T::Summary, T::Ul};
    return grouping.Has(t);
}

// The formatting elements, which the adoption of misnested tags reopens.
bool HtmlFormattingTag(HtmlTag t)
{
    static const HtmlTagTable formatting{T::A,     T::B,     T::Big,    T::Code,   T::Em, T::Font, T::I,
                                         T::Nobr,  T::S,     T::Small,  T::Strike, T::Strong, T::Tt, T::U};
    return formatting.Has(t);
}

bool HtmlHeadingTag(HtmlTag t)
{
    return HtmlTagIn(t, {T::H1, T::H2, T::H3, T::H4, T::H5, T::H6});
}

// The number of blanks that `text` starts with.
qsizetype HtmlLeadingBlanks(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && IsHtmlBlank(text[i]))
        ++i;
    return i;
}

// Names the set of elements at which a search down the stack gives up; Boundary holds the sets.
// ListItem and Button add stops to Default, Table has fewer, and Select turns the question round:
// everything but <optgroup> and <option> stops it.
enum class HtmlScope { Default, ListItem, Button, Table, Select };

// The mode decides what a token means, and Step picks the handler by it. Text and InTableText are
// short stays: the mode to go back to is kept in original_ while they last.
enum class HtmlMode {
    Initial, BeforeHtml, BeforeHead, InHead, InHeadNoscript, AfterHead, InBody, Text, InTable, InTableText,
    InCaption, InColumnGroup, InTableBody, InRow, InCell, InSelect, InSelectInTable, InTemplate, AfterBody,
    InFrameset, AfterFrameset, AfterAfterBody, AfterAfterFrameset,
};

// Run takes tokens one by one, Dispatch sends each to the rules for SVG and MathML or to the
// handler of the current mode, and the handlers change the tree, the stack of open elements and
// the list of formatting elements. Nodes are named by their index in r_.dom.nodes and are not
// deleted while building, so an index stays good after its element has been closed. Run moves the
// result out, so a builder serves for one page.
class HtmlTreeBuilder {
public:
    // Node 0 is the document. Its entries in onStack_ and inFormatting_ come from the initialisers
    // of those fields, since it does not pass through NewNode; the three vectors must start at the
    // same length.
    HtmlTreeBuilder(const QString& page, bool headOnly) : tok_(page), headOnly_(headOnly)
    {
        HtmlNode doc;
        doc.kind = HtmlNode::Document;
        r_.dom.nodes.push_back(std::move(doc));
        counts_.fill(0);
    }

    // One token per turn. The end-of-file token is dispatched before the loop ends, because
    // handlers still have work to do on it, such as placing the table text held back or making the
    // elements an empty page leaves out.
    HtmlTreeResult Run()
    {
        for (;;) {
            // Has to come before Next(), as it changes how the coming characters are read: CDATA
            // sections exist in SVG and MathML content, while in HTML the same characters mean
            // something else.
            tok_.AllowCdata(!stack_.empty() && Node(Current()).space != HtmlNode::Html);
            HtmlToken t = tok_.Next();
            const bool end = t.kind == HtmlToken::EndOfFile;
            // Done before the test for empty text: a token that held just the line break after
            // <pre> is empty afterwards and is not dispatched, so it does not open elements or
            // make a text node.
            SkipNewline(t);
            if (t.kind != HtmlToken::Characters || !t.text.isEmpty())
                Dispatch(t);
            // With headOnly_ the loop stops after the token that opened the body or the frameset,
            // so the tree then holds the head and little more.
            if (end || (headOnly_ && headOver_))
                break;
        }
        return std::move(r_);
    }

private:
    // The reference points into a vector. NewNode may move that vector's contents, so a reference
    // must not be used after an element or text node has been made; keep the index and ask again.
    HtmlNode& Node(int n) { return r_.dom.nodes[static_cast<size_t>(n)]; }
    // Gives -1 with nothing open. Node() and OnStack() index a vector with what they get, so
    // callers test for an empty stack first where it can occur.
    int Current() const { return stack_.empty() ? -1 : stack_.back(); }
    bool CurrentIs(HtmlTag t) { return !stack_.empty() && Node(Current()).IsHtml(t); }
    bool CurrentIsAny(std::initializer_list<HtmlTag> set)
    {
        return !stack_.empty() && Node(Current()).kind == HtmlNode::Element &&
               Node(Current()).space == HtmlNode::Html && HtmlTagIn(Node(Current()).tag, set);
    }
    bool IsHtmlAny(int n, std::initializer_list<HtmlTag> set)
    {
        const HtmlNode& node = Node(n);
        return node.kind == HtmlNode::Element && node.space == HtmlNode::Html && HtmlTagIn(node.tag, set);
    }

    // ---- the tree

    int NewNode(HtmlNode node)
    {
        // The node and its two flags are appended together, which keeps index n meaning the same
        // node in all three vectors. Nodes added to r_.dom.nodes by another way would shift the
        // flags against them.
        r_.dom.nodes.push_back(std::move(node));
        onStack_.push_back(0);
        inFormatting_.push_back(0);
        return static_cast<int>(r_.dom.nodes.size()) - 1;
    }

    // Makes the element without giving it a parent or opening it. The name and attributes are
    // copied into a local node before the vector grows, so a caller may pass references into an
    // existing node, as AdoptionAgency does when it clones one.
    int CreateElement(const QString& name, const HtmlAttributes& attrs, HtmlNode::Space space)
    {
        HtmlNode e;
        e.kind = HtmlNode::Element;
        e.space = space;
        e.name = name;
        // Names are looked up in the HTML table for HTML elements alone. An <a> inside <svg> gets
        // T::Other, so that code looking at tags does not take it for a link of the page; just the
        // roots svg and math keep a tag of their own.
        e.tag = space == HtmlNode::Html ? HtmlTagOf(name)
                : (space == HtmlNode::Svg && name == QLatin1String("svg"))      ? T::Svg
                : (space == HtmlNode::MathMl && name == QLatin1String("math")) ? T::Math
                                                                               : T::Other;
        e.attrs = attrs;
        return NewNode(std::move(e));
    }

    // Joins the two neighbours to each other, or moves the parent's first or last link where there
    // is no neighbour on that side. The children of the node stay with it, so a whole subtree can
    // be moved. A node without a parent is left as it is.
    void Detach(int n)
    {
        HtmlNode& node = Node(n);
        if (node.parent < 0)
            return;
        HtmlNode& p = Node(node.parent);
        if (node.prev >= 0)
            Node(node.prev).next = node.next;
        else
            p.first = node.next;
        if (node.next >= 0)
            Node(node.next).prev = node.prev;
        else
            p.last = node.prev;
        // All three links are reset, since Attach sets just the ones it needs and leaves the
        // others at -1: a node put at the end has no next, one put first has no prev.
        node.parent = node.prev = node.next = -1;
    }

    // Puts `n` into `parent` before `before` (-1: at the end).
    void Attach(int n, int parent, int before)
    {
        // Detaching comes before p.last is read, because the node may already be a child of this
        // parent. With children 5 and 6, attaching 5 at the end first leaves 6 alone and then
        // gives 6, 5. `before` has to be a child of `parent`, and not `n` itself.
        Detach(n);
        HtmlNode& p = Node(parent);
        HtmlNode& node = Node(n);
        node.parent = parent;
        if (before < 0) {
            node.prev = p.last;
            if (p.last >= 0)
                Node(p.last).next = n;
            else
                p.first = n;
            p.last = n;
        } else {
            HtmlNode& b = Node(before);
            node.next = before;
            node.prev = b.prev;
            if (b.prev >= 0)
                Node(b.prev).next = n;
            else
                p.first = n;
            b.prev = n;
        }
    }

    // A position in the tree: the parent, and the child to stand in front of, or -1 for the end of
    // the parent.
    struct Place {
        int parent;
        int before;
    };

    // Where a node goes: into the current node, or, while misplaced
    // content of a table is read, before the table.
    Place InsertionPlace(int overrideTarget = -1)
    {
        // AdoptionAgency passes the element below the formatting element as target, which need not
        // be the current one; the other callers leave it out.
        const int target = overrideTarget >= 0 ? overrideTarget : Current();
        // Both conditions are needed: with the flag set, content whose target is, say, a <b>
        // already moved out of the table goes into that <b> as usual.
        if (fosterParenting_ && IsHtmlAny(target, {T::Table, T::Tbody, T::Tfoot, T::Thead, T::Tr})) {
            // The walk goes from the top down and keeps the first hit of each, so both indexes
            // name the innermost open one, and the larger index is the one opened later.
            int lastTable = -1, lastTemplate = -1;
            for (int i = static_cast<int>(stack_.size()) - 1; i >= Floor(); --i) {
                if (lastTable < 0 && Node(stack_[static_cast<size_t>(i)]).IsHtml(T::Table))
                    lastTable = i;
                if (lastTemplate < 0 && Node(stack_[static_cast<size_t>(i)]).IsHtml(T::Template))
                    lastTemplate = i;
            }
            // A template opened inside the table holds its own content, so the content goes into
            // it and not out before the table.
            if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable))
                return {stack_[static_cast<size_t>(lastTemplate)], -1};
            if (lastTable < 0)
                return {stack_.front(), -1};
            const int table = stack_[static_cast<size_t>(lastTable)];
            // The usual case. For "<table>x" in the body this gives the body as parent and the
            // table as `before`, so the text ends up just in front of the table.
            if (Node(table).parent >= 0)
                return {Node(table).parent, table};
            // The table is open but has been taken out of the tree, so there is nothing to stand
            // in front of; the element opened just before it takes the content.
            return {stack_[static_cast<size_t>(lastTable) - 1], -1};
        }
        return {target, -1};
    }

    // Bookkeeping of an element that goes onto (+1) or off (-1) the stack.
    void Count(int n, int delta)
    {
        onStack_[static_cast<size_t>(n)] = static_cast<std::uint8_t>(onStack_[static_cast<size_t>(n)] + delta);
        // The counts answer questions about HTML elements. SVG and MathML elements are left out of
        // them, but their onStack_ flag above is still kept.
        if (Node(n).space != HtmlNode::Html)
            return;
        counts_[static_cast<size_t>(Node(n).tag)] += delta;
        // A name that falls to zero is removed, so that contains() means "open now" in
        // AnyOtherEndTag and the table does not grow with names that have been closed.
        if (Node(n).tag == T::Other && (otherCounts_[Node(n).name] += delta) == 0)
            otherCounts_.remove(Node(n).name);
    }

    // The stack and its counts must change together, since InScope and AnyOtherEndTag trust a zero
    // count and do not look further. Code that writes to stack_ directly calls Count itself.
    void Push(int n)
    {
        stack_.push_back(n);
        Count(n, 1);
    }

    // Needs a stack that is not empty. The element stays in the tree, and in the list of
    // formatting elements if it is there; that is what lets ReconstructFormatting open it again
    // later.
    void Pop()
    {
        const int n = stack_.back();
        stack_.pop_back();
        Count(n, -1);
    }

    // Removes `n` from the stack wherever it stands.
    void RemoveFromStack(int n)
    {
        // The flag answers without a search when the element has already been closed. `n` must be
        // a real node, as -1 would index out of the vector.
        if (!OnStack(n))
            return;
        // Searched from the top, where the element most often stands. A reverse iterator's base()
        // is one place past its element, hence std::next before it. Elements above the removed one
        // stay open and move down by one place.
        const auto it = std::find(stack_.rbegin(), stack_.rend(), n);
        stack_.erase(std::next(it).base());
        Count(n, -1);
    }

    // The lowest place on the stack that a walk down it looks at.
    int Floor() const { return std::max(0, static_cast<int>(stack_.size()) - kMaxHtmlTreeDepth); }

    // Where `n` stands on the stack, looking no deeper than Floor(); -1
    // when not found there.
    int StackIndex(int n) const
    {
        // The floor keeps the walk to at most kMaxHtmlTreeDepth steps, so an element that is open
        // further down is reported as not found.
        for (int i = static_cast<int>(stack_.size()) - 1; i >= Floor(); --i)
            if (stack_[static_cast<size_t>(i)] == n)
                return i;
        return -1;
    }

    // Makes the element, puts it where content goes now, and opens it; the index returned is for
    // callers that note it as the head, the form or a formatting element. Some element must be
    // open already, which is why InsertHtml does not use this for the root.
    int InsertElement(const HtmlToken& t, HtmlNode::Space space = HtmlNode::Html)
    {
        const int e = CreateElement(t.text, t.attrs, space);
        // Once more than kMaxHtmlTreeDepth elements are open, a new one becomes a sibling of the
        // current one. It is still pushed, so its end tag is matched as usual, and the next one
        // lands in the same parent: the stack grows while the tree gets no deeper. The test for a
        // parent above 0 keeps elements from landing beside <html> in the document.
        Place at = InsertionPlace();
        // Deeper than the tree goes: beside the current node, in its parent.
        if (at.parent == Current() && static_cast<int>(stack_.size()) > kMaxHtmlTreeDepth &&
            Node(at.parent).parent > 0)
            at = {Node(at.parent).parent, -1};
        Attach(e, at.parent, at.before);
        Push(e);
        return e;
    }

    // A start tag the page leaves out, implied.
    int InsertStart(const char* name)
    {
        // The token has a name and no attributes, so an implied element looks like one the page
        // wrote bare.
        HtmlToken t;
        t.kind = HtmlToken::StartTag;
        t.text = QString::fromLatin1(name);
        return InsertElement(t);
    }

    // The text of a character token is page text and not a name: without this test the word "p" on
    // a page would be read as the tag <p>.
    static HtmlTag TagOf(const HtmlToken& t)
    {
        return t.kind == HtmlToken::StartTag || t.kind == HtmlToken::EndTag ? HtmlTagOf(t.text) : T::Other;
    }

    // Inserts the blanks a character token starts with; true when other
    // characters follow (the token then holds them).
    bool InsertLeadingBlanks(HtmlToken& t)
    {
        // The view looks into the token's own text, so the blanks must be inserted before they are
        // cut off. From "\n  Title" the blanks go into the tree, "Title" stays in the token and
        // the result is true.
        const qsizetype blanks = HtmlLeadingBlanks(t.text);
        InsertText(QStringView(t.text).left(blanks));
        t.text.remove(0, blanks);
        return !t.text.isEmpty();
    }

    // Text is put at the same place an element would be. With nothing open there is no place for
    // it, and it is dropped.
    void InsertText(QStringView text)
    {
        if (text.isEmpty() || stack_.empty())
            return;
        Place at = InsertionPlace();
        // Deeper than the tree goes, elements opened go beside the current
        // node: text that comes after them goes after them too, at the end
        // of the current node's parent, so that the page's text keeps its
        // order (and the blanks and breaks between its words).
        if (at.before < 0 && at.parent == Current() && static_cast<int>(stack_.size()) > kMaxHtmlTreeDepth &&
            Node(at.parent).next >= 0 && Node(at.parent).parent > 0)
            at = {Node(at.parent).parent, -1};
        // The document holds no text of its own, so text that would land directly in it is left
        // out.
        if (Node(at.parent).kind == HtmlNode::Document)
            return;
        // The node the text would follow: the one in front of `before`, or the last child when the
        // text goes to the end. If that is text too it is extended, so "a" and then "b" make one
        // node "ab" and pieces split by the tokenizer are joined.
        const int prev = at.before >= 0 ? Node(at.before).prev : Node(at.parent).last;
        if (prev >= 0 && Node(prev).kind == HtmlNode::Text) {
            Node(prev).name += text;
            return;
        }
        HtmlNode node;
        // A text node keeps its characters in `name`, the field that holds the tag name of an
        // element.
        node.kind = HtmlNode::Text;
        node.name = text.toString();
        const int n = NewNode(std::move(node));
        Attach(n, at.parent, at.before);
    }

    // ---- scopes

    bool Boundary(int n, HtmlScope scope)
    {
        // Tells whether a search in this scope ends at the element. The callers test for a match
        // first, so an element that is itself a stop, such as a table in Table scope, can still be
        // found.
        const HtmlNode& node = Node(n);
        if (scope == HtmlScope::Select)
            return !(node.space == HtmlNode::Html && (node.tag == T::Optgroup || node.tag == T::Option));
        if (node.space == HtmlNode::Html) {
            if (HtmlTagIn(node.tag, {T::Html, T::Table, T::Template}))
                return true;
            // For the parts of a table just <html>, <table> and <template> are stops: the search
            // passes through cells and captions, and a <tr> is found from inside its <td>.
            if (scope == HtmlScope::Table)
                return false;
            if (HtmlTagIn(node.tag, {T::Applet, T::Caption, T::Td, T::Th, T::Marquee, T::Object}))
                return true;
            // A nested list hides the items of the outer one: a "</li>" directly inside an inner
            // <ul> does not close the item around that list.
            if (scope == HtmlScope::ListItem && (node.tag == T::Ol || node.tag == T::Ul))
                return true;
            // In "<p><button></p>" the button hides the paragraph outside it, so the end tag does
            // not close that one.
            return scope == HtmlScope::Button && node.tag == T::Button;
        }
        // A table search looks through SVG and MathML; the other searches stop where such content
        // goes back to HTML.
        if (scope == HtmlScope::Table)
            return false;
        return IntegrationPoint(n);
    }

    // SVG's foreignObject, desc and title, MathML's text elements: HTML
    // inside them is read as HTML.
    bool IntegrationPoint(int n)
    {
        // The names are compared in lower case. The element's space matters too: "title" counts in
        // SVG and not in MathML. An annotation-xml counts whatever its attributes say.
        const HtmlNode& node = Node(n);
        if (node.space == HtmlNode::Svg)
            return node.name == QLatin1String("foreignobject") || node.name == QLatin1String("desc") ||
                   node.name == QLatin1String("title");
        if (node.space == HtmlNode::MathMl)
            return node.name == QLatin1String("mi") || node.name == QLatin1String("mo") ||
                   node.name == QLatin1String("mn") || node.name == QLatin1String("ms") ||
                   node.name == QLatin1String("mtext") || node.name == QLatin1String("annotation-xml");
        return false;
    }

    // The count is asked first because many tags on a page close nothing: a "</div>" with no <div>
    // open costs one array read. Where one is open, the walk ends at the first match, the first
    // boundary or the floor.
    bool InScope(HtmlTag tag, HtmlScope scope = HtmlScope::Default)
    {
        if (counts_[static_cast<size_t>(tag)] == 0)
            return false;
        for (int i = static_cast<int>(stack_.size()) - 1; i >= Floor(); --i) {
            const int n = stack_[static_cast<size_t>(i)];
            if (Node(n).IsHtml(tag))
                return true;
            if (Boundary(n, scope))
                return false;
        }
        return false;
    }

    // One walk for the whole set, so the nearest element of any of the tags counts. Asking InScope
    // tag by tag would walk the stack once for each.
    bool AnyInScope(std::initializer_list<HtmlTag> tags, HtmlScope scope = HtmlScope::Default)
    {
        bool open = false;
        for (HtmlTag t : tags)
            open = open || counts_[static_cast<size_t>(t)] > 0;
        if (!open)
            return false;
        for (int i = static_cast<int>(stack_.size()) - 1; i >= Floor(); --i) {
            const int n = stack_[static_cast<size_t>(i)];
            if (IsHtmlAny(n, tags))
                return true;
            if (Boundary(n, scope))
                return false;
        }
        return false;
    }

    // Looks for this very element and not for one of its name: for "</b>" with two <b> open,
    // AdoptionAgency has to know about the one it took from the list. `n` must not be -1.
    bool NodeInScope(int n)
    {
        if (!OnStack(n))
            return false;
        for (int i = static_cast<int>(stack_.size()) - 1; i >= Floor(); --i) {
            const int x = stack_[static_cast<size_t>(i)];
            if (x == n)
                return true;
            if (Boundary(x, HtmlScope::Default))
                return false;
        }
        return false;
    }

    // Closes the elements whose end tags a page may leave out, up to the first that is not one of
    // them. For "</li>" with ul, li, p open, p goes and li, the exception, stays for PopUntil. The
    // default T::Other matches none of the listed tags, so it spares nothing.
    void GenerateImpliedEndTags(HtmlTag except = T::Other)
    {
        while (CurrentIsAny({T::Dd, T::Dt, T::Li, T::Optgroup, T::Option, T::P, T::Rb, T::Rp, T::Rt, T::Rtc}) &&
               !CurrentIs(except))
            Pop();
    }

    // The wider set, with the parts of a table, for the end of a template, where rows and cells
    // may be left open.
    void GenerateAllImpliedEndTags()
    {
        while (CurrentIsAny({T::Caption, T::Colgroup, T::Dd, T::Dt, T::Li, T::Optgroup, T::Option, T::P, T::Rb,
                             T::Rp, T::Rt, T::Rtc, T::Tbody, T::Td, T::Tfoot, T::Th, T::Thead, T::Tr}))
            Pop();
    }

    // Closes the element and what was opened after it. Where none is open the whole stack goes, so
    // it is for callers that know there is one, mostly from InScope or a count.
    void PopUntil(HtmlTag tag)
    {
        while (!stack_.empty()) {
            const bool found = CurrentIs(tag);
            Pop();
            if (found)
                return;
        }
    }

    // Stops at the nearest element of any of the tags, which is closed too. It empties the stack
    // as PopUntil does when there is none.
    void PopUntilAny(std::initializer_list<HtmlTag> tags)
    {
        while (!stack_.empty()) {
            const bool found = CurrentIsAny(tags);
            Pop();
            if (found)
                return;
        }
    }

    // Needs an open <p>. What may be closed silently goes first; PopUntil then takes the rest
    // above the paragraph, such as a <b>, which stays in the formatting list and can be opened
    // again in the next paragraph.
    void ClosePElement()
    {
        GenerateImpliedEndTags(T::P);
        PopUntil(T::P);
    }

    // Called before blocks that cannot stand in a paragraph. Button scope means that a <div>
    // inside a <button> leaves a <p> around the button open.
    void CloseP()
    {
        if (InScope(T::P, HtmlScope::Button))
            ClosePElement();
    }

    // ---- active formatting elements (-1 marks a boundary)

    // The list changes only here, so that each node knows whether it is in it.
    void AfePush(int n)
    {
        // A marker (-1) belongs to no node and has no flag to set. Markers keep formatting outside
        // a cell, caption, template or object from being opened again within it.
        afe_.push_back(n);
        if (n >= 0)
            inFormatting_[static_cast<size_t>(n)] = 1;
    }
    void AfeInsert(int i, int n)
    {
        afe_.insert(afe_.begin() + i, n);
        inFormatting_[static_cast<size_t>(n)] = 1;
    }
    // Puts another node at the same place, so the order of the list, which is the order in which
    // formatting is opened again, is kept. `n` must be a node, not a marker.
    void AfeSet(int i, int n)
    {
        if (const int old = afe_[static_cast<size_t>(i)]; old >= 0)
            inFormatting_[static_cast<size_t>(old)] = 0;
        afe_[static_cast<size_t>(i)] = n;
        inFormatting_[static_cast<size_t>(n)] = 1;
    }
    void AfeErase(int i)
    {
        // A marker may be erased as well; it has no flag to clear.
        if (const int n = afe_[static_cast<size_t>(i)]; n >= 0)
            inFormatting_[static_cast<size_t>(n)] = 0;
        afe_.erase(afe_.begin() + i);
    }

    // Same name and attributes (in any order).
    bool SameElement(int a, int b)
    {
        const HtmlNode& x = Node(a);
        const HtmlNode& y = Node(b);
        if (x.name != y.name || x.space != y.space || x.attrs.size() != y.attrs.size())
            return false;
        // Attributes mostly come in the same order, and then a comparison place by place is
        // enough; the hash below is built just when that fails.
        bool sameOrder = true;
        for (qsizetype i = 0; i < x.attrs.size() && sameOrder; ++i)
            sameOrder = x.attrs[i].name == y.attrs[i].name && x.attrs[i].value == y.attrs[i].value;
        if (sameOrder)
            return true;
        // Both have the same number of attributes here, so with no name given twice it is enough
        // to find each of x's in y with the same value.
        QHash<QString, QString> values;
        for (const HtmlAttribute& at : y.attrs)
            values.insert(at.name, at.value);
        for (const HtmlAttribute& at : x.attrs) {
            const auto it = values.constFind(at.name);
            if (it == values.constEnd() || *it != at.value)
                return false;
        }
        return true;
    }

    // Adds formatting element `n` after the last marker: of those of its
    // name and attributes, and of all, the earliest goes where there are
    // already three of them, or kMaxHtmlFormattingElements.
    void PushFormatting(int n)
    {
        // For "<b><b><b><b>" the fourth finds three equal ones and the first leaves the list,
        // though it stays open on the stack. This keeps a page that never closes its tags from
        // having ever more of them opened again in each paragraph.
        int same = 0, earliest = -1, count = 0, oldest = -1;
        // The walk goes from the end of the list to the last marker, so `earliest` and `oldest`
        // are left at the lowest place seen. Elements before the marker are neither counted nor
        // removed.
        for (int i = static_cast<int>(afe_.size()) - 1; i >= 0 && afe_[static_cast<size_t>(i)] >= 0; --i) {
            ++count;
            oldest = i;
            if (SameElement(afe_[static_cast<size_t>(i)], n)) {
                ++same;
                earliest = i;
            }
        }
        // One is removed at most and one is added, so the stretch after a marker does not grow
        // past kMaxHtmlFormattingElements.
        if (same >= 3)
            AfeErase(earliest);
        else if (count >= kMaxHtmlFormattingElements)
            AfeErase(oldest);
        AfePush(n);
    }

    // The flag saves the search for elements that are not in the list. Unlike the walks that stop
    // at a marker, this one goes through the whole list.
    int FormattingIndex(int n) const
    {
        if (!inFormatting_[static_cast<size_t>(n)])
            return -1;
        for (int i = static_cast<int>(afe_.size()) - 1; i >= 0; --i)
            if (afe_[static_cast<size_t>(i)] == n)
                return i;
        return -1;
    }

    // `n` must be a node: callers that may hold a marker or an unset form test for that first.
    bool OnStack(int n) const { return onStack_[static_cast<size_t>(n)] > 0; }

    // Opens again the formatting that was closed along with a block. In "<p><b>x</p><p>y" the
    // "</p>" takes <b> off the stack but not out of the list, so before "y" is inserted a new <b>
    // is made in the second paragraph.
    void ReconstructFormatting()
    {
        // The usual case, which costs no walk: nothing in the list, a marker last, or the last
        // element still open. If the last is open, those before it need no work.
        if (afe_.empty() || afe_.back() < 0 || OnStack(afe_.back()))
            return;
        size_t i = afe_.size() - 1;
        // Goes back to just after the last marker or the last element still open. With b and i
        // both closed, i goes from 1 to 0.
        while (i > 0 && afe_[i - 1] >= 0 && !OnStack(afe_[i - 1]))
            --i;
        // Forward from there, so the new elements nest in the order of the old: b first, then i
        // inside it. Each new element takes the place of the old in the list, so the next call
        // finds it open and returns at once.
        for (; i < afe_.size(); ++i) {
            // The name and attributes are copied into the token before InsertElement, which may
            // move the nodes and leave `old` pointing nowhere.
            const HtmlNode& old = Node(afe_[i]);
            HtmlToken t;
            t.text = old.name;
            t.attrs = old.attrs;
            AfeSet(static_cast<int>(i), InsertElement(t));
        }
    }

    // Used when the element that set the marker is closed. The marker goes too; with no marker in
    // the list, the list ends up empty.
    void ClearFormattingToMarker()
    {
        while (!afe_.empty()) {
            const int n = afe_.back();
            AfeErase(static_cast<int>(afe_.size()) - 1);
            if (n < 0)
                return;
        }
    }

    // Misnested formatting elements as a browser mends them. False when the
    // end tag is to be read as any other end tag.
    bool AdoptionAgency(const QString& subject)
    {
        // The element is current but not in the list, for example because PushFormatting dropped
        // it as the earliest of three. It has no formatting to carry on, so closing it is enough.
        if (!stack_.empty() && Node(Current()).space == HtmlNode::Html && Node(Current()).name == subject &&
            FormattingIndex(Current()) < 0) {
            Pop();
            return true;
        }
        // Each turn mends one block. The limit of eight is the one browsers use; it bounds the
        // work for one end tag on badly nested pages.
        for (int outer = 0; outer < 8; ++outer) {
            int fi = -1;
            // The latest entry with this name after the last marker: an end tag in a cell does not
            // reach formatting opened outside it.
            for (int i = static_cast<int>(afe_.size()) - 1; i >= 0 && afe_[static_cast<size_t>(i)] >= 0; --i)
                if (Node(afe_[static_cast<size_t>(i)]).name == subject) {
                    fi = i;
                    break;
                }
            if (fi < 0)
                return false;
            const int fe = afe_[static_cast<size_t>(fi)];
            // Its block was closed before it. There is nothing left to close, but the entry has to
            // go, or the next text would open it again.
            if (!OnStack(fe)) {
                AfeErase(fi);
                return true;
            }
            // It is open but behind a boundary, such as the cell or object around the tag. The end
            // tag is ignored and the element stays open and listed.
            if (!NodeInScope(fe))
                return true;
            // NodeInScope has just found the element by the same walk, so the index is not -1.
            const int feAt = StackIndex(fe);
            int fbAt = -1;
            // Looks upward from the formatting element for the first special element opened inside
            // it. For "<b>1<p>2</b>3</p>" that is the <p>.
            for (size_t i = static_cast<size_t>(feAt) + 1; i < stack_.size(); ++i) {
                const HtmlNode& node = Node(stack_[i]);
                if (node.space == HtmlNode::Html ? HtmlSpecialTag(node.tag) : IntegrationPoint(stack_[i])) {
                    fbAt = static_cast<int>(i);
                    break;
                }
            }
            // No block inside, as in "<b>x<i>y</b>": the element and all above it are closed. The
            // <i> stays in the list and is opened again for the text that follows.
            if (fbAt < 0) {
                while (static_cast<int>(stack_.size()) > feAt)
                    Pop();
                AfeErase(fi);
                return true;
            }
            // The block is to be moved out of the formatting element into the element below that
            // one on the stack. In the example `furthest` is p and `common` the body; <html> is at
            // the bottom of the stack, so there is an element below.
            const int furthest = stack_[static_cast<size_t>(fbAt)];
            const int common = stack_[static_cast<size_t>(feAt) - 1];
            // The place in the list where the new copy of the formatting element will go. The loop
            // moves it as entries before it are erased or copied.
            int bookmark = fi;
            int node = furthest, last = furthest;
            int nodeAt = fbAt;
            // Walks down the stack from the block to the formatting element and rebuilds what lies
            // between. Formatting elements there are copied around the block; others are just
            // closed. In the example nothing lies between, and the loop ends on its first step.
            for (int inner = 1;; ++inner) {
                --nodeAt;
                node = stack_[static_cast<size_t>(nodeAt)];
                if (node == fe)
                    break;
                int ni = FormattingIndex(node);
                // From the fourth step on, formatting elements lose their place in the list and so
                // are closed instead of copied, which bounds the number of copies a deep nesting
                // can make.
                if (inner > 3 && ni >= 0) {
                    AfeErase(ni);
                    // Erasing an entry moves those after it down by one, so the bookmark follows
                    // if it stood behind the erased one.
                    if (ni < bookmark)
                        --bookmark;
                    ni = -1;
                }
                if (ni < 0) {
                    // What stood above moves down one place, and nodeAt now names an element
                    // already dealt with; the decrement at the top of the loop then reaches the
                    // next one below.
                    RemoveFromStack(node);
                    continue;
                }
                // The old element keeps the content before the block, and the copy is to hold what
                // comes from the block on. It takes the old one's place both in the list and on
                // the stack.
                const int clone = CreateElement(Node(node).name, Node(node).attrs, Node(node).space);
                AfeSet(ni, clone);
                // The slot of the stack is written directly, so the old element is counted out
                // before the write and the copy counted in after it.
                Count(stack_[static_cast<size_t>(nodeAt)], -1);
                stack_[static_cast<size_t>(nodeAt)] = clone;
                Count(clone, 1);
                node = clone;
                // On the first copy `last` is still the block. The new copy of the closed element
                // has to come after this entry, as it will stand further inside.
                if (last == furthest)
                    bookmark = ni + 1;
                // The chain built so far goes into the copy, which then is the outermost part of
                // the chain.
                Attach(last, node, -1);
                last = node;
            }
            // Asked with `common` as target, so that inside a table, while misplaced content is
            // read, the block goes before the table too.
            const Place at = InsertionPlace(common);
            Attach(last, at.parent, at.before);
            const int clone = CreateElement(Node(fe).name, Node(fe).attrs, Node(fe).space);
            // Takes the first child each time, and Attach removes it from the block, so the loop
            // ends when the block is empty. In the example "2" goes into the new <b>, which
            // becomes the sole child of the <p>.
            while (Node(furthest).first >= 0)
                Attach(Node(furthest).first, clone, -1);
            Attach(clone, furthest, -1);
            // Looked up again, since the loop may have erased entries and moved this one.
            const int feIndex = FormattingIndex(fe);
            AfeErase(feIndex);
            if (feIndex < bookmark)
                --bookmark;
            // The new copy takes over in the list, where the next turn of the outer loop finds it.
            // In the example that turn sees no block inside it, closes it and returns, which
            // leaves <b>1</b><p><b>2</b>3</p>.
            AfeInsert(std::clamp(bookmark, 0, static_cast<int>(afe_.size())), clone);
            // Taken off before the block is looked up, as its removal moves the block down by one.
            // The copy then goes directly above the block, matching its place in the tree.
            RemoveFromStack(fe);
            const int fbNow = StackIndex(furthest);
            stack_.insert(stack_.begin() + fbNow + 1, clone);
            Count(clone, 1);
        }
        return true;
    }

    // ---- modes

    void ResetInsertionMode()
    {
        // Works out the mode from what is open, after elements were closed whose own mode is gone.
        // When a table inside a cell ends, the walk comes first to the <td> and the mode is InCell
        // again. SVG and MathML elements say nothing about the mode and are passed over.
        for (int i = static_cast<int>(stack_.size()) - 1; i >= Floor(); --i) {
            const int n = stack_[static_cast<size_t>(i)];
            const bool last = i == 0;
            const HtmlNode& node = Node(n);
            if (node.space != HtmlNode::Html) {
                if (last)
                    break;
                continue;
            }
            switch (node.tag) {
            case T::Select:
                // A select inside a table must end when a part of the table starts, so the
                // elements below it are searched for a <table>. A <template> in between shuts the
                // table out.
                for (int k = i - 1; k > 0 && k >= Floor(); --k) {
                    if (Node(stack_[static_cast<size_t>(k)]).IsHtml(T::Template))
                        break;
                    if (Node(stack_[static_cast<size_t>(k)]).IsHtml(T::Table)) {
                        mode_ = HtmlMode::InSelectInTable;
                        return;
                    }
                }
                mode_ = HtmlMode::InSelect;
                return;
            case T::Td:
            case T::Th:
                if (!last) {
                    mode_ = HtmlMode::InCell;
                    return;
                }
                break;
            case T::Tr: mode_ = HtmlMode::InRow; return;
            case T::Tbody:
            case T::Thead:
            case T::Tfoot: mode_ = HtmlMode::InTableBody; return;
            case T::Caption: mode_ = HtmlMode::InCaption; return;
            case T::Colgroup: mode_ = HtmlMode::InColumnGroup; return;
            case T::Table: mode_ = HtmlMode::InTable; return;
            // The template's content may have settled on a table mode; the last entry is the one
            // of the innermost open template.
            case T::Template: mode_ = templateModes_.empty() ? HtmlMode::InBody : templateModes_.back(); return;
            case T::Head:
                if (!last) {
                    mode_ = HtmlMode::InHead;
                    return;
                }
                break;
            case T::Body: mode_ = HtmlMode::InBody; return;
            case T::Frameset: mode_ = HtmlMode::InFrameset; return;
            // Neither head nor body is open: before the head was made the page still waits for it,
            // and afterwards for the body.
            case T::Html: mode_ = head_ < 0 ? HtmlMode::BeforeHead : HtmlMode::AfterHead; return;
            default: break;
            }
            if (last)
                break;
        }
        // Reached when the walk ends without finding an element that decides, be it at the bottom
        // of the stack or at the floor.
        mode_ = HtmlMode::InBody;
    }

    // For elements whose content is plain characters, such as <style> and <title>. The tokenizer
    // gets the name so that it can tell the end tag from text. original_ must be saved before
    // mode_ is changed; a head element read after the head thus goes back to AfterHead.
    void GenericText(const HtmlToken& t, HtmlTokenizer::State state)
    {
        InsertElement(t);
        tok_.SwitchTo(state, t.text);
        original_ = mode_;
        mode_ = HtmlMode::Text;
    }

    void Dispatch(HtmlToken& t)
    {
        // Tokens inside SVG and MathML: their own rules, but HTML inside
        // integration points and the elements that end them.
        for (int guard = 0; guard < 64; ++guard) {
            // Asked again after Foreign closed some elements, since the new current element may be
            // HTML or an integration point. Both loops have a limit, so a token that keeps being
            // handed back cannot hang the build.
            if (!InForeign(t))
                break;
            if (!Foreign(t))
                return;
        }
        for (int guard = 0; guard < 64 && Step(t); ++guard) {
        }
    }

    bool InForeign(const HtmlToken& t)
    {
        // The end of the page goes to the insertion modes even inside an <svg>, as they have the
        // last work to do.
        if (stack_.empty() || t.kind == HtmlToken::EndOfFile)
            return false;
        const int n = Current();
        const HtmlNode& node = Node(n);
        if (node.space == HtmlNode::Html)
            return false;
        // Inside an integration point start tags and text are HTML, but end tags are not:
        // "</desc>" has to be matched by the foreign rules to close the element.
        if (IntegrationPoint(n) && (t.kind == HtmlToken::StartTag || t.kind == HtmlToken::Characters))
            return false;
        if (node.space == HtmlNode::MathMl && node.name == QLatin1String("annotation-xml") &&
            t.kind == HtmlToken::StartTag && t.text == QLatin1String("svg"))
            return false;
        return true;
    }

    // True when the token is to be read again (by the insertion mode).
    bool Foreign(HtmlToken& t)
    {
        switch (t.kind) {
        case HtmlToken::Characters:
            InsertText(t.text);
            return false;
        case HtmlToken::StartTag: {
            const HtmlTag tag = HtmlTagOf(t.text);
            // Start tags that show the page has gone on with HTML without closing its <svg> or
            // <math>. A <font> counts when it has one of the HTML attributes color, face or size;
            // without them it stays a foreign element.
            const bool breakout =
                HtmlTagIn(tag, {T::B, T::Big, T::Blockquote, T::Body, T::Br, T::Center, T::Code, T::Dd, T::Div,
                                T::Dl, T::Dt, T::Em, T::Embed, T::H1, T::H2, T::H3, T::H4, T::H5, T::H6, T::Head,
                                T::Hr, T::I, T::Img, T::Li, T::Listing, T::Menu, T::Meta, T::Nobr, T::Ol, T::P,
                                T::Pre, T::Ruby, T::S, T::Small, T::Span, T::Strong, T::Strike, T::Sub, T::Sup,
                                T::Table, T::Tt, T::U, T::Ul, T::Var}) ||
                (tag == T::Font && (t.Attr(QLatin1String("color")) || t.Attr(QLatin1String("face")) ||
                                    t.Attr(QLatin1String("size"))));
            if (breakout) {
                // Closes up to the nearest HTML element or integration point, and the token is
                // read again there. For "<svg><g><p>" both g and svg are closed and <p> goes into
                // the body.
                while (!stack_.empty() && Node(Current()).space != HtmlNode::Html && !IntegrationPoint(Current()))
                    Pop();
                return true;
            }
            // A child inherits SVG or MathML from the element around it. Self-closing tags are
            // honoured here, so "<path/>" takes no children; in InBodyStart just <svg> and <math>
            // are treated so.
            InsertElement(t, Node(Current()).space);
            if (t.selfClosing)
                Pop();
            return false;
        }
        case HtmlToken::EndTag: {
            if (t.text == QLatin1String("br") || t.text == QLatin1String("p")) {
                while (!stack_.empty() && Node(Current()).space != HtmlNode::Html && !IntegrationPoint(Current()))
                    Pop();
                return true;
            }
            // Looks for the name down through the foreign elements and closes the match with all
            // above it. Index 0, the <html> element, is not looked at.
            for (int i = static_cast<int>(stack_.size()) - 1; i > 0 && i >= Floor(); --i) {
                const int n = stack_[static_cast<size_t>(i)];
                // The first HTML element below ends the search by name: from there the tag is read
                // by the current insertion mode, repeated as Dispatch would do it.
                if (Node(n).space == HtmlNode::Html) {
                    for (int guard = 0; guard < 64 && Step(t); ++guard) {
                    }
                    return false;
                }
                if (Node(n).name == t.text) {
                    while (static_cast<int>(stack_.size()) > i)
                        Pop();
                    return false;
                }
            }
            return false;
        }
        default:
            return false;
        }
    }

    // Reads the token in the current insertion mode; true when it is to be
    // read again (in the mode it switched to).
    bool Step(HtmlToken& t)
    {
        // A handler that returns true has first changed the mode, the stack or the token.
        // Otherwise it would get the same token in the same state until Dispatch's limit ends it.
        switch (mode_) {
        case HtmlMode::Initial: return Initial(t);
        case HtmlMode::BeforeHtml: return BeforeHtml(t);
        case HtmlMode::BeforeHead: return BeforeHead(t);
        case HtmlMode::InHead: return InHead(t);
        case HtmlMode::InHeadNoscript: return InHeadNoscript(t);
        case HtmlMode::AfterHead: return AfterHead(t);
        case HtmlMode::InBody: return InBody(t);
        case HtmlMode::Text: return TextMode(t);
        case HtmlMode::InTable: return InTable(t);
        case HtmlMode::InTableText: return InTableText(t);
        case HtmlMode::InCaption: return InCaption(t);
        case HtmlMode::InColumnGroup: return InColumnGroup(t);
        case HtmlMode::InTableBody: return InTableBody(t);
        case HtmlMode::InRow: return InRow(t);
        case HtmlMode::InCell: return InCell(t);
        case HtmlMode::InSelect: return InSelect(t, false);
        case HtmlMode::InSelectInTable: return InSelect(t, true);
        case HtmlMode::InTemplate: return InTemplate(t);
        case HtmlMode::AfterBody: return AfterBody(t);
        case HtmlMode::InFrameset:
        case HtmlMode::AfterFrameset: return Frameset(t);
        case HtmlMode::AfterAfterBody: return AfterAfterBody(t);
        case HtmlMode::AfterAfterFrameset: return false;
        }
        return false;
    }

    // Drops the blanks that a character token starts with; true when
    // characters are left.
    static bool DropLeadingBlanks(HtmlToken& t)
    {
        t.text.remove(0, HtmlLeadingBlanks(t.text));
        return !t.text.isEmpty();
    }

    bool Initial(HtmlToken& t)
    {
        // Blanks before the doctype are dropped from the token itself, so what is left starts with
        // a visible character.
        if (t.kind == HtmlToken::Characters && !DropLeadingBlanks(t))
            return false;
        if (t.kind == HtmlToken::Doctype) {
            r_.dom.quirks = t.quirks;
            mode_ = HtmlMode::BeforeHtml;
            return false;
        }
        // No doctype, so the page is in quirks mode, which InBodyStart asks about for <table>. An
        // empty page passes here too: its end-of-file token is handed on from mode to mode, and
        // <html>, <head> and <body> are made on the way.
        r_.dom.quirks = true;
        mode_ = HtmlMode::BeforeHtml;
        return true;
    }

    // Attached to node 0 directly, as InsertElement needs an open element to insert into. A null
    // `t` means that the page left the tag out.
    void InsertHtml(const HtmlToken* t)
    {
        const int e = CreateElement(QStringLiteral("html"), t ? t->attrs : HtmlAttributes(),
                                    HtmlNode::Html);
        Attach(e, 0, -1);
        Push(e);
        mode_ = HtmlMode::BeforeHead;
    }

    bool BeforeHtml(HtmlToken& t)
    {
        if (t.kind == HtmlToken::Doctype)
            return false;
        if (t.kind == HtmlToken::Characters && !DropLeadingBlanks(t))
            return false;
        if (t.kind == HtmlToken::StartTag && t.text == QLatin1String("html")) {
            InsertHtml(&t);
            return false;
        }
        // Most end tags here close nothing and are dropped. Those for head, body, html and br are
        // kept: they imply that the elements before them exist, and are read again once <html> is
        // there.
        if (t.kind == HtmlToken::EndTag && !HtmlTagIn(HtmlTagOf(t.text), {T::Head, T::Body, T::Html, T::Br}))
            return false;
        InsertHtml(nullptr);
        return true;
    }

    bool BeforeHead(HtmlToken& t)
    {
        if (t.kind == HtmlToken::Characters && !DropLeadingBlanks(t))
            return false;
        if (t.kind == HtmlToken::Doctype)
            return false;
        // <html> is already open, so InBody adds just the attributes it lacks.
        if (t.kind == HtmlToken::StartTag && t.text == QLatin1String("html"))
            return InBody(t);
        if (t.kind == HtmlToken::StartTag && t.text == QLatin1String("head")) {
            // Kept after the head is closed, so that AfterHead can put late head elements into it.
            head_ = InsertElement(t);
            mode_ = HtmlMode::InHead;
            return false;
        }
        if (t.kind == HtmlToken::EndTag && !HtmlTagIn(HtmlTagOf(t.text), {T::Head, T::Body, T::Html, T::Br}))
            return false;
        // Anything else means the page has no <head> tag; an empty one is made and InHead reads
        // the token.
        head_ = InsertStart("head");
        mode_ = HtmlMode::InHead;
        return true;
    }

    void NoteMetaCharset(const HtmlToken& t)
    {
        // The first declaration that gives a name wins. An empty result counts as none, so a later
        // <meta> is still considered.
        if (!r_.headCharset.isEmpty())
            return;
        // The attribute charset goes before http-equiv in the same element, even when its value is
        // blank.
        if (const QString* cs = t.Attr(QLatin1String("charset"))) {
            r_.headCharset = cs->trimmed().toLower();
            return;
        }
        const QString* equiv = t.Attr(QLatin1String("http-equiv"));
        const QString* content = t.Attr(QLatin1String("content"));
        if (equiv && content && equiv->trimmed().compare(QLatin1String("content-type"), Qt::CaseInsensitive) == 0)
            r_.headCharset = HtmlCharsetOfContentType(*content);
    }

    // Serves the head, and also the other modes for elements that are read alike anywhere, such as
    // <style>, <script> and <template>. Those callers pass in just tags that are handled before
    // the end of the function, since its last lines close the current element as the head.
    bool InHead(HtmlToken& t)
    {
        const HtmlTag tag = TagOf(t);
        if (t.kind == HtmlToken::Characters) {
            if (!InsertLeadingBlanks(t))
                return false;
        } else if (t.kind == HtmlToken::Doctype) {
            return false;
        } else if (t.kind == HtmlToken::StartTag) {
            switch (tag) {
            case T::Html: return InBody(t);
            case T::Base:
            case T::Basefont:
            case T::Bgsound:
            case T::Link:
                InsertElement(t);
                Pop();
                return false;
            case T::Meta:
                InsertElement(t);
                Pop();
                // A <meta> met once the body has begun is still put into the tree but no longer
                // says anything about the charset.
                if (!headOver_)
                    NoteMetaCharset(t);
                return false;
            case T::Title: GenericText(t, HtmlTokenizer::State::RcData); return false;
            case T::Noframes:
            case T::Style: GenericText(t, HtmlTokenizer::State::RawText); return false;
            // Opened as an ordinary element, so that its content becomes nodes; the mode limits
            // what may stand in it while in the head.
            case T::Noscript:
                InsertElement(t);
                mode_ = HtmlMode::InHeadNoscript;
                return false;
            case T::Script: GenericText(t, HtmlTokenizer::State::ScriptData); return false;
            case T::Template:
                InsertElement(t);
                // The marker shuts out the formatting from around the template. The entry pushed
                // below is what InTemplate later replaces with the mode its content calls for.
                AfePush(-1);
                mode_ = HtmlMode::InTemplate;
                templateModes_.push_back(HtmlMode::InTemplate);
                return false;
            case T::Head: return false;
            default: break;
            }
        } else if (t.kind == HtmlToken::EndTag) {
            if (tag == T::Head) {
                Pop();
                mode_ = HtmlMode::AfterHead;
                return false;
            }
            if (tag == T::Template) {
                EndTemplate();
                return false;
            }
            // These three pass on to the lines below, which close the head, and are read again;
            // other end tags are ignored.
            if (!HtmlTagIn(tag, {T::Body, T::Html, T::Br}))
                return false;
        }
        Pop();   // the head
        // For "<head><p>" the head is closed here, AfterHead makes the body, and InBody at last
        // reads the <p>: one token, three modes.
        mode_ = HtmlMode::AfterHead;
        return true;
    }

    void EndTemplate()
    {
        // With no template open, PopUntil would empty the whole stack.
        if (counts_[static_cast<size_t>(T::Template)] == 0)
            return;
        GenerateAllImpliedEndTags();
        PopUntil(T::Template);
        ClearFormattingToMarker();
        // This template's entry has to go before ResetInsertionMode, which reads the last entry
        // when the template is nested in another.
        if (!templateModes_.empty())
            templateModes_.pop_back();
        ResetInsertionMode();
    }

    bool InHeadNoscript(HtmlToken& t)
    {
        const HtmlTag tag = TagOf(t);
        if (t.kind == HtmlToken::Doctype)
            return false;
        if (t.kind == HtmlToken::StartTag && tag == T::Html)
            return InBody(t);
        if (t.kind == HtmlToken::EndTag && tag == T::Noscript) {
            Pop();
            mode_ = HtmlMode::InHead;
            return false;
        }
        // Blanks stay in the <noscript>; a visible character falls through to the lines that close
        // it.
        if (t.kind == HtmlToken::Characters) {
            if (!InsertLeadingBlanks(t))
                return false;
        } else if (t.kind == HtmlToken::StartTag &&
                   HtmlTagIn(tag, {T::Basefont, T::Bgsound, T::Link, T::Meta, T::Noframes, T::Style})) {
            // InHead does the work while mode_ stays InHeadNoscript, so after a <style> the
            // reading goes on inside the <noscript>.
            return InHead(t);
        } else if ((t.kind == HtmlToken::StartTag && (tag == T::Head || tag == T::Noscript)) ||
                   (t.kind == HtmlToken::EndTag && tag != T::Br)) {
            return false;
        }
        Pop();   // the noscript
        // Content that cannot stand in the head ends the <noscript> there. For "<noscript><p>"
        // InHead then closes the head as well, and the paragraph starts the body.
        mode_ = HtmlMode::InHead;
        return true;
    }

    bool AfterHead(HtmlToken& t)
    {
        const HtmlTag tag = TagOf(t);
        if (t.kind == HtmlToken::Characters) {
            // Blanks between head and body go into <html>, the current element here.
            if (!InsertLeadingBlanks(t))
                return false;
        } else if (t.kind == HtmlToken::Doctype) {
            return false;
        } else if (t.kind == HtmlToken::StartTag) {
            if (tag == T::Html)
                return InBody(t);
            if (tag == T::Body) {
                InsertElement(t);
                // Set together with the body, and for a frameset below: Run stops on it when just
                // the head is wanted, and charset declarations are ignored from here on.
                headOver_ = true;
                mode_ = HtmlMode::InBody;
                return false;
            }
            if (tag == T::Frameset) {
                InsertElement(t);
                headOver_ = true;
                mode_ = HtmlMode::InFrameset;
                return false;
            }
            if (HtmlTagIn(tag, {T::Base, T::Basefont, T::Bgsound, T::Link, T::Meta, T::Noframes, T::Script, T::Style,
                                T::Template, T::Title})) {
                // Head elements after the head go into it.
                Push(head_);
                // RemoveFromStack and not Pop, because a <style>, <title> or <template> is now
                // open above the head and must stay so until its own end tag. Just the head is
                // taken out from under it.
                const bool again = InHead(t);
                RemoveFromStack(head_);
                return again;
            }
            if (tag == T::Head)
                return false;
        } else if (t.kind == HtmlToken::EndTag) {
            if (tag == T::Template)
                return InHead(t);
            if (!HtmlTagIn(tag, {T::Body, T::Html, T::Br}))
                return false;
        }
        // The body is implied by any other content, by its own end tag and by the end of the page.
        InsertStart("body");
        headOver_ = true;
        mode_ = HtmlMode::InBody;
        return true;
    }

    void AddMissingAttributes(int n, const HtmlToken& t)
    {
        HtmlAttributes& attrs = Node(n).attrs;
        // A copy of the attributes the element had: the search runs over it while the list itself
        // grows. A value already there is kept, so with two <body> tags the first one's bgcolor
        // holds.
        const HtmlAttributes before = attrs;
        for (const HtmlAttribute& a : t.attrs)
            if (!FindHtmlAttribute(before, QStringView(a.name)))
                attrs.push_back(a);
        SortHtmlAttributes(attrs);
    }

    void InsertVoid(const HtmlToken& t)
    {
        // Opened and closed at once, so the element has no children and what follows goes beside
        // it.
        InsertElement(t);
        Pop();
    }

    bool InBody(HtmlToken& t)
    {
        switch (t.kind) {
        case HtmlToken::Characters:
            // Before the text and not after it, as the text has to go inside the formatting that
            // is opened again.
            ReconstructFormatting();
            InsertText(t.text);
            return false;
        case HtmlToken::Doctype:
            return false;
        case HtmlToken::EndOfFile:
            // Templates are still open at the end of the page; InTemplate closes them one by one.
            if (!templateModes_.empty())
                return InTemplate(t);
            return false;
        case HtmlToken::StartTag:
            return InBodyStart(t);
        case HtmlToken::EndTag:
            return InBodyEnd(t);
        default:
            return false;
        }
    }

    bool InBodyStart(HtmlToken& t)
    {
        const HtmlTag tag = HtmlTagOf(t.text);
        // For "<p>a<div>" the paragraph ends before the <div>. A <p> closes the one before it in
        // the same way.
        if (HtmlGroupingTag(tag) || tag == T::P) {
            CloseP();
            InsertElement(t);
            return false;
        }
        // <a> and <nobr> are formatting too, but one cannot stand in another of its kind, so they
        // have cases of their own below.
        if (HtmlFormattingTag(tag) && tag != T::A && tag != T::Nobr) {
            ReconstructFormatting();
            PushFormatting(InsertElement(t));
            return false;
        }
        switch (tag) {
        case T::Html:
            // A second <html> adds what the first lacks. Inside a template it would change the
            // page around the template, so it is ignored there.
            if (counts_[static_cast<size_t>(T::Template)] == 0 && !stack_.empty())
                AddMissingAttributes(stack_.front(), t);
            return false;
        case T::Base:
        case T::Basefont:
        case T::Bgsound:
        case T::Link:
        case T::Meta:
        case T::Noframes:
        case T::Script:
        case T::Style:
        case T::Template:
        case T::Title:
            return InHead(t);
        case T::Body:
            // The body, if there is one, stands right above <html> on the stack.
            if (stack_.size() > 1 && Node(stack_[1]).IsHtml(T::Body) && counts_[static_cast<size_t>(T::Template)] == 0)
                AddMissingAttributes(stack_[1], t);
            return false;
        case T::Frameset:
            return false;
        case T::H1:
        case T::H2:
        case T::H3:
        case T::H4:
        case T::H5:
        case T::H6:
            CloseP();
            // Headings do not nest: "<h1>a<h2>" closes the h1. This holds just when the heading is
            // the current element; one further down stays open.
            if (!stack_.empty() && Node(Current()).space == HtmlNode::Html && HtmlHeadingTag(Node(Current()).tag))
                Pop();
            InsertElement(t);
            return false;
        case T::Pre:
        case T::Listing:
            CloseP();
            InsertElement(t);
            skipNewline_ = true;
            return false;
        case T::Form:
            // A form in a form is ignored and its fields go into the outer one. Templates are
            // outside this rule, and their forms are not noted in form_.
            if (form_ >= 0 && counts_[static_cast<size_t>(T::Template)] == 0)
                return false;
            CloseP();
            {
                const int f = InsertElement(t);
                if (counts_[static_cast<size_t>(T::Template)] == 0)
                    form_ = f;
            }
            return false;
        case T::Li:
        case T::Dd:
        case T::Dt: {
            // Closes the item before this one, where its end tag was left out. In "<ul><li>a<li>b"
            // the walk finds the first li. In "<li><ul><li>" it meets the <ul> first, which is
            // special, and the outer item stays open.
            for (int i = static_cast<int>(stack_.size()) - 1; i >= Floor(); --i) {
                const int n = stack_[static_cast<size_t>(i)];
                // <dd> and <dt> end each other as well as themselves, so either one matches.
                const bool match = tag == T::Li ? Node(n).IsHtml(T::Li) : IsHtmlAny(n, {T::Dd, T::Dt});
                if (match) {
                    const HtmlTag closing = Node(n).tag;
                    GenerateImpliedEndTags(closing);
                    PopUntil(closing);
                    break;
                }
                // <div>, <address> and <p> do not stop the walk: an item is found from inside
                // them, and closing it closes them too.
                if (Node(n).space == HtmlNode::Html && HtmlSpecialTag(Node(n).tag) &&
                    !HtmlTagIn(Node(n).tag, {T::Address, T::Div, T::P}))
                    break;
                if (Node(n).space != HtmlNode::Html && IntegrationPoint(n))
                    break;
            }
            CloseP();
            InsertElement(t);
            return false;
        }
        case T::Plaintext:
            CloseP();
            InsertElement(t);
            // There is no end tag for this state: the rest of the page is text.
            tok_.SwitchTo(HtmlTokenizer::State::PlainText);
            return false;
        case T::Button:
            // Buttons do not nest; the open one is closed before the new one is made.
            if (InScope(T::Button)) {
                GenerateImpliedEndTags();
                PopUntil(T::Button);
            }
            ReconstructFormatting();
            InsertElement(t);
            return false;
        case T::A:
            // Links do not nest: in "<a>x<a>y" the first ends where the second starts. Just links
            // after the last marker count, so one around a table is not touched from within a
            // cell.
            for (int i = static_cast<int>(afe_.size()) - 1; i >= 0 && afe_[static_cast<size_t>(i)] >= 0; --i) {
                const int n = afe_[static_cast<size_t>(i)];
                if (Node(n).IsHtml(T::A)) {
                    AdoptionAgency(QStringLiteral("a"));
                    // AdoptionAgency may leave the old link in the list or on the stack, as when
                    // it is out of scope. Both are cleared here, with the index looked up anew
                    // since the list may have changed.
                    const int k = FormattingIndex(n);
                    if (k >= 0)
                        AfeErase(k);
                    RemoveFromStack(n);
                    break;
                }
            }
            ReconstructFormatting();
            PushFormatting(InsertElement(t));
            return false;
        case T::Nobr:
            ReconstructFormatting();
            // The formatting is opened again before the test, because that may itself open a
            // <nobr> from the list.
            if (InScope(T::Nobr)) {
                AdoptionAgency(QStringLiteral("nobr"));
                ReconstructFormatting();
            }
            PushFormatting(InsertElement(t));
            return false;
        case T::Applet:
        case T::Marquee:
        case T::Object:
            ReconstructFormatting();
            InsertElement(t);
            // The marker separates the formatting outside the element from that inside; the end
            // tag in InBodyEnd clears back to it.
            AfePush(-1);
            return false;
        case T::Table:
            // In quirks mode a table stays inside the open paragraph; with a proper doctype it
            // ends it.
            if (!r_.dom.quirks)
                CloseP();
            InsertElement(t);
            mode_ = HtmlMode::InTable;
            return false;
        case T::Area:
        case T::Br:
        case T::Embed:
        case T::Img:
        case T::Keygen:
        case T::Wbr:
        case T::Input:
            ReconstructFormatting();
            InsertVoid(t);
            return false;
        case T::Param:
        case T::Source:
        case T::Track:
            InsertVoid(t);
            return false;
        case T::Hr:
            CloseP();
            InsertVoid(t);
            return false;
        case T::Image:
            // Read again under the right name. The token is changed, so the second reading takes
            // the <img> case.
            t.text = QStringLiteral("img");
            return true;
        case T::Textarea:
            // Done here and not by GenericText, as skipNewline_ is wanted too. The order matters
            // in the same way: original_ is saved before the mode changes.
            InsertElement(t);
            skipNewline_ = true;
            tok_.SwitchTo(HtmlTokenizer::State::RcData, t.text);
            original_ = mode_;
            mode_ = HtmlMode::Text;
            return false;
        case T::Xmp:
            CloseP();
            ReconstructFormatting();
            GenericText(t, HtmlTokenizer::State::RawText);
            return false;
        case T::Iframe:
        case T::Noembed:
            GenericText(t, HtmlTokenizer::State::RawText);
            return false;
        case T::Select:
            ReconstructFormatting();
            InsertElement(t);
            // Inside a table the select must watch for the parts of the table. For a select
            // misplaced between rows mode_ is still the table mode here, as InTable calls InBody
            // without changing it.
            mode_ = ModeIn(mode_, {HtmlMode::InTable, HtmlMode::InCaption, HtmlMode::InTableBody, HtmlMode::InRow,
                                      HtmlMode::InCell})
                        ? HtmlMode::InSelectInTable
                        : HtmlMode::InSelect;
            return false;
        case T::Optgroup:
        case T::Option:
            // Options do not nest, so "<option>a<option>b" makes two siblings.
            if (CurrentIs(T::Option))
                Pop();
            ReconstructFormatting();
            InsertElement(t);
            return false;
        case T::Rb:
        case T::Rtc:
            if (InScope(T::Ruby))
                GenerateImpliedEndTags();
            InsertElement(t);
            return false;
        case T::Rp:
        case T::Rt:
            // Ruby text may stand inside an <rtc>, so that one is spared, while <rb> and <rtc>
            // themselves close it.
            if (InScope(T::Ruby))
                GenerateImpliedEndTags(T::Rtc);
            InsertElement(t);
            return false;
        case T::Math:
        case T::Svg:
            ReconstructFormatting();
            InsertElement(t, tag == T::Math ? HtmlNode::MathMl : HtmlNode::Svg);
            if (t.selfClosing)
                Pop();
            return false;
        // Table parts with no table around them are ignored, but not what they hold: "<td>x</td>"
        // in the body leaves the text "x".
        case T::Caption:
        case T::Col:
        case T::Colgroup:
        case T::Frame:
        case T::Head:
        case T::Tbody:
        case T::Td:
        case T::Tfoot:
        case T::Th:
        case T::Thead:
        case T::Tr:
            return false;
        default:
            // Inline elements and names that are not in the table; the latter keep their written
            // name and are counted in otherCounts_.
            ReconstructFormatting();
            InsertElement(t);
            return false;
        }
    }

    static bool ModeIn(HtmlMode m, std::initializer_list<HtmlMode> set)
    {
        return std::find(set.begin(), set.end(), m) != set.end();
    }

    bool InBodyEnd(HtmlToken& t)
    {
        const HtmlTag tag = HtmlTagOf(t.text);
        if (HtmlGroupingTag(tag) || tag == T::Button || tag == T::Listing || tag == T::Pre) {
            // With none in scope the tag is ignored. Otherwise all that was opened inside is
            // closed too: "<div><span>x</div>" closes the span with the div.
            if (!InScope(tag))
                return false;
            GenerateImpliedEndTags();
            PopUntil(tag);
            return false;
        }
        if (HtmlFormattingTag(tag)) {
            // False means that no such entry is in the formatting list; the element may still be
            // open, having been dropped from the list.
            if (!AdoptionAgency(t.text))
                AnyOtherEndTag(t);
            return false;
        }
        switch (tag) {
        case T::Template:
            return InHead(t);
        case T::Body:
            // The body is not taken off the stack, so that content after its end tag can still go
            // into it.
            if (InScope(T::Body))
                mode_ = HtmlMode::AfterBody;
            return false;
        case T::Html:
            if (!InScope(T::Body))
                return false;
            mode_ = HtmlMode::AfterBody;
            return true;
        case T::Form:
            // The form noted in form_ is taken out of the middle of the stack. In
            // "<form><div></form>x" the div stays open and "x" goes into it.
            if (counts_[static_cast<size_t>(T::Template)] == 0) {
                const int f = form_;
                // Cleared even when the form is no longer in scope, so that the next <form> is
                // accepted.
                form_ = -1;
                if (f < 0 || !NodeInScope(f))
                    return false;
                GenerateImpliedEndTags();
                RemoveFromStack(f);
            } else if (InScope(T::Form)) {
                GenerateImpliedEndTags();
                PopUntil(T::Form);
            }
            return false;
        case T::P:
            // A "</p>" that closes nothing makes an empty paragraph: one is opened here so that
            // the next line has one to close.
            if (!InScope(T::P, HtmlScope::Button)) {
                InsertStart("p");
            }
            ClosePElement();
            return false;
        case T::Li:
            if (!InScope(T::Li, HtmlScope::ListItem))
                return false;
            GenerateImpliedEndTags(T::Li);
            PopUntil(T::Li);
            return false;
        case T::Dd:
        case T::Dt:
            if (!InScope(tag))
                return false;
            GenerateImpliedEndTags(tag);
            PopUntil(tag);
            return false;
        case T::H1:
        case T::H2:
        case T::H3:
        case T::H4:
        case T::H5:
        case T::H6:
            // The end tag of any heading closes the nearest open one, so "<h1>x</h2>" is one whole
            // heading.
            if (!AnyInScope({T::H1, T::H2, T::H3, T::H4, T::H5, T::H6}))
                return false;
            GenerateImpliedEndTags();
            PopUntilAny({T::H1, T::H2, T::H3, T::H4, T::H5, T::H6});
            return false;
        case T::Applet:
        case T::Marquee:
        case T::Object:
            if (!InScope(tag))
                return false;
            GenerateImpliedEndTags();
            PopUntil(tag);
            // Drops what was opened inside, and the marker set by the start tag. The formatting
            // from before the element is thereby the end of the list again.
            ClearFormattingToMarker();
            return false;
        case T::Br: {
            // "</br>" is a line break.
            ReconstructFormatting();
            InsertStart("br");
            Pop();
            return false;
        }
        default:
            AnyOtherEndTag(t);
            return false;
        }
    }

    void AnyOtherEndTag(const HtmlToken& t)
    {
        // Nothing of the name open: nothing to close, no walk.
        const HtmlTag tag = HtmlTagOf(t.text);
        // Names in the table are counted by tag and the others by name. Without this test, each
        // stray end tag would cost a walk down the stack.
        if (tag != T::Other ? counts_[static_cast<size_t>(tag)] == 0 : !otherCounts_.contains(t.text))
            return;
        for (int i = static_cast<int>(stack_.size()) - 1; i >= Floor(); --i) {
            const int n = stack_[static_cast<size_t>(i)];
            const HtmlNode& node = Node(n);
            if (node.space == HtmlNode::Html && node.tag == tag && (tag != T::Other || node.name == t.text)) {
                // T::Html is not among the tags closed silently, so for an element outside the
                // table it spares nothing; otherwise the element to be closed is spared, and the
                // loop below takes it.
                GenerateImpliedEndTags(node.tag == T::Other ? T::Html : node.tag);
                while (static_cast<int>(stack_.size()) > i)
                    Pop();
                return;
            }
            // A block in between keeps the tag from closing anything beyond it: in
            // "<span><div></span>" the end tag is ignored and both stay open.
            if (node.space == HtmlNode::Html ? HtmlSpecialTag(node.tag) : IntegrationPoint(n))
                return;
        }
    }

    bool TextMode(HtmlToken& t)
    {
        if (t.kind == HtmlToken::Characters) {
            InsertText(t.text);
            return false;
        }
        // The page ended inside the element. It is closed and the token read again, as the mode
        // before still has to deal with the end of the page.
        if (t.kind == HtmlToken::EndOfFile) {
            Pop();
            mode_ = original_;
            return true;
        }
        // The name is not compared. In this mode the element is the current one, so Pop closes it,
        // and what was noted in original_ takes over.
        if (t.kind == HtmlToken::EndTag) {
            Pop();
            mode_ = original_;
        }
        return false;
    }

    // Closes cells, rows and other leftovers until a new part can go directly into the table.
    // <template> and <html> end the loop too, as a table's parts may stand in a template with no
    // <table> open. The two functions below do the same for a row group and for a row.
    void ClearToTableContext()
    {
        while (!stack_.empty() && !CurrentIsAny({T::Table, T::Template, T::Html}))
            Pop();
    }

    void ClearToTableBodyContext()
    {
        while (!stack_.empty() && !CurrentIsAny({T::Tbody, T::Tfoot, T::Thead, T::Template, T::Html}))
            Pop();
    }

    void ClearToRowContext()
    {
        while (!stack_.empty() && !CurrentIsAny({T::Tr, T::Template, T::Html}))
            Pop();
    }

    bool InTable(HtmlToken& t)
    {
        const HtmlTag tag = TagOf(t);
        switch (t.kind) {
        case HtmlToken::Characters:
            // Where the text goes depends on whether the whole run is blank, and a run may come in
            // several tokens. It is therefore gathered in InTableText first, starting with this
            // token, which is read again.
            if (CurrentIsAny({T::Table, T::Tbody, T::Template, T::Tfoot, T::Thead, T::Tr})) {
                pendingTableText_.clear();
                original_ = mode_;
                mode_ = HtmlMode::InTableText;
                return true;
            }
            break;
        case HtmlToken::Doctype:
            return false;
        case HtmlToken::StartTag:
            switch (tag) {
            case T::Caption:
                // In this order: the leftovers are closed, the marker set and the caption opened,
                // so formatting left from outside does not go on in the caption.
                ClearToTableContext();
                AfePush(-1);
                InsertElement(t);
                mode_ = HtmlMode::InCaption;
                return false;
            case T::Colgroup:
                ClearToTableContext();
                InsertElement(t);
                mode_ = HtmlMode::InColumnGroup;
                return false;
            case T::Col: {
                ClearToTableContext();
                // A <col> needs a group around it; one is made, and InColumnGroup reads the tag
                // again.
                InsertStart("colgroup");
                mode_ = HtmlMode::InColumnGroup;
                return true;
            }
            case T::Tbody:
            case T::Tfoot:
            case T::Thead:
                ClearToTableContext();
                InsertElement(t);
                mode_ = HtmlMode::InTableBody;
                return false;
            case T::Td:
            case T::Th:
            case T::Tr: {
                ClearToTableContext();
                // A row or a cell needs a row group. For "<table><td>" this makes the tbody,
                // InTableBody makes the tr, and InRow then opens the cell.
                InsertStart("tbody");
                mode_ = HtmlMode::InTableBody;
                return true;
            }
            case T::Table:
                // A table directly inside another, not in a cell, ends the first one; the tag is
                // then read in the mode around it and starts a second.
                if (!InScope(T::Table, HtmlScope::Table))
                    return false;
                PopUntil(T::Table);
                ResetInsertionMode();
                return true;
            case T::Style:
            case T::Script:
            case T::Template:
                return InHead(t);
            case T::Input: {
                const QString* type = t.Attr(QLatin1String("type"));
                // A hidden field shows nothing and may stay in the table. Any other input goes
                // before the table, by the lines at the end.
                if (type && type->compare(QLatin1String("hidden"), Qt::CaseInsensitive) == 0) {
                    InsertVoid(t);
                    return false;
                }
                break;
            }
            case T::Form:
                if (counts_[static_cast<size_t>(T::Template)] > 0 || form_ >= 0)
                    return false;
                // The form stays empty, as its content is spread over cells and it could not be
                // nested properly. form_ keeps it, so another <form> is ignored until its end tag
                // comes.
                form_ = InsertElement(t);
                Pop();
                return false;
            default:
                break;
            }
            break;
        case HtmlToken::EndTag:
            switch (tag) {
            case T::Table:
                if (!InScope(T::Table, HtmlScope::Table))
                    return false;
                PopUntil(T::Table);
                ResetInsertionMode();
                return false;
            case T::Body:
            case T::Caption:
            case T::Col:
            case T::Colgroup:
            case T::Html:
            case T::Tbody:
            case T::Td:
            case T::Tfoot:
            case T::Th:
            case T::Thead:
            case T::Tr:
                return false;
            case T::Template:
                return InHead(t);
            default:
                break;
            }
            break;
        case HtmlToken::EndOfFile:
            return InBody(t);
        default:
            return false;
        }
        // Anything else: read as in the body, misplaced content going
        // before the table.
        fosterParenting_ = true;
        // The flag is set for this one call. If it stayed on, content read later with a table part
        // as current element would be moved out of the table as well.
        const bool again = InBody(t);
        fosterParenting_ = false;
        return again;
    }

    bool InTableText(HtmlToken& t)
    {
        if (t.kind == HtmlToken::Characters) {
            pendingTableText_ += t.text;
            return false;
        }
        // One visible character sends the whole run, blanks included, before the table. The blanks
        // and line breaks between rows stay where they are, so that they do not pile up in front
        // of it.
        if (HtmlLeadingBlanks(pendingTableText_) < pendingTableText_.size()) {
            // Text in a table outside its cells goes before the table.
            fosterParenting_ = true;
            // With the flag already on, so that a <b> opened again for this text goes before the
            // table as well and the text goes into it.
            ReconstructFormatting();
            InsertText(pendingTableText_);
            fosterParenting_ = false;
        } else {
            InsertText(pendingTableText_);
        }
        pendingTableText_.clear();
        // The token that ended the run has not been used yet; it is read again in the table mode
        // from before.
        mode_ = original_;
        return true;
    }

    bool InCaption(HtmlToken& t)
    {
        const HtmlTag tag = TagOf(t);
        // The parts of a table, and its end, also end a caption left open. They are read again
        // after that, while "</caption>" itself is done with, which is why endsCaption is the
        // result below.
        const bool endsCaption =
            (t.kind == HtmlToken::StartTag && HtmlTagIn(tag, {T::Caption, T::Col, T::Colgroup, T::Tbody, T::Td,
                                                             T::Tfoot, T::Th, T::Thead, T::Tr})) ||
            (t.kind == HtmlToken::EndTag && tag == T::Table);
        if ((t.kind == HtmlToken::EndTag && tag == T::Caption) || endsCaption) {
            // Without a caption in scope PopUntil would close far too much.
            if (!InScope(T::Caption, HtmlScope::Table))
                return false;
            GenerateImpliedEndTags();
            PopUntil(T::Caption);
            ClearFormattingToMarker();
            mode_ = HtmlMode::InTable;
            return endsCaption;
        }
        if (t.kind == HtmlToken::EndTag && HtmlTagIn(tag, {T::Body, T::Col, T::Colgroup, T::Html, T::Tbody, T::Td,
                                                           T::Tfoot, T::Th, T::Thead, T::Tr}))
            return false;
        return InBody(t);
    }

    bool InColumnGroup(HtmlToken& t)
    {
        const HtmlTag tag = TagOf(t);
        if (t.kind == HtmlToken::Characters) {
            if (!InsertLeadingBlanks(t))
                return false;
        } else if (t.kind == HtmlToken::Doctype) {
            return false;
        } else if (t.kind == HtmlToken::StartTag && tag == T::Html) {
            return InBody(t);
        } else if (t.kind == HtmlToken::StartTag && tag == T::Col) {
            InsertVoid(t);
            return false;
        } else if (t.kind == HtmlToken::EndTag && tag == T::Colgroup) {
            if (CurrentIs(T::Colgroup)) {
                Pop();
                mode_ = HtmlMode::InTable;
            }
            return false;
        } else if (t.kind == HtmlToken::EndTag && tag == T::Col) {
            return false;
        } else if ((t.kind == HtmlToken::StartTag || t.kind == HtmlToken::EndTag) && tag == T::Template) {
            return InHead(t);
        } else if (t.kind == HtmlToken::EndOfFile) {
            return InBody(t);
        }
        // The current element can be other than a colgroup in a template whose content began with
        // <col>; what does not belong there is then dropped.
        if (!CurrentIs(T::Colgroup))
            return false;
        Pop();
        mode_ = HtmlMode::InTable;
        // A <colgroup> may be left unclosed: for "<colgroup><col><tr>" the group ends here and the
        // row goes on to InTable.
        return true;
    }

    bool InTableBody(HtmlToken& t)
    {
        const HtmlTag tag = TagOf(t);
        if (t.kind == HtmlToken::StartTag && tag == T::Tr) {
            ClearToTableBodyContext();
            InsertElement(t);
            mode_ = HtmlMode::InRow;
            return false;
        }
        if (t.kind == HtmlToken::StartTag && (tag == T::Th || tag == T::Td)) {
            ClearToTableBodyContext();
            // A cell with no row around it gets one, and InRow then reads the tag.
            InsertStart("tr");
            mode_ = HtmlMode::InRow;
            return true;
        }
        if (t.kind == HtmlToken::EndTag && HtmlTagIn(tag, {T::Tbody, T::Tfoot, T::Thead})) {
            // The end tag has to name a group that is open: "</thead>" in a <tbody> is ignored.
            if (!InScope(tag, HtmlScope::Table))
                return false;
            ClearToTableBodyContext();
            Pop();
            mode_ = HtmlMode::InTable;
            return false;
        }
        if ((t.kind == HtmlToken::StartTag && HtmlTagIn(tag, {T::Caption, T::Col, T::Colgroup, T::Tbody, T::Tfoot,
                                                             T::Thead})) ||
            (t.kind == HtmlToken::EndTag && tag == T::Table)) {
            // What belongs to the table and not to the group ends the group, whichever kind it is.
            // InTable then reads the token, and a second <tbody> becomes a sibling of the first.
            if (!AnyInScope({T::Tbody, T::Thead, T::Tfoot}, HtmlScope::Table))
                return false;
            ClearToTableBodyContext();
            Pop();
            mode_ = HtmlMode::InTable;
            return true;
        }
        if (t.kind == HtmlToken::EndTag &&
            HtmlTagIn(tag, {T::Body, T::Caption, T::Col, T::Colgroup, T::Html, T::Td, T::Th, T::Tr}))
            return false;
        // Content between rows is treated as content directly in the table, with misplaced text
        // and elements going before it.
        return InTable(t);
    }

    bool InRow(HtmlToken& t)
    {
        const HtmlTag tag = TagOf(t);
        if (t.kind == HtmlToken::StartTag && (tag == T::Th || tag == T::Td)) {
            ClearToRowContext();
            InsertElement(t);
            mode_ = HtmlMode::InCell;
            // The marker comes after the cell is opened and belongs to it: CloseCell, or the end
            // tag in InCell, clears back to it.
            AfePush(-1);
            return false;
        }
        if (t.kind == HtmlToken::EndTag && tag == T::Tr) {
            if (!InScope(T::Tr, HtmlScope::Table))
                return false;
            ClearToRowContext();
            Pop();
            mode_ = HtmlMode::InTableBody;
            return false;
        }
        if ((t.kind == HtmlToken::StartTag && HtmlTagIn(tag, {T::Caption, T::Col, T::Colgroup, T::Tbody, T::Tfoot,
                                                             T::Thead, T::Tr})) ||
            (t.kind == HtmlToken::EndTag && tag == T::Table)) {
            // A <tr> in a row ends that row. It is read again in InTableBody, which opens the next
            // one.
            if (!InScope(T::Tr, HtmlScope::Table))
                return false;
            ClearToRowContext();
            Pop();
            mode_ = HtmlMode::InTableBody;
            return true;
        }
        if (t.kind == HtmlToken::EndTag && HtmlTagIn(tag, {T::Tbody, T::Tfoot, T::Thead})) {
            // Both are asked: the tag must name an open group, and there must be a row to close
            // before the group can end.
            if (!InScope(tag, HtmlScope::Table) || !InScope(T::Tr, HtmlScope::Table))
                return false;
            ClearToRowContext();
            Pop();
            mode_ = HtmlMode::InTableBody;
            return true;
        }
        if (t.kind == HtmlToken::EndTag &&
            HtmlTagIn(tag, {T::Body, T::Caption, T::Col, T::Colgroup, T::Html, T::Td, T::Th}))
            return false;
        return InTable(t);
    }

    // Closes the nearest cell of either kind, for tokens that end a cell without naming it. Each
    // caller has made sure that one is open.
    void CloseCell()
    {
        GenerateImpliedEndTags();
        PopUntilAny({T::Td, T::Th});
        ClearFormattingToMarker();
        mode_ = HtmlMode::InRow;
    }

    bool InCell(HtmlToken& t)
    {
        const HtmlTag tag = TagOf(t);
        if (t.kind == HtmlToken::EndTag && (tag == T::Td || tag == T::Th)) {
            // A "</th>" does not close a <td>: the tag has to name the kind of cell that is open.
            if (!InScope(tag, HtmlScope::Table))
                return false;
            GenerateImpliedEndTags();
            PopUntil(tag);
            ClearFormattingToMarker();
            mode_ = HtmlMode::InRow;
            return false;
        }
        if (t.kind == HtmlToken::StartTag && HtmlTagIn(tag, {T::Caption, T::Col, T::Colgroup, T::Tbody, T::Td,
                                                            T::Tfoot, T::Th, T::Thead, T::Tr})) {
            // In "<td>a<td>b" the second tag closes the first cell and is read again in InRow,
            // which opens the new one.
            if (!AnyInScope({T::Td, T::Th}, HtmlScope::Table))
                return false;
            CloseCell();
            return true;
        }
        if (t.kind == HtmlToken::EndTag && HtmlTagIn(tag, {T::Body, T::Caption, T::Col, T::Colgroup, T::Html}))
            return false;
        if (t.kind == HtmlToken::EndTag && HtmlTagIn(tag, {T::Table, T::Tbody, T::Tfoot, T::Thead, T::Tr})) {
            // The end of a row, group or table closes the cell just when that part is open;
            // otherwise a stray "</tbody>" would cut a cell short.
            if (!InScope(tag, HtmlScope::Table))
                return false;
            CloseCell();
            return true;
        }
        return InBody(t);
    }

    bool InSelect(HtmlToken& t, bool inTable)
    {
        const HtmlTag tag = TagOf(t);
        // A select left open in a cell must not swallow the rest of the table, so a table tag ends
        // it and is then read in the mode around it. An end tag does so just when it has something
        // open to close.
        if (inTable && HtmlTagIn(tag, {T::Caption, T::Table, T::Tbody, T::Tfoot, T::Thead, T::Tr, T::Td, T::Th})) {
            if (t.kind == HtmlToken::StartTag) {
                PopUntil(T::Select);
                ResetInsertionMode();
                return true;
            }
            if (t.kind == HtmlToken::EndTag) {
                if (!InScope(tag, HtmlScope::Table))
                    return false;
                PopUntil(T::Select);
                ResetInsertionMode();
                return true;
            }
        }
        switch (t.kind) {
        case HtmlToken::Characters:
            InsertText(t.text);
            return false;
        case HtmlToken::EndOfFile:
            return InBody(t);
        case HtmlToken::StartTag:
            switch (tag) {
            case T::Html: return InBody(t);
            case T::Option:
                if (CurrentIs(T::Option))
                    Pop();
                InsertElement(t);
                return false;
            case T::Optgroup:
            case T::Hr:
                // An option and a group of them end here.
                if (CurrentIs(T::Option))
                    Pop();
                if (CurrentIs(T::Optgroup))
                    Pop();
                InsertElement(t);
                if (tag == T::Hr)
                    Pop();
                return false;
            case T::Select:
                // A <select> in a select acts as its end tag and is not opened itself.
                if (InScope(T::Select, HtmlScope::Select)) {
                    PopUntil(T::Select);
                    ResetInsertionMode();
                }
                return false;
            case T::Input:
            case T::Keygen:
            case T::Textarea:
                // A field cannot stand in a select, so the page must have forgotten to close it:
                // the select ends and the tag is read again outside it.
                if (!InScope(T::Select, HtmlScope::Select))
                    return false;
                PopUntil(T::Select);
                ResetInsertionMode();
                return true;
            case T::Script:
            case T::Template: return InHead(t);
            // Other tags are dropped and their text kept: "<option><b>x</b>" gives an option with
            // the text "x".
            default: return false;
            }
        case HtmlToken::EndTag:
            switch (tag) {
            case T::Optgroup:
                // An option still open in the group is closed first, if the group is directly
                // around it, so that the test below finds the group as the current element.
                if (CurrentIs(T::Option) && stack_.size() > 1 &&
                    Node(stack_[stack_.size() - 2]).IsHtml(T::Optgroup))
                    Pop();
                if (CurrentIs(T::Optgroup))
                    Pop();
                return false;
            case T::Option:
                if (CurrentIs(T::Option))
                    Pop();
                return false;
            case T::Select:
                if (InScope(T::Select, HtmlScope::Select)) {
                    PopUntil(T::Select);
                    ResetInsertionMode();
                }
                return false;
            case T::Template: return InHead(t);
            default: return false;
            }
        default:
            return false;
        }
    }

    bool InTemplate(HtmlToken& t)
    {
        const HtmlTag tag = TagOf(t);
        // Replaces the template's entry as well as the mode, so that ResetInsertionMode comes back
        // to the same mode when an element inside the template ends. The result is true because
        // the token is yet to be read in that mode.
        const auto switchTo = [this](HtmlMode m) {
            if (!templateModes_.empty())
                templateModes_.pop_back();
            templateModes_.push_back(m);
            mode_ = m;
            return true;
        };
        switch (t.kind) {
        case HtmlToken::Characters:
        case HtmlToken::Doctype:
            return InBody(t);
        case HtmlToken::StartTag:
            if (HtmlTagIn(tag, {T::Base, T::Basefont, T::Bgsound, T::Link, T::Meta, T::Noframes, T::Script, T::Style,
                                T::Template, T::Title}))
                return InHead(t);
            // The first tag tells what the template holds: a <tr> is read as if in a row group and
            // a <td> as if in a row, so pieces of a table keep their elements without a table
            // around them.
            if (HtmlTagIn(tag, {T::Caption, T::Colgroup, T::Tbody, T::Tfoot, T::Thead}))
                return switchTo(HtmlMode::InTable);
            if (tag == T::Col)
                return switchTo(HtmlMode::InColumnGroup);
            if (tag == T::Tr)
                return switchTo(HtmlMode::InTableBody);
            if (tag == T::Td || tag == T::Th)
                return switchTo(HtmlMode::InRow);
            return switchTo(HtmlMode::InBody);
        case HtmlToken::EndTag:
            if (tag == T::Template)
                return InHead(t);
            return false;
        case HtmlToken::EndOfFile:
            if (counts_[static_cast<size_t>(T::Template)] == 0)
                return false;
            // One template is closed per reading. The token is then read again, and with another
            // template around it InBody or this function comes back here until none is open.
            PopUntil(T::Template);
            ClearFormattingToMarker();
            if (!templateModes_.empty())
                templateModes_.pop_back();
            ResetInsertionMode();
            return true;
        default:
            return false;
        }
    }

    bool AfterBody(HtmlToken& t)
    {
        // Blanks after the body still go into it, and the mode stays as it is.
        if (t.kind == HtmlToken::Characters && HtmlLeadingBlanks(t.text) == t.text.size())
            return InBody(t);
        if (t.kind == HtmlToken::Doctype || t.kind == HtmlToken::EndOfFile)
            return false;
        if (t.kind == HtmlToken::StartTag && t.text == QLatin1String("html"))
            return InBody(t);
        if (t.kind == HtmlToken::EndTag && t.text == QLatin1String("html")) {
            mode_ = HtmlMode::AfterAfterBody;
            return false;
        }
        // Pages often go on after "</body>". The body is still on the stack, so the mode is enough
        // to carry on in it.
        mode_ = HtmlMode::InBody;
        return true;
    }

    bool AfterAfterBody(HtmlToken& t)
    {
        if (t.kind == HtmlToken::Doctype || t.kind == HtmlToken::EndOfFile)
            return false;
        if ((t.kind == HtmlToken::Characters && HtmlLeadingBlanks(t.text) == t.text.size()) ||
            (t.kind == HtmlToken::StartTag && t.text == QLatin1String("html")))
            return InBody(t);
        // As after the body: real content goes back into it, while blanks and attributes of a late
        // <html> are taken without leaving this mode.
        mode_ = HtmlMode::InBody;
        return true;
    }

    // A page of frames shows the other files of its frames, which are not
    // read: its own content is nothing but blanks.
    bool Frameset(HtmlToken& t)
    {
        if (t.kind == HtmlToken::StartTag && t.text == QLatin1String("noframes"))
            return InHead(t);
        return false;
    }

    HtmlTokenizer tok_;
    // The result being built; Run moves it out at the end.
    HtmlTreeResult r_;
    bool headOnly_;
    // Set when the body or the frameset is opened, and not cleared again.
    bool headOver_ = false;
    HtmlMode mode_ = HtmlMode::Initial;
    // Where to go back from Text and InTableText. One field does for both: each puts the mode back
    // before another can begin.
    HtmlMode original_ = HtmlMode::InBody;
    // The open elements, the innermost last. Its order can differ from the nesting in the tree,
    // through misplaced table content, the depth limit and the adoption of misnested tags.
    std::vector<int> stack_;
    // Starts with one entry for the document node; NewNode adds the others.
    std::vector<std::uint8_t> onStack_{0};   // per node: on the stack
    std::vector<std::uint8_t> inFormatting_{0};   // per node: in afe_
    std::array<int, kHtmlTagCount> counts_{};   // open HTML elements by tag
    QHash<QString, int> otherCounts_;            // and those of other names by name
    // The formatting elements in the order they were opened, some of them perhaps closed by now,
    // with a -1 where a cell, caption, template or object begins.
    std::vector<int> afe_;
    // One entry for each template being read, the innermost last: the mode in which its content is
    // read.
    std::vector<HtmlMode> templateModes_;
    QString pendingTableText_;
    // Index of the <head>, which stays valid once it is closed; -1 until it is made.
    int head_ = -1;
    // The form that fields belong to now, or -1. It is not the same as an open <form>: a form in a
    // table is closed at once and still noted here.
    int form_ = -1;
    bool fosterParenting_ = false;
    bool skipNewline_ = false;

    // A line break right after <pre>, <listing> and <textarea> belongs to
    // no line of the text.
    void SkipNewline(HtmlToken& t)
    {
        // The flag holds for one token, whatever its kind: after "<pre><b>" a line break inside
        // the <b> is kept. One break goes and no more, so "\n\nx" becomes "\nx".
        if (!skipNewline_)
            return;
        skipNewline_ = false;
        if (t.kind == HtmlToken::Characters && t.text.startsWith(QLatin1Char('\n')))
            t.text.remove(0, 1);
    }
};

} // namespace

QString HtmlCharsetOfContentType(const QString& contentType)
{
    // As browsers read it: "charset", blanks, "=", then a quoted or a bare
    // name.
    const QString lower = contentType.toLower();
    // Goes on to the next "charset" when one is not followed by "=", since the word may stand
    // elsewhere in the text. The 7 is the length of the word.
    for (qsizetype at = lower.indexOf(QLatin1String("charset")); at >= 0;
         at = lower.indexOf(QLatin1String("charset"), at + 7)) {
        qsizetype i = at + 7;
        while (i < lower.size() && IsHtmlBlank(lower[i]))
            ++i;
        if (i >= lower.size() || lower[i] != QLatin1Char('='))
            continue;
        ++i;
        while (i < lower.size() && IsHtmlBlank(lower[i]))
            ++i;
        // The text ends after "=": no name is given, and the result is empty.
        if (i >= lower.size())
            return {};
        if (lower[i] == QLatin1Char('"') || lower[i] == QLatin1Char('\'')) {
            // The name ends at the same kind of quote it began with. Without a closing quote the
            // result is empty rather than the rest of the text.
            const qsizetype close = lower.indexOf(lower[i], i + 1);
            return close < 0 ? QString() : lower.mid(i + 1, close - i - 1).trimmed();
        }
        // A bare name runs to a blank, a semicolon or the end: "text/html; charset = UTF-8; x"
        // gives "utf-8". The result is in lower case, as the search runs on the lowered copy.
        qsizetype j = i;
        while (j < lower.size() && !IsHtmlBlank(lower[j]) && lower[j] != QLatin1Char(';'))
            ++j;
        return lower.mid(i, j - i);
    }
    return {};
}

// Makes a builder for this page alone. With headOnly the result has the charset found in the head,
// but a tree that stops where the body starts.
HtmlTreeResult BuildHtmlTree(const QString& page, bool headOnly)
{
    return HtmlTreeBuilder(page, headOnly).Run();
}

} // namespace wp
