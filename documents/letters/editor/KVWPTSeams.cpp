// Lends the form editor and the table builders (documents/forms) what the
// letters unit has: the document-variable painting, the text objects'
// display, the small editor dialogs and the field tool windows; and gives
// the letters unit the two table builders.
#include "documents/forms/FormTools.h"
#include "documents/forms/fKVWPTNotentabelleInsert.h"
#include "documents/forms/fKVWPTTabelleAnkreuzfelder.h"
#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/fields/fWPAnkreuzfeld.h"
#include "documents/letters/fields/fWPDatenfeld.h"
#include "documents/letters/fields/fWPFormularfeld.h"
#include "documents/letters/merge/KVMerge.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/KVProg.h"

// Fills function variables so that code can call dialogs and painting without including their
// headers. Two builders are set for the letters side, where DLGNotentabelleInsert and
// DLGTabelleAnkreuzfelder call them, and the rest goes into the hooks of formtools. It has to run
// before those are used. The lambdas capture nothing, so they depend on no object's lifetime and a
// repeated call just sets the same functions again.
void InstallWPTSeams()
{
    NotentabelleBuilder = [](QWidget* owner, wp::RichEdit& editor) {
        TfrmKVWPTNotentabelleInsert dialog(owner);
        return dialog.execute(editor);
    };
    TabelleAnkreuzfelderBuilder = [](QWidget* owner, wp::RichEdit& editor) {
        TfrmKVWPTTabelleAnkreuzfelder dialog(owner);
        return dialog.execute(editor);
    };

    formtools::Hooks& seams = formtools::Seams();
    // A template's text objects show as in a new document (no file yet).
    seams.textObjectText = [](const wp::Inline& item, QString& text, wp::CharAttr& attr) {
        // Static, so one empty document serves all calls instead of being built for each text
        // object.
        static const wp::Document noDocument;
        return GetTextObjectText(noDocument, QString(), item, text, attr);
    };
    seams.paintDocumentVariables = [](wp::RichEdit& editor, QPainter& p, const QRect& page, int resX, int resY,
                                      wp::PaintMode mode, int pageNo) {
        PaintDocumentVariables(p, editor.Doc(), editor.LastFileName(), page, resX, resY, mode, pageNo);
    };
    // The hooks take the owner first, while some routines take the editor first; the lambdas swap
    // the arguments and drop the bool result.
    seams.auswahltext = [](QWidget* owner, wp::RichEdit& editor) { DLGAuswahltext(editor, owner); };
    seams.rtfVariable = [](QWidget* owner, wp::RichEdit& editor) { DLGRTFVariable(editor, owner); };
    seams.watermark = [](QWidget* owner, wp::RichEdit& editor) {
        // KVProg is tested at each call, not at installation, so it may be set later; without it
        // the folder is empty.
        DLGWatermark(editor, KVProg ? KVProg->TemplateDir() : QString(), owner);
    };
    seams.tabelleneigenschaften = [](QWidget* owner, wp::RichEdit& editor) { DLGTabelleneigenschaften(owner, editor); };
    seams.absatzkontrolle = [](QWidget* owner, wp::RichEdit& editor) { DLGAbsatzkontrolle(editor, owner); };
    seams.rotatedCellText = [](QWidget* owner, wp::RichEdit& editor, const QString& text, int angle) {
        InsertRotatedCellText(editor, text, angle, owner);
    };
    seams.showFieldDialog = [](QWidget* owner, wp::RichEdit& editor, int which, const QStringList& names) {
        // 0 opens the data fields, 1 the form fields with the given names, and any other number
        // the checkbox window.
        if (which == 0)
            ShowWPDatenfeld(owner, &editor, {"adresse", "adressbuch"}, MailMergeResolver());
        else if (which == 1)
            ShowWPFormularfeld(owner, &editor, names);
        else
            ShowWPAnkreuzfeld(owner, &editor);
    };
    seams.closeFieldDialogs = [] { CloseFieldDialogs(); };
    seams.freeFieldDialogs = [] { CloseFieldDialogs(); };
    // Read at each call, so a changed option takes effect at once.
    seams.correctQuotes = [] { return WPTOptions.KorrektAnfuehrungszeichen; };
}
