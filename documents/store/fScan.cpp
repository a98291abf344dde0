// Scanner settings window.
#include "documents/store/fScan.h"

#include "documents/store/fDokumentScan.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/imaging/ImageOps.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/core/KVProg.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// Lets the user choose a scanner and its settings and scans pages into the owning scan window.
// execute selects the source, ScannerChanged opens it and gives the sliders the ranges the device
// reports, and ImageTypeChanged shows the group that fits the image type. ScanPage then collects
// the settings, scans through scanner_ and hands each cropped page straight to scanWindow_.
// Sliders start disabled and become usable only once the device reports a value for them.
QSlider* Slider(QWidget* parent, const char* name)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(name);
    s->setEnabled(false);
    return s;
}

} // namespace

// Builds the widgets and connects them last, so that filling the scanner list does not yet open a
// device; that waits for execute.
TfrmScan::TfrmScan(TfrmDokumentScan* scanWindow, const QStringList& sources)
    : QDialog(scanWindow, Qt::Dialog | Qt::WindowStaysOnTopHint), scanWindow_(scanWindow)
{
    setObjectName("TfrmScan");
    setWindowTitle(KVProg ? KVProg->PName : QString());
    cbScanner = new QComboBox(this);
    cbScanner->setObjectName("cbScanner");
    cbScanner->addItems(sources);
    cbBildtyp = new QComboBox(this);
    cbBildtyp->setObjectName("cbBildtyp");
    // The order matters: the index is passed to the scanner as imageType, and ImageTypeChanged
    // treats index 0 as black and white.
    cbBildtyp->addItems({"Schwarzweiß", "Graustufen", "Farbe"});
    cbBildtyp->setCurrentIndex(2);
    cbAufloesung = new QComboBox(this);
    cbAufloesung->setObjectName("cbAufloesung");
    cbAufloesung->setEditable(true);
    cbAufloesung->addItems({"150", "200", "300", "600"});
    cbAufloesung->setCurrentText("200");

    gbSchwelle = new QGroupBox("Korrektur", this);
    gbSchwelle->setObjectName("gbSchwelle");
    tbSchwellenwert = Slider(gbSchwelle, "tbSchwellenwert");
    lbSchwellenwert = new QLabel("0", gbSchwelle);
    lbSchwellenwert->setObjectName("lbSchwellenwert");
    auto* schwelle = new QFormLayout(gbSchwelle);
    auto* sRow = new QHBoxLayout;
    sRow->addWidget(tbSchwellenwert, 1);
    sRow->addWidget(lbSchwellenwert);
    schwelle->addRow("Schwellenwert", sRow);

    gbHelligkeit = new QGroupBox("Korrektur", this);
    gbHelligkeit->setObjectName("gbHelligkeit");
    tbHelligkeit = Slider(gbHelligkeit, "tbHelligkeit");
    lbHelligkeit = new QLabel("0", gbHelligkeit);
    lbHelligkeit->setObjectName("lbHelligkeit");
    tbKontrast = Slider(gbHelligkeit, "tbKontrast");
    lbKontrast = new QLabel("0", gbHelligkeit);
    lbKontrast->setObjectName("lbKontrast");
    auto* hell = new QFormLayout(gbHelligkeit);
    auto* hRow = new QHBoxLayout;
    hRow->addWidget(tbHelligkeit, 1);
    hRow->addWidget(lbHelligkeit);
    auto* kRow = new QHBoxLayout;
    kRow->addWidget(tbKontrast, 1);
    kRow->addWidget(lbKontrast);
    hell->addRow("Helligkeit", hRow);
    hell->addRow("Kontrast", kRow);
    for (auto pair : {std::pair{tbSchwellenwert, lbSchwellenwert}, std::pair{tbHelligkeit, lbHelligkeit},
                      std::pair{tbKontrast, lbKontrast}}) {
        // A copy of the pointer for the lambda, which outlives the loop variable. The label as
        // context object ends the connection when it is destroyed.
        QLabel* label = pair.second;
        connect(pair.first, &QSlider::valueChanged, label, [label](int v) { label->setText(QString::number(v)); });
    }

    btScan = new QPushButton(" Seite scannen", this);
    btScan->setObjectName("btScan");
    btScanAdd = new QPushButton(" Seite anfügen", this);
    btScanAdd->setObjectName("btScanAdd");
    btFertig = new QPushButton("Fertig", this);
    btFertig->setObjectName("btFertig");
    btFertig->setDefault(true);
    pbScan = new QProgressBar(this);
    pbScan->setObjectName("pbScan");
    pbScan->setRange(0, 100);
    pbScan->hide();

    auto* form = new QFormLayout;
    form->addRow("Scanner", cbScanner);
    form->addRow("Bildtyp", cbBildtyp);
    form->addRow("Auflösung (DPI)", cbAufloesung);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btScan);
    buttons->addWidget(btScanAdd);
    buttons->addStretch(1);
    buttons->addWidget(btFertig);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(gbSchwelle);
    layout->addWidget(gbHelligkeit);
    layout->addWidget(pbScan);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    connect(cbScanner, &QComboBox::currentIndexChanged, this, &TfrmScan::ScannerChanged);
    connect(cbBildtyp, &QComboBox::currentIndexChanged, this, &TfrmScan::ImageTypeChanged);
    connect(btScan, &QPushButton::clicked, this, [this] { ScanPage(false); });
    connect(btScanAdd, &QPushButton::clicked, this, [this] { ScanPage(true); });
    connect(btFertig, &QPushButton::clicked, this, &QDialog::accept);
}

bool TfrmScan::execute()
{
    // findText gives -1 when the remembered source is not in the list; the first entry is taken
    // then.
    const int chosen = cbScanner->findText(ui::Scanner::DefaultSource());
    cbScanner->setCurrentIndex(chosen >= 0 ? chosen : 0);
    // Called explicitly because setCurrentIndex sends no signal when the index stays the same, for
    // instance when the first entry was already selected. The device would then never be opened.
    ScannerChanged();
    ui::CentreOver(this, scanWindow_);
    // True only for "Fertig". Pages already scanned are with the scan window by then and stay
    // there even when this returns false.
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

// Takes over range and value of one setting. An unavailable setting only disables the slider,
// which keeps its old value.
void TfrmScan::ApplyValue(QSlider* slider, QLabel* label, const ui::ScanValue& v)
{
    slider->setEnabled(v.available);
    if (v.available) {
        // The range must come before the value, because a slider clamps to its range: with Qt's
        // initial 0 to 99, a value of 128 would end up as 99.
        slider->setRange(v.min, v.max);
        slider->setValue(v.value);
    }
    // Written directly, since valueChanged stays silent when the new value equals the old one.
    label->setText(QString::number(slider->value()));
}

// Makes the selected source the default, opens it and reloads the sliders. With an empty list, a
// failed open or a failed read, the sliders stay as they were and a message appears.
void TfrmScan::ScannerChanged()
{
    const QString name = cbScanner->currentText();
    if (!name.isEmpty())
        ui::Scanner::SetDefaultSource(name);
    QString error;
    const bool open = !name.isEmpty() && scanner_.Open(name, error);
    // Asked after the default was set above, so a scanner chosen for the first time shows the
    // button at once.
    btScan->setVisible(!ui::Scanner::DefaultSource().isEmpty());
    ui::ScanValue threshold, brightness, contrast;
    if (open && scanner_.ReadValues(threshold, brightness, contrast, error)) {
        ApplyValue(tbSchwellenwert, lbSchwellenwert, threshold);
        ApplyValue(tbHelligkeit, lbHelligkeit, brightness);
        ApplyValue(tbKontrast, lbKontrast, contrast);
    } else {
        ui::ShowPlainMessage("Scannerdaten können nicht gelesen werden.", this);
    }
    ImageTypeChanged();
    // Appending needs a page to append to, so the button stays hidden while the scan window has
    // none.
    btScanAdd->setVisible(!scanWindow_->Pages().empty());
}

// Shows the threshold for black and white, brightness and contrast for grey and colour. Hidden
// sliders keep their values, and ScanPage passes them on as well.
void TfrmScan::ImageTypeChanged()
{
    const bool bw = cbBildtyp->currentIndex() == 0;
    gbSchwelle->setVisible(bw);
    gbHelligkeit->setVisible(!bw);
}

// The box accepts free text: " 300 " gives 300, while "", "abc", "300 dpi", "0" and "-5" all give
// 150. There is no upper limit here.
int TfrmScan::Resolution() const
{
    bool ok = false;
    const int dpi = cbAufloesung->currentText().trimmed().toInt(&ok);
    return ok && dpi > 0 ? dpi : 150;
}

void TfrmScan::SetBusy(bool busy)
{
    // Disabling the group boxes instead of the sliders keeps each slider's own state: one that
    // ApplyValue disabled stays disabled when its group is enabled again.
    for (QWidget* w : std::initializer_list<QWidget*>{cbScanner, cbBildtyp, cbAufloesung, gbSchwelle, gbHelligkeit,
                                                      btScan, btScanAdd})
        w->setEnabled(!busy);
    pbScan->setVisible(busy);
    pbScan->setValue(0);
    if (busy)
        ui::ShowHourGlass();
    else
        ui::ResetCursor();
}

// Scans one page with the current settings. Both scan buttons share it; append matters only when
// the page is handed over.
void TfrmScan::ScanPage(bool append)
{
    SetBusy(true);
    scanWindow_->ClearView();
    ui::ScanSettings s;
    s.imageType = cbBildtyp->currentIndex();
    s.resolution = Resolution();
    s.threshold = tbSchwellenwert->value();
    s.brightness = tbHelligkeit->value();
    s.contrast = tbKontrast->value();
    QImage page;
    QString error;
    // Without an open scanner Scan is not called, and the message below then has no error text to
    // add.
    const bool ok = scanner_.IsOpen() &&
                    scanner_.Scan(s,
                                  [this](int percent) {
                                      pbScan->setValue(percent);
                                      // Scan blocks the UI thread, so the progress bar is
                                      // repainted from here. User input is held back so that no
                                      // click can act in the middle of a scan.
                                      QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                                  },
                                  page, error);
    // Comes before the message, so that the normal cursor and the enabled controls are back while
    // it is shown.
    SetBusy(false);
    if (!ok) {
        ui::ShowPlainMessage("Die Seite konnte nicht gescannt werden: " + error, this);
        return;
    }
    scanWindow_->AddPage(ui::AutoCrop(page, 6.0), append);
    // At least one page has been handed over now, so the next one can be appended.
    btScanAdd->setVisible(true);
}
