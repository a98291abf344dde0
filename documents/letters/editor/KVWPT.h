// What every word-processor window of the program shares: the document
// variables of the page decoration (HG background picture, RM and RM4
// frames, FLZMK fold marks, ADF address field, Vorschrift instruction line)
// and their painting, the program's text objects (dates, counts, school
// year, checkboxes, the text-block selection field) with their display and
// clicks, the selection text, the process-wide view options and the
// routines that open the editor dialogs. UI thread only.
#pragma once

#include "platform/ui/wp/Layout.h"

#include <QString>

#include <functional>
#include <vector>

class QPainter;
class QWidget;

namespace wp {
class RichEdit;
}

// Process-wide view options of the word processor, kept for the run.
struct TWPTOptions {
    bool KorrektAnfuehrungszeichen = true;
    bool ShowCR = false;
    bool ShowSPC = true;
    bool ShowGridlines = false;
    bool ShowFields = false;
    bool ShowBookmarks = false;
    bool ShowToolbar = true;
    bool ShowRuler = true;
    bool ShowStatus = true;
};
inline TWPTOptions WPTOptions;
// Insert the own letterhead into new documents (kept by the template chooser).
inline bool Formularkopf = false;
// The letterhead file the form editor reads; nothing sets it.
inline QString BriefkopfDatei;
// The filter of the open dialogs that choose a picture for a text.
inline constexpr const char* WPPictureFilter = "Bilder (*.bmp;*.jpg;*.png;*.wmf)|*.bmp;*.jpg;*.png;*.wmf";

// ---------------------------------------------------------------- variables

// The string variable `name` (exact), empty when there is none.
QString GetRTFVariable(const wp::RichEdit& editor, const QString& name);
// Sets the variable (an empty value removes it) and marks the text modified.
void SetRTFVariable(wp::RichEdit& editor, const QString& name, const QString& value);
// The variable dialog; on OK sets the variable. True when confirmed.
bool DLGRTFVariable(wp::RichEdit& editor, QWidget* owner = nullptr);

// The file's document in the native format, read with format detection;
// empty when the file does not exist or cannot be read.
QByteArray ReadBriefkopfFile(const QString& fileName);
// Clears the editor and loads the file (cursor at the start of the body,
// unmodified, reformatted). True when the editor holds text afterwards;
// false for a missing file. A damaged file raises its format error.
bool OpenWPTFile(wp::RichEdit& editor, const QString& fileName);
// The same with the program resource of type "DBDATA" of that name; false
// for an empty name.
bool LoadWPTResource(wp::RichEdit& editor, const QString& resourceName);

// ---------------------------------------------------------------- text objects

// The display text of a text object shown in a document that came from
// `fileName`; may set a symbol font or a background colour on `attr`. False
// for items that are not text objects; true for every text object (an
// unknown name keeps its text).
bool GetTextObjectText(const wp::Document& doc, const QString& fileName, const wp::Inline& object,
                       QString& text, wp::CharAttr& attr);
// FORMCHECKBOX and CHECKBOX: Wingdings 0xFE when Params is "true" or "yes",
// else 0xA8; sets the font on `attr`.
QString CheckboxGlyph(const wp::Inline& object, wp::CharAttr& attr);
// ANKREUZFELD: the round or square marker, or one of the two texts of
// Source ("checked#unchecked"); an empty result shows as one blank.
QString AnkreuzfeldGlyph(const wp::Inline& object, wp::CharAttr& attr);
// The ANKREUZFELD state (round and square markers: only "true").
bool IsFieldChecked(const wp::Inline& object);
void SetFieldChecked(wp::Inline& object, bool checked);
// The checkbox word toggled in its own style: true/false, on/off, yes/no,
// T/F, 1/0 (letter case kept); any other word becomes "true".
QString ToggleCheckboxWord(const QString& word);

// ---------------------------------------------------------------- painting

// Centimetres to device pixels: cm → twips (× 566.929, rounded), then
// twips × resolution / 1440, rounded.
int CmToPixelsX(double cm, int resX);
int CmToPixelsY(double cm, int resY);

// The HG picture file: a file name only (a name holding "/", "\" or ".."
// finds nothing), looked up without regard to letter case first in the
// folder of `documentFile` (the bare name when there is none), then in the
// template picture folder. Empty when not found.
QString FindBackgroundImage(const QString& name, const QString& documentFile);

// Paints the document variables of one page (the pack's page-background
// event): HG, RM, RM4, FLZMK; on the screen also ADF (first page),
// Vorschrift and, for an empty document, the guide text.
void PaintDocumentVariables(QPainter& p, const wp::Document& doc, const QString& fileName, const QRect& page,
                            int resX, int resY, wp::PaintMode mode, int pageNo);

// The page-background and text-object hooks over a document; `fileName`
// answers the file the document last came from or went to. The document
// must outlive the hooks. For printing and PDF of documents without a window.
wp::PaintHooks KVWPTPaintHooks(const wp::Document& doc, std::function<QString()> fileName = {});
// Installs those hooks on an editor (its document and remembered file).
void AttachPaintHooks(wp::RichEdit& editor);

// ---------------------------------------------------------------- clicks

// Installs the object clicks on an editor: checkboxes toggle, the text-block
// selection field offers the text modules, a press on a selection text
// offers its choices after 100 ms (the editor's one-shot timer), and a right
// press on a selected picture calls `imageMenu` with the global mouse
// position (when given). Replaces the editor's objectPressed and timer hooks.
void AttachObjectClicks(wp::RichEdit& editor, std::function<void(const QPoint&)> imageMenu = {});
// One press on an object of the editor's document (what AttachObjectClicks
// installs); true when the press was handled and must not reach the editor.
bool HandleObjectPress(wp::RichEdit& editor, const wp::Inline& object, Qt::MouseButton button,
                       const std::function<void(const QPoint&)>& imageMenu = {});
// The choices of a selection text: its target read as a comma list (double
// quotes around choices with blanks or commas).
QStringList SelectionTextChoices(const QString& target);
// Sets the shown text of the selection text at the editor's pending press
// (the one the popup offers); false when there is none any more.
bool ChooseSelectionText(wp::RichEdit& editor, const QString& choice);

// ---------------------------------------------------------------- dialogs

// The options dialog; on OK marks the editor modified and repaints it.
bool DLGWPTOptions(QWidget* owner, wp::RichEdit& editor);
// Inserts a selection text through the link dialog.
bool DLGAuswahltext(wp::RichEdit& editor, QWidget* owner = nullptr);
// Line and page break control of the paragraphs; on OK reformats.
bool DLGAbsatzkontrolle(wp::RichEdit& editor, QWidget* owner = nullptr);
// Form background (HG, RM4); on OK marks modified and reformats.
bool DLGWatermark(wp::RichEdit& editor, const QString& folder, QWidget* owner = nullptr);
// Table properties of the table at the cursor.
bool DLGTabelleneigenschaften(QWidget* owner, wp::RichEdit& editor);
// The grade-table and checkbox-table builders; they are reached through
// these seams, which their units fill (nothing happens while empty).
inline std::function<bool(QWidget*, wp::RichEdit&)> NotentabelleBuilder;
inline std::function<bool(QWidget*, wp::RichEdit&)> TabelleAnkreuzfelderBuilder;
bool DLGNotentabelleInsert(QWidget* owner, wp::RichEdit& editor);
// Fills the seams between this unit and the form editor and table builders
// of documents/forms (both ways); the program's start-up calls it.
void InstallWPTSeams();
bool DLGTabelleAnkreuzfelder(QWidget* owner, wp::RichEdit& editor);
// Rotated text (90, 180, 270) in the current table cell; an empty text is
// asked for first.
bool InsertRotatedCellText(wp::RichEdit& editor, const QString& text, int angle, QWidget* owner = nullptr);
