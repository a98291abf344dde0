// The scanner layer over SANE: the devices, the three image types the
// program offers (black and white, gray, colour) mapped onto a device's scan
// modes, the optional threshold, brightness and contrast, and one page
// acquired as an image. UI thread only; a scan pumps the event loop through
// its progress callback.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace ui {

// An option the device may lack: `available` false leaves its control off.
struct ScanValue {
    bool available = false;
    int value = 0;
    int min = 0;
    int max = 0;
};

struct ScanSettings {
    int imageType = 2;      // 0 black and white, 1 gray, 2 colour
    int resolution = 200;   // dots per inch
    int threshold = 0;
    int brightness = 0;
    int contrast = 0;
};

class Scanner {
public:
    Scanner();
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Names of the devices SANE finds; false with `error` when SANE cannot
    // start or list them.
    static bool Devices(QStringList& names, QString& error);
    // The device chosen last in this process (the default source), or empty.
    static QString DefaultSource();
    static void SetDefaultSource(const QString& name);

    // Opens a device by name (closing the one open before).
    bool Open(const QString& name, QString& error);
    void Close();
    bool IsOpen() const;

    // Current values and ranges of threshold, brightness and contrast; false
    // with `error` when the device's options cannot be read.
    bool ReadValues(ScanValue& threshold, ScanValue& brightness, ScanValue& contrast, QString& error);

    // Scans one page. `progress` gets 0..100 and may pump events. A 1-bit
    // page comes back as QImage::Format_Mono, gray as Grayscale8, colour RGB32.
    bool Scan(const ScanSettings& settings, const std::function<void(int)>& progress, QImage& page,
              QString& error);

private:
    struct Device;
    std::unique_ptr<Device> device_;
};

} // namespace ui
