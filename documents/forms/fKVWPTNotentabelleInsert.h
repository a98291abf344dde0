// TfrmKVWPTNotentabelleInsert: the helper that builds a table of subjects and
// grade fields at the cursor of a form: one or two pairs of columns (subject
// name with the remark bookmark "A_" + code, grade field "Note_" + code +
// "@zeugnis"), one row per subject, thin spacer rows between them. The
// table is named "NTB"; its two paragraph styles "Fächer" and "Noten" go into
// the editor's style list. UI thread only.
#pragma once

#include <QDialog>
#include <QFont>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class QToolButton;

namespace wp {
class RichEdit;
struct Table;
}

class TfrmKVWPTNotentabelleInsert : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVWPTNotentabelleInsert(QWidget* owner = nullptr);

    // Runs the dialog on `aWPT`; true when it was closed with "Einfügen"
    // (the table is then in the editor).
    bool execute(wp::RichEdit& aWPT);

    // "Einfügen": the styles and the table into the editor at its cursor.
    void btEinfuegenClick();
    // The table the settings and the grid describe (without inserting it).
    wp::Table BuildTable();
    // The grid rows and hidden columns after a change of subjects or pairs.
    void LayoutGrid();

    // Grid file and clipboard: every cell of the subject rows, tab-separated
    // lines.
    QString GridText() const;
    void SetGridText(const QString& text, int fromRow, int fromCol);

    QTabWidget* pgc;
    QSpinBox* seAnzahl;
    QSpinBox* seSpalten;
    QDoubleSpinBox* seBreiteFach;
    QDoubleSpinBox* seBreiteNote;
    QDoubleSpinBox* seMitte;
    QDoubleSpinBox* seZeilenhoehe;
    QDoubleSpinBox* seZeilenabstand;
    QSpinBox* seSchattierung;
    QCheckBox* cbRahmen;
    QCheckBox* cbRahmenUnten;
    QCheckBox* cbTab;
    QCheckBox* cbMittellinie;
    QPushButton* btFontFach;
    QPushButton* btFontNoten;
    QLabel* lbFontFach;
    QLabel* lbFontNoten;
    QTableWidget* sgDaten;
    QToolButton* btZusatz;
    QMenu* pmZusatz;
    QPushButton* btEinfuegen;
    QPushButton* btAbbrechen;

    double FSpaltenbreiteFach = 4.5;
    double FSpaltenbreiteNote = 3.5;
    double FSpaltenbreiteMitte = 1.0;
    double FZeilenhoehe = 0.6;
    double FZeilenhoeheAbstand = 0.2;
    double FTableWidth = 0;
    bool FMittellinie = false;
    QFont FFontFach;
    QFont FFontNoten;
    int iRowFach = 0;

private:
    void ChooseFont(QFont& font, QLabel* label);
    void SaveGridToFile();
    void LoadGridFromFile();

    wp::RichEdit* editor_ = nullptr;
    QString fileFolder_;
};
