// Word-processor layer: the editing engine. Paragraph items are edited by
// character offsets (fields count their content, objects one character);
// protection is checked per character before any change; every change is
// preceded by a snapshot of the document for undo.
#include "platform/ui/wp/editor/EditorCore.h"

#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/NativeFormat.h"


#include <algorithm>
#include <iterator>
#include <tuple>

namespace wp {

// These four kinds hold nested items in `content`. A kind that is neither one of them nor a text
// run counts as a single character throughout the engine, so a new nesting kind has to be added
// here, or its content can't be reached by offset.
static bool EcIsContainer(const Inline& it)
{
    return it.kind == Inline::MergeField || it.kind == Inline::EditField ||
           it.kind == Inline::Bookmark || it.kind == Inline::Hyperlink;
}

// Length in cursor positions: a run counts its QString units, a container the sum of its content
// and an object 1. An empty container has length 0, so it shares its offset with whatever follows
// it. The functions below treat that case separately.
static int EcItemLen(const Inline& it)
{
    if (it.kind == Inline::Text)
        return static_cast<int>(it.text.size());
    if (EcIsContainer(it))
        return EditorCore::ItemsLength(it.content);
    return 1;
}

// Calls itself through EcItemLen for nested content. The result is also the largest valid cursor
// offset of a paragraph, which is the bound SetCursor clamps to.
int EditorCore::ItemsLength(const std::vector<Inline>& items)
{
    int n = 0;
    for (const Inline& it : items)
        n += EcItemLen(it);
    return n;
}

// An object becomes one U+FFFC character, so an index into the flat text equals a character offset
// in the items. Find relies on this when it turns a hit into a cursor position.
QString EditorCore::FlatText(const std::vector<Inline>& items)
{
    QString out;
    for (const Inline& it : items) {
        if (it.kind == Inline::Text)
            out += it.text;
        else if (EcIsContainer(it))
            out += FlatText(it.content);
        else
            out += QChar(0xFFFC);
    }
    return out;
}

// One character of a paragraph as protection sees it.
struct EcChar {
    CharAttr attr;
    // True when an edit field lies at any level above the character, not just directly around it.
    bool inEdit = false;
};

// Appends one entry per character in offset order, so `out[i]` describes the character between
// offsets i and i + 1. `inEdit` is handed down through nested containers: a hyperlink inside an
// edit field still counts as editable. Empty containers add nothing.
static void EcChars(const std::vector<Inline>& items, std::vector<EcChar>& out, bool inEdit)
{
    for (const Inline& it : items) {
        if (it.kind == Inline::Text) {
            for (qsizetype i = 0; i < it.text.size(); ++i)
                out.push_back({it.attr, inEdit});
        } else if (EcIsContainer(it)) {
            EcChars(it.content, out, inEdit || it.kind == Inline::EditField);
        } else {
            out.push_back({it.attr, inEdit});
        }
    }
}

// Inserts `piece` at character offset `off`; `intoEdit` takes an edit field
// at that edge as the target; `forceAttr` keeps the piece's own attributes.
static void EcInsertItems(std::vector<Inline>& items, int off, const Inline& piece, bool intoEdit,
                          bool forceAttr)
{
    const bool isText = piece.kind == Inline::Text;
    int pos = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Inline& it = items[i];
        const int len = EcItemLen(it);
        // Offset relative to the start of this item: 0 is its left edge and `len` its right edge.
        const int rel = off - pos;
        if (EcIsContainer(it)) {
            const bool edit = it.kind == Inline::EditField;
            // Strictly inside a container the piece goes into its content. At an edge it stays
            // outside, unless the container is an edit field and the caller asked for it with
            // `intoEdit`. An empty field has no inside, so `intoEdit` is the one way to fill it.
            if ((rel > 0 && rel < len) || (edit && intoEdit && (rel == 0 || rel == len))) {
                if (it.content.empty()) {
                    Inline p = piece;
                    // An empty field has no neighbouring run to take attributes from, so the text
                    // gets those of the field itself.
                    if (isText && !forceAttr)
                        p.attr = it.attr;
                    it.content.push_back(p);
                    return;
                }
                EcInsertItems(it.content, rel, piece, false, forceAttr);
                return;
            }
            if (rel == 0) {
                items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), piece);
                return;
            }
        } else if (it.kind == Inline::Text) {
            if (rel <= len) {
                // The end of a run and the start of the following field are the same offset. With
                // `intoEdit` the run is passed over, so that the field gets the piece in the next
                // round.
                if (rel == len && intoEdit && i + 1 < items.size() &&
                    items[i + 1].kind == Inline::EditField) {
                    pos += len;
                    continue;
                }
                // Text that need not keep its own attributes, or whose attributes match, joins the
                // existing run. This keeps a series of typed characters in one run instead of one
                // run per key.
                if (isText && (!forceAttr || it.attr == piece.attr)) {
                    it.text.insert(rel, piece.text);
                    return;
                }
                // Otherwise the run is split around the piece: at offset 2 of "abcd" the result is
                // "ab", the piece, "cd". Empty halves are left out, so inserting at an edge gives
                // two items and not three.
                std::vector<Inline> parts;
                if (rel > 0)
                    parts.push_back(Inline::Run(it.text.left(rel), it.attr));
                parts.push_back(piece);
                if (rel < len)
                    parts.push_back(Inline::Run(it.text.mid(rel), it.attr));
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
                items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), parts.begin(), parts.end());
                return;
            }
        } else if (rel == 0) {
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), piece);
            return;
        }
        pos += len;
    }
    // Reached for an empty list and for an offset behind a last item that did not take the piece,
    // such as a picture or a hyperlink.
    items.push_back(piece);
}

// Removes the characters [from, to). A field goes when the range covers it
// and more; deleting exactly its content keeps the (then empty) field.
static void EcDeleteItems(std::vector<Inline>& items, int from, int to)
{
    int pos = 0;
    for (std::size_t i = 0; i < items.size();) {
        Inline& it = items[i];
        const int len = EcItemLen(it);
        const int s = pos, e = pos + len;
        // `pos` moves on by the length measured before the removal, so `from` and `to` keep
        // referring to the original offsets while items shrink or disappear.
        pos = e;
        bool remove = false;
        if (it.kind == Inline::Text) {
            const int a = std::max(from, s), b = std::min(to, e);
            if (a < b) {
                it.text.remove(a - s, b - a);
                remove = it.text.isEmpty();
            }
        } else if (EcIsContainer(it)) {
            // With a three-character field at 5 to 8, deleting [5, 8) empties the field through
            // the branch below, while [4, 8) removes the field as well. A field that is already
            // empty goes when it lies strictly inside the range, not when it touches an end of it.
            if (from <= s && e <= to && (to - from > len || len == 0) && (len > 0 || (from < s && s < to)))
                remove = true;
            else if (from < e && to > s)
                EcDeleteItems(it.content, std::max(from, s) - s, std::min(to, e) - s);
        } else {
            remove = from <= s && e <= to;
        }
        if (remove)
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

// A copy of the characters [from, to), fields cut to their part.
static std::vector<Inline> EcSlice(const std::vector<Inline>& items, int from, int to)
{
    // Offsets are those of `items`. A run is cut to the overlap of its own span [s, e) with the
    // range, and `a - s` and `b - s` turn that overlap into offsets within the item.
    std::vector<Inline> out;
    int pos = 0;
    for (const Inline& it : items) {
        const int len = EcItemLen(it);
        const int s = pos, e = pos + len;
        pos = e;
        const int a = std::max(from, s), b = std::min(to, e);
        if (it.kind == Inline::Text) {
            if (a < b)
                out.push_back(Inline::Run(it.text.mid(a - s, b - a), it.attr));
        } else if (EcIsContainer(it)) {
            if (a < b || (len == 0 && from <= s && s < to)) {
                // Copying the whole item first keeps the field's kind, name and attributes; then
                // the content alone is replaced by its slice. An empty field is copied when it
                // starts in [from, to).
                Inline c = it;
                c.content = EcSlice(it.content, a - s, b - s);
                out.push_back(std::move(c));
            }
        } else if (a < b) {
            out.push_back(it);
        }
    }
    return out;
}

// Changes the attributes of the characters [from, to), splitting runs.
template <class Fn> static void EcApplyAttr(std::vector<Inline>& items, int from, int to, Fn& fn)
{
    // `fn` changes one CharAttr in place and is passed by reference through the recursion, so one
    // functor with its captured state serves the whole range.
    int pos = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Inline& it = items[i];
        const int len = EcItemLen(it);
        const int s = pos, e = pos + len;
        pos = e;
        const int a = std::max(from, s), b = std::min(to, e);
        if (a >= b)
            continue;
        if (it.kind == Inline::Text) {
            // A run reached in part becomes up to three: for [2, 4) of "abcdef" these are "ab",
            // "cd" and "ef", and `fn` sees the attributes of "cd" alone.
            std::vector<Inline> parts;
            if (a > s)
                parts.push_back(Inline::Run(it.text.left(a - s), it.attr));
            Inline mid = Inline::Run(it.text.mid(a - s, b - a), it.attr);
            fn(mid.attr);
            parts.push_back(mid);
            if (b < e)
                parts.push_back(Inline::Run(it.text.mid(b - s), it.attr));
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), parts.begin(), parts.end());
            // Skips the pieces just inserted. `pos` already stands behind the whole former run, so
            // visiting "cd" or "ef" again would count their characters twice and shift the rest of
            // the range.
            i += parts.size() - 1;
        } else if (EcIsContainer(it)) {
            EcApplyAttr(it.content, a - s, b - s, fn);
        } else {
            fn(it.attr);
        }
    }
}

// Whether an offset lies in an edit field (inside, or at its edge with
// `inField`), with the field's name.
static bool EcEditAt(const std::vector<Inline>& items, int off, bool inField, QString* name)
{
    int pos = 0;
    for (const Inline& it : items) {
        const int len = EcItemLen(it);
        const int s = pos;
        pos += len;
        if (it.kind == Inline::EditField) {
            // Without `inField` the two edges belong to the surrounding text, and an empty field
            // cannot be hit at all because both its edges are the same offset. With `inField` the
            // cursor counts as inside at either edge, which makes an empty field reachable.
            if ((s < off && off < s + len) || (inField && (off == s || off == s + len))) {
                if (name)
                    *name = it.name;
                return true;
            }
        } else if (EcIsContainer(it) && s <= off && off <= s + len) {
            if (EcEditAt(it.content, off - s, inField, name))
                return true;
        }
    }
    return false;
}

// Start offsets of the edit fields of a paragraph.
static void EcEditStarts(const std::vector<Inline>& items, int base, std::vector<int>& out)
{
    int pos = base;
    for (const Inline& it : items) {
        // The offsets come out in ascending order. The search does not go into an edit field, so a
        // field nested in another one gets no start of its own.
        if (it.kind == Inline::EditField)
            out.push_back(pos);
        else if (EcIsContainer(it))
            EcEditStarts(it.content, pos, out);
        pos += EcItemLen(it);
    }
}

// Cleans up after a deletion, at every depth. Containers stay even when they end up empty, because
// an emptied field must remain as a place to type in.
static void EcDropEmptyRuns(std::vector<Inline>& items)
{
    for (std::size_t i = 0; i < items.size();) {
        if (EcIsContainer(items[i]))
            EcDropEmptyRuns(items[i].content);
        if (items[i].kind == Inline::Text && items[i].text.isEmpty())
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

// Sort key for document order: the parts are compared from section down to offset. The `part` of
// the body is negative and so sorts before the headers of the same section. `inField` is left out,
// so two positions that differ in it alone compare equal.
static auto EcKey(const TextPos& p)
{
    return std::make_tuple(p.section, p.part, p.block, p.row, p.cell, p.cellBlock, p.offset);
}

// Every paragraph of a part in reading order (table cells one level deep).
static std::vector<TextPos> EcParagraphs(const std::vector<Block>& blocks, int section, int part)
{
    std::vector<TextPos> out;
    for (int b = 0; b < static_cast<int>(blocks.size()); ++b) {
        TextPos p;
        p.section = section;
        p.part = part;
        p.block = b;
        if (blocks[b].kind == Block::Par) {
            // A top-level paragraph keeps the default row, which is negative. That is how BlocksOf
            // and the editing methods tell it from a paragraph in a cell.
            out.push_back(p);
            continue;
        }
        const Table& t = blocks[b].table;
        for (int r = 0; r < static_cast<int>(t.rows.size()); ++r)
            for (int c = 0; c < static_cast<int>(t.rows[r].cells.size()); ++c)
                for (int k = 0; k < static_cast<int>(t.rows[r].cells[c].blocks.size()); ++k)
                    if (t.rows[r].cells[c].blocks[k].kind == Block::Par) {
                        // A table nested in a cell is no paragraph and is passed over, so cursor
                        // movement, search and formatting built on this list do not enter it.
                        p.row = r;
                        p.cell = c;
                        p.cellBlock = k;
                        out.push_back(p);
                    }
    }
    return out;
}

EditorCore::EditorCore()
{
    Reset();
}

void EditorCore::SetDocument(Document doc)
{
    doc_ = std::move(doc);
    Reset();
}

// Brings the engine to its starting state and sets up what the other methods count on: at least
// one section, and at least one block in every body. History, pending attributes and the typing
// run are dropped because they refer to the former document.
void EditorCore::Reset()
{
    if (doc_.sections.empty())
        doc_.sections.emplace_back();
    for (Section& s : doc_.sections)
        if (s.body.empty())
            s.body.push_back(Block::Of(Paragraph{}));
    undo_.clear();
    redo_.clear();
    modified_ = false;
    lastWasTyping_ = false;
    hasPending_ = false;
    cursor_ = anchor_ = TextPos{};
    // A default position on a table block has no row or cell and does not lead to a paragraph. A
    // document that begins with a table therefore starts in the first cell paragraph.
    if (doc_.sections.front().body.front().kind == Block::Tab) {
        const auto pars = EcParagraphs(doc_.sections.front().body, 0, -1);
        if (!pars.empty())
            cursor_ = anchor_ = pars.front();
    }
    Changed();
}

// Block list of a section's body (negative `part`) or of one of its headers, null when an index is
// out of range. The pointer leads into the live document, so inserting or erasing sections or
// headers makes it invalid.
std::vector<Block>* EditorCore::PartBlocks(int section, int part)
{
    if (section < 0 || section >= static_cast<int>(doc_.sections.size()))
        return nullptr;
    Section& s = doc_.sections[section];
    if (part < 0)
        return &s.body;
    if (part >= static_cast<int>(s.headers.size()))
        return nullptr;
    return &s.headers[part].blocks;
}

const std::vector<Block>* EditorCore::PartBlocks(int section, int part) const
{
    return const_cast<EditorCore*>(this)->PartBlocks(section, part);
}

// Gives the list that holds the paragraph: the part's own blocks at the top level, the cell's
// blocks inside a table. BlockIndexOf supplies the matching index, so callers can edit both cases
// with the same code. Null when the position does not fit the document.
std::vector<Block>* EditorCore::BlocksOf(const TextPos& p)
{
    std::vector<Block>* blocks = PartBlocks(p.section, p.part);
    if (!blocks || p.block < 0 || p.block >= static_cast<int>(blocks->size()))
        return nullptr;
    if (p.row < 0)
        return blocks;
    Block& b = (*blocks)[p.block];
    if (b.kind != Block::Tab || p.row >= static_cast<int>(b.table.rows.size()))
        return nullptr;
    Row& r = b.table.rows[p.row];
    if (p.cell < 0 || p.cell >= static_cast<int>(r.cells.size()))
        return nullptr;
    return &r.cells[p.cell].blocks;
}

// Resolves a position, or returns null when it names a missing block or one that is not a
// paragraph. The offset is not checked here; SetCursor does that. The pointer is good until the
// surrounding block list changes.
Paragraph* EditorCore::ParagraphAt(const TextPos& p)
{
    std::vector<Block>* blocks = BlocksOf(p);
    const int i = BlockIndexOf(p);
    if (!blocks || i < 0 || i >= static_cast<int>(blocks->size()) || (*blocks)[i].kind != Block::Par)
        return nullptr;
    return &(*blocks)[i].par;
}

const Paragraph* EditorCore::ParagraphAt(const TextPos& p) const
{
    return const_cast<EditorCore*>(this)->ParagraphAt(p);
}

// Null outside a table. The pointer must be fetched again after blocks are inserted or erased
// beside the table, since it points into the block list.
Table* EditorCore::CurrentTable()
{
    if (cursor_.row < 0)
        return nullptr;
    std::vector<Block>* blocks = PartBlocks(cursor_.section, cursor_.part);
    if (!blocks || cursor_.block >= static_cast<int>(blocks->size()))
        return nullptr;
    Block& b = (*blocks)[cursor_.block];
    return b.kind == Block::Tab ? &b.table : nullptr;
}

bool EditorCore::SameSpot(const TextPos& a, const TextPos& b) const
{
    return a.SameParagraph(b) && a.offset == b.offset;
}

// Puts the two ends into document order in place. A selection can be drawn backwards, with the
// cursor before the anchor, while the range functions loop from `from` to `to` and need the
// smaller position first.
void EditorCore::Ordered(TextPos& a, TextPos& b) const
{
    if (EcKey(b) < EcKey(a))
        std::swap(a, b);
}

void EditorCore::Changed()
{
    if (onChanged)
        onChanged();
}

// Has to be called before the change, because it stores the document as it is at that moment,
// together with cursor and anchor. It copies `doc_` without touching it, so pointers into the
// document stay valid across the call.
void EditorCore::Save(bool typing)
{
    // In an unbroken run of typing the first call alone takes a snapshot: after "abc" one undo
    // step removes all three letters. SetCursor ends the run by clearing `lastWasTyping_`.
    if (!(typing && lastWasTyping_)) {
        undo_.push_back({doc_, cursor_, anchor_});
        // Each entry is a full document, so the list is held at 200 and the oldest step is dropped
        // first.
        if (undo_.size() > 200)
            undo_.erase(undo_.begin());
    }
    // A new change makes the undone states unreachable: they continue a document that no longer
    // exists.
    redo_.clear();
    lastWasTyping_ = typing;
    modified_ = true;
}

bool EditorCore::Editable() const
{
    return !readOnly_;
}

// Protected characters: by style under the protection flags, and in form
// mode everything outside edit fields.
static bool EcProtectedChar(const EcChar& c, int flags)
{
    // The style on the character has no effect by itself. It protects when the matching flag is
    // set, and hidden text is covered by either of two flags.
    if ((flags & ppProtected) && (c.attr.style & csProtected))
        return true;
    if ((flags & (ppHidden | ppInvisible)) && (c.attr.style & csHidden))
        return true;
    return (flags & ppAllExceptForEditFields) && !c.inEdit;
}

// Expects the ends in document order, as Ordered leaves them. With the ends reversed in one
// paragraph the loop would not run and the answer would be yes. An empty range in an existing
// paragraph is allowed for the same reason.
bool EditorCore::CanChangeRange(const TextPos& from, const TextPos& to) const
{
    if (!Editable() || (headersLocked_ && (from.part >= 0 || to.part >= 0)))
        return false;
    if (!from.SameParagraph(to)) {
        // In form mode a range over several paragraphs would take in a paragraph break, which
        // belongs to no edit field.
        if (protection_ & ppAllExceptForEditFields)
            return false;
        const std::vector<Block>* blocks = PartBlocks(from.section, from.part);
        if (!blocks || from.section != to.section || from.part != to.part)
            return false;
        for (const TextPos& p : EcParagraphs(*blocks, from.section, from.part)) {
            // Both comparisons use offset 0 for the ends, so whole paragraphs are compared. The
            // paragraphs holding `from` and `to` are kept and then checked from or up to their own
            // offset.
            if (EcKey(p) < std::make_tuple(from.section, from.part, from.block, from.row, from.cell,
                                           from.cellBlock, 0) ||
                std::make_tuple(to.section, to.part, to.block, to.row, to.cell, to.cellBlock, 0) <
                    EcKey(p))
                continue;
            const Paragraph* par = ParagraphAt(p);
            std::vector<EcChar> chars;
            EcChars(par->items, chars, false);
            const int a = p.SameParagraph(from) ? from.offset : 0;
            const int b = p.SameParagraph(to) ? to.offset : static_cast<int>(chars.size());
            for (int i = a; i < b && i < static_cast<int>(chars.size()); ++i)
                if (EcProtectedChar(chars[i], protection_))
                    return false;
        }
        return true;
    }
    const Paragraph* par = ParagraphAt(from);
    if (!par)
        return false;
    std::vector<EcChar> chars;
    EcChars(par->items, chars, false);
    for (int i = from.offset; i < to.offset && i < static_cast<int>(chars.size()); ++i)
        if (EcProtectedChar(chars[i], protection_))
            return false;
    return true;
}

// Insertion changes no existing character, so the rule differs from CanChangeRange: what counts is
// the place between two characters.
bool EditorCore::CanInsertAt(const TextPos& p) const
{
    if (!Editable() || (headersLocked_ && p.part >= 0))
        return false;
    const Paragraph* par = ParagraphAt(p);
    if (!par)
        return false;
    if (protection_ & ppAllExceptForEditFields) {
        // In form mode the place must belong to an edit field. Its edges count when the cursor is
        // marked as in the field, or when `ppIsInsertpoint` is not set.
        if (!EcEditAt(par->items, p.offset, p.inField || !(protection_ & ppIsInsertpoint), nullptr))
            return false;
    }
    std::vector<EcChar> chars;
    EcChars(par->items, chars, false);
    const int n = static_cast<int>(chars.size());
    // Form mode has been settled above. Leaving its flag in would mark every character outside a
    // field as protected here a second time.
    const int flags = protection_ & ~ppAllExceptForEditFields;
    const bool before = p.offset > 0 && p.offset <= n && EcProtectedChar(chars[p.offset - 1], flags);
    const bool after = p.offset < n && EcProtectedChar(chars[p.offset], flags);
    // Refused between two protected characters. With a paragraph of five protected characters,
    // offset 3 is refused, while offsets 0 and 5 are open because one neighbour is missing.
    return !(before && after);
}

// A position without a paragraph is ignored and the cursor stays where it was. Otherwise the
// offset is clamped, which lets callers pass one carried over from a longer paragraph. With
// `keepAnchor` the anchor stays and the selection grows or shrinks.
void EditorCore::SetCursor(const TextPos& pos, bool keepAnchor)
{
    TextPos p = pos;
    if (const Paragraph* par = ParagraphAt(p))
        p.offset = std::clamp(p.offset, 0, ItemsLength(par->items));
    else
        return;
    cursor_ = p;
    if (!keepAnchor)
        anchor_ = p;
    // Moving the cursor ends the typing run, so the next key starts a new undo step. It also drops
    // attributes chosen for text that was not typed yet.
    lastWasTyping_ = false;
    hasPending_ = false;
}

// Selects within the part that holds the cursor: the body of its section, or the one header being
// edited.
void EditorCore::SelectAll()
{
    const Section& s = doc_.sections[cursor_.section];
    const auto pars = EcParagraphs(cursor_.part < 0 ? s.body : s.headers[cursor_.part].blocks,
                                   cursor_.section, cursor_.part);
    if (pars.empty())
        return;
    anchor_ = pars.front();
    cursor_ = pars.back();
    cursor_.offset = ItemsLength(ParagraphAt(cursor_)->items);
    lastWasTyping_ = false;
}

static bool EcFormMode(int flags)
{
    return (flags & ppAllExceptForEditFields) != 0;
}

void EditorCore::MoveLeft(bool select)
{
    TextPos p = cursor_;
    if (p.offset > 0) {
        --p.offset;
    } else {
        const auto pars = EcParagraphs(*PartBlocks(p.section, p.part), p.section, p.part);
        for (std::size_t i = 1; i < pars.size(); ++i)
            if (pars[i].SameParagraph(p)) {
                // The loop can run on after the hit: `p` now names an earlier paragraph, which no
                // later entry matches.
                p = pars[i - 1];
                p.offset = ItemsLength(ParagraphAt(p)->items);
            }
    }
    // In form mode the cursor counts as inside a field as soon as it reaches an edge, so that
    // typing there goes into the field.
    p.inField = EcFormMode(protection_);
    SetCursor(p, select);
}

void EditorCore::MoveRight(bool select)
{
    TextPos p = cursor_;
    if (p.offset < ItemsLength(ParagraphAt(p)->items)) {
        ++p.offset;
    } else {
        const auto pars = EcParagraphs(*PartBlocks(p.section, p.part), p.section, p.part);
        for (std::size_t i = 0; i + 1 < pars.size(); ++i)
            if (pars[i].SameParagraph(p)) {
                p = pars[i + 1];
                // Needed here, unlike in MoveLeft: `p` is now the next entry, which the following
                // round would match again, and the cursor would run to the last paragraph.
                break;
            }
    }
    p.inField = EcFormMode(protection_);
    SetCursor(p, select);
}

void EditorCore::MoveHome(bool select)
{
    TextPos p = cursor_;
    p.offset = 0;
    SetCursor(p, select);
}

void EditorCore::MoveEnd(bool select)
{
    TextPos p = cursor_;
    p.offset = ItemsLength(ParagraphAt(p)->items);
    SetCursor(p, select);
}

void EditorCore::MoveDocStart(bool select)
{
    const auto pars = EcParagraphs(*PartBlocks(cursor_.section, cursor_.part), cursor_.section,
                                   cursor_.part);
    SetCursor(pars.front(), select);
}

void EditorCore::MoveDocEnd(bool select)
{
    const auto pars = EcParagraphs(*PartBlocks(cursor_.section, cursor_.part), cursor_.section,
                                   cursor_.part);
    TextPos p = pars.back();
    p.offset = ItemsLength(ParagraphAt(p)->items);
    SetCursor(p, select);
}

void EditorCore::MoveUpParagraph(bool select)
{
    const auto pars = EcParagraphs(*PartBlocks(cursor_.section, cursor_.part), cursor_.section,
                                   cursor_.part);
    for (std::size_t i = 1; i < pars.size(); ++i)
        if (pars[i].SameParagraph(cursor_)) {
            TextPos p = pars[i - 1];
            // The offset is taken over unchanged and SetCursor clamps it: from offset 12 into a
            // paragraph of five characters the cursor lands at 5. The step is a whole paragraph,
            // whatever number of lines it shows.
            p.offset = cursor_.offset;
            SetCursor(p, select);
            return;
        }
}

void EditorCore::MoveDownParagraph(bool select)
{
    const auto pars = EcParagraphs(*PartBlocks(cursor_.section, cursor_.part), cursor_.section,
                                   cursor_.part);
    for (std::size_t i = 0; i + 1 < pars.size(); ++i)
        if (pars[i].SameParagraph(cursor_)) {
            TextPos p = pars[i + 1];
            p.offset = cursor_.offset;
            SetCursor(p, select);
            return;
        }
}

// Plain text of the selection with CR LF between paragraphs, cell paragraphs included. Objects
// appear as U+FFFC, as in FlatText.
QString EditorCore::SelectedText() const
{
    TextPos a = anchor_, b = cursor_;
    Ordered(a, b);
    if (!HasSelection())
        return {};
    if (a.SameParagraph(b))
        return FlatText(EcSlice(ParagraphAt(a)->items, a.offset, b.offset));
    QStringList lines;
    for (const TextPos& p : EcParagraphs(*PartBlocks(a.section, a.part), a.section, a.part)) {
        TextPos s = p, e = p;
        e.offset = ItemsLength(ParagraphAt(p)->items);
        // Leaves out paragraphs that end before the selection or start after it. Those that remain
        // are cut at the selection's ends or taken whole.
        if (EcKey(e) < EcKey(a) || EcKey(b) < EcKey(s))
            continue;
        const int from = p.SameParagraph(a) ? a.offset : 0;
        const int to = p.SameParagraph(b) ? b.offset : e.offset;
        lines << FlatText(EcSlice(ParagraphAt(p)->items, from, to));
    }
    return lines.join(QStringLiteral("\r\n"));
}

// Builds a small document around the selection and saves that. Styles and default attributes go
// along so that the text keeps its look elsewhere; the section keeps its page settings but loses
// its headers and its former body.
QByteArray EditorCore::SelectionAsNativeText() const
{
    if (!HasSelection())
        return {};
    TextPos a = anchor_, b = cursor_;
    Ordered(a, b);
    Document part;
    part.styles = doc_.styles;
    part.defaultChar = doc_.defaultChar;
    Section s = doc_.sections[a.section];
    s.headers.clear();
    s.body.clear();
    if (a.SameParagraph(b)) {
        Paragraph par = *ParagraphAt(a);
        par.items = EcSlice(par.items, a.offset, b.offset);
        s.body.push_back(Block::Of(std::move(par)));
    } else {
        const std::vector<Block>& blocks = *PartBlocks(a.section, a.part);
        for (int i = a.block; i <= b.block && i < static_cast<int>(blocks.size()); ++i) {
            Block blk = blocks[i];
            if (blk.kind == Block::Par) {
                const int len = ItemsLength(blk.par.items);
                // Just the first and the last block are cut, and then only if that end lies in a
                // top-level paragraph. A table that the range touches is copied whole.
                const int from = (i == a.block && a.row < 0) ? a.offset : 0;
                const int to = (i == b.block && b.row < 0) ? b.offset : len;
                blk.par.items = EcSlice(blk.par.items, from, to);
            }
            s.body.push_back(std::move(blk));
        }
    }
    part.sections.assign(1, std::move(s));
    return SaveNative(part);
}

// Removes an ordered or unordered range and sets the cursor to its start. It checks no protection,
// takes no snapshot and reports no change; callers do these in the order CanChangeRange, Save,
// DeleteRange, Changed.
bool EditorCore::DeleteRange(TextPos a, TextPos b)
{
    Ordered(a, b);
    if (a.SameParagraph(b)) {
        Paragraph* par = ParagraphAt(a);
        EcDeleteItems(par->items, a.offset, b.offset);
        EcDropEmptyRuns(par->items);
        // Reads the old cursor and anchor, so it has to come before the assignment below.
        a.inField = cursor_.inField && a.offset == std::min(cursor_.offset, anchor_.offset);
        cursor_ = anchor_ = a;
        return true;
    }
    if (a.section != b.section || a.part != b.part)
        return false;
    if (a.row >= 0 && b.row >= 0 && a.block == b.block) {
        if (a.row != b.row || a.cell != b.cell)
            return false; // across cells: cells keep their paragraphs
        std::vector<Block>& blocks = *BlocksOf(a);
        Paragraph& first = blocks[a.cellBlock].par;
        // The tail is copied before the blocks are erased. The first paragraph keeps its format
        // and takes over the text behind the range; the blocks after it, up to and including the
        // last one, go.
        std::vector<Inline> tail = EcSlice(blocks[b.cellBlock].par.items, b.offset,
                                           ItemsLength(blocks[b.cellBlock].par.items));
        first.items = EcSlice(first.items, 0, a.offset);
        first.items.insert(first.items.end(), tail.begin(), tail.end());
        blocks.erase(blocks.begin() + a.cellBlock + 1, blocks.begin() + b.cellBlock + 1);
        cursor_ = anchor_ = a;
        return true;
    }
    std::vector<Block>& blocks = *PartBlocks(a.section, a.part);
    // At the top level all blocks from first to last are replaced by one. From offset 3 of block 2
    // to offset 1 of block 4, the new block 2 has the first three characters of the old one and
    // block 4's text from offset 1 on. An end inside a table adds no text, and that table goes
    // with the range.
    Paragraph joined;
    if (a.row < 0) {
        joined = blocks[a.block].par;
        joined.items = EcSlice(joined.items, 0, a.offset);
    }
    if (b.row < 0) {
        const Paragraph& last = blocks[b.block].par;
        std::vector<Inline> tail = EcSlice(last.items, b.offset, ItemsLength(last.items));
        joined.items.insert(joined.items.end(), tail.begin(), tail.end());
    }
    blocks.erase(blocks.begin() + a.block, blocks.begin() + b.block + 1);
    blocks.insert(blocks.begin() + a.block, Block::Of(std::move(joined)));
    TextPos c;
    c.section = a.section;
    c.part = a.part;
    c.block = a.block;
    c.offset = a.row < 0 ? a.offset : 0;
    cursor_ = anchor_ = c;
    return true;
}

// The protection check comes before Save, so a refused deletion leaves no undo step behind.
bool EditorCore::DeleteSelection()
{
    if (!HasSelection())
        return false;
    TextPos a = anchor_, b = cursor_;
    Ordered(a, b);
    if (!CanChangeRange(a, b))
        return false;
    Save();
    const bool ok = DeleteRange(a, b);
    Changed();
    return ok;
}

// Attributes the next typed character would get: the ones chosen without a selection if there are
// any, otherwise those of the character before the cursor. At offset 3 this is `chars[2]`; at
// offset 0 the first character serves, and an empty paragraph gives the defaults.
CharAttr EditorCore::CurrentAttr() const
{
    if (hasPending_)
        return pendingAttr_;
    const Paragraph* par = ParagraphAt(cursor_);
    if (!par)
        return {};
    std::vector<EcChar> chars;
    EcChars(par->items, chars, false);
    if (chars.empty())
        return {};
    const int i = std::clamp(cursor_.offset - 1, 0, static_cast<int>(chars.size()) - 1);
    return chars[i].attr;
}

int EditorCore::CurrentParAttr(int code, int fallback) const
{
    const Paragraph* par = ParagraphAt(cursor_);
    return par ? AttrValue(par->attrs, code, fallback) : fallback;
}

bool EditorCore::TypeText(const QString& typed)
{
    const QString text = OneBreakPerLine(typed);
    if (text.isEmpty() || !Editable())
        return false;
    if (HasSelection()) {
        TextPos a = anchor_, b = cursor_;
        Ordered(a, b);
        if (!CanChangeRange(a, b))
            return false;
        const bool pending = hasPending_;
        const CharAttr keep = pendingAttr_;
        Save();
        DeleteRange(a, b);
        hasPending_ = pending;
        pendingAttr_ = keep;
        // Marks the deletion as part of typing, so that `Save(true)` below adds no second
        // snapshot. One undo step then brings back the replaced selection.
        lastWasTyping_ = true;
    }
    if (!CanInsertAt(cursor_))
        return false;
    Paragraph* par = ParagraphAt(cursor_);
    std::vector<EcChar> chars;
    EcChars(par->items, chars, false);
    Inline piece = Inline::Run(text, CurrentAttr());
    // Attributes chosen beforehand must not be lost to the run at the cursor. `hasPending_` stays
    // set after typing, so the following characters get the same attributes and join the new run
    // in EcInsertItems.
    bool force = hasPending_;
    // Text typed after protected text does not inherit its protection.
    const int unprotect = csProtected | csHidden;
    if (piece.attr.style & unprotect) {
        piece.attr.style &= ~unprotect;
        // Without `force` the text would be merged into the protected run and take on the very
        // bits just cleared.
        force = true;
    }
    Save(true);
    par = ParagraphAt(cursor_);
    // At the edge of a field, decides whether the text goes into the field or beside it, using the
    // same conditions by which CanInsertAt accepted the place.
    const bool intoEdit =
        cursor_.inField || (EcFormMode(protection_) && !(protection_ & ppIsInsertpoint));
    EcInsertItems(par->items, cursor_.offset, piece, intoEdit, force);
    cursor_.offset += static_cast<int>(text.size());
    cursor_.inField = EcFormMode(protection_) || cursor_.inField;
    anchor_ = cursor_;
    Changed();
    return true;
}

bool EditorCore::Backspace()
{
    if (HasSelection())
        return DeleteSelection();
    TextPos b = cursor_, a = cursor_;
    if (a.offset > 0) {
        --a.offset;
    } else {
        const auto pars = EcParagraphs(*PartBlocks(a.section, a.part), a.section, a.part);
        bool found = false;
        // At the start of a paragraph the one before it is joined on, but just within the same
        // cell or at the top level. At the start of a cell, or right behind a table, the row or
        // cell differs, nothing is found and the key does nothing.
        for (std::size_t i = 1; i < pars.size(); ++i)
            if (pars[i].SameParagraph(a) && pars[i - 1].row == a.row && pars[i - 1].cell == a.cell &&
                (a.row >= 0 ? pars[i - 1].block == a.block : true) &&
                (a.row < 0 ? pars[i - 1].row < 0 : true)) {
                a = pars[i - 1];
                a.offset = ItemsLength(ParagraphAt(a)->items);
                found = true;
            }
        if (!found)
            return false;
    }
    if (!CanChangeRange(a, b))
        return false;
    // Saved as typing, so several backspaces in a row, also mixed with typed letters, make one
    // undo step. DeleteForward saves a step for each key.
    Save(true);
    DeleteRange(a, b);
    lastWasTyping_ = true;
    Changed();
    return true;
}

bool EditorCore::DeleteForward()
{
    if (HasSelection())
        return DeleteSelection();
    TextPos a = cursor_, b = cursor_;
    if (b.offset < ItemsLength(ParagraphAt(b)->items)) {
        ++b.offset;
    } else {
        const auto pars = EcParagraphs(*PartBlocks(a.section, a.part), a.section, a.part);
        bool found = false;
        // Mirror of the search in Backspace: the next paragraph is drawn up if it lies in the same
        // cell or also at the top level. Text in front of a table is therefore not joined with the
        // table's first cell.
        for (std::size_t i = 0; i + 1 < pars.size(); ++i)
            if (pars[i].SameParagraph(a) && pars[i + 1].row == a.row && pars[i + 1].cell == a.cell &&
                (a.row < 0 || pars[i + 1].block == a.block)) {
                b = pars[i + 1];
                b.offset = 0;
                found = true;
                break;
            }
        if (!found)
            return false;
    }
    if (!CanChangeRange(a, b))
        return false;
    Save();
    DeleteRange(a, b);
    Changed();
    return true;
}

bool EditorCore::NewParagraph()
{
    if (!Editable() || EcFormMode(protection_))
        return false;
    if (HasSelection() && !DeleteSelection())
        return false;
    if (!CanInsertAt(cursor_))
        return false;
    Save();
    std::vector<Block>& blocks = *BlocksOf(cursor_);
    const int i = BlockIndexOf(cursor_);
    Paragraph& par = blocks[i].par;
    const int len = ItemsLength(par.items);
    // The right half is a copy of the paragraph, so it keeps attributes and style and differs only
    // in its items. `par` must not be used after the insertion below, which can move the blocks.
    Paragraph right = par;
    right.items = EcSlice(par.items, cursor_.offset, len);
    par.items = EcSlice(par.items, 0, cursor_.offset);
    blocks.insert(blocks.begin() + i + 1, Block::Of(std::move(right)));
    // In a cell the paragraph index is `cellBlock`; `block` goes on naming the table.
    if (cursor_.row >= 0)
        ++cursor_.cellBlock;
    else
        ++cursor_.block;
    cursor_.offset = 0;
    cursor_.inField = false;
    anchor_ = cursor_;
    Changed();
    return true;
}

// Inserts the first section's body at the cursor. One paragraph flows into the current one;
// otherwise the current paragraph is split and the blocks go between its halves. More than one
// block is refused in form mode and in a table cell. An empty body counts as done.
bool EditorCore::InsertDocument(const Document& part)
{
    if (!Editable() || part.sections.empty())
        return false;
    const std::vector<Block>& src = part.sections.front().body;
    if (src.empty())
        return true;
    if (HasSelection() && !DeleteSelection())
        return false;
    if (!CanInsertAt(cursor_))
        return false;
    const bool single = src.size() == 1 && src.front().kind == Block::Par;
    if (!single && (EcFormMode(protection_) || cursor_.row >= 0) &&
        !(src.size() == 1 && cursor_.row >= 0))
        return false;
    Save();
    // Styles are matched by name. One that the document has already is kept, so inserted text
    // takes on the look the document gives to that name.
    for (const Style& s : part.styles)
        if (!doc_.FindStyle(s.name))
            doc_.styles.push_back(s);
    if (single) {
        Paragraph* par = ParagraphAt(cursor_);
        int off = cursor_.offset;
        // Item by item, with the offset moved on by each length so that the order is kept. The
        // items hold on to their own attributes.
        for (const Inline& it : src.front().par.items) {
            EcInsertItems(par->items, off, it, cursor_.inField, true);
            off += EcItemLen(it);
        }
        cursor_.offset = off;
        anchor_ = cursor_;
        Changed();
        return true;
    }
    std::vector<Block>& blocks = *BlocksOf(cursor_);
    const int i = BlockIndexOf(cursor_);
    Paragraph left = blocks[i].par;
    Paragraph right = left;
    const int len = ItemsLength(left.items);
    right.items = EcSlice(left.items, cursor_.offset, len);
    left.items = EcSlice(left.items, 0, cursor_.offset);
    std::size_t from = 0, to = src.size();
    // Inserting the paragraphs "X", "Y", "Z" at "ab|cd" gives "abX", "Y", "Zcd". The first result
    // keeps the old paragraph's format, the last takes that of "Z", and the cursor ends up behind
    // "Z" at offset 1. Tables at either end stay separate blocks between the halves.
    if (src.front().kind == Block::Par) {
        left.items.insert(left.items.end(), src.front().par.items.begin(), src.front().par.items.end());
        from = 1;
    }
    int tailOffset = 0;
    // `to > from` keeps a lone paragraph from being used as both head and tail.
    if (to > from && src.back().kind == Block::Par) {
        std::vector<Inline> items = src.back().par.items;
        tailOffset = ItemsLength(items);
        items.insert(items.end(), right.items.begin(), right.items.end());
        right.items = std::move(items);
        right.attrs = src.back().par.attrs;
        right.style = src.back().par.style;
        --to;
    }
    std::vector<Block> repl;
    repl.push_back(Block::Of(std::move(left)));
    for (std::size_t k = from; k < to; ++k)
        repl.push_back(src[k]);
    repl.push_back(Block::Of(std::move(right)));
    blocks.erase(blocks.begin() + i);
    blocks.insert(blocks.begin() + i, repl.begin(), repl.end());
    const int last = i + static_cast<int>(repl.size()) - 1;
    if (cursor_.row >= 0)
        cursor_.cellBlock = last;
    else
        cursor_.block = last;
    cursor_.offset = tailOffset;
    cursor_.inField = false;
    anchor_ = cursor_;
    Changed();
    return true;
}

bool EditorCore::InsertPlainText(const QString& text)
{
    Document part;
    part.SetPlainText(text);
    const std::vector<Block>& lines = part.sections.front().body;
    // A single line goes through TypeText, so it joins the surrounding run and the running undo
    // step as typed text does.
    if (lines.size() == 1)
        return TypeText(text);
    // The attributes typing would give, without the protection of the text
    // before the cursor.
    CharAttr attr = CurrentAttr();
    attr.style &= ~(csProtected | csHidden);
    for (Block& b : part.sections.front().body)
        for (Inline& it : b.par.items)
            it.attr = attr;
    return InsertDocument(part);
}

bool EditorCore::InsertFormatted(const QByteArray& text, const QString& format)
{
    Document part;
    try {
        // Loading happens before anything is touched, so text that cannot be read leaves the
        // document and the undo list as they were.
        part = LoadDocument(text, format);
    } catch (const FormatError&) {
        return false;
    }
    return InsertDocument(part);
}

template <class Fn> bool EditorCore::ApplyToSelection(Fn fn)
{
    // Common path for character formatting over a selection: check, snapshot, change, report. `fn`
    // runs on whole runs after splitting, not once per character, and cell paragraphs within the
    // range are included.
    TextPos a = anchor_, b = cursor_;
    Ordered(a, b);
    if (!CanChangeRange(a, b))
        return false;
    Save();
    if (a.SameParagraph(b)) {
        EcApplyAttr(ParagraphAt(a)->items, a.offset, b.offset, fn);
    } else {
        for (const TextPos& p : EcParagraphs(*PartBlocks(a.section, a.part), a.section, a.part)) {
            TextPos e = p;
            e.offset = ItemsLength(ParagraphAt(p)->items);
            TextPos s = p;
            s.offset = 0;
            if (EcKey(e) < EcKey(a) || EcKey(b) < EcKey(s))
                continue;
            const int from = p.SameParagraph(a) ? a.offset : 0;
            const int to = p.SameParagraph(b) ? b.offset : e.offset;
            EcApplyAttr(ParagraphAt(p)->items, from, to, fn);
        }
    }
    Changed();
    return true;
}

// Without a selection the bits are flipped in the pending attributes alone. The document does not
// change, so no undo step is taken.
bool EditorCore::ToggleStyle(int styleBits)
{
    if (!Editable())
        return false;
    if (!HasSelection()) {
        pendingAttr_ = CurrentAttr();
        pendingAttr_.style ^= styleBits;
        hasPending_ = true;
        return true;
    }
    TextPos a = anchor_, b = cursor_;
    Ordered(a, b);
    // Decides the direction for the whole selection. With three bold characters out of five, the
    // call makes all five bold; with all five bold it clears the style. Paragraphs without
    // characters have no say.
    bool all = true;
    auto probe = [&](const std::vector<Inline>& items, int from, int to) {
        std::vector<EcChar> chars;
        EcChars(items, chars, false);
        for (int i = from; i < to && i < static_cast<int>(chars.size()); ++i)
            if ((chars[i].attr.style & styleBits) != styleBits)
                all = false;
    };
    if (a.SameParagraph(b))
        probe(ParagraphAt(a)->items, a.offset, b.offset);
    else
        for (const TextPos& p : EcParagraphs(*PartBlocks(a.section, a.part), a.section, a.part)) {
            const int len = ItemsLength(ParagraphAt(p)->items);
            TextPos e = p;
            e.offset = len;
            if (EcKey(e) < EcKey(a) || EcKey(b) < EcKey(p))
                continue;
            probe(ParagraphAt(p)->items, p.SameParagraph(a) ? a.offset : 0,
                  p.SameParagraph(b) ? b.offset : len);
        }
    return ApplyToSelection([&](CharAttr& at) {
        if (all)
            at.style &= ~styleBits;
        else
            at.style |= styleBits;
    });
}

// Like the other single attribute setters, with no selection it records a choice for the text to
// be typed next. SetCursor forgets that choice again.
bool EditorCore::SetCharFont(const QString& font)
{
    if (!HasSelection()) {
        pendingAttr_ = CurrentAttr();
        pendingAttr_.font = font;
        hasPending_ = true;
        return true;
    }
    return ApplyToSelection([&](CharAttr& at) { at.font = font; });
}

bool EditorCore::SetCharSize(int size)
{
    if (!HasSelection()) {
        pendingAttr_ = CurrentAttr();
        pendingAttr_.size = size;
        hasPending_ = true;
        return true;
    }
    return ApplyToSelection([&](CharAttr& at) { at.size = size; });
}

bool EditorCore::SetCharColor(int color)
{
    if (!HasSelection()) {
        pendingAttr_ = CurrentAttr();
        pendingAttr_.color = color;
        hasPending_ = true;
        return true;
    }
    return ApplyToSelection([&](CharAttr& at) { at.color = color; });
}

bool EditorCore::SetParAttr(int code, int value)
{
    return ApplyParagraphs([&](Paragraph& p) { p.attrs[code] = value; });
}

// Runs `change` on whole paragraphs, however little of them is selected, and on the cursor's
// paragraph when nothing is selected. Form mode refuses it, since paragraph formatting reaches
// beyond the edit fields.
bool EditorCore::ApplyParagraphs(const std::function<void(Paragraph&)>& change)
{
    if (!Editable() || EcFormMode(protection_) || (headersLocked_ && cursor_.part >= 0))
        return false;
    TextPos a = anchor_, b = cursor_;
    Ordered(a, b);
    Save();
    for (const TextPos& p : EcParagraphs(*PartBlocks(a.section, a.part), a.section, a.part)) {
        const int len = ItemsLength(ParagraphAt(p)->items);
        TextPos e = p;
        e.offset = len;
        TextPos s = p;
        s.offset = 0;
        // Touching counts: a selection that ends at offset 0 of a paragraph still includes that
        // paragraph, because equal positions are not left out.
        if (EcKey(e) < EcKey(a) || EcKey(b) < EcKey(s))
            continue;
        change(*ParagraphAt(p));
    }
    Changed();
    return true;
}

// General form of the setters above, for callers that change several attributes at once. `change`
// works either on the pending attributes or on the runs of the selection, where it can be called
// many times.
bool EditorCore::ApplyCharAttr(const std::function<void(CharAttr&)>& change)
{
    if (!Editable())
        return false;
    if (!HasSelection()) {
        pendingAttr_ = CurrentAttr();
        change(pendingAttr_);
        hasPending_ = true;
        return true;
    }
    return ApplyToSelection([&](CharAttr& at) { change(at); });
}

bool EditorCore::InsertInline(const Inline& item)
{
    if (HasSelection() && !DeleteSelection())
        return false;
    if (!CanInsertAt(cursor_))
        return false;
    Save();
    EcInsertItems(ParagraphAt(cursor_)->items, cursor_.offset, item, cursor_.inField, true);
    // Steps behind the item: one position for an object, the content's length for a field.
    cursor_.offset += EcItemLen(item);
    anchor_ = cursor_;
    Changed();
    return true;
}

bool EditorCore::InsertPicture(std::shared_ptr<Picture> picture)
{
    Inline it;
    it.kind = Inline::Image;
    it.picture = std::move(picture);
    return InsertInline(it);
}

bool EditorCore::InsertEditField(const QString& name, const QString& text)
{
    if (EcFormMode(protection_))
        return false;
    std::vector<Inline> content;
    // Without text the field is left truly empty and holds no empty run. The attributes set on the
    // field below are then the ones EcInsertItems gives to the first text typed into it.
    if (!text.isEmpty())
        content.push_back(Inline::Run(text, CurrentAttr()));
    Inline f = Inline::Field(Inline::EditField, name, std::move(content));
    f.attr = CurrentAttr();
    return InsertInline(f);
}

bool EditorCore::InsertHorizontalLine()
{
    if (!Editable() || EcFormMode(protection_) || cursor_.row >= 0)
        return false;
    Save();
    std::vector<Block>& blocks = *BlocksOf(cursor_);
    const int i = cursor_.block;
    Paragraph& par = blocks[i].par;
    par.items.clear();
    Paragraph line;
    Inline hr;
    hr.kind = Inline::HorizontalLine;
    line.items.push_back(hr);
    blocks.insert(blocks.begin() + i + 1, Block::Of(std::move(line)));
    // The empty paragraph behind the line is where the cursor goes, so that typing continues below
    // the line.
    blocks.insert(blocks.begin() + i + 2, Block::Of(Paragraph{}));
    cursor_.block = i + 2;
    cursor_.offset = 0;
    anchor_ = cursor_;
    Changed();
    return true;
}

bool EditorCore::StartSection()
{
    // A section break has to fall between top-level body blocks, so it is refused in headers and
    // in table cells.
    if (!Editable() || EcFormMode(protection_) || cursor_.part >= 0 || cursor_.row >= 0)
        return false;
    if (doc_.IsEmpty())
        return true;
    // The split is the page break; NewParagraph has saved the undo step that
    // the new section belongs to.
    if (!NewParagraph())
        return false;
    Section& old = doc_.sections[cursor_.section];
    // NewParagraph has left the cursor on the right half. The blocks from there on move to the new
    // section, and the left half stays, so the old section keeps at least one block.
    std::vector<Block> tail(std::make_move_iterator(old.body.begin() + cursor_.block),
                            std::make_move_iterator(old.body.end()));
    old.body.erase(old.body.begin() + cursor_.block, old.body.end());
    // The new section copies the old one's page and headers, not its text.
    std::vector<Block> head = std::move(old.body);
    Section next = old;
    old.body = std::move(head);
    next.start = SectionStart::NewPage;
    // The first-page header stays with the old section; the headers of the other ranges are
    // carried on.
    std::erase_if(next.headers, [](const HeaderFooter& h) { return h.range == Range::First; });
    next.body = std::move(tail);
    doc_.sections.insert(doc_.sections.begin() + cursor_.section + 1, std::move(next));
    // From here on `old` must not be used, as the insertion can move the sections.
    ++cursor_.section;
    cursor_.block = 0;
    cursor_.offset = 0;
    anchor_ = cursor_;
    Changed();
    return true;
}

// Common guard of the table commands. They use the result of CurrentTable() without testing it for
// null and rely on the cursor being in a table, as checked here.
static bool EcTableOpAllowed(const EditorCore& e)
{
    return !e.ReadOnly() && !EcFormMode(e.Protection()) && e.InTable() &&
           !(e.HeadersLocked() && e.Cursor().part >= 0);
}

bool EditorCore::InsertTextObject(const QString& name, const QString& params, const QString& source)
{
    Inline o = Inline::Object(name, params, source);
    o.attr = CurrentAttr();
    return InsertInline(o);
}

bool EditorCore::InsertBookmark(const QString& name)
{
    return InsertHyperlink(QString(), name);
}

// Wraps the selection, or newly made text, in a hyperlink or bookmark. For a link `target` becomes
// the field's name; for a bookmark `text` does. A selection becomes the content, and a link's
// `text` is then not used.
bool EditorCore::InsertHyperlink(const QString& target, const QString& text)
{
    // An empty target with a name makes a bookmark (see InsertBookmark).
    const bool bookmark = target.isEmpty();
    if (!Editable() || EcFormMode(protection_) || (!bookmark && target.isEmpty()) || (bookmark && text.isEmpty()))
        return false;
    TextPos a = anchor_, b = cursor_;
    Ordered(a, b);
    std::vector<Inline> content;
    if (HasSelection()) {
        // A field lies within one paragraph's items, so it cannot span a paragraph break.
        if (!a.SameParagraph(b) || !CanChangeRange(a, b))
            return false;
        content = EcSlice(ParagraphAt(a)->items, a.offset, b.offset);
    } else if (!bookmark) {
        // A link without a text shows its target. A bookmark without a selection stays empty and
        // marks a mere point of length 0.
        content.push_back(Inline::Run(text.isEmpty() ? target : text, CurrentAttr()));
    }
    Inline f = Inline::Field(bookmark ? Inline::Bookmark : Inline::Hyperlink, bookmark ? text : target,
                             std::move(content));
    if (!CanInsertAt(a))
        return false;
    Save();
    if (HasSelection())
        DeleteRange(a, b);
    EcInsertItems(ParagraphAt(a)->items, a.offset, f, false, true);
    a.offset += EcItemLen(f);
    cursor_ = anchor_ = a;
    Changed();
    return true;
}

// The picture item of a paragraph at a character offset.
static Inline* EcItemAt(std::vector<Inline>& items, int off)
{
    int pos = 0;
    for (Inline& it : items) {
        const int len = EcItemLen(it);
        // Finds the item that covers the character to the right of `off` and goes down to the
        // innermost one. At the end of the list there is no such character, and the result is
        // null.
        if (off >= pos && off < pos + len) {
            if (EcIsContainer(it))
                return EcItemAt(it.content, off - pos);
            return &it;
        }
        pos += len;
    }
    return nullptr;
}

// Accepts a selection of exactly one character, or none with the picture directly right of the
// cursor. The picture is shared with the undo snapshots, so the result is for reading; a change
// made through it would show up in the history as well.
Picture* EditorCore::SelectedPicture()
{
    TextPos a = anchor_, b = cursor_;
    Ordered(a, b);
    Paragraph* par = ParagraphAt(a);
    if (!par || (HasSelection() && (!a.SameParagraph(b) || b.offset - a.offset != 1)))
        return nullptr;
    Inline* it = EcItemAt(par->items, a.offset);
    return it && it->kind == Inline::Image && it->picture ? it->picture.get() : nullptr;
}

bool EditorCore::SetPicturePosition(int tag)
{
    // Position and wrap for the tags 1 to 5, in that order: tag 3 reads `kPos[2]`, a picture in
    // the paragraph with text on both sides.
    static const int kPos[][2] = {{Picture::AsCharacter, Picture::WrapAuto},
                                  {Picture::InParagraph, Picture::WrapAuto},
                                  {Picture::InParagraph, Picture::WrapBoth},
                                  {Picture::OnPage, Picture::WrapNone},
                                  {Picture::OnPage, Picture::WrapBoth}};
    if (tag < 1 || tag > 5 || !Editable() || EcFormMode(protection_) || !SelectedPicture())
        return false;
    Save();
    Picture copy = *SelectedPicture();
    copy.position = kPos[tag - 1][0];
    copy.wrap = kPos[tag - 1][1];
    if (copy.position == Picture::AsCharacter)
        copy.x = copy.y = 0;
    // Pictures are shared between snapshots: a changed one is a new object.
    TextPos a = anchor_, b = cursor_;
    Ordered(a, b);
    EcItemAt(ParagraphAt(a)->items, a.offset)->picture = std::make_shared<Picture>(copy);
    Changed();
    return true;
}

bool EditorCore::TogglePictureUnderText()
{
    if (!Editable() || EcFormMode(protection_) || !SelectedPicture())
        return false;
    Save();
    Picture copy = *SelectedPicture();
    copy.underText = !copy.underText;
    TextPos a = anchor_, b = cursor_;
    Ordered(a, b);
    // Replaces the shared pointer in the document alone; the snapshot taken above goes on holding
    // the former picture.
    EcItemAt(ParagraphAt(a)->items, a.offset)->picture = std::make_shared<Picture>(copy);
    Changed();
    return true;
}

bool EditorCore::RotatePicture()
{
    if (!Editable() || EcFormMode(protection_) || !SelectedPicture())
        return false;
    Save();
    Picture copy = *SelectedPicture();
    // Quarter turns that stay within 0 to 270: 270 + 90 gives 360, which the remainder turns back
    // into 0.
    copy.rotation = (copy.rotation + 90) % 360;
    TextPos a = anchor_, b = cursor_;
    Ordered(a, b);
    EcItemAt(ParagraphAt(a)->items, a.offset)->picture = std::make_shared<Picture>(copy);
    Changed();
    return true;
}

bool EditorCore::SavePictureAs(const QString& fileName)
{
    const Picture* pic = SelectedPicture();
    if (!pic)
        return false;
    ui::ReplacingSaveFile f(fileName);
    // The commit comes last in the chain, so it is reached only after every byte was written. The
    // stored data is written as it is, so rotation and position have no part in the file.
    return f.open(QIODevice::WriteOnly) && f.write(pic->data) == pic->data.size() && f.commit();
}

bool EditorCore::SetCellAttr(int code, int value)
{
    if (!EcTableOpAllowed(*this))
        return false;
    Save();
    CurrentTable()->rows[cursor_.row].cells[cursor_.cell].attrs[code] = value;
    Changed();
    return true;
}

// Entry for changes to the whole document, such as those of a dialog. The snapshot is taken before
// `change` runs. `change` must leave at least one section, since cursor methods index into them;
// bodies it has emptied get a paragraph again.
bool EditorCore::Modify(const std::function<void(Document&)>& change)
{
    if (!Editable() || EcFormMode(protection_))
        return false;
    Save();
    change(doc_);
    for (Section& s : doc_.sections)
        if (s.body.empty())
            s.body.push_back(Block::Of(Paragraph{}));
    if (!ParagraphAt(cursor_) || !ParagraphAt(anchor_)) {
        TextPos start;
        cursor_ = anchor_ = start;
    }
    Changed();
    return true;
}

int EditorCore::TextWidth() const
{
    const Section& s = doc_.sections[cursor_.section];
    // Wide margins could leave nothing or a negative width. A page width of 5000 with margins of
    // 2400 on both sides leaves 200, and the result is 720.
    return std::max(720, s.pageWidth - s.marginLeft - s.marginRight);
}

bool EditorCore::InsertTable(int rows, int cols)
{
    // Tables are not nested through this command, and the size is limited to 1000 rows and 63
    // columns.
    if (!Editable() || EcFormMode(protection_) || rows < 1 || cols < 1 || rows > 1000 || cols > 63 ||
        cursor_.row >= 0 || (headersLocked_ && cursor_.part >= 0))
        return false;
    if (HasSelection() && !DeleteSelection())
        return false;
    Save();
    std::vector<Block>& blocks = *BlocksOf(cursor_);
    const int i = cursor_.block;
    Paragraph& par = blocks[i].par;
    Paragraph right = par;
    right.items = EcSlice(par.items, cursor_.offset, ItemsLength(par.items));
    par.items = EcSlice(par.items, 0, cursor_.offset);
    Table t;
    const int width = TextWidth();
    for (int r = 0; r < rows; ++r) {
        Row row;
        for (int c = 0; c < cols; ++c) {
            Cell cell;
            // The last column takes the remainder of the division, so a row fills the width
            // exactly: 10000 over three columns gives 3333, 3333 and 3334.
            cell.attrs[COLWIDTH] = c + 1 < cols ? width / cols : width - (width / cols) * (cols - 1);
            cell.blocks.push_back(Block::Of(Paragraph{}));
            row.cells.push_back(std::move(cell));
        }
        t.rows.push_back(std::move(row));
    }
    blocks.insert(blocks.begin() + i + 1, Block::Of(std::move(t)));
    // The right half goes behind the table even when it is empty, so there is a paragraph below
    // the table to put the cursor in.
    blocks.insert(blocks.begin() + i + 2, Block::Of(std::move(right)));
    TextPos p = cursor_;
    p.block = i + 1;
    p.row = 0;
    p.cell = 0;
    p.cellBlock = 0;
    p.offset = 0;
    p.inField = false;
    cursor_ = anchor_ = p;
    Changed();
    return true;
}


bool EditorCore::DeleteRows()
{
    if (!EcTableOpAllowed(*this))
        return false;
    Save();
    Table* t = CurrentTable();
    t->rows.erase(t->rows.begin() + cursor_.row);
    TextPos p = cursor_;
    if (t->rows.empty()) {
        std::vector<Block>& blocks = *PartBlocks(p.section, p.part);
        blocks.erase(blocks.begin() + p.block);
        // With its last row gone the table is removed, and the cursor needs a paragraph at that
        // index. A following paragraph serves; if a table follows or nothing at all, an empty one
        // is put there.
        if (blocks.empty() || p.block >= static_cast<int>(blocks.size()) ||
            blocks[p.block].kind != Block::Par)
            blocks.insert(blocks.begin() + p.block, Block::Of(Paragraph{}));
        p.row = p.cell = -1;
        p.cellBlock = 0;
    } else {
        // Deleting row 2 of three leaves rows 0 and 1, so the cursor goes to row 1. Rows can
        // differ in their number of cells, hence the second limit.
        p.row = std::min(p.row, static_cast<int>(t->rows.size()) - 1);
        p.cell = std::min(p.cell, static_cast<int>(t->rows[p.row].cells.size()) - 1);
        p.cellBlock = 0;
    }
    p.offset = 0;
    cursor_ = anchor_ = p;
    Changed();
    return true;
}

bool EditorCore::DeleteColumns()
{
    if (!EcTableOpAllowed(*this))
        return false;
    Save();
    Table* t = CurrentTable();
    const int col = cursor_.cell;
    // A column is just a cell index here. Shorter rows without that index stay as they are, and a
    // row that loses its last cell goes too.
    for (auto r = t->rows.begin(); r != t->rows.end();) {
        if (col < static_cast<int>(r->cells.size()))
            r->cells.erase(r->cells.begin() + col);
        if (r->cells.empty())
            r = t->rows.erase(r);
        else
            ++r;
    }
    if (t->rows.empty()) {
        // The table is gone: back to a paragraph in its place.
        std::vector<Block>& blocks = *PartBlocks(cursor_.section, cursor_.part);
        blocks[cursor_.block] = Block::Of(Paragraph{});
        cursor_.row = cursor_.cell = -1;
    } else {
        cursor_.cell = std::min(col, static_cast<int>(t->rows[cursor_.row].cells.size()) - 1);
    }
    cursor_.cellBlock = 0;
    cursor_.offset = 0;
    anchor_ = cursor_;
    Changed();
    return true;
}

bool EditorCore::SplitCells(int parts)
{
    if (!EcTableOpAllowed(*this) || parts < 2)
        return false;
    // The split is tried on a copy. When it is refused, neither the document nor the undo list has
    // changed; Save runs once the result is certain.
    Table copy = *CurrentTable();
    if (!wp::SplitCell(copy, cursor_.row, cursor_.cell, parts))
        return false;
    Save();
    *CurrentTable() = std::move(copy);
    Changed();
    return true;
}

bool EditorCore::CombineCellsHorizontal(int count)
{
    if (!EcTableOpAllowed(*this))
        return false;
    TextPos a = anchor_, b = cursor_;
    int first = cursor_.cell;
    // A selection across cells of one row overrides `count`: from cell 1 to cell 3 it means three
    // cells starting at 1, whichever way it was drawn.
    if (a.row == b.row && a.block == b.block && a.cell != b.cell && a.row >= 0) {
        first = std::min(a.cell, b.cell);
        count = std::abs(a.cell - b.cell) + 1;
    }
    Table copy = *CurrentTable();
    if (!MergeCellsInRow(copy, cursor_.row, first, count))
        return false;
    Save();
    *CurrentTable() = std::move(copy);
    // The merged cell takes the index of the first one, and the cursor's old index may no longer
    // exist.
    cursor_.cell = first;
    cursor_.cellBlock = 0;
    cursor_.offset = 0;
    anchor_ = cursor_;
    Changed();
    return true;
}

bool EditorCore::CombineCellsVertical(int count)
{
    if (!EcTableOpAllowed(*this))
        return false;
    TextPos a = anchor_, b = cursor_;
    int first = cursor_.row;
    // Same rule as in the horizontal case, for rows: a selection from row 4 up to row 2 gives
    // first row 2 and a count of three. The column is that of the cursor.
    if (a.row >= 0 && a.block == b.block && a.row != b.row) {
        first = std::min(a.row, b.row);
        count = std::abs(a.row - b.row) + 1;
    }
    Table copy = *CurrentTable();
    if (!MergeCellsInColumn(copy, first, count, cursor_.cell))
        return false;
    Save();
    *CurrentTable() = std::move(copy);
    cursor_.row = first;
    cursor_.cellBlock = 0;
    cursor_.offset = 0;
    anchor_ = cursor_;
    Changed();
    return true;
}

bool EditorCore::SplitTable()
{
    // In row 0 no row would be left for the upper table.
    if (!EcTableOpAllowed(*this) || cursor_.row == 0)
        return false;
    Save();
    Table* t = CurrentTable();
    Table rest;
    rest.attrs = t->attrs;
    // With the cursor in row 2 of five, rows 0 and 1 stay and rows 2 to 4 form the second table,
    // which has the same table attributes.
    rest.rows.assign(t->rows.begin() + cursor_.row, t->rows.end());
    t->rows.erase(t->rows.begin() + cursor_.row, t->rows.end());
    std::vector<Block>& blocks = *PartBlocks(cursor_.section, cursor_.part);
    const int i = cursor_.block;
    // The paragraph between them keeps the two tables apart and receives the cursor.
    blocks.insert(blocks.begin() + i + 1, Block::Of(Paragraph{}));
    blocks.insert(blocks.begin() + i + 2, Block::Of(std::move(rest)));
    TextPos p = cursor_;
    p.block = i + 1;
    p.row = p.cell = -1;
    p.cellBlock = 0;
    p.offset = 0;
    cursor_ = anchor_ = p;
    Changed();
    return true;
}

bool EditorCore::BreakTable()
{
    return SplitTable();
}

bool EditorCore::CopyRowAfter()
{
    if (!EcTableOpAllowed(*this))
        return false;
    Save();
    Table* t = CurrentTable();
    // Copied before the insertion, because that can move the rows. The cursor stays in the
    // original row.
    Row copy = t->rows[cursor_.row];
    t->rows.insert(t->rows.begin() + cursor_.row + 1, std::move(copy));
    Changed();
    return true;
}

// Works on a given table of the body and not on the cursor's, and leaves the cursor alone. With
// `singleCell` one row changes, otherwise each row that has a cell at this index.
bool EditorCore::ResizeCell(int section, int block, int row, int cell, int width, bool singleCell)
{
    if (!Editable() || EcFormMode(protection_))
        return false;
    std::vector<Block>* blocks = PartBlocks(section, -1);
    if (!blocks || block < 0 || block >= static_cast<int>(blocks->size()) || (*blocks)[block].kind != Block::Tab)
        return false;
    Table& t = (*blocks)[block].table;
    if (row < 0 || row >= static_cast<int>(t.rows.size()) || cell < 0 ||
        cell >= static_cast<int>(t.rows[row].cells.size()))
        return false;
    Save();
    for (int r = 0; r < static_cast<int>(t.rows.size()); ++r) {
        if (singleCell && r != row)
            continue;
        auto& cells = t.rows[r].cells;
        if (cell >= static_cast<int>(cells.size()))
            continue;
        const int old = AttrValue(cells[cell].attrs, COLWIDTH, 1440);
        int w = std::max(144, width);
        if (cell + 1 < static_cast<int>(cells.size())) {
            const int next = AttrValue(cells[cell + 1].attrs, COLWIDTH, 1440);
            // Moves the border between two cells: what one gains the other loses, and the
            // neighbour keeps at least 144. With both at 1440 and a wish for 3000, the cell gets
            // 2736 and the neighbour 144. The last cell of a row has no neighbour, so there the
            // row's width changes.
            w = std::min(w, old + next - 144);
            cells[cell + 1].attrs[COLWIDTH] = next - (w - old);
        }
        cells[cell].attrs[COLWIDTH] = w;
    }
    Changed();
    return true;
}

// Goes to the start of a cell relative to the current one. It does not wrap at the edges: past the
// last row or cell it returns false and the cursor stays, so the caller can decide what to do
// there.
bool EditorCore::MoveCell(int dRow, int dCol)
{
    Table* t = CurrentTable();
    if (!t)
        return false;
    const int r = cursor_.row + dRow;
    if (r < 0 || r >= static_cast<int>(t->rows.size()))
        return false;
    const int c = cursor_.cell + dCol;
    if (c < 0 || c >= static_cast<int>(t->rows[r].cells.size()))
        return false;
    TextPos p = cursor_;
    p.row = r;
    p.cell = c;
    p.cellBlock = 0;
    p.offset = 0;
    SetCursor(p);
    return true;
}

std::vector<TextPos> EditorCore::BodyParagraphs() const
{
    std::vector<TextPos> out;
    for (int s = 0; s < static_cast<int>(doc_.sections.size()); ++s) {
        const auto v = EcParagraphs(doc_.sections[s].body, s, -1);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

QString EditorCore::CurrentEditField() const
{
    const Paragraph* par = ParagraphAt(cursor_);
    QString name;
    if (par && EcEditAt(par->items, cursor_.offset, cursor_.inField, &name))
        return name;
    return {};
}

bool EditorCore::NextEditField()
{
    std::vector<TextPos> fields;
    for (int s = 0; s < static_cast<int>(doc_.sections.size()); ++s)
        for (const TextPos& p : EcParagraphs(doc_.sections[s].body, s, -1)) {
            std::vector<int> starts;
            EcEditStarts(ParagraphAt(p)->items, 0, starts);
            for (int off : starts) {
                TextPos f = p;
                f.offset = off;
                f.inField = true;
                fields.push_back(f);
            }
        }
    if (fields.empty())
        return false;
    // When the cursor is inside a field, the next one must start strictly behind it. Outside, a
    // field that starts right at the cursor counts too.
    const bool inside = !CurrentEditField().isEmpty();
    const TextPos* next = nullptr;
    for (const TextPos& f : fields) {
        const bool after = inside ? EcKey(cursor_) < EcKey(f) : !(EcKey(f) < EcKey(cursor_));
        if (after && !(inside && EcKey(f) == EcKey(cursor_))) {
            next = &f;
            break;
        }
    }
    // Behind the last field the search begins again at the first. The targets have `inField` set,
    // so that even an empty field is recognised as entered.
    SetCursor(next ? *next : fields.front());
    return true;
}

bool EditorCore::GotoFirstField()
{
    TextPos start;
    SetCursor(start);
    if (const Paragraph* par = ParagraphAt(start)) {
        std::vector<int> starts;
        EcEditStarts(par->items, 0, starts);
        if (!starts.empty() && starts.front() == 0) {
            start.inField = true;
            SetCursor(start);
            return true;
        }
    }
    return NextEditField();
}

// Fills the merge fields through `resolve`, which is given the field's name and old text and
// writes the new text. The whole merge is one undo step, and the result is the count from
// ForEachMergeField.
int EditorCore::MergeFields(const MergeResolver& resolve)
{
    const int saved = protection_;
    protection_ = 0;
    Save();
    int n = 0;
    try {
        n = doc_.ForEachMergeField([&](const QString& name, const QString& old, QString& text) {
            try {
                resolve(name, old, text);
            } catch (...) {
                // A resolver that fails for one field empties that field, and the merge goes on
                // with the next.
                text.clear();
            }
        });
    } catch (...) {
        // Protection has to be restored on this path as well. Fields may have been filled before
        // the failure, so listeners are told before the exception goes on.
        protection_ = saved;
        Changed();
        throw;
    }
    protection_ = saved;
    lastWasTyping_ = false;
    Changed();
    return n;
}

static bool EcIsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

bool EditorCore::Find(const QString& text, bool caseSensitive, bool wholeWord)
{
    if (text.isEmpty())
        return false;
    TextPos from = anchor_, to = cursor_;
    Ordered(from, to);
    // With a selection the search starts at its end. Otherwise a repeated search would find the
    // selected hit again.
    const TextPos start = HasSelection() ? to : cursor_;
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    std::vector<TextPos> pars;
    for (int s = 0; s < static_cast<int>(doc_.sections.size()); ++s) {
        const auto v = EcParagraphs(doc_.sections[s].body, s, -1);
        pars.insert(pars.end(), v.begin(), v.end());
    }
    // The first pass runs from the start position to the end of the document, the second over all
    // body paragraphs from the beginning. The search thus wraps round, and a sole hit that is
    // already selected is found again. Hits across paragraph breaks are not possible.
    for (int pass = 0; pass < 2; ++pass)
        for (const TextPos& p : pars) {
            const QString flat = FlatText(ParagraphAt(p)->items);
            TextPos s0 = p;
            qsizetype at = 0;
            if (pass == 0) {
                TextPos e = p;
                e.offset = static_cast<int>(flat.size());
                if (EcKey(e) < EcKey(start))
                    continue;
                if (p.SameParagraph(start))
                    at = start.offset;
            }
            while ((at = flat.indexOf(text, at, cs)) >= 0) {
                const qsizetype end = at + text.size();
                // Whole word: looking for "an" in "Mann an", the hit at 1 is dropped because "M"
                // stands before it, and the one at 5 is taken.
                const bool ok = !wholeWord || ((at == 0 || !EcIsWordChar(flat[at - 1])) &&
                                               (end >= flat.size() || !EcIsWordChar(flat[end])));
                if (ok) {
                    s0.offset = static_cast<int>(at);
                    TextPos e = p;
                    e.offset = static_cast<int>(end);
                    SetCursor(s0);
                    // Anchor at the start and cursor at the end, so the hit is selected and the
                    // next search continues behind it.
                    SetCursor(e, true);
                    return true;
                }
                ++at;
            }
        }
    return false;
}

bool EditorCore::ReplaceSelection(const QString& with)
{
    if (!HasSelection())
        return false;
    TextPos a = anchor_, b = cursor_;
    Ordered(a, b);
    if (!a.SameParagraph(b) || !CanChangeRange(a, b))
        return false;
    std::vector<EcChar> chars;
    EcChars(ParagraphAt(a)->items, chars, false);
    // Read before the deletion: the new text takes the attributes of the first character it
    // replaces, even if the selection was of mixed format.
    const CharAttr attr = chars[a.offset].attr;
    Save();
    DeleteRange(a, b);
    if (!with.isEmpty()) {
        EcInsertItems(ParagraphAt(a)->items, a.offset, Inline::Run(with, attr), false, true);
        // The cursor goes behind the new text, so a search that follows starts after it.
        a.offset += static_cast<int>(with.size());
    }
    cursor_ = anchor_ = a;
    Changed();
    return true;
}

int EditorCore::ReplaceAll(const QString& text, const QString& with, bool caseSensitive,
                           bool wholeWord)
{
    if (text.isEmpty())
        return 0;
    SetCursor(TextPos{});
    const auto before = undo_.size();
    int n = 0;
    TextPos first{};
    bool wrapped = false;
    while (Find(text, caseSensitive, wholeWord)) {
        TextPos a = anchor_, b = cursor_;
        Ordered(a, b);
        if (n > 0 && !(EcKey(first) < EcKey(a)))
            wrapped = true;
        if (wrapped)
            break;
        if (n == 0)
            first = a;
        if (ReplaceSelection(with))
            ++n;
        else
            SetCursor(b);
        if (n > 10000)
            break;
    }
    // All replacements are one undo step.
    if (undo_.size() > before + 1)
        undo_.erase(undo_.begin() + static_cast<std::ptrdiff_t>(before) + 1, undo_.end());
    Collapse();
    return n;
}

// Swaps the present state with the last snapshot and keeps the present one for Redo. Cursor and
// anchor come back with the document, as they would not fit another state of the text.
bool EditorCore::Undo()
{
    if (undo_.empty())
        return false;
    redo_.push_back({doc_, cursor_, anchor_});
    Snapshot s = std::move(undo_.back());
    undo_.pop_back();
    doc_ = std::move(s.doc);
    cursor_ = s.cursor;
    anchor_ = s.anchor;
    lastWasTyping_ = false;
    hasPending_ = false;
    // Set even when the undo leads back to the state that was loaded, since no record is kept of
    // which snapshot that was.
    modified_ = true;
    Changed();
    return true;
}

// Counterpart of Undo, with the lists exchanged. It pushes onto `undo_` directly instead of
// calling Save, which would clear the remaining redo steps.
bool EditorCore::Redo()
{
    if (redo_.empty())
        return false;
    undo_.push_back({doc_, cursor_, anchor_});
    Snapshot s = std::move(redo_.back());
    redo_.pop_back();
    doc_ = std::move(s.doc);
    cursor_ = s.cursor;
    anchor_ = s.anchor;
    lastWasTyping_ = false;
    modified_ = true;
    Changed();
    return true;
}

} // namespace wp
