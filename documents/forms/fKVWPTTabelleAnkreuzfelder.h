// TfrmKVWPTTabelleAnkreuzfelder: the helper that builds a table of checkbox
// fields for a form: a text column of statements and one to eight checkbox
// columns with titles, an optional heading and an optional remark field. The
// table is tried out in a preview and inserted at the cursor of the calling
// editor (as often as wanted, always named "AKTB_" + name) or stored as a
// text module. Its settings live in the settings category "HM-TabelleAKF".
// UI thread only.
#pragma once

#include <QDialog>
#include <QFont>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class QToolButton;

namespace wp {
class RichEdit;
}

// The name of the table being built: emptied when the dialog starts, kept
// after an insert.
extern QString AKFTabellenname;

class TfrmKVWPTTabelleAnkreuzfelder : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVWPTTabelleAnkreuzfelder(QWidget* owner = nullptr);

    // Runs the dialog for `aWPT`; the settings are written back however it
    // closes. True when closed with "Schließen" (OK).
    bool execute(wp::RichEdit& aWPT);

    // The settings into the controls and back.
    void ReadSettings();
    void WriteSettings();
    // The title row taken from the grid, the preview rebuilt, the buttons
    // of the current page shown.
    void PageChanged();
    // Builds the table in the preview under the current table name.
    void BuildPreview();
    // "Einfügen": the preview into the target at its cursor.
    void btEinfuegenClick();
    // " Als Textbaustein speichern".
    void btTextbausteinClick();

    QTabWidget* pgc;
    // Page 1.
    QCheckBox* cbRTSP;
    QCheckBox* cbRAKS;
    QCheckBox* cbRTitel;
    QCheckBox* cbFXRH;
    QCheckBox* cbFXRHT;
    QCheckBox* cbFLTAB;
    QCheckBox* cbTZR90;
    QSpinBox* seAnzahlZeilen;
    QSpinBox* seAnzahlSpalten;
    QDoubleSpinBox* seBreiteTabelle;
    QDoubleSpinBox* seBreiteAKF;
    QDoubleSpinBox* seZeilenhoehe;
    QDoubleSpinBox* seZeilenhoeheTitel;
    QComboBox* cbSymbol;
    QSpinBox* seSymbolGroesse;
    QSpinBox* seSchattierung;
    QPushButton* btFontTitel;
    QPushButton* btFontText;
    QLabel* lbFontTitel;
    QLabel* lbFontText;
    // Page 2.
    QLineEdit* eUeberschrift;
    QTableWidget* sgDaten;
    QLineEdit* eBemerkung;
    QToolButton* btGridZusatz;
    QMenu* pmGrid;
    // Page 3.
    wp::RichEdit* wptPreview;
    QLineEdit* eTabellenname;
    QToolButton* btZusatz;
    QMenu* pmPreview;
    // Buttons.
    QPushButton* btSchliessen;
    QPushButton* btTextbaustein;
    QPushButton* btEinfuegen;

    QString FTitel;
    QString FRowTitel;
    int FAnzahlZeilen = 8;
    int FAnzahlSpalten = 5;
    double FTableWidth = 17;
    double FSpaltenbreiteNote = 1;
    double FSpaltenbreiteFach = 13;
    double FZeilenhoehe = 0.8;
    double FZeilenhoeheHeader = 1;
    bool FTitelzeileRotate = false;
    QFont FFontTitel;
    QFont FFontText;
    QFont FFontCheckBox;

private:
    QString Cell(int col, int row) const;
    void SetCell(int col, int row, const QString& text);
    void FitGrid(int rows, int cols);
    void ChooseFont(QFont& font, QLabel* label);

    wp::RichEdit* target_ = nullptr;
    QString fileFolder_;
};
