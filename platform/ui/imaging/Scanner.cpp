// Scanner layer over SANE.
#include "platform/ui/imaging/Scanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace ui {

namespace {

// SANE is started once per process and stays up: backends keep state that a
// restart would lose, and sane_exit closes every handle.
bool EnsureSane(QString& error)
{
    // Function-local statics hold the outcome of the one sane_init call. A failed start is
    // therefore not tried again: each later call returns false with the same status text until the
    // process ends.
    static bool started = false;
    static SANE_Status status = SANE_STATUS_GOOD;
    if (!started) {
        SANE_Int version = 0;
        status = sane_init(&version, nullptr);
        started = true;
    }
    if (status != SANE_STATUS_GOOD) {
        error = QString::fromUtf8(sane_strstatus(status));
        return false;
    }
    return true;
}

// Hands out a reference to one function-local static, so DefaultSource and SetDefaultSource work
// on the same string. It is empty until a name is set and is not kept beyond the process.
QString& DefaultSourceName()
{
    static QString name;
    return name;
}

// SANE_Fixed counts in 1/65536 steps, so a fixed option is scaled back and rounded: the word 98304
// is 1.5 and becomes 2. Integer options pass unchanged.
int ToInt(const SANE_Option_Descriptor* d, SANE_Word w)
{
    return d->type == SANE_TYPE_FIXED ? static_cast<int>(std::lround(SANE_UNFIX(w))) : static_cast<int>(w);
}

// Reverse of ToInt: 50 goes to a fixed option as 3276800 (50 * 65536), to an integer option as 50.
SANE_Word FromInt(const SANE_Option_Descriptor* d, int v)
{
    return d->type == SANE_TYPE_FIXED ? SANE_FIX(static_cast<double>(v)) : static_cast<SANE_Word>(v);
}

} // namespace

// Wraps one open handle and looks options up by name, as their numbers differ between backends. It
// has no destructor that closes the handle; Scanner::Close must call sane_close before dropping
// it.
struct Scanner::Device {
    SANE_Handle handle = nullptr;

    // The option of that name: its number and descriptor, or -1.
    int Find(const char* name, const SANE_Option_Descriptor** out) const
    {
        // Option 0 holds the number of options, itself included, so with a count of 12 the loop
        // looks at 1 to 11.
        SANE_Int count = 0;
        if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
            return -1;
        for (SANE_Int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
            // An inactive option counts as missing. Setting one option can activate or deactivate
            // others, which is why callers search again each time instead of keeping a number.
            if (d && d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap)) {
                *out = d;
                return i;
            }
        }
        return -1;
    }

    // The choices of a string option, from a list ended by a null pointer. Empty when the option
    // is missing or is not limited to such a list.
    QStringList StringList(const char* name) const
    {
        const SANE_Option_Descriptor* d = nullptr;
        QStringList out;
        if (Find(name, &d) >= 0 && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
            for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
                out << QString::fromUtf8(*s);
        return out;
    }

    bool SetString(const char* name, const QString& value)
    {
        const SANE_Option_Descriptor* d = nullptr;
        const int n = Find(name, &d);
        if (n < 0 || !SANE_OPTION_IS_SETTABLE(d->cap))
            return false;
        // The descriptor's size includes the closing NUL. With size 8 at most 7 bytes are copied
        // into the zeroed buffer, so the text stays terminated; the minimum of 1 keeps `buf.size()
        // - 1` from wrapping round.
        std::vector<char> buf(static_cast<size_t>(std::max<SANE_Int>(d->size, 1)), 0);
        const QByteArray v = value.toUtf8();
        std::strncpy(buf.data(), v.constData(), buf.size() - 1);
        return sane_control_option(handle, n, SANE_ACTION_SET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD;
    }

    // Sets a single-word option. The size check turns away options that hold an array of words,
    // for which the backend would read past the one word `w`.
    bool SetNumber(const char* name, int value)
    {
        const SANE_Option_Descriptor* d = nullptr;
        const int n = Find(name, &d);
        if (n < 0 || !SANE_OPTION_IS_SETTABLE(d->cap) ||
            (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size != sizeof(SANE_Word))
            return false;
        SANE_Word w = FromInt(d, value);
        return sane_control_option(handle, n, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
    }

    // A numeric option with a range; `ok` false when reading it failed.
    ScanValue Value(const char* name, bool& ok) const
    {
        // A missing or non-numeric option returns the defaults and leaves `ok` alone, so a scanner
        // without contrast, say, is no error. Only a failed read sets `ok` to false.
        ScanValue v;
        const SANE_Option_Descriptor* d = nullptr;
        const int n = Find(name, &d);
        if (n < 0 || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size != sizeof(SANE_Word))
            return v;
        SANE_Word w = 0;
        if (sane_control_option(handle, n, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD) {
            ok = false;
            return v;
        }
        v.available = SANE_OPTION_IS_SETTABLE(d->cap);
        v.value = ToInt(d, w);
        if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
            v.min = ToInt(d, d->constraint.range->min);
            v.max = ToInt(d, d->constraint.range->max);
        } else {
            // With no range to show (a word list or no constraint), the range shrinks to the
            // current value.
            v.min = v.max = v.value;
        }
        return v;
    }
};

Scanner::Scanner() = default;

// Defined here because the header only declares Device, and unique_ptr needs the complete type to
// delete it.
Scanner::~Scanner()
{
    Close();
}

bool Scanner::Devices(QStringList& names, QString& error)
{
    names.clear();
    if (!EnsureSane(error))
        return false;
    const SANE_Device** list = nullptr;
    // SANE_FALSE asks for network devices as well as local ones. The list belongs to SANE and ends
    // with a null pointer; the names are copied out of it.
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    if (status != SANE_STATUS_GOOD) {
        error = QString::fromUtf8(sane_strstatus(status));
        return false;
    }
    for (const SANE_Device** d = list; d && *d; ++d)
        names << QString::fromUtf8((*d)->name);
    return true;
}

QString Scanner::DefaultSource()
{
    return DefaultSourceName();
}

void Scanner::SetDefaultSource(const QString& name)
{
    DefaultSourceName() = name;
}

bool Scanner::Open(const QString& name, QString& error)
{
    // The old device goes first, so after a failed open no device is open at all.
    Close();
    if (!EnsureSane(error))
        return false;
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(name.toUtf8().constData(), &handle);
    if (status != SANE_STATUS_GOOD) {
        error = QString::fromUtf8(sane_strstatus(status));
        return false;
    }
    device_ = std::make_unique<Device>();
    device_->handle = handle;
    return true;
}

void Scanner::Close()
{
    if (device_ && device_->handle)
        sane_close(device_->handle);
    device_.reset();
}

bool Scanner::IsOpen() const
{
    return device_ && device_->handle;
}

bool Scanner::ReadValues(ScanValue& threshold, ScanValue& brightness, ScanValue& contrast, QString& error)
{
    if (!IsOpen()) {
        error = "Kein Scanner geöffnet";
        return false;
    }
    // One flag serves all three reads: Value can only lower it, so a later success does not hide
    // an earlier failure.
    bool ok = true;
    threshold = device_->Value(SANE_NAME_THRESHOLD, ok);
    brightness = device_->Value(SANE_NAME_BRIGHTNESS, ok);
    contrast = device_->Value(SANE_NAME_CONTRAST, ok);
    if (!ok)
        error = "Optionen können nicht gelesen werden";
    return ok;
}

bool Scanner::Scan(const ScanSettings& s, const std::function<void(int)>& progress, QImage& page, QString& error)
{
    if (!IsOpen()) {
        error = "Kein Scanner geöffnet";
        return false;
    }
    Device& dev = *device_;
    // The image type onto the device's modes: lineart where it has one,
    // else 1-bit gray; gray; colour.
    const QStringList modes = dev.StringList(SANE_NAME_SCAN_MODE);
    // The wanted names form the outer loop, so their order decides, not the device's. The device's
    // own spelling is returned, since that is the string it accepts; empty when nothing matches.
    auto pick = [&](std::initializer_list<const char*> wanted) -> QString {
        for (const char* w : wanted)
            for (const QString& m : modes)
                if (m.compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
                    return m;
        return {};
    };
    // The mode is set before depth, resolution and the other values, because it can change which
    // options are active, and Find skips inactive ones.
    if (s.imageType == 0) {
        const QString lineart = pick({SANE_VALUE_SCAN_MODE_LINEART, "Binary", "Halftone"});
        if (!lineart.isEmpty()) {
            dev.SetString(SANE_NAME_SCAN_MODE, lineart);
        } else {
            dev.SetString(SANE_NAME_SCAN_MODE, pick({SANE_VALUE_SCAN_MODE_GRAY, "Grayscale"}));
            dev.SetNumber(SANE_NAME_BIT_DEPTH, 1);
        }
    } else if (s.imageType == 1) {
        dev.SetString(SANE_NAME_SCAN_MODE, pick({SANE_VALUE_SCAN_MODE_GRAY, "Grayscale"}));
        dev.SetNumber(SANE_NAME_BIT_DEPTH, 8);
    } else {
        dev.SetString(SANE_NAME_SCAN_MODE, pick({SANE_VALUE_SCAN_MODE_COLOR, "Colour", "RGB"}));
        dev.SetNumber(SANE_NAME_BIT_DEPTH, 8);
    }
    // Results of the setters are not checked: an option that the device lacks or refuses does not
    // stop the scan.
    dev.SetNumber(SANE_NAME_SCAN_RESOLUTION, s.resolution);
    if (s.imageType == 0)
        dev.SetNumber(SANE_NAME_THRESHOLD, s.threshold);
    else {
        dev.SetNumber(SANE_NAME_BRIGHTNESS, s.brightness);
        dev.SetNumber(SANE_NAME_CONTRAST, s.contrast);
    }

    SANE_Status status = sane_start(dev.handle);
    if (status != SANE_STATUS_GOOD) {
        error = QString::fromUtf8(sane_strstatus(status));
        return false;
    }
    // Only after sane_start are the parameters exact; before it they are an estimate. From here on
    // every way out must pass sane_cancel, or the device stays in the middle of a scan.
    SANE_Parameters p{};
    status = sane_get_parameters(dev.handle, &p);
    // Devices that send red, green and blue as separate frames are refused here too, as only gray
    // and interleaved RGB frames are taken.
    if (status != SANE_STATUS_GOOD || p.bytes_per_line <= 0 || p.pixels_per_line <= 0 ||
        (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB) ||
        (p.depth != 1 && p.depth != 8 && p.depth != 16)) {
        sane_cancel(dev.handle);
        error = status != SANE_STATUS_GOOD ? QString::fromUtf8(sane_strstatus(status))
                                           : QString("Das Bildformat des Scanners wird nicht unterstützt");
        return false;
    }
    // Read every byte of the frame; a scanner that does not know its height
    // (lines -1) ends with EOF.
    std::vector<unsigned char> data;
    const qint64 expected = p.lines > 0 ? static_cast<qint64>(p.lines) * p.bytes_per_line : -1;
    if (expected > 0)
        data.reserve(static_cast<size_t>(expected));
    std::vector<unsigned char> buf(64 * 1024);
    int lastPercent = -1;
    for (;;) {
        SANE_Int len = 0;
        status = sane_read(dev.handle, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
        if (status == SANE_STATUS_EOF)
            break;
        if (status != SANE_STATUS_GOOD) {
            sane_cancel(dev.handle);
            error = QString::fromUtf8(sane_strstatus(status));
            return false;
        }
        // A read may deliver fewer bytes than asked for, so just `len` bytes are appended; lines
        // may be split between two reads.
        data.insert(data.end(), buf.begin(), buf.begin() + len);
        // Bounds memory when the height is unknown and the device does not come to an end.
        if (data.size() > 1'000'000'000u) {
            sane_cancel(dev.handle);
            error = "Die gescannte Seite ist zu groß";
            return false;
        }
        // Computed in 64 bits, as 100 times the size can exceed an int. 15000 of 30000 bytes give
        // 50; with unknown height it stays 0 until the scan is done. The callback runs only when
        // the number changes.
        const int percent = expected > 0 ? static_cast<int>(100 * static_cast<qint64>(data.size()) / expected) : 0;
        if (progress && percent != lastPercent) {
            lastPercent = percent;
            progress(std::min(percent, 100));
        }
    }
    // SANE wants the cancel after a normal end of frame as well, to finish the acquisition.
    sane_cancel(dev.handle);
    const int width = p.pixels_per_line;
    // The height comes from the bytes received, not from `p.lines`, and an incomplete last line is
    // dropped: 30050 bytes at 300 a line make 100 lines.
    const int lines = static_cast<int>(data.size() / static_cast<size_t>(p.bytes_per_line));
    if (lines <= 0) {
        error = "Der Scanner hat keine Bilddaten geliefert";
        return false;
    }
    const auto row = [&](int y) { return data.data() + static_cast<size_t>(y) * static_cast<size_t>(p.bytes_per_line); };
    if (p.depth == 1) {
        // SANE's 1-bit: a set bit is black; colour 1 of the table is black.
        page = QImage(width, lines, QImage::Format_Mono);
        page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        // Bytes that hold the pixels of a row: 413 pixels need 52. Rows are copied singly because
        // QImage pads its lines to 4 bytes, while SANE uses its own line length.
        const int bytes = (width + 7) / 8;
        for (int y = 0; y < lines; ++y)
            std::memcpy(page.scanLine(y), row(y), static_cast<size_t>(std::min(bytes, p.bytes_per_line)));
    } else if (p.format == SANE_FRAME_GRAY) {
        page = QImage(width, lines, QImage::Format_Grayscale8);
        for (int y = 0; y < lines; ++y) {
            uchar* out = page.scanLine(y);
            const unsigned char* in = row(y);
            for (int x = 0; x < width; ++x)
                out[x] = p.depth == 8 ? in[x] : in[2 * x + 1]; // 16 bit: high byte (little endian)
        }
    } else {
        page = QImage(width, lines, QImage::Format_RGB32);
        // Bytes per pixel and the offset of the byte used in each sample: 8 bit reads bytes 0, 1
        // and 2 of a pixel, 16 bit reads bytes 1, 3 and 5 of six.
        const int step = p.depth == 8 ? 3 : 6;
        const int hi = p.depth == 8 ? 0 : 1;
        for (int y = 0; y < lines; ++y) {
            auto* out = reinterpret_cast<QRgb*>(page.scanLine(y));
            const unsigned char* in = row(y);
            for (int x = 0; x < width; ++x) {
                const unsigned char* px = in + x * step;
                out[x] = qRgb(px[hi], px[hi + step / 3], px[hi + 2 * step / 3]);
            }
        }
    }
    // QImage keeps its resolution in dots per metre: 200 dpi becomes 7874. The requested
    // resolution is used.
    const int dpm = static_cast<int>(std::lround(s.resolution / 0.0254));
    page.setDotsPerMeterX(dpm);
    page.setDotsPerMeterY(dpm);
    if (progress)
        progress(100);
    return true;
}

} // namespace ui
