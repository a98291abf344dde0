// Checkbox objects of forms and the seams of the form tools.
#include "documents/forms/FormTools.h"

#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/system/WholeFiles.h"
#include "platform/ui/wp/editor/RichEdit.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QDoubleSpinBox>
#include <QLabel>

#include <cmath>

namespace formtools {

namespace {

const QString kWingdings = QStringLiteral("Wingdings");

// The two words a `FORMCHECKBOX` may store, checked first.
const std::pair<const char*, const char*> kCheckboxWords[] = {
    {"true", "false"}, {"on", "off"}, {"yes", "no"}, {"T", "F"}, {"1", "0"}};

} // namespace

// Matches the name exactly, case included. IsChecked and SetChecked don't look at the kind
// themselves, so CheckboxText and ToggleCheckboxAt run this test first.
bool IsCheckboxObject(const wp::Inline& item)
{
    return item.kind == wp::Inline::TextObject &&
           (item.name == "FORMCHECKBOX" || item.name == "CHECKBOX" || item.name == "ANKREUZFELD");
}

bool IsChecked(const wp::Inline& item)
{
    // The test for `_KVXAKF` also covers `_KVXAKFR`, which contains it. For these symbol fields
    // "yes" does not count as checked.
    if (item.name == "ANKREUZFELD" && item.source.contains("_KVXAKF"))
        return item.params == "true";
    return item.params == "true" || item.params == "yes";
}

// Keeps the pair of words the object already uses: params "No" set to on matches the pair yes/no
// and becomes "yes", in the table's spelling whatever the case was before.
void SetChecked(wp::Inline& item, bool on)
{
    if (item.name == "FORMCHECKBOX" || item.name == "CHECKBOX") {
        for (const auto& [yes, no] : kCheckboxWords)
            if (item.params.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0 ||
                item.params.compare(QLatin1String(no), Qt::CaseInsensitive) == 0) {
                item.params = QLatin1String(on ? yes : no);
                return;
            }
    }
    // Reached by every `ANKREUZFELD`, and by the other two when their params are empty or hold a
    // word outside the table.
    item.params = on ? QStringLiteral("true") : QStringLiteral("false");
}

// Supplies what is drawn in place of the object. On false, text and attr are left untouched; attr
// changes only for the symbol forms, so worded fields keep the font they came with.
bool CheckboxText(const wp::Inline& item, QString& text, wp::CharAttr& attr)
{
    if (!IsCheckboxObject(item))
        return false;
    const bool on = IsChecked(item);
    if (item.name != "ANKREUZFELD" || item.source.contains("_KVXAKF")) {
        attr.font = kWingdings;
        // The longer marker has to be tested by itself here, because the condition above accepts
        // both and they differ in their glyphs.
        if (item.name == "ANKREUZFELD" && item.source.contains("_KVXAKFR"))
            text = QChar(on ? 0xA4 : 0xA1);
        else
            text = QChar(on ? 0xFE : 0xA8);
        return true;
    }
    // The source holds the checked text before the first `#` and the unchecked text after it:
    // "Richtig#Falsch" has its `#` at 7, so left(7) gives "Richtig" and mid(8) "Falsch". Without a
    // `#` the whole source stands for checked and nothing for unchecked.
    const int hash = int(item.source.indexOf('#'));
    const QString shown = hash < 0 ? (on ? item.source : QString())
                                   : (on ? item.source.left(hash) : item.source.mid(hash + 1));
    // Never yields an empty text: the unchecked side of "X# " trims to nothing and becomes one
    // space.
    text = shown.trimmed().isEmpty() ? QStringLiteral(" ") : shown.trimmed();
    return true;
}

bool ToggleCheckboxAt(wp::RichEdit& editor, const wp::Inline& pressed)
{
    if (!IsCheckboxObject(pressed))
        return false;
    // The pressed object lives in the editor's document: change it there as
    // one undo step where the editor allows it, else in place.
    auto* item = const_cast<wp::Inline*>(&pressed);
    // The target state is fixed before the change, so SetChecked sets a known value rather than
    // flipping whatever it finds.
    const bool on = !IsChecked(*item);
    if (!editor.Core().Modify([&](wp::Document&) { SetChecked(*item, on); })) {
        SetChecked(*item, on);
        editor.Reformat();
    }
    editor.SetModified(true);
    return true;
}

// Replaces the whole paragraph around the object, not just the object. Returns false if no body
// paragraph holds it or the insertion fails. Callers should not use item after a successful call,
// since its paragraph has been replaced.
bool ReplaceObjectParagraph(wp::RichEdit& editor, const wp::Inline& item, const QByteArray& text)
{
    wp::EditorCore& core = editor.Core();
    for (const wp::TextPos& pos : core.BodyParagraphs()) {
        const wp::Paragraph* par = core.ParagraphAt(pos);
        bool holds = false;
        // Compares addresses, not contents, so that two identical checkboxes are told apart; item
        // must therefore be the document's own object, not a copy.
        for (const wp::Inline& it : par->items)
            holds = holds || &it == &item;
        if (!holds)
            continue;
        wp::TextPos start = pos, end = pos;
        start.offset = 0;
        end.offset = wp::EditorCore::ItemsLength(par->items);
        core.SetCursor(start);
        core.SetCursor(end, true);
        const bool ok = core.InsertFormatted(text);
        editor.Reformat();
        // Leaves the loop at once, as the insertion has changed the paragraphs being walked.
        return ok;
    }
    return false;
}

// One set of hooks for the whole program, created on first use. The reference is writable, so what
// a caller assigns stays in force for later calls.
Hooks& Seams()
{
    static Hooks hooks;
    return hooks;
}

wp::PaintHooks EditorPaintHooks(std::function<void(QPainter&, const QRect&, int, int, wp::PaintMode, int)> background)
{
    wp::PaintHooks h;
    h.pageBackground = std::move(background);
    h.textObjectText = [](const wp::Inline& item, QString& text, wp::CharAttr& attr) {
        // Looked up at each call, so a hook set after the editor was built still takes effect.
        // Once set, its answer is final: a false does not fall back to CheckboxText.
        if (Seams().textObjectText)
            return Seams().textObjectText(item, text, attr);
        return CheckboxText(item, text, attr);
    };
    return h;
}

QCheckBox* NewCheckBox(QWidget* parent, const char* name, const QString& caption)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    return c;
}

QDoubleSpinBox* NewCmSpin(QWidget* parent, const char* name, double value)
{
    auto* s = new QDoubleSpinBox(parent);
    s->setObjectName(name);
    s->setDecimals(2);
    s->setSingleStep(0.1);
    // Range and decimals come before the value, because the spin box fits the value to them: 31.5
    // would become 30.
    s->setRange(0, 30);
    s->setValue(value);
    return s;
}

// Expects a font sized in points; pointSize() is -1 for one sized in pixels.
void ShowFontLabel(QLabel* label, const QFont& font)
{
    label->setText(font.family() + " " + QString::number(font.pointSize()));
    label->setFont(font);
}

namespace {
const char kGridFileFilter[] = "Textdatei (*.txt)|*.txt";
}

// Returns false both on cancel and on a failed write, but only the failure shows a message. The
// folder is updated as soon as a file is chosen, even if writing then fails.
bool SaveGridFile(QWidget* owner, QString& folder, const QString& text)
{
    ui::FileChooserOptions o;
    o.title = "Einträge speichern unter...";
    o.fileName = "*.txt";
    o.filter = kGridFileFilter;
    o.defaultSuffix = "txt";
    o.folder = folder;
    o.overwritePrompt = true;
    const QString file = ui::ChooseSaveFile(owner, o);
    if (file.isEmpty())
        return false;
    folder = QFileInfo(file).absolutePath();
    ui::ReplacingSaveFile f(file);
    const QByteArray bytes = text.toUtf8();
    // The order matters: commit runs only after the file opened and took all bytes. The count is
    // of UTF-8 bytes, so an "ä" counts as two.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        ui::ShowPlainMessage("Die Datei " + file + " konnte nicht gespeichert werden.", owner);
        return false;
    }
    return true;
}

// An empty optional means cancelled or unreadable, which differs from a contained empty string. As
// in SaveGridFile, the folder follows the choice even when reading fails.
std::optional<QString> LoadGridFile(QWidget* owner, QString& folder)
{
    ui::FileChooserOptions o;
    o.title = "Datei auswählen...";
    o.fileName = "*.txt";
    o.filter = kGridFileFilter;
    o.folder = folder;
    const QString file = ui::ChooseOpenFile(owner, o);
    if (file.isEmpty())
        return std::nullopt;
    folder = QFileInfo(file).absolutePath();
    const ui::WholeFileRead read = ui::ReadWholeFile(file, ui::WholeFileKind::List);
    if (!read.Read()) {
        ui::ShowPlainMessage(!read.refusal.isEmpty() ? read.refusal
                                                     : "Die Datei " + file + " konnte nicht gelesen werden.",
                             owner);
        return std::nullopt;
    }
    return QString::fromUtf8(read.bytes);
}

int CmToPixels(double cm, int resolution)
{
    // There are 1440 twips to an inch: 720 twips at a resolution of 96 give 48 pixels. Halves
    // round away from zero.
    return int(std::lround(wp::CmToTwips(cm) * double(resolution) / 1440.0));
}

} // namespace formtools

// The choices offered for a checkbox, each with caption, object name and source. The sources
// follow the forms CheckboxText reads: a marker for a symbol, or checked and unchecked text around
// a `#`. The list is built once and lives until the program ends, so references to it stay valid.
const std::vector<TAnkreuzSymbol>& AnkreuzSymbole()
{
    static const std::vector<TAnkreuzSymbol> list = {
        {"Check-Box", "FORMCHECKBOX", "_Check"},
        {"Ankreuzfeld (Quadrat)", "ANKREUZFELD", "_KVXAKF"},
        {"Ankreuzfeld (Kreis)", "ANKREUZFELD", "_KVXAKFR"},
        {"X oder Leer", "ANKREUZFELD", "X# "},
        {"1 oder 0", "ANKREUZFELD", "1#0"},
        {"[X] oder  [ ]", "ANKREUZFELD", "[X]#[ ]"},
        {"[X] oder  [-]", "ANKREUZFELD", "[X]#[-]"},
        {"[OK] oder [  ]", "ANKREUZFELD", "[OK]#[  ]"},
        {"[1] oder  [0]", "ANKREUZFELD", "[1]#[0]"},
        {"Richtig oder Falsch", "ANKREUZFELD", "Richtig#Falsch"},
        {QString::fromUtf8("Erfüllt oder Nicht erfüllt"), "ANKREUZFELD", QString::fromUtf8("Erfüllt#Nicht erfüllt")},
        {"+ oder -", "ANKREUZFELD", "+#-"},
        {"Plus oder Minus", "ANKREUZFELD", "Plus#Minus"},
        {"Gut oder Schlecht", "ANKREUZFELD", "Gut#Schlecht"},
        {"AN oder AUS", "ANKREUZFELD", "AN#AUS"},
    };
    return list;
}
