// Mail merge: the names of merge fields ("Name1@adresse", "adresse.Name1",
// "Datum"), their sources (the current address, the address book's owner
// data, the letter record, today's date) and the merge run over an editor or
// a document. Every editor that merges (the word-processor window, the
// temporary editors of printing and PDF, the field dialogs) resolves its
// fields through MailMergeGetText. UI thread only.
#pragma once

#include "platform/ui/wp/editor/EditorCore.h"

#include <QString>

namespace wp {
class Document;
class RichEdit;
}

// Splits a merge-field name: "field@source" (up to a second "@"), else
// "source.field" (the field up to a second "."), else a plain name (both
// parts empty). The source comes back as written.
void SplitMergeFieldName(const QString& name, QString& fieldName, QString& source);

// A merge field's name as the user reads it: the field's German caption and
// its source's ("AbsenderAdresszeile@brief" is "Absender-Adresszeile
// (Brief)"); a field without a caption of its own keeps its name, a plain
// name stays as it is.
QString MergeFieldCaption(const QString& name);

// The merge-text event: the text a merge field of that name receives; `old`
// is its content before this merge and stays for names nobody answers. The
// field "Feld" is never changed.
QString MergeFieldText(const QString& name, const QString& old);
// The same in the editor's resolver shape (`text` starts as `old`); an
// error while resolving empties the field.
void MailMergeGetText(const QString& name, const QString& old, QString& text);
// MailMergeGetText as the editor's resolver.
wp::EditorCore::MergeResolver MailMergeResolver();

// The merge run over an editor: hour-glass, every field (headers and
// footers included) resolved with protection off, reformatted and
// repainted also after an error, then the cursor into the body at 0 and on
// to the first edit field. Answers the number of fields. The line of place
// and date reads without a comma while the place is empty ("14.12.2026",
// not ", 14.12.2026"); the comma comes back once a place is merged.
int MergeFields(wp::RichEdit& editor);
// The merge over a document without an editor (serial printing and PDF).
int MergeDocument(wp::Document& doc);
