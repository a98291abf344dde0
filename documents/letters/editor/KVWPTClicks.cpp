// Clicks on the program's objects in an editor: checkboxes, the text-block
// selection field, selection texts and the picture menu.
#include "documents/letters/editor/KVWPT.h"

#include "documents/textmodules/KVTextbau.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/editor/RichEdit.h"

#include <QCursor>
#include <QMenu>
#include <QObject>

namespace {

// Where an item stands: its paragraph, its offset there and the indices that
// lead to it through the paragraph's items and the contents of fields.
struct ItemPlace {
    // Names the paragraph only: the searches fill in section, part, block and, inside tables, row,
    // cell and cellBlock, while the item's position is kept in offset below.
    wp::TextPos par;
    // Outermost index first: {2, 0} is the first content item of the paragraph's third item.
    // Indices are kept instead of a pointer because a pointer into these vectors would dangle once
    // they reallocate.
    std::vector<int> path;
    int offset = 0;
    bool valid = false;
};

// Depth-first search that leaves the route to the target in place.path. Each index pushed is
// popped again when its branch fails, so the path is unchanged after a false result. Content items
// are searched with the offset of their field, so a hit inside a field reports where the field
// itself starts.
bool FindInItems(const std::vector<wp::Inline>& items, const wp::Inline* target, int offset, ItemPlace& place)
{
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const wp::Inline& it = items[i];
        place.path.push_back(i);
        // Compares addresses, not contents, which tells two identical checkboxes apart. The target
        // must therefore be a reference into this very document; a copy is never found.
        if (&it == target) {
            place.offset = offset;
            return true;
        }
        if (!it.content.empty() && FindInItems(it.content, target, offset, place))
            return true;
        place.path.pop_back();
        offset += wp::EditorCore::ItemsLength({it});
    }
    return false;
}

// The caller presets section and part in pos; this adds the block and, for a hit in a table, row,
// cell and cellBlock. The place is written only on a hit.
bool FindInBlocks(const std::vector<wp::Block>& blocks, const wp::Inline* target, wp::TextPos pos, ItemPlace& place)
{
    for (int b = 0; b < static_cast<int>(blocks.size()); ++b) {
        const wp::Block& block = blocks[b];
        if (block.kind == wp::Block::Par) {
            wp::TextPos p = pos;
            p.block = b;
            place.path.clear();
            if (FindInItems(block.par.items, target, 0, place)) {
                place.par = p;
                return true;
            }
            continue;
        }
        for (int r = 0; r < static_cast<int>(block.table.rows.size()); ++r)
            for (int c = 0; c < static_cast<int>(block.table.rows[r].cells.size()); ++c) {
                const auto& cellBlocks = block.table.rows[r].cells[c].blocks;
                for (int cb = 0; cb < static_cast<int>(cellBlocks.size()); ++cb) {
                    // Only paragraphs directly in a cell are searched; a block of another kind
                    // inside a cell is passed over.
                    if (cellBlocks[cb].kind != wp::Block::Par)
                        continue;
                    place.path.clear();
                    if (FindInItems(cellBlocks[cb].par.items, target, 0, place)) {
                        place.par = pos;
                        place.par.block = b;
                        place.par.row = r;
                        place.par.cell = c;
                        place.par.cellBlock = cb;
                        return true;
                    }
                }
            }
    }
    return false;
}

ItemPlace FindPlacedItem(const wp::Document& doc, const wp::Inline* target)
{
    ItemPlace place;
    for (int s = 0; s < static_cast<int>(doc.sections.size()); ++s) {
        wp::TextPos pos;
        pos.section = s;
        // Part -1 means the body, a part from 0 up is an index into the section's headers.
        // CursorTable in KVWPTDialogs.cpp reads positions by the same convention.
        pos.part = -1;
        if (FindInBlocks(doc.sections[s].body, target, pos, place)) {
            place.valid = true;
            return place;
        }
        for (int h = 0; h < static_cast<int>(doc.sections[s].headers.size()); ++h) {
            pos.part = h;
            if (FindInBlocks(doc.sections[s].headers[h].blocks, target, pos, place)) {
                place.valid = true;
                return place;
            }
        }
    }
    return {};
}

// Turns a stored place back into a live, writable item by following the path again. It gives
// nullptr when the paragraph or an index no longer exists, but it does not check that the item is
// still the one once found, so callers that act later test its kind.
wp::Inline* PlacedItem(wp::EditorCore& core, const ItemPlace& place)
{
    if (!place.valid || place.path.empty())
        return nullptr;
    wp::Paragraph* par = core.ParagraphAt(place.par);
    if (!par)
        return nullptr;
    std::vector<wp::Inline>* items = &par->items;
    wp::Inline* it = nullptr;
    for (int index : place.path) {
        if (index < 0 || index >= static_cast<int>(items->size()))
            return nullptr;
        it = &(*items)[index];
        // The next index counts within this item's content; after the last index, it stays on the
        // target.
        items = &it->content;
    }
    return it;
}

// The click state an editor keeps between a press on a selection text and
// its popup.
class ClickState : public QObject {
public:
    explicit ClickState(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("KVWPTClicks")); }
    ItemPlace pending;
    QPoint at;
};

// The state hangs on the editor as a child object, so Qt deletes it together with the editor. The
// class has no Q_OBJECT macro, which is why dynamic_cast is used for the search. With create false
// the result may be nullptr.
ClickState* ClickStateOf(wp::RichEdit& editor, bool create)
{
    for (QObject* child : editor.children())
        if (auto* s = dynamic_cast<ClickState*>(child))
            return s;
    return create ? new ClickState(&editor) : nullptr;
}

// An object takes up one position in its paragraph: an item at offset 7 is selected from 7 to 8.
void SelectPlacedItem(wp::EditorCore& core, const ItemPlace& place)
{
    wp::TextPos from = place.par;
    from.offset = place.offset;
    wp::TextPos to = from;
    to.offset += 1;
    core.SetCursor(from);
    core.SetCursor(to, true);
}

// Replaces the whole text of the item's paragraph by a text module.
void ReplaceParagraph(wp::RichEdit& editor, const ItemPlace& place, const QString& text)
{
    wp::EditorCore& core = editor.Core();
    const wp::Paragraph* par = core.ParagraphAt(place.par);
    if (!par)
        return;
    wp::TextPos from = place.par;
    from.offset = 0;
    wp::TextPos to = place.par;
    // The length is taken before the insertion, because the paragraph pointer must not be relied
    // on once the text has changed.
    to.offset = wp::EditorCore::ItemsLength(par->items);
    core.SetCursor(from);
    core.SetCursor(to, true);
    if (wp::IsFormattedText(text.toUtf8())) {
        core.InsertFormatted(text.toUtf8());
    } else {
        // Plain text is first wrapped in a document of its own so that it can go in through
        // InsertDocument.
        wp::Document part;
        part.SetPlainText(text);
        core.InsertDocument(part);
    }
    editor.Reformat();
}

// Runs from the editor's timer, some time after the press, so the item is looked up afresh and
// must still be a hyperlink.
void ShowSelectionChoices(wp::RichEdit& editor)
{
    ClickState* state = ClickStateOf(editor, false);
    if (!state)
        return;
    const wp::Inline* link = PlacedItem(editor.Core(), state->pending);
    if (!link || link->kind != wp::Inline::Hyperlink)
        return;
    QMenu menu(&editor);
    for (const QString& choice : SelectionTextChoices(link->name)) {
        QString caption = choice;
        // Qt menus take a single & as a shortcut mark, so the caption doubles it while the
        // action's data keeps the raw text: "A & B" is captioned "A && B" but inserted as "A & B".
        menu.addAction(caption.replace(QLatin1Char('&'), QLatin1String("&&")))->setData(choice);
    }
    if (menu.isEmpty())
        return;
    // The menu runs its own event loop, in which the document may change. Only the chosen text is
    // passed on, and ChooseSelectionText resolves the place again instead of reusing link.
    if (QAction* chosen = menu.exec(state->at))
        ChooseSelectionText(editor, chosen->data().toString());
}

} // namespace

// Splits at commas or blanks, with quotes holding an item together: Ja, "Nein, danke" Rest gives
// Ja / Nein, danke / Rest. Two commas in a row give an empty item between them, while a comma at
// the end adds none.
QStringList SelectionTextChoices(const QString& target)
{
    QStringList out;
    int i = 0;
    const int n = static_cast<int>(target.size());
    const auto skipBlanks = [&] {
        while (i < n && target.at(i) <= QLatin1Char(' '))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString item;
        if (target.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (target.at(i) == QLatin1Char('"')) {
                    // A doubled quote inside quotes stands for one quote character. A missing
                    // closing quote lets the item run to the end of the text.
                    if (i + 1 < n && target.at(i + 1) == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += target.at(i++);
            }
        } else {
            while (i < n && target.at(i) > QLatin1Char(' ') && target.at(i) != QLatin1Char(','))
                item += target.at(i++);
        }
        out << item;
        skipBlanks();
        // This step also keeps the loop moving: an unquoted item that took no character can only
        // have stopped at a comma, which is consumed here.
        if (i < n && target.at(i) == QLatin1Char(',')) {
            ++i;
            skipBlanks();
        }
    }
    return out;
}

// Works on the place stored by the last press on a selection text. It returns false, with nothing
// changed, if there was no such press or the place no longer holds a hyperlink.
bool ChooseSelectionText(wp::RichEdit& editor, const QString& choice)
{
    ClickState* state = ClickStateOf(editor, false);
    if (!state)
        return false;
    wp::Inline* link = PlacedItem(editor.Core(), state->pending);
    if (!link || link->kind != wp::Inline::Hyperlink)
        return false;
    wp::SetFieldText(*link, choice);
    editor.SetModified(true);
    editor.Reformat();
    return true;
}

bool HandleObjectPress(wp::RichEdit& editor, const wp::Inline& object, Qt::MouseButton button,
                       const std::function<void(const QPoint&)>& imageMenu)
{
    wp::EditorCore& core = editor.Core();
    if (object.kind == wp::Inline::Image) {
        // The picture menu opens only for a right click on the picture that is already selected;
        // other presses on images are reported as not handled.
        if (button != Qt::RightButton || !imageMenu || !object.picture ||
            core.SelectedPicture() != object.picture.get())
            return false;
        imageMenu(QCursor::pos());
        return true;
    }
    if (button != Qt::LeftButton)
        return false;
    // The place is taken while object still refers to the unchanged document; later steps use the
    // place, not the reference.
    const ItemPlace place = FindPlacedItem(core.Doc(), &object);
    if (!place.valid)
        return false;
    if (object.kind == wp::Inline::Hyperlink) {
        ClickState* state = ClickStateOf(editor, true);
        state->pending = place;
        state->at = QCursor::pos() + QPoint(0, 4);
        // The popup is left to the timer hook, so the menu does not open inside the press handler
        // itself.
        editor.StartTimer(100);
        return true;
    }
    if (object.kind != wp::Inline::TextObject)
        return false;
    SelectPlacedItem(core, place);
    if (object.name == QLatin1String("TEXTBLOCKAUSWAHLFELD")) {
        // In a read-only editor, or without text modules, the press still counts as handled but
        // does no more than select the object.
        if (core.ReadOnly() || !KVTextbausteine)
            return true;
        const QString text = KVTextbausteine->GetTBTextFromTable(false, editor.window());
        if (!text.isEmpty())
            ReplaceParagraph(editor, place, text);
        return true;
    }
    const bool checkbox = object.name == QLatin1String("FORMCHECKBOX");
    if (!checkbox && object.name != QLatin1String("ANKREUZFELD"))
        return false;
    // The object arrives const, so the writable item is fetched through its place.
    wp::Inline* item = PlacedItem(core, place);
    if (!item || core.ReadOnly())
        return true;
    if (checkbox)
        item->params = ToggleCheckboxWord(item->params);
    else
        SetFieldChecked(*item, !IsFieldChecked(*item));
    editor.SetModified(true);
    editor.Reformat();
    return true;
}

// The assignments replace any objectPressed and timer handlers set on this editor before. Both
// handlers hold a plain pointer to the editor, so they must not be called after its end.
void AttachObjectClicks(wp::RichEdit& editor, std::function<void(const QPoint&)> imageMenu)
{
    wp::RichEdit* ed = &editor;
    ClickStateOf(editor, true);
    editor.Hooks().objectPressed = [ed, imageMenu](const wp::Inline& object, Qt::MouseButton button) {
        return HandleObjectPress(*ed, object, button, imageMenu);
    };
    editor.Hooks().timer = [ed] { ShowSelectionChoices(*ed); };
}
