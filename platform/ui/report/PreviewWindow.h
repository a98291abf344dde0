// Report layer: the frame of a report preview window. A top panel with
// " Schließen", "Drucken", "PDF" and the three zoom buttons (kept at the
// right edge when the window is resized), the preview and a status bar of
// two panels. Windows of the program derive from it, set the status texts
// and may put buttons of their own into the top panel. Escape closes.
// Shown through the dialog host like every dialog. UI thread only.
#pragma once

#include "platform/ui/report/Output.h"
#include "platform/ui/report/Preview.h"
#include "platform/ui/report/Report.h"

#include <QDialog>

class QPushButton;

namespace ui {
class StatusPanels;
}

namespace report {

class PreviewWindow : public QDialog {
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    // Takes `pages` and shows them from the first page at page width.
    void ShowPages(PreparedReport pages);
    // Prepares `report` under the hour-glass and shows its pages; errors of
    // preparing pass to the caller.
    void PrepareAndShow(Report& report);
    PreparedReport& Pages() { return pages_; }

    // Prints through the print dialog; true when printed.
    bool PrintReport(const QString& title);
    // Asks for the file (proposing `proposedName`), writes the PDF and opens
    // it; true when written. A failure is shown to the user.
    bool ExportPdf(const QString& proposedName, const PdfInfo& info);

    QWidget* pnTop;
    QPushButton* btClose;
    QPushButton* btPrint;
    QPushButton* btPDF;
    QPushButton* btZoom100;
    QPushButton* btZoomBreite;
    QPushButton* btZoomGanz;
    Preview* frxPreview1;
    ui::StatusPanels* StatusBar1;

protected:
    // "Drucken" and "PDF"; both close the window afterwards.
    virtual void btPrintClick() = 0;
    virtual void btPDFClick() = 0;
    // Lays out the right-hand buttons: "Zoom ganze Seite" 5 pixels from the
    // right edge, the other zooms 2 pixels apart, then `extra` (if set) 5
    // pixels left of "Zoom 100%".
    void resizeEvent(QResizeEvent* event) override;
    void SetExtraTopButton(QWidget* extra);

private:
    void LayoutTop();

    PreparedReport pages_;
    QWidget* extra_ = nullptr;
};

} // namespace report
