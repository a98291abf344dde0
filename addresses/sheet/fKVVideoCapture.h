// The camera dialog TfrmKVVideoCapture: the data sheet's "Bild von Kamera
// aufnehmen...". Lists the cameras and their formats, shows the live
// picture, zooms it, and saves a snapshot as "KVXCBild.tif" in the
// program's private temporary folder. The cameras come from the camera
// layer (platform/ui/imaging/Camera.h). UI thread only.
#pragma once

#include "platform/ui/imaging/Camera.h"

#include <QDialog>
#include <QImage>

#include <memory>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace ui {
class ImageView;
}

class TfrmKVVideoCapture : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVVideoCapture(QWidget* owner);
    ~TfrmKVVideoCapture() override;

    // True when a snapshot was saved; ABildFile names it.
    bool execute();
    QString ABildFile;

    void ConnectCamera();
    void DisconnectCamera();
    void ListVideoFormats();
    // The toggle "Kamera starten" / "Kamera stoppen".
    void btStartClick(bool down);
    void btSaveClick();
    // " Kameraeinstellungen" and "Format": the small format dialog.
    void ShowFormatDialog();

    QLabel* lbHeading;
    QComboBox* cbKamera;
    QListWidget* lbFormate;   // hidden
    ui::ImageView* imVideo;
    QImage imSnapshot;        // the hidden view the snapshot is rendered into
    QLabel* lbInfo;
    QPushButton* btStart;
    QToolButton* btZoomIn;
    QToolButton* btZoomOut;
    QToolButton* btZoomFit;
    QPushButton* btSettings;
    QPushButton* btFormat;
    QPushButton* btDisplay;   // hidden
    QPushButton* btSave;
    QPushButton* btClose;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormActivate();
    void ShowFrame(const QImage& frame);
    std::unique_ptr<ui::CameraSource> camera_;
    QList<ui::CameraDevice> devices_;
    QList<ui::CameraFormat> formats_;   // the rows of lbFormate
    bool activated_ = false;
};

// The format dialog: the camera's formats (format, size, rate); the chosen
// row is returned, -1 after a cancel.
class TfrmKVVideoFormat : public QDialog {
    Q_OBJECT
public:
    TfrmKVVideoFormat(QWidget* owner, const QList<ui::CameraFormat>& formats, int current);
    int execute();
    QTableWidget* sgFormate;
    QPushButton* btOK;
    QPushButton* btCancel;
};
