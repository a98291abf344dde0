// TfrmDokumentenverwaltung: the overview of the document collection of all
// addresses, filtered by period, category, type, address number and due
// date. From the list the user opens, deletes, re-imports, exports and edits
// the properties of single documents, prints the list as a report, prints
// all listed word-processor texts one after another or writes them into one
// PDF file. Lives for one modal run; the address number and category text
// of the filter survive between runs. UI thread only.
#pragma once

#include "platform/rtl/DateTime.h"
#include "platform/ui/wp/Layout.h"

#include <QDialog>

#include <cstdint>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableWidget;

// Opens a stored word-processor text of an address in the word processor in
// single-address mode (owner, address, document id). The letters unit fills
// it; empty: the command does nothing.
inline std::function<void(QWidget* owner, std::int32_t aPID, std::int32_t aDocID)> DokumentenverwaltungShowWPDBText;

// The filter's address number (-1 none) and category text as last loaded.
extern std::int32_t DokumentenverwaltungPID;
extern QString DokumentenverwaltungKategorie;

class TfrmDokumentenverwaltung : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDokumentenverwaltung(QWidget* owner = nullptr);

    // Fills the choices, selects the current month and runs the window
    // modally; true when it was closed with OK.
    bool execute();
    // Rebuilds title, query and grid from the filters.
    void LoadDocumentOverview();

    // Commands on the selected row.
    void btAnzeigenClick();
    void btDeleteClick();
    void mnuEigenschaftenClick();
    void mnuUpdateClick();
    void mnuExportClick();
    void btAlleClick();
    // The print popup's items.
    void mnuListeDruckenClick();
    void mnuAlleDruckenClick();
    void mnuAllePDFClick();

    // Painting of stored documents in the prints: only the background
    // picture of `HG` (file in the address book's folder); text objects
    // with the checkbox glyphs.
    static void PaintPageBackground(const wp::Document& doc, QPainter& p, const QRect& page, int resX, int resY);
    static bool OverviewTextObjText(const wp::Inline& object, QString& text, wp::CharAttr& attr);

    QString aKategorie;
    QString aZeitraum;
    rtl::TDateTime aDatumVon = 0;
    rtl::TDateTime aDatumBis = 0;
    QString FDocTyp;
    QString FListenTitel;

    QComboBox* eZeitraum;
    QComboBox* eKategorie;
    QComboBox* eDocTyp;
    QLineEdit* ePID;
    QCheckBox* cbTermin;
    QPushButton* btAlle;
    QLabel* lbProgName;
    QLabel* lbAnzahl;
    QTableWidget* sgDokumente;
    QMenu* pmGrid;
    QAction* mnuUpdate;
    QPushButton* btDrucken;
    QPushButton* btAnzeigen;
    QPushButton* btDelete;
    QMenu* pmPrint;
    QProgressBar* pbProgress;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The selected row's id (-1 when none or not a number), address, type.
    std::int32_t RowID(int row) const;
    std::int32_t SelectedID() const;
    QString Cell(int row, int col) const;
    // Prints (pdfFile empty) or writes a PDF of every listed text.
    void PrintAll(const QString& pdfFile);
    bool loading_ = false;
};
