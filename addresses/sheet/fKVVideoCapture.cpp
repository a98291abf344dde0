// The camera dialog and its format dialog.
#include "addresses/sheet/fKVVideoCapture.h"

#include "documents/store/KVDokument.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/imaging/ImageView.h"
#include "program/core/KVProg.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageWriter>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// Runs the dialog that takes a picture from a camera, and the small dialog that picks its format.
// Showing the dialog fills devices_ once. Listing a camera's formats rebuilds formats_ and
// lbFormate together, and their rows must stay in step because ConnectCamera turns the current row
// into the requested format. Once the camera is connected and started, frames travel from
// FrameArrived through ShowFrame into imVideo, and saving takes its picture from there. Both the
// finished signal and the destructor disconnect the camera.
TfrmKVVideoCapture::TfrmKVVideoCapture(QWidget* owner) : QDialog(owner), camera_(ui::CreateCameraSource())
{
    setObjectName("TfrmKVVideoCapture");
    lbHeading = new QLabel("Foto von Webcam aufnehmen", this);
    lbHeading->setObjectName("lbHeading");
    QFont heading = lbHeading->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.3);
    heading.setBold(true);
    lbHeading->setFont(heading);
    cbKamera = new QComboBox(this);
    cbKamera->setObjectName("cbKamera");
    lbFormate = new QListWidget(this);
    lbFormate->setObjectName("lbFormate");
    lbFormate->setVisible(false);
    imVideo = new ui::ImageView(this);
    imVideo->setObjectName("imVideo");
    lbInfo = new QLabel(this);
    lbInfo->setObjectName("lbInfo");
    const auto button = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        // Push buttons in a dialog are auto-default, so without this Enter could press one of
        // them, for instance the start button.
        b->setAutoDefault(false);
        return b;
    };
    btStart = button("btStart", "Kamera starten");
    btStart->setCheckable(true);
    btSettings = button("btSettings", " Kameraeinstellungen");
    btFormat = button("btFormat", "Format");
    btDisplay = button("btDisplay", "Display...");
    btDisplay->setVisible(false);
    btSave = button("btSave", "Bild speichern");
    btSave->setEnabled(false);
    btClose = button("btClose", "Schließen");
    const auto zoom = [this](const char* name, const QString& caption, const QString& hint) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(caption);
        b->setToolTip(hint);
        b->setVisible(false);
        return b;
    };
    btZoomIn = zoom("btZoomIn", "+", "Zoom +");
    btZoomOut = zoom("btZoomOut", "-", "Zoom -");
    btZoomFit = zoom("btZoomFit", "[ ]", "Einpassen");

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Kamera auswählen:", this));
    left->addWidget(cbKamera);
    left->addSpacing(8);
    left->addWidget(btStart);
    left->addWidget(btSettings);
    left->addWidget(btFormat);
    left->addWidget(btDisplay);
    left->addSpacing(8);
    left->addWidget(btSave);
    left->addWidget(lbFormate);
    left->addStretch(1);
    left->addWidget(btClose);
    auto* zooms = new QHBoxLayout;
    zooms->addWidget(lbInfo, 1);
    zooms->addWidget(btZoomIn);
    zooms->addWidget(btZoomOut);
    zooms->addWidget(btZoomFit);
    auto* right = new QVBoxLayout;
    right->addWidget(imVideo, 1);
    right->addLayout(zooms);
    auto* body = new QHBoxLayout;
    body->addLayout(left);
    body->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbHeading);
    layout->addLayout(body, 1);
    cbKamera->setFixedWidth(180);
    setFixedSize(678, 506);

    connect(camera_.get(), &ui::CameraSource::FrameArrived, this, [this](const QImage& frame) { ShowFrame(frame); });
    connect(cbKamera, &QComboBox::currentIndexChanged, this, [this] {
        // Until FormActivate has filled devices_, an index change has no camera to list formats
        // for.
        if (activated_)
            ListVideoFormats();
    });
    connect(btStart, &QPushButton::toggled, this, [this](bool down) { btStartClick(down); });
    connect(btSettings, &QPushButton::clicked, this, [this] { ShowFormatDialog(); });
    connect(btFormat, &QPushButton::clicked, this, [this] { ShowFormatDialog(); });
    connect(btSave, &QPushButton::clicked, this, [this] { btSaveClick(); });
    connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
    // The two factors cancel out, 1.25 * 0.8 = 1, so one step in and one step out lead back to the
    // same zoom.
    connect(btZoomIn, &QToolButton::clicked, this, [this] { imVideo->SetZoom(imVideo->Zoom() * 1.25); });
    connect(btZoomOut, &QToolButton::clicked, this, [this] { imVideo->SetZoom(imVideo->Zoom() * 0.8); });
    connect(btZoomFit, &QToolButton::clicked, this, [this] { imVideo->FitPage(); });
    // Emitted after accept and after reject alike, so the camera is released as soon as the dialog
    // closes, even if the object lives on.
    connect(this, &QDialog::finished, this, [this] {
        if (camera_->Connected())
            DisconnectCamera();
    });
}

TfrmKVVideoCapture::~TfrmKVVideoCapture()
{
    camera_->Disconnect();
}

bool TfrmKVVideoCapture::execute()
{
    setWindowTitle(" " + KVProg->PName);
    // A path from an earlier run must not survive a cancel.
    ABildFile.clear();
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

void TfrmKVVideoCapture::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Show events can come more than once for the same dialog; only the first one fills the camera
    // list.
    if (!activated_)
        FormActivate();
}

void TfrmKVVideoCapture::FormActivate()
{
    devices_ = camera_->Devices();
    {
        // Adding the first item to an empty combo box selects it and emits currentIndexChanged.
        // The signal is held back here, and ListVideoFormats is called once below instead.
        const QSignalBlocker block(cbKamera);
        cbKamera->clear();
        for (const ui::CameraDevice& d : devices_)
            cbKamera->addItem(d.name);
        cbKamera->setCurrentIndex(devices_.isEmpty() ? -1 : 0);
    }
    activated_ = true;
    ListVideoFormats();
    btStart->setEnabled(!devices_.isEmpty());
    btSettings->setEnabled(!devices_.isEmpty());
    btFormat->setEnabled(!devices_.isEmpty());
    // Must come after ListVideoFormats, which ends in DisconnectCamera and so clears lbInfo.
    if (devices_.isEmpty())
        lbInfo->setText("Keine Kamera gefunden");
}

// Does nothing while a connection exists, so a newly chosen format counts only after
// DisconnectCamera. Failure is not reported; a caller that needs to know asks
// camera_->Connected().
void TfrmKVVideoCapture::ConnectCamera()
{
    if (camera_->Connected())
        return;
    const int camera = cbKamera->currentIndex();
    if (camera < 0 || camera >= devices_.size())
        return;
    const int row = lbFormate->currentRow();
    // With no valid row the request is a default CameraFormat. This happens during
    // ListVideoFormats, where both lists have just been emptied and the row is -1.
    const ui::CameraFormat wanted = row >= 0 && row < formats_.size() ? formats_[row] : ui::CameraFormat{};
    if (!camera_->Connect(devices_[camera].id, wanted))
        return;
    // Read back from the camera after connecting, so the label shows the format it reports, not
    // the one requested. 640, 480 and the name "YUY2" give "Aufnahme 640 x 480 x YUY2".
    const ui::CameraFormat current = camera_->CurrentFormat();
    lbInfo->setText(QString::asprintf("Aufnahme %d x %d x %s", current.width, current.height,
                                      current.name.toUtf8().constData()));
}

void TfrmKVVideoCapture::DisconnectCamera()
{
    camera_->Disconnect();
    imVideo->Clear();
    lbInfo->clear();
}

void TfrmKVVideoCapture::ListVideoFormats()
{
    // The list belongs to the chosen camera: the last camera's choice is
    // not carried over.
    lbFormate->clear();
    formats_.clear();
    ConnectCamera();
    const int camera = cbKamera->currentIndex();
    if (camera >= 0 && camera < devices_.size())
        formats_ = camera_->Formats(devices_[camera].id);
    // Same order as formats_, so row n of the list stands for formats_[n].
    for (const ui::CameraFormat& f : formats_)
        lbFormate->addItem(ui::CameraFormatText(f));
    // Preselects the first format, which the next ConnectCamera then requests. An empty list keeps
    // row -1.
    if (lbFormate->count() > 0)
        lbFormate->setCurrentRow(0);
    // The connection served only the query; starting the camera connects again with the selected
    // row.
    DisconnectCamera();
}

void TfrmKVVideoCapture::btStartClick(bool down)
{
    if (down) {
        ConnectCamera();
        camera_->Start();
    } else {
        // Stopping gives up the whole connection, so the next start picks up the camera and format
        // selected by then.
        DisconnectCamera();
    }
    btSave->setEnabled(down);
    btZoomIn->setVisible(down);
    btZoomOut->setVisible(down);
    btZoomFit->setVisible(down);
    btStart->setText(down ? "Kamera stoppen" : "Kamera starten");
}

void TfrmKVVideoCapture::ShowFrame(const QImage& frame)
{
    // A frame that is still delivered after a disconnect would refill the view DisconnectCamera
    // has just cleared.
    if (!camera_->Connected())
        return;
    // These three are read before SetImage because they describe the view as the user left it, and
    // the branches below restore that state.
    const bool first = imVideo->Image().isNull();
    const double zoom = imVideo->Zoom();
    const bool fitting = imVideo->Fitting();
    imVideo->SetImage(frame);
    // The first frame fits the window; later ones keep the user's zoom.
    if (first || fitting)
        imVideo->FitPage();
    else
        imVideo->SetZoom(zoom);
}

void TfrmKVVideoCapture::btSaveClick()
{
    const QImage& live = imVideo->Image();
    // No frame has arrived yet: there is nothing to save and the dialog stays open.
    if (live.isNull())
        return;
    // The snapshot gets the size shown on screen, not the camera's: 640 x 480 at zoom 0.5 becomes
    // 320 x 240. The lower limit of 1 keeps a tiny zoom from rounding a side to 0, which would
    // give a null image.
    const QSize shown(std::max(1, qRound(live.width() * imVideo->Zoom())),
                      std::max(1, qRound(live.height() * imVideo->Zoom())));
    // The aspect ratio can be ignored because both sides were scaled by the same zoom.
    imSnapshot = live.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The snapshot goes into the program's own temporary folder, where no
    // other user can read it or put a file in its place.
    if (!EnsureTMPDir()) {
        ui::ShowPlainMessage("Der temporäre Ordner kann nicht angelegt werden.", this);
        return;
    }
    // The name is fixed, so each snapshot replaces the one before. QImageWriter takes the file
    // format from the suffix.
    ABildFile = KVProg->TMPDir + "/KVXCBild.tif";
    QFile::remove(ABildFile);
    QImageWriter writer(ABildFile);
    if (!writer.write(imSnapshot)) {
        ui::ShowPlainMessage("Das Bild kann nicht gespeichert werden: " + writer.errorString(), this);
        // ABildFile may name a file only after a successful write.
        ABildFile.clear();
        return;
    }
    accept();
}

void TfrmKVVideoCapture::ShowFormatDialog()
{
    ConnectCamera();
    if (!camera_->Connected())
        return;
    TfrmKVVideoFormat dialog(this, formats_, lbFormate->currentRow());
    const int chosen = dialog.execute();
    // Covers a cancel (-1) and an unchanged row, neither of which needs a reconnect.
    if (chosen < 0 || chosen == lbFormate->currentRow())
        return;
    // Set before reconnecting, because ConnectCamera reads the format from this row.
    lbFormate->setCurrentRow(chosen);
    // The running picture goes on in the new format.
    const bool running = btStart->isChecked();
    // The old connection has to go first, since ConnectCamera returns at once while one exists.
    DisconnectCamera();
    ConnectCamera();
    if (running)
        camera_->Start();
}

TfrmKVVideoFormat::TfrmKVVideoFormat(QWidget* owner, const QList<ui::CameraFormat>& formats, int current)
    : QDialog(owner)
{
    setObjectName("TfrmKVVideoFormat");
    setWindowTitle("Format");
    sgFormate = new QTableWidget(static_cast<int>(formats.size()), 3, this);
    sgFormate->setObjectName("sgFormate");
    sgFormate->setHorizontalHeaderLabels({"Format", "Größe", "Bildrate"});
    sgFormate->verticalHeader()->setVisible(false);
    sgFormate->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgFormate->setSelectionMode(QAbstractItemView::SingleSelection);
    sgFormate->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgFormate->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (int r = 0; r < formats.size(); ++r) {
        const ui::CameraFormat& f = formats[r];
        sgFormate->setItem(r, 0, new QTableWidgetItem(f.name));
        sgFormate->setItem(r, 1, new QTableWidgetItem(QString::number(f.width) + " x " + QString::number(f.height)));
        // Rounded to whole pictures, so a rate of 29.97 reads "30 Bilder/s".
        sgFormate->setItem(r, 2, new QTableWidgetItem(QString::number(f.frameRate, 'f', 0) + " Bilder/s"));
    }
    // A row outside the list, such as -1 for a camera without formats, leaves nothing selected.
    if (current >= 0 && current < formats.size())
        sgFormate->selectRow(current);
    btOK = new QPushButton("OK", this);
    btOK->setObjectName("btOK");
    btCancel = new QPushButton("Abbrechen", this);
    btCancel->setObjectName("btCancel");
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(sgFormate, &QTableWidget::cellDoubleClicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sgFormate, 1);
    layout->addLayout(buttons);
    resize(420, 300);
}

// The result indexes the list given to the constructor. It is also -1 when the dialog is accepted
// with no current row.
int TfrmKVVideoFormat::execute()
{
    if (ui::ExecDialog(*this) != QDialog::Accepted)
        return -1;
    return sgFormate->currentRow();
}
