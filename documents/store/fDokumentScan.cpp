// Scan window.
#include "documents/store/fDokumentScan.h"

#include "documents/store/KVDokument.h"
#include "documents/store/fScan.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/imaging/ImageOps.h"
#include "platform/ui/imaging/ImagePdf.h"
#include "platform/ui/imaging/ImageView.h"
#include "platform/ui/imaging/Picture.h"
#include "platform/ui/imaging/Scanner.h"
#include "platform/ui/imaging/TiffPages.h"
#include "platform/ui/system/WholeFiles.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Asks one number through the dialog host ("Bild drehen", "Farben reduzieren").
bool AskNumber(QWidget* owner, const QString& title, const QString& label, double& value)
{
    // Returns false only when the input was cancelled. A decimal comma is accepted, so "1,5" gives
    // 1.5, while text that is not a number gives 0 and still returns true.
    QString text;
    if (!ui::InputQuery(owner, title, label, text))
        return false;
    bool ok = false;
    value = text.trimmed().replace(',', '.').toDouble(&ok);
    if (!ok)
        value = 0;
    return true;
}

// The colour dialog of the scan window: brightness, contrast and gamma.
bool AskColours(QWidget* owner, int& brightness, int& contrast, double& gamma)
{
    QDialog d(owner);
    d.setObjectName("TfrmFarbenAendern");
    d.setWindowTitle("Farben ändern");
    auto* b = new QSlider(Qt::Horizontal, &d);
    b->setObjectName("tbHelligkeit");
    b->setRange(-100, 100);
    auto* c = new QSlider(Qt::Horizontal, &d);
    c->setObjectName("tbKontrast");
    c->setRange(-100, 100);
    auto* g = new QSlider(Qt::Horizontal, &d);
    g->setObjectName("tbGamma");
    // The slider holds gamma times 100 because it knows whole numbers only: 20 to 300 stands for
    // 0.2 to 3.0, and the start value 100 for 1.0, which matches the caller's default.
    g->setRange(20, 300);
    g->setValue(100);
    auto* form = new QFormLayout(&d);
    form->addRow("Helligkeit", b);
    form->addRow("Kontrast", c);
    form->addRow("Gamma", g);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    form->addRow(buttons);
    d.setMinimumWidth(360);
    // On cancel the three references keep the caller's values, as they are written only after this
    // test.
    if (ui::ExecDialog(d) != QDialog::Accepted)
        return false;
    brightness = b->value();
    contrast = c->value();
    gamma = g->value() / 100.0;
    return true;
}

} // namespace

// Asks the scanner layer afresh on each call. `readable` separates a failed query from one that
// found no device, since the list can be empty in both cases; the error text is not passed on.
QStringList TfrmDokumentScan::Sources(bool* readable)
{
    QStringList names;
    QString error;
    const bool ok = ui::Scanner::Devices(names, error);
    if (readable)
        *readable = ok;
    return names;
}

TfrmDokumentScan::TfrmDokumentScan(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmDokumentScan");
    ImageEnView = new ui::ImageView(this);
    ImageEnView->setObjectName("ImageEnView");
    tabSeiten = new QTabBar(this);
    tabSeiten->setObjectName("tabSeiten");
    tabSeiten->hide();
    btScannen = new QPushButton("Scannen", this);
    btScannen->setObjectName("btScannen");
    btSpeichern = new QPushButton("Speichern", this);
    btSpeichern->setObjectName("btSpeichern");
    btSpeichern->setToolTip("Eingescannte Dokument in der Datenbank speichern");
    btTools = new QToolButton(this);
    btTools->setObjectName("btTools");
    btTools->setText("Extras");
    btTools->setToolTip("Zusatzfunktionen");
    btTools->setPopupMode(QToolButton::InstantPopup);
    cbFormat = new QComboBox(this);
    cbFormat->setObjectName("cbFormat");
    cbFormat->setToolTip("Speicherformat");
    btSchliessen = new QPushButton(" Schließen", this);
    btSchliessen->setObjectName("btSchliessen");
    lbStatus = new QLabel(this);
    lbStatus->setObjectName("lbStatus");
    // Needs btTools to exist, as it ends by attaching the menu to that button.
    BuildToolsMenu();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btScannen);
    buttons->addWidget(btTools);
    buttons->addWidget(cbFormat);
    buttons->addWidget(btSpeichern);
    buttons->addStretch(1);
    buttons->addWidget(btSchliessen);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(tabSeiten);
    layout->addWidget(ImageEnView, 1);
    layout->addWidget(lbStatus);
    resize(760, 900);

    connect(btScannen, &QPushButton::clicked, this, &TfrmDokumentScan::btScannenClick);
    // The window closes only when SaveScan reports a stored document; after a failure or a
    // cancelled properties dialog it stays open with its pages.
    connect(btSpeichern, &QPushButton::clicked, this, [this] {
        if (SaveScan())
            accept();
    });
    connect(btSchliessen, &QPushButton::clicked, this, &QDialog::accept);
    // A click on a tab reaches ShowPage through this signal. ShowPage rebuilds the same tab bar,
    // which is why it blocks the bar's signals meanwhile.
    connect(tabSeiten, &QTabBar::currentChanged, this, &TfrmDokumentScan::ShowPage);
    connect(ImageEnView, &ui::ImageView::DoubleClicked, this, [this] { ImageEnView->SetFitting(false); });

    bool readable = false;
    const QStringList sources = Sources(&readable);
    if (readable && !sources.isEmpty()) {
        // A default source that is already set is kept; the first device found is taken only when
        // there is none.
        if (ui::Scanner::DefaultSource().isEmpty())
            ui::Scanner::SetDefaultSource(sources.first());
        lbStatus->setText(" Scanner: " + ui::Scanner::DefaultSource());
    } else {
        lbStatus->setText("Kein Scanner gefunden");
    }
}

void TfrmDokumentScan::BuildToolsMenu()
{
    pmnuTools = new QMenu(this);
    pmnuTools->setObjectName("pmnuTools");
    // Adds a menu entry that runs `op` through EditView. `op` is captured by value because the
    // action is triggered long after this function has returned.
    auto edit = [this](const QString& text, std::function<QImage(const QImage&)> op) {
        QAction* a = pmnuTools->addAction(text);
        connect(a, &QAction::triggered, this, [this, op] { EditView(op); });
        return a;
    };
    // With nothing selected the image comes back uncropped instead of as an empty copy.
    edit("Freistellen", [this](const QImage& img) {
        const QRect sel = ImageEnView->Selection();
        return sel.isEmpty() ? img : img.copy(sel);
    });
    connect(pmnuTools->addAction("Drehen..."), &QAction::triggered, this, [this] {
        double angle = 0;
        if (AskNumber(this, "Bild drehen", "Winkel 0..360:", angle))
            EditView([angle](const QImage& img) { return ui::Rotate(img, angle); });
    });
    edit("90 Grad drehen", [](const QImage& img) { return ui::Rotate(img, 90); });
    edit("180 Grad drehen", [](const QImage& img) { return ui::Rotate(img, 180); });
    edit("270 Grad drehen", [](const QImage& img) { return ui::Rotate(img, 270); });
    // QImage::mirrored takes (horizontal, vertical), so this entry swaps top and bottom and the
    // next one left and right.
    edit("Vertical spiegeln", [](const QImage& img) { return img.mirrored(false, true); });
    edit("Horizontal spiegeln", [](const QImage& img) { return img.mirrored(true, false); });
    pmnuTools->addSeparator();
    connect(pmnuTools->addAction("Farben ändern..."), &QAction::triggered, this, [this] {
        int b = 0, c = 0;
        double g = 1;
        if (AskColours(this, b, c, g))
            EditView([=](const QImage& img) { return ui::AdjustColours(img, b, c, g); });
    });
    edit("Automatischer Weißabgleich", [](const QImage& img) { return ui::AutoWhiteBalance(img); });
    QMenu* enhance = pmnuTools->addMenu("Automatische Bildverbesserung");
    const char* methods[] = {"Methode 1", "Methode2", "Methode3"};
    // The method number passed to Enhance runs from 1 to 3, the caption index from 0 to 2. `m` is
    // captured by value, so each entry keeps its own number.
    for (int m = 1; m <= 3; ++m)
        connect(enhance->addAction(methods[m - 1]), &QAction::triggered, this,
                [this, m] { EditView([m](const QImage& img) { return ui::Enhance(img, m); }); });
    edit("Umwandeln in Schwarz-Weiß", [](const QImage& img) { return ui::ToBlackAndWhite(img); });
    connect(pmnuTools->addAction("Farben reduzieren..."), &QAction::triggered, this, [this] {
        double n = 0;
        if (AskNumber(this, "Farben reduzieren", "Anzahl der Farben:", n))
            EditView([n](const QImage& img) { return ui::ReduceColours(img, static_cast<int>(n)); });
    });
    edit("Schärfen", [](const QImage& img) { return ui::Sharpen(img, 10, 4); });
    pmnuTools->addSeparator();
    connect(pmnuTools->addAction("Bild öffnen..."), &QAction::triggered, this, [this] {
        // Static, so the folder last used is offered again for as long as the program runs, also
        // in a new scan window.
        static QString folder;
        ui::FileChooserOptions options;
        options.title = "Bild öffnen";
        options.folder = folder;
        options.filter = "Bilder|*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff|Alle Dateien|*";
        const QString file = ui::ChooseOpenFile(this, options);
        if (file.isEmpty())
            return;
        folder = QFileInfo(file).absolutePath();
        const ui::WholeFileRead read = ui::ReadWholeFile(file, ui::WholeFileKind::Picture);
        QImage image;
        // Two failures meet here: the file could not be read, or its bytes are no picture. The
        // reader's own refusal text is preferred, and the general text covers the rest. The view
        // is untouched in both cases.
        if (!read.Read() || !image.loadFromData(read.bytes)) {
            ui::ShowPlainMessage(!read.refusal.isEmpty() ? read.refusal : QString("Keine gültige Datei"), this);
            return;
        }
        ImageEnView->SetImage(image);
        ImageEnView->FitPage();
    });
    connect(pmnuTools->addAction("Bild speichern unter..."), &QAction::triggered, this, [this] {
        ui::FileChooserOptions options;
        options.title = "Bild speichern unter";
        options.fileName = "Scan.png";
        options.filter = "PNG-Datei|*.png|JPEG-Datei|*.jpg|TIFF-Datei|*.tif";
        const QString file = ui::ChooseSaveFile(this, options);
        // An empty name means the chooser was cancelled, which ends without a message. The image
        // written is the one in the view, not the whole page list.
        if (!file.isEmpty() && !ui::SavePictureFile(ImageEnView->Image(), file))
            ShowMessageBox(this, "Bild speichern unter", "Die Datei kann nicht geschrieben werden.", "W");
    });
    connect(pmnuTools->addAction("Drucken..."), &QAction::triggered, this, [this] {
        // The preview keeps a pointer to the printer, so the printer is declared first and
        // destroyed last.
        QPrinter printer(QPrinter::HighResolution);
        QPrintPreviewDialog preview(&printer, this);
        preview.setObjectName("PrintPreview");
        preview.setWindowTitle("KVX Scan");
        const QImage image = ImageEnView->Image();
        // The preview asks for painting again whenever its settings change, so the handler owns a
        // copy of the image and works out the size anew each time.
        connect(&preview, &QPrintPreviewDialog::paintRequested, this, [image](QPrinter* p) {
            QPainter painter(p);
            const QRect page = painter.viewport();
            QSize size = image.size();
            // The image grows or shrinks to the largest size that fits the page undistorted: 1000
            // x 2000 on a page of 3000 x 4000 becomes 2000 x 4000, placed at the top left.
            size.scale(page.size(), Qt::KeepAspectRatio);
            // Images with one bit per pixel are scaled without smoothing; deeper ones are
            // smoothed.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, image.depth() > 1);
            painter.drawImage(QRect(page.topLeft(), size), image);
        });
        ui::ExecDialog(preview);
    });
    pmnuTools->addSeparator();
    connect(pmnuTools->addAction("100%"), &QAction::triggered, this, [this] { ImageEnView->SetZoom(1.0); });
    connect(pmnuTools->addAction("Seitenbreite"), &QAction::triggered, this, [this] { ImageEnView->FitWidth(); });
    connect(pmnuTools->addAction("Ganze Seite"), &QAction::triggered, this, [this] { ImageEnView->FitPage(); });
    pmnuTools->addSeparator();
    connect(pmnuTools->addAction("Rückgängig"), &QAction::triggered, this, &TfrmDokumentScan::Undo);
    btTools->setMenu(pmnuTools);
}

bool TfrmDokumentScan::execute(std::int32_t aPID, const QString&)
{
    setWindowTitle(" " + (KVProg ? KVProg->PName : QString()) + " - Dokument Scannen");
    FPID = aPID;
    // Run before the window shows, so that saving, tools and format stay hidden while there are no
    // pages.
    UpdateButtons();
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

void TfrmDokumentScan::UpdateButtons()
{
    const bool has = !pages_.empty();
    // The formats are filled in once, when the first pages exist. Later calls find the box filled
    // and leave the user's choice alone.
    if (has && cbFormat->count() == 0) {
        cbFormat->addItems({"PDF", "TIF"});
        cbFormat->setCurrentIndex(0);
    }
    btSpeichern->setVisible(has);
    btTools->setVisible(has);
    cbFormat->setVisible(has);
}

void TfrmDokumentScan::btScannenClick()
{
    // The devices are read again on each click, so a scanner connected after the window was opened
    // is found.
    const QStringList sources = Sources();
    if (sources.isEmpty()) {
        ui::ShowPlainMessage("Es wurde kein Scanner erkannt.", this);
        return;
    }
    TfrmScan settings(this, sources);
    if (!settings.execute())
        return;
    // Brings the first page to the front, whichever was shown last. UpdateButtons must follow,
    // because neither ShowPage nor AddPage updates the buttons.
    ShowPage(0);
    UpdateButtons();
}

// Without `append` the page replaces the whole list: three pages become one. The new page is shown
// at once, at index size - 1.
void TfrmDokumentScan::AddPage(const QImage& page, bool append)
{
    if (!append)
        pages_.clear();
    pages_.push_back(page);
    ShowPage(static_cast<int>(pages_.size()) - 1);
}

void TfrmDokumentScan::ClearView()
{
    // Only the view and the tabs are reset; pages_ keeps its content.
    ImageEnView->Clear();
    tabSeiten->hide();
}

void TfrmDokumentScan::ShowPage(int index)
{
    if (pages_.empty()) {
        ClearView();
        return;
    }
    // Any index is accepted: with three pages, 7 becomes 2 and -1 becomes 0. The empty list must
    // be handled before this, since the upper limit would be -1.
    index = std::clamp(index, 0, static_cast<int>(pages_.size()) - 1);
    {
        // Removing, adding and selecting tabs would each emit currentChanged and enter ShowPage
        // again in the middle of the rebuild. The block ends with this scope, so later clicks work
        // as usual.
        const QSignalBlocker block(tabSeiten);
        while (tabSeiten->count() > 0)
            tabSeiten->removeTab(0);
        // A single page gets no tab at all, and WriteBack relies on this by taking index 0 in that
        // case. Captions count from 1, pages_ from 0.
        if (pages_.size() > 1) {
            for (size_t i = 0; i < pages_.size(); ++i)
                tabSeiten->addTab("Seite " + QString::number(i + 1));
            tabSeiten->setCurrentIndex(index);
        }
        tabSeiten->setVisible(pages_.size() > 1);
    }
    ui::ShowHourGlass();
    ImageEnView->SetImage(pages_[static_cast<size_t>(index)]);
    ImageEnView->FitPage();
    ui::ResetCursor();
}

void TfrmDokumentScan::WriteBack()
{
    // The selected tab is the only record of which page is in the view. The range check covers an
    // empty list and a tab bar without a selection (-1).
    const int index = pages_.size() > 1 ? tabSeiten->currentIndex() : 0;
    if (index >= 0 && static_cast<size_t>(index) < pages_.size())
        pages_[static_cast<size_t>(index)] = ImageEnView->Image();
}

// The way in for the editing tools: the operation gets the image in the view, its result goes back
// through Apply, and WriteBack copies it into pages_. Without that last step SaveScan, which reads
// pages_, would store the page unedited.
void TfrmDokumentScan::EditView(const std::function<QImage(const QImage&)>& operation)
{
    if (ImageEnView->Image().isNull())
        return;
    ui::ShowHourGlass();
    ImageEnView->Apply(operation(ImageEnView->Image()));
    ImageEnView->FitPage();
    WriteBack();
    ui::ResetCursor();
}

void TfrmDokumentScan::Undo()
{
    // The page list is touched only when the view really went back a step, and then has to follow
    // it as after an edit.
    if (ImageEnView->Undo())
        WriteBack();
}

bool TfrmDokumentScan::SaveScan()
{
    if (pages_.empty())
        return false;
    // Everything but "TIF" counts as PDF.
    const bool pdf = cbFormat->currentText() != "TIF";
    const bool folder = EnsureTMPDir();
    const QString file = KVProg->TMPDir + (pdf ? "/KVX_TMPScan.pdf" : "/KVX_TMPScan.tif");
    QString error;
    ui::ShowHourGlass();
    // Without a usable temporary folder neither writer is called; `written` is then false and the
    // message below carries no error detail.
    const bool written = folder &&
                         (pdf ? ui::WriteImagePdf(file, pages_, KVProg->PName, error)
                              : ui::WriteTiffPages(file, pages_, error));
    // The normal cursor returns before a message box or the properties dialog can open.
    ui::ResetCursor();
    if (!written) {
        ShowMessageBox(this, "Scan speichern",
                       "Die Scan-Datei konnte nicht geschrieben werden.<br><br>" + error.toHtmlEscaped(), "W");
        return false;
    }
    // Stays -1 when the store throws, so an exception ends like a cancelled dialog: false is
    // returned and the pages are kept.
    std::int32_t id = -1;
    try {
        // The id -1 asks for a new document. "Scan" is the title handed to the properties dialog,
        // and the type code matches the extension chosen above.
        id = KVDokumente->SaveDocDLG(this, -1, FPID, pdf ? "PDF" : "TIF", QString(), file, "Scan", QString());
    } catch (const std::exception& e) {
        ShowMessageBox(this, "Scan speichern", UserErrorText(e).toHtmlEscaped(), "W");
    }
    // The temporary file is removed after success, cancel and exception alike; the next attempt
    // writes it anew from pages_.
    QFile::remove(file);
    return id >= 0;
}
