// The form-field tool window (" Formularfeld einfügen"): inserts edit fields
// that are filled on the screen in form mode. See fWPDatenfeld.h for how
// the tool windows live.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QComboBox;
class QPushButton;

namespace wp {
class RichEdit;
}

class TfrmWPFormularfeld : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWPFormularfeld(QWidget* owner = nullptr);

    QPointer<wp::RichEdit> aWPT;

    // Closing frees the window and empties its global reference.
    void done(int result) override;

    // Replaces the list of names; nothing selected.
    void SetNames(const QStringList& names);
    // Inserts an edit field of the name (or "Feld") at the editor's cursor.
    void btnEinfuegenClick();

    QComboBox* cbFeldname;
    QPushButton* btnT;
    QPushButton* btnN;
    QPushButton* btnF;
    QPushButton* btnK;
    QPushButton* btnEinfuegen;
    QPushButton* btnSchliessen;
};

inline QPointer<TfrmWPFormularfeld> frmWPFormularfeld;

// Opens the form-field window (created when missing) bound to `editor`
// with the names offered, in front and focused.
TfrmWPFormularfeld* ShowWPFormularfeld(QWidget* owner, wp::RichEdit* editor, const QStringList& names = {});
