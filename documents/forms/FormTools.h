// Shared ground of the form editor and the table builders: the display and
// the state of checkbox text objects, and the seams through which the
// letters unit lends them its document-variable painting, its small editor
// dialogs, its field tool windows and its template chooser. A seam left
// empty makes its command do nothing (the checkbox rules fall back to the
// plain ones below). UI thread only.
#pragma once

#include "platform/ui/wp/Layout.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QFont;
class QLabel;
class QWidget;

namespace wp {
class RichEdit;
}

namespace formtools {

// Checkbox objects: `FORMCHECKBOX`, `CHECKBOX` and `ANKREUZFELD`.
bool IsCheckboxObject(const wp::Inline& item);
// Checked when `Params` is "true" or "yes" (round and square markers of an
// `ANKREUZFELD`: only "true").
bool IsChecked(const wp::Inline& item);
// Writes "true" or "false" into `Params` (the words of a `FORMCHECKBOX`
// keep their style: on/off, yes/no, T/F, 1/0, true/false).
void SetChecked(wp::Inline& item, bool on);
// The display of checkbox objects: Wingdings boxes, or one of the two texts
// of a `Source` "ticked#unticked"; an empty result is one blank. False for
// other objects (their text stays).
bool CheckboxText(const wp::Inline& item, QString& text, wp::CharAttr& attr);

// Toggles the checkbox object at `pos` (the character after it) of the
// editor's document; false when there is none. Marks the text modified.
bool ToggleCheckboxAt(wp::RichEdit& editor, const wp::Inline& pressed);

// Replaces the whole paragraph holding the text object `item` (an object of
// the editor's document) by a text of any format; false when the object
// is not found or the editor refuses.
bool ReplaceObjectParagraph(wp::RichEdit& editor, const wp::Inline& item, const QByteArray& text);

// Seams the letters unit fills.
struct Hooks {
    // The display text of every text object (falls back to CheckboxText).
    std::function<bool(const wp::Inline& item, QString& text, wp::CharAttr& attr)> textObjectText;
    // The page decoration of the document variables (background picture,
    // frames, fold marks, address-field frame, instruction line) for one page.
    std::function<void(wp::RichEdit& editor, QPainter& p, const QRect& page, int resX, int resY,
                       wp::PaintMode mode, int pageNo)>
        paintDocumentVariables;
    // The small editor dialogs.
    std::function<void(QWidget* owner, wp::RichEdit& editor)> auswahltext;
    std::function<void(QWidget* owner, wp::RichEdit& editor)> rtfVariable;
    std::function<void(QWidget* owner, wp::RichEdit& editor)> watermark;
    std::function<void(QWidget* owner, wp::RichEdit& editor)> tabelleneigenschaften;
    std::function<void(QWidget* owner, wp::RichEdit& editor)> absatzkontrolle;
    std::function<void(QWidget* owner, wp::RichEdit& editor, const QString& text, int angle)> rotatedCellText;
    // The three field tool windows: 0 data fields, 1 form fields (offering
    // `names`), 2 checkbox fields, shown non-modally and bound to `editor`;
    // closeFieldDialogs hides them, freeFieldDialogs frees them. A throw
    // is reported by the caller.
    std::function<void(QWidget* owner, wp::RichEdit& editor, int which, const QStringList& names)> showFieldDialog;
    std::function<void()> closeFieldDialogs;
    std::function<void()> freeFieldDialogs;
    // The option that turns a typed straight double quote into a German
    // opening or closing quote.
    std::function<bool()> correctQuotes;
    // The template chooser on `folder` with the extension `ext`, its
    // letterhead box, empty-sheet and letterhead buttons hidden: the chosen
    // file, empty when cancelled.
    std::function<QString(QWidget* owner, const QString& folder, const QString& ext)> chooseTemplate;
};

Hooks& Seams();

// The layout hooks of an editor of forms: text objects by the seam, and
// `background` (may be empty) as the page background.
wp::PaintHooks EditorPaintHooks(
    std::function<void(QPainter&, const QRect&, int, int, wp::PaintMode, int)> background = {});

// Small widgets of the helpers' settings pages: a check box, a spin edit of
// centimetres (two decimals, step 0.1) and a font's label (name and size,
// drawn in the font).
QCheckBox* NewCheckBox(QWidget* parent, const char* name, const QString& caption);
QDoubleSpinBox* NewCmSpin(QWidget* parent, const char* name, double value = 0);
void ShowFontLabel(QLabel* label, const QFont& font);
// The helpers' grid files (text, one line a row): chosen in the save dialog
// "Einträge speichern unter..." or the open dialog "Datei auswählen...",
// starting in `folder`, which becomes the chosen file's folder. SaveGridFile
// replaces the file whole; a failed write is reported and answers false, as
// a cancelled dialog does. LoadGridFile answers the text, nothing when
// cancelled or unreadable (reported).
bool SaveGridFile(QWidget* owner, QString& folder, const QString& text);
std::optional<QString> LoadGridFile(QWidget* owner, QString& folder);

// Twips of a length in centimetres as a device's pixels.
int CmToPixels(double cm, int resolution);

} // namespace formtools

// The checkbox symbols offered by the checkbox dialogs: caption, the text
// object's name and its source (the parameter is always "false").
struct TAnkreuzSymbol {
    QString caption;
    QString name;
    QString source;
};
const std::vector<TAnkreuzSymbol>& AnkreuzSymbole();
