// Report layer: the preview window frame.
#include "platform/ui/report/PreviewWindow.h"

#include "platform/rtl/Exceptions.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/Application.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/widgets/StatusPanels.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace report {

namespace {

// Builds the frame around a report preview and connects its buttons. The constructor makes the
// panels and wires the clicks; printing and PDF go to hooks that a derived window fills in.
// ShowPages stores a prepared report in pages_, and the preview, PrintReport and ExportPdf work on
// that one member. PrepareAndShow prepares the pages first. The right-hand buttons are placed by
// hand in LayoutTop, on a resize and when SetExtraTopButton is called.
QPushButton* Button(QWidget* parent, const char* name, const QString& caption, const QString& hint = {})
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint);
    // A push button in a QDialog is auto-default otherwise, and Enter could then press it.
    b->setAutoDefault(false);
    b->adjustSize();
    // A caption needing 60 pixels gets 90, one needing 130 keeps 130.
    b->resize(std::max(b->width(), 90), 28);
    return b;
}

} // namespace

PreviewWindow::PreviewWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral(" Druckvorschau"));
    setMinimumSize(550, 300);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    pnTop = new QWidget(this);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    pnTop->setFixedHeight(38);
    btClose = Button(pnTop, "btClose", QStringLiteral(" Schließen"), QStringLiteral("Fenster schließen [ESC]"));
    btPrint = Button(pnTop, "btPrint", QStringLiteral("Drucken"));
    btPDF = Button(pnTop, "btPDF", QStringLiteral("PDF"));
    btZoom100 = Button(pnTop, "btZoom100", QStringLiteral("Zoom 100%"));
    btZoomBreite = Button(pnTop, "btZoomBreite", QStringLiteral("Zoom Seitenbreite"));
    btZoomGanz = Button(pnTop, "btZoomGanz", QStringLiteral("Zoom ganze Seite"));
    int x = 5;
    // With three widths of 90 the buttons land at x 5, 100 and 195. The zoom buttons wait for
    // LayoutTop, as their place depends on the panel's width.
    for (QPushButton* b : {btClose, btPrint, btPDF}) {
        b->move(x, 5);
        x += b->width() + 5;
    }
    frxPreview1 = new Preview(this);
    StatusBar1 = new ui::StatusPanels(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->AddPanel(120, Qt::AlignLeft);
    StatusBar1->AddPanel(400, Qt::AlignLeft);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnTop);
    layout->addWidget(frxPreview1, 1);
    layout->addWidget(StatusBar1);
    connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
    // The lambda makes the virtual call at click time, so the derived override runs; nothing pure
    // virtual is called during construction.
    connect(btPrint, &QPushButton::clicked, this, [this] { btPrintClick(); });
    connect(btPDF, &QPushButton::clicked, this, [this] { btPDFClick(); });
    connect(btZoom100, &QPushButton::clicked, frxPreview1, [this] { frxPreview1->SetZoom(1); });
    connect(btZoomBreite, &QPushButton::clicked, frxPreview1, &Preview::ZoomPageWidth);
    connect(btZoomGanz, &QPushButton::clicked, frxPreview1, &Preview::ZoomWholePage);
    resize(1000, 700);
}

void PreviewWindow::ShowPages(PreparedReport pages)
{
    pages_ = std::move(pages);
    // Takes the address of the member, not of the parameter, which ends with this call.
    frxPreview1->SetReport(&pages_);
    frxPreview1->ZoomPageWidth();
}

void PreviewWindow::PrepareAndShow(Report& report)
{
    ui::ShowHourGlass();
    // Prepared into a local, so if preparing throws, pages_ and the preview keep what they had.
    PreparedReport pages;
    try {
        pages = report.Prepare();
    } catch (...) {
        ui::ResetCursor();
        throw;
    }
    ui::ResetCursor();
    ShowPages(std::move(pages));
}

bool PreviewWindow::PrintReport(const QString& title)
{
    return PrintWithDialog(pages_, title, this);
}

bool PreviewWindow::ExportPdf(const QString& proposedName, const PdfInfo& info)
{
    const QString file = AskPdfFileName(this, QString(), proposedName);
    // No file name means nothing is written: false, without a message.
    if (file.isEmpty())
        return false;
    try {
        WritePdf(pages_, file, info);
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(ui::ExceptionText(e), this);
        return false;
    }
    ui::ShellOpen(file);
    return true;
}

void PreviewWindow::SetExtraTopButton(QWidget* extra)
{
    // Only stored and moved, never reparented. LayoutTop moves it in pnTop's coordinates, so it
    // has to be a child of pnTop.
    extra_ = extra;
    LayoutTop();
}

void PreviewWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutTop();
}

void PreviewWindow::LayoutTop()
{
    // Works from right to left. With a panel of 1000 and a first button 120 wide, that button
    // starts at 875 and the next one ends at 873.
    int right = pnTop->width() - 5;
    btZoomGanz->move(right - btZoomGanz->width(), 5);
    right = btZoomGanz->x() - 2;
    btZoomBreite->move(right - btZoomBreite->width(), 5);
    right = btZoomBreite->x() - 2;
    btZoom100->move(right - btZoom100->width(), 5);
    if (extra_)
        extra_->move(btZoom100->x() - 5 - extra_->width(), 5);
}

} // namespace report
