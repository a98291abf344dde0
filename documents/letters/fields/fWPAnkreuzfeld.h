// The checkbox-field tool window (" Ankreuzfeld einfügen"): inserts a
// checkbox text object of the chosen symbol. See fWPDatenfeld.h for how the
// tool windows live.
#pragma once

#include <QDialog>
#include <QPointer>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace wp {
class RichEdit;
}

class TfrmWPAnkreuzfeld : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWPAnkreuzfeld(QWidget* owner = nullptr);

    QPointer<wp::RichEdit> aWPT;

    // Closing frees the window and empties its global reference.
    void done(int result) override;

    // Inserts the checkbox of the chosen symbol at the editor's cursor.
    void btnEinfuegenClick();

    QComboBox* cbSymbol;
    QLineEdit* eFeldname;
    QPushButton* btnEinfuegen;
    QPushButton* btnSchliessen;
};

inline QPointer<TfrmWPAnkreuzfeld> frmWPAnkreuzfeld;

// Opens the checkbox-field window (created when missing) bound to `editor`,
// in front and focused.
TfrmWPAnkreuzfeld* ShowWPAnkreuzfeld(QWidget* owner, wp::RichEdit* editor);

// Closes (and so frees) the three field windows where they are open.
void CloseFieldDialogs();
