// The camera layer: the video inputs of the machine, their formats, and a
// connection to one of them that delivers its frames as images. The
// desktop's source runs over Qt Multimedia; tests install a source of
// their own that delivers made-up frames. The source reports its own
// errors in the plain message box; callers show none. UI thread only.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace ui {

struct CameraDevice {
    QString id;
    QString name;
};

struct CameraFormat {
    QString name;            // pixel format ("YUYV", "NV12", "Jpeg", ...); empty: the device's choice
    int width = 0;           // 0: the device's choice
    int height = 0;
    double frameRate = 0;    // frames a second (the format's highest)
    double bitRate = 0;      // bits a second of the uncompressed stream; 0 when unknown
};

// "Name 640x480 14 MB/s": the format's line in format lists.
QString CameraFormatText(const CameraFormat& format);

class CameraSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CameraSource() override = default;

    virtual QList<CameraDevice> Devices() = 0;
    virtual QList<CameraFormat> Formats(const QString& deviceId) = 0;
    // Opens the device with the format (the nearest it offers); false when
    // it cannot be opened. A source holds at most one connection.
    virtual bool Connect(const QString& deviceId, const CameraFormat& format) = 0;
    virtual void Disconnect() = 0;
    virtual bool Connected() const = 0;
    // The format in use while connected.
    virtual CameraFormat CurrentFormat() const = 0;
    // Starts and stops the delivery of frames on a connection.
    virtual bool Start() = 0;
    virtual void Stop() = 0;

signals:
    void FrameArrived(const QImage& frame);
};

using CameraSourceFactory = std::function<std::unique_ptr<CameraSource>()>;

// A new source: the installed factory's, else the desktop's.
std::unique_ptr<CameraSource> CreateCameraSource();
// Installs the factory CreateCameraSource uses; nullptr restores the
// desktop's source. Returns the one installed before.
CameraSourceFactory InstallCameraSourceFactory(CameraSourceFactory factory);

} // namespace ui
