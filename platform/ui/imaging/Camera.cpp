// The camera layer over Qt Multimedia.
#include "platform/ui/imaging/Camera.h"

#include "platform/ui/dialogs/PlainMessage.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

namespace ui {

namespace {

// Bits a pixel of the uncompressed formats; 0 for compressed streams.
int CameraBitsPerPixel(QVideoFrameFormat::PixelFormat format)
{
    // Anything not listed counts as 32 bits, so a new pixel format with a smaller size needs its
    // own case or its bit rate comes out too high.
    switch (format) {
    case QVideoFrameFormat::Format_Jpeg:
    case QVideoFrameFormat::Format_Invalid: return 0;
    // One 8-bit brightness sample a pixel, plus two 8-bit colour samples shared by four pixels: 8
    // + 16 / 4 = 12.
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4: return 12;
    case QVideoFrameFormat::Format_Y8: return 8;
    case QVideoFrameFormat::Format_YUYV:
    case QVideoFrameFormat::Format_UYVY:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_Y16: return 16;
    default: return 32;
    }
}

CameraFormat CameraFormatOf(const QCameraFormat& format)
{
    CameraFormat f;
    f.name = QVideoFrameFormat::pixelFormatToString(format.pixelFormat());
    f.width = format.resolution().width();
    f.height = format.resolution().height();
    f.frameRate = format.maxFrameRate();
    // The cast makes the whole product a double, so large frames cannot overflow int. 640 x 480 at
    // 16 bits and 30 frames gives 147456000 bits a second; a compressed format gives 0.
    f.bitRate = static_cast<double>(f.width) * f.height * CameraBitsPerPixel(format.pixelFormat()) * f.frameRate;
    return f;
}

// Asks the system anew on each call, so an id kept from an earlier list may no longer be found.
// The result is then a null device, which Connect refuses.
QCameraDevice CameraDeviceById(const QString& id)
{
    for (const QCameraDevice& d : QMediaDevices::videoInputs())
        if (QString::fromUtf8(d.id()) == id)
            return d;
    return {};
}

// Connected means that camera_ is set. Connect builds the chain of camera, session and sink
// without starting it; Start then lets frames flow, and each one leaves as FrameArrived.
class QtCameraSource final : public CameraSource {
public:
    QList<CameraDevice> Devices() override
    {
        QList<CameraDevice> list;
        for (const QCameraDevice& d : QMediaDevices::videoInputs())
            list << CameraDevice{QString::fromUtf8(d.id()), d.description()};
        return list;
    }

    QList<CameraFormat> Formats(const QString& deviceId) override
    {
        QList<CameraFormat> list;
        for (const QCameraFormat& f : CameraDeviceById(deviceId).videoFormats())
            list << CameraFormatOf(f);
        return list;
    }

    bool Connect(const QString& deviceId, const CameraFormat& format) override
    {
        // Runs before the device is looked up, so a failed Connect also ends the previous
        // connection.
        Disconnect();
        const QCameraDevice device = CameraDeviceById(deviceId);
        if (device.isNull()) {
            ShowPlainMessage("Die Kamera ist nicht verfügbar.");
            return false;
        }
        camera_ = std::make_unique<QCamera>(device);
        // The offered format nearest to the wanted one: same name and size first.
        QCameraFormat chosen;
        for (const QCameraFormat& f : device.videoFormats()) {
            const CameraFormat c = CameraFormatOf(f);
            // An empty name accepts any pixel format of the wanted size. The frame rate is not
            // compared: of two entries differing only in that, the first offered wins.
            if (c.width == format.width && c.height == format.height && (format.name.isEmpty() || c.name == format.name)) {
                chosen = f;
                break;
            }
        }
        // Without a match the camera keeps its default format and Connect still succeeds;
        // CurrentFormat tells what is in use.
        if (!chosen.isNull())
            camera_->setCameraFormat(chosen);
        QObject::connect(camera_.get(), &QCamera::errorOccurred, this, [](QCamera::Error, const QString& text) {
            ShowPlainMessage("Fehler der Kamera: " + text);
        });
        sink_ = std::make_unique<QVideoSink>();
        // With this as context the handler runs in the source's thread, even if the frame is
        // delivered from another one.
        QObject::connect(sink_.get(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            const QImage image = frame.toImage();
            // A frame that cannot be converted gives a null image and is dropped.
            if (!image.isNull())
                emit FrameArrived(image);
        });
        session_ = std::make_unique<QMediaCaptureSession>();
        session_->setCamera(camera_.get());
        session_->setVideoSink(sink_.get());
        return true;
    }

    void Disconnect() override
    {
        // The session goes first because it refers to the sink and the camera without owning them.
        // Repeated calls do no harm, as every step accepts an empty pointer.
        if (camera_)
            camera_->stop();
        session_.reset();
        sink_.reset();
        camera_.reset();
    }

    bool Connected() const override { return camera_ != nullptr; }

    CameraFormat CurrentFormat() const override
    {
        return camera_ ? CameraFormatOf(camera_->cameraFormat()) : CameraFormat{};
    }

    bool Start() override
    {
        if (!camera_)
            return false;
        camera_->start();
        // Activation may finish later, so a camera not yet active counts as started while it has
        // no error; later failures reach the user through errorOccurred.
        return camera_->isActive() || camera_->error() == QCamera::NoError;
    }

    void Stop() override
    {
        if (camera_)
            camera_->stop();
    }

    ~QtCameraSource() override { Disconnect(); }

private:
    std::unique_ptr<QCamera> camera_;
    std::unique_ptr<QVideoSink> sink_;
    std::unique_ptr<QMediaCaptureSession> session_;
};

CameraSourceFactory& InstalledCameraFactory()
{
    // Created on first use and empty until a factory is installed.
    static CameraSourceFactory factory;
    return factory;
}

} // namespace

QString CameraFormatText(const CameraFormat& format)
{
    return QString::asprintf("%s %dx%d %.0f MB/s", format.name.toUtf8().constData(), format.width, format.height,
                             format.bitRate / 1048576.0);
}

std::unique_ptr<CameraSource> CreateCameraSource()
{
    if (const CameraSourceFactory& factory = InstalledCameraFactory())
        return factory();
    return std::make_unique<QtCameraSource>();
}

CameraSourceFactory InstallCameraSourceFactory(CameraSourceFactory factory)
{
    // The previous factory is handed back so that the caller can install it again afterwards.
    CameraSourceFactory before = std::move(InstalledCameraFactory());
    InstalledCameraFactory() = std::move(factory);
    return before;
}

} // namespace ui
