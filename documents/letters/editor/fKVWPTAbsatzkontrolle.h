// Line and page break control ("Zeilen- und Seitenumbruch"): widow and
// orphan control of the document, keep-with-next and keep-together of the
// selected paragraphs (or the paragraph at the cursor).
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace wp {
class RichEdit;
}

class TfrmKVWPTAbsatzkontrolle : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVWPTAbsatzkontrolle(QWidget* owner = nullptr);

    // Shows the editor's values; on OK writes them and reformats. True for OK.
    bool execute(wp::RichEdit& aWPT);

    QCheckBox* cbAbsatzkontrolle;
    QCheckBox* cbKeepWithNext;
    QCheckBox* cbKeepTogether;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};
