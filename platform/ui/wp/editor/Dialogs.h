// Word-processor layer: the editor's own dialogs, German, run through the
// dialog host (the symbol dialog is non-modal): character ("Zeichen"),
// paragraph, numbering and bullets, borders and shading, tabs, page set-up,
// styles, header and footer manager, insert table, find, replace, insert
// picture. Each `Show...` function builds its dialog over an editing engine,
// runs it and applies what was chosen on OK; it answers true when the text
// changed. Lengths are shown in centimetres.
#pragma once

#include "platform/ui/wp/editor/EditorCore.h"

#include <QDialog>

class QWidget;

namespace wp {

bool ShowFontDialog(EditorCore& core, QWidget* parent = nullptr);
bool ShowParagraphDialog(EditorCore& core, QWidget* parent = nullptr);
bool ShowNumberingDialog(EditorCore& core, QWidget* parent = nullptr);
bool ShowBorderDialog(EditorCore& core, QWidget* parent = nullptr);
bool ShowTabsDialog(EditorCore& core, QWidget* parent = nullptr);
// Page size from the printer's paper list (standard sizes when no printer
// is known), margins, header and footer margins, for the cursor's section.
bool ShowPageSetupDialog(EditorCore& core, QWidget* parent = nullptr);
// The styles: list, a new style from the current paragraph, editing one
// (alignment, font, size), assigning one to the paragraphs.
bool ShowStylesDialog(EditorCore& core, QWidget* parent = nullptr);
// Headers and footers of the cursor's section in all eight page ranges:
// add, remove; the section's header and footer margins.
bool ShowHeaderFooterDialog(EditorCore& core, QWidget* parent = nullptr);
bool ShowInsertTableDialog(EditorCore& core, QWidget* parent = nullptr);
// Find (Ctrl+F) and replace (Ctrl+H): "Weitersuchen" finds and selects the
// next place (the dialog stays open), "Ersetzen" replaces the selection and
// finds on, "Alle ersetzen" replaces all; closing ends.
bool ShowFindDialog(EditorCore& core, QWidget* parent = nullptr);
bool ShowReplaceDialog(EditorCore& core, QWidget* parent = nullptr);
// The insert-picture dialog: a file (filter "Bilder (*.bmp;*.jpg;*.png;*.wmf)")
// inserted at the cursor or, with `onPage`, fixed on the page without wrap.
bool ShowInsertPictureDialog(EditorCore& core, bool onPage, QWidget* parent = nullptr);
// Inserts a picture file; false when it cannot be read as a picture. A file
// past the bound for pictures (ui::ReadWholeFile) is not read; the German
// refusal naming it goes to `*refusal` (empty otherwise).
bool InsertPictureFile(EditorCore& core, const QString& fileName, bool onPage, QString* refusal = nullptr);
// The non-modal symbol dialog: a click on a character types it.
QDialog* CreateSymbolDialog(EditorCore& core, QWidget* parent = nullptr);

// German names of the header and footer page ranges (0..7).
QString RangeCaption(Range range);

} // namespace wp
