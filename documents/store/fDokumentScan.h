// Scan window: pages scanned for one address, edited with the tools menu and
// saved as one multi-page PDF or TIFF into the address's document collection.
#pragma once

#include <QDialog>
#include <QImage>

#include <cstdint>
#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTabBar;
class QToolButton;
namespace ui {
class ImageView;
}

class TfrmDokumentScan : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDokumentScan(QWidget* owner);

    // Shows the window for address aPID; true when it was closed with OK
    // (" Schließen" or a completed "Speichern").
    bool execute(std::int32_t aPID, const QString& aTitel);

    // The page list and the view.
    const std::vector<QImage>& Pages() const { return pages_; }
    void AddPage(const QImage& page, bool append);
    void ShowPage(int index);
    void ClearView();
    // Runs one editing operation on the view and writes the result back
    // into the page list at the selected tab.
    void EditView(const std::function<QImage(const QImage&)>& operation);
    void Undo();

    // Writes the pages in the chosen format and hands the file to the
    // document store; false (window stays open, pages kept) when writing
    // failed or nothing was stored.
    bool SaveScan();

    // Sources as SANE lists them; tests and the status bar read them.
    static QStringList Sources(bool* readable = nullptr);

    std::int32_t FPID = -1;
    ui::ImageView* ImageEnView;
    QTabBar* tabSeiten;
    QPushButton* btScannen;
    QPushButton* btSpeichern;
    QToolButton* btTools;
    QComboBox* cbFormat;
    QPushButton* btSchliessen;
    QLabel* lbStatus;
    QMenu* pmnuTools;

private:
    void btScannenClick();
    void UpdateButtons();
    void WriteBack();
    void BuildToolsMenu();
    std::vector<QImage> pages_;
};
