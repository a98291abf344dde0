// The field tool windows of the word processor and the form editor: data
// fields (merge fields filled from the program's records), form fields (edit
// fields filled on the screen) and checkbox fields. Each is one non-modal
// instance per process that stays on top, inserts into the editor it is
// bound to (`aWPT`, not owned) as often as "Einfügen" is pressed, and frees
// itself when closed (its global reference then becomes empty).
#pragma once

#include "platform/ui/wp/editor/EditorCore.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;

namespace wp {
class RichEdit;
}

class TfrmWPDatenfeld : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWPDatenfeld(QWidget* owner = nullptr);

    QPointer<wp::RichEdit> aWPT;

    // Closing frees the window and empties its global reference.
    void done(int result) override;
    // The merge the editor runs after an insert (empty: the new field stays
    // empty, as in an editor without a merge source).
    wp::EditorCore::MergeResolver Merge;

    // Replaces the list of sources and selects the first.
    void SetSources(const QStringList& sources);
    // Inserts the field "name@source" at the editor's cursor and merges.
    void btnEinfuegenClick();

    QComboBox* cbDatenquelle;
    QComboBox* cbFeldname;
    QLabel* lbFeld;
    QPushButton* btnEinfuegen;
    QPushButton* btnSchliessen;

private:
    void SourceChanged();
    void NameChanged();
};

// The field names offered for a source (trimmed, exact); none for others.
QStringList DatenfeldNamen(const QString& source);

inline QPointer<TfrmWPDatenfeld> frmWPDatenfeld;

// Opens the data-field window (created when missing) bound to `editor`,
// with the given sources (empty: keep the list) and merge, in front and
// focused. Answers the window.
TfrmWPDatenfeld* ShowWPDatenfeld(QWidget* owner, wp::RichEdit* editor, const QStringList& sources = {},
                                 wp::EditorCore::MergeResolver merge = {});
