// Image operations of the scan window.
#include "platform/ui/imaging/ImageOps.h"

#include "platform/ui/imaging/TiffPages.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace ui {

namespace {


// Works in RGB32 and hands back a mono page as mono again.
QImage Rgb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

// Every colour operation ends here, so a scan leaves in the kind it came in: mono pages are
// thresholded to pure black and white without dither dots, and 8-bit grey stays grey. Other
// formats, palette images included, come back as the result passed in.
QImage Back(const QImage& result, const QImage& original)
{
    if (IsMonoImage(original))
        return result.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    if (original.format() == QImage::Format_Grayscale8)
        return result.convertToFormat(QImage::Format_Grayscale8);
    return result;
}

// Rounds to nearest before limiting to 0..255, so 127.5 gives 128 and 300 gives 255. The lookup
// tables rely on this range.
int Clamp(double v)
{
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

// Applies a lookup table per channel.
QImage MapChannels(const QImage& image, const std::array<std::array<int, 256>, 3>& lut)
{
    QImage out = Rgb(image);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        // The three lookups all read the old pixel before it is overwritten, so working in place
        // is sound. The table entries must already lie in 0..255.
        for (int x = 0; x < out.width(); ++x)
            line[x] = qRgb(lut[0][qRed(line[x])], lut[1][qGreen(line[x])], lut[2][qBlue(line[x])]);
    }
    return Back(out, image);
}

// Counts pixels by qGray brightness. The argument must be RGB32, because its lines are read as
// QRgb; callers pass it through Rgb first.
std::array<int, 256> Histogram(const QImage& rgb)
{
    std::array<int, 256> h{};
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            ++h[static_cast<size_t>(qGray(line[x]))];
    }
    return h;
}

// Returns the lowest level at which the running count exceeds the given fraction of all pixels.
// With 1000 pixels and 0.01, `want` is 10, so the level holding the 11th darkest pixel is
// returned. A histogram without pixels never exceeds 0 and gives 255.
int Percentile(const std::array<int, 256>& h, double fraction)
{
    long long total = 0;
    for (int v : h)
        total += v;
    const long long want = static_cast<long long>(static_cast<double>(total) * fraction);
    long long sum = 0;
    for (int i = 0; i < 256; ++i) {
        sum += h[static_cast<size_t>(i)];
        if (sum > want)
            return i;
    }
    return 255;
}

QImage Blur(const QImage& rgb, int radius)
{
    // A box blur done twice horizontally and vertically: close to a Gaussian.
    const int r = std::max(1, radius);
    QImage src = rgb;
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass goes horizontally from src to tmp, then vertically from tmp to out. Separate
        // images are needed because a pixel's neighbours must still hold their unblurred values
        // when they are averaged.
        QImage tmp(src.size(), QImage::Format_RGB32);
        for (int y = 0; y < src.height(); ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
            auto* out = reinterpret_cast<QRgb*>(tmp.scanLine(y));
            for (int x = 0; x < src.width(); ++x) {
                int rs = 0, gs = 0, bs = 0, n = 0;
                // The window is cut off at the borders and n counts the pixels really summed, so
                // edges are not darkened. With r = 4 at x = 0 it covers x = 0..4 and n is 5. The
                // pixel itself is always inside, so n is at least 1.
                for (int k = std::max(0, x - r); k <= std::min(src.width() - 1, x + r); ++k, ++n) {
                    rs += qRed(in[k]);
                    gs += qGreen(in[k]);
                    bs += qBlue(in[k]);
                }
                out[x] = qRgb(rs / n, gs / n, bs / n);
            }
        }
        QImage out(src.size(), QImage::Format_RGB32);
        for (int x = 0; x < src.width(); ++x) {
            for (int y = 0; y < src.height(); ++y) {
                int rs = 0, gs = 0, bs = 0, n = 0;
                for (int k = std::max(0, y - r); k <= std::min(src.height() - 1, y + r); ++k, ++n) {
                    const QRgb c = reinterpret_cast<const QRgb*>(tmp.constScanLine(k))[x];
                    rs += qRed(c);
                    gs += qGreen(c);
                    bs += qBlue(c);
                }
                reinterpret_cast<QRgb*>(out.scanLine(y))[x] = qRgb(rs / n, gs / n, bs / n);
            }
        }
        src = out;
    }
    return src;
}

} // namespace

// Takes the top left pixel as the border colour and finds the smallest rectangle holding each
// pixel that differs from it. The search runs on an RGB copy, but the cut is made from the
// original, which keeps its format.
QImage AutoCrop(const QImage& image, double tolerance)
{
    if (image.isNull())
        return image;
    const QImage rgb = Rgb(image);
    const QRgb edge = rgb.pixel(0, 0);
    // The default 6 percent gives 15.3, cut to 15: a pixel counts as content once one of its
    // channels is 16 or more away from the edge colour.
    const int limit = static_cast<int>(255.0 * tolerance / 100.0);
    auto differs = [&](QRgb c) {
        return std::abs(qRed(c) - qRed(edge)) > limit || std::abs(qGreen(c) - qGreen(edge)) > limit ||
               std::abs(qBlue(c) - qBlue(edge)) > limit;
    };
    // The bounds start inside out, so the first differing pixel sets all four. A right still at -1
    // therefore means that none was found.
    int left = rgb.width(), right = -1, top = rgb.height(), bottom = -1;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (differs(line[x])) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return image;
    // The bounds are inclusive, hence the + 1: left 10 and right 19 make a width of 10.
    return image.copy(left, top, right - left + 1, bottom - top + 1);
}

QImage Rotate(const QImage& image, double degrees)
{
    // Brings any angle into 0..360 without 360 itself; the second fmod is for negative input. -90
    // becomes 270, and 360 becomes 0, which returns the image unchanged.
    const double a = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
    if (a == 0)
        return image;
    QTransform t;
    t.rotate(a);
    if (a == 90 || a == 180 || a == 270)
        return image.transformed(t); // exact, keeps the format
    // Smooth rotation leaves the corners transparent and the page's rim partly so. Drawing over
    // white below blends both, where a plain conversion to RGB32 would turn them dark.
    QImage rotated = Rgb(image).transformed(t, Qt::SmoothTransformation);
    // The corners the rotation opened are white, not black.
    QImage out(rotated.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, rotated.convertToFormat(QImage::Format_ARGB32));
    // The painter must let go of the image before Back reads or hands it on.
    painter.end();
    return Back(out, image);
}

QImage AutoWhiteBalance(const QImage& image)
{
    const QImage rgb = Rgb(image);
    std::array<std::array<int, 256>, 3> h{};
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            ++h[0][static_cast<size_t>(qRed(line[x]))];
            ++h[1][static_cast<size_t>(qGreen(line[x]))];
            ++h[2][static_cast<size_t>(qBlue(line[x]))];
        }
    }
    std::array<std::array<int, 256>, 3> lut{};
    for (size_t c = 0; c < 3; ++c) {
        // One percent of the pixels may lie above the white point, so a few glaring dots do not
        // hold the stretch back. With white at 204, a value of 102 becomes 128, and everything
        // from 204 up becomes 255. The minimum of 1 avoids a division by zero for a channel that
        // is entirely 0.
        const int white = std::max(1, Percentile(h[c], 0.99));
        for (int v = 0; v < 256; ++v)
            lut[c][static_cast<size_t>(v)] = Clamp(v * 255.0 / white);
    }
    return MapChannels(image, lut);
}

QImage Enhance(const QImage& image, int method)
{
    const QImage rgb = Rgb(image);
    // Handled before the histogram, since it needs no lookup table. The radius grows with the
    // page: a shorter side of 2480 pixels gives 49, and small images get at least 4.
    if (method == 3) {
        // Local contrast: unsharp mask with a wide radius and half strength.
        return Sharpen(image, 5, std::max(4, std::min(rgb.width(), rgb.height()) / 50));
    }
    const std::array<int, 256> h = Histogram(rgb);
    std::array<std::array<int, 256>, 3> lut{};
    if (method == 1) {
        // hi is kept at least one above lo, so a page of a single tone does not divide by zero.
        // With lo 30 and hi 230, a value of 130 becomes 128; values outside the two are clamped to
        // black or white.
        const int lo = Percentile(h, 0.01), hi = std::max(lo + 1, Percentile(h, 0.99));
        for (auto& channel : lut)
            for (int v = 0; v < 256; ++v)
                channel[static_cast<size_t>(v)] = Clamp((v - lo) * 255.0 / (hi - lo));
    } else {
        // Any method other than 1 and 3 arrives here.
        long long sum = 0, n = 0;
        for (int v = 0; v < 256; ++v) {
            sum += static_cast<long long>(v) * h[static_cast<size_t>(v)];
            n += h[static_cast<size_t>(v)];
        }
        // The mean is kept off 0 and 1, where the logarithms below would give an infinite value or
        // a division by zero. An image without pixels counts as mid-grey and gets gamma 1.
        const double mean = n ? std::clamp(static_cast<double>(sum) / static_cast<double>(n) / 255.0, 0.05, 0.95)
                              : 0.5;
        // Solves mean^gamma = 0.5. A mean of 0.25 gives gamma 0.5, which lifts a value of 64 to
        // 128. A mean above 0.5 gives a gamma above 1, so bright pages are darkened towards the
        // middle.
        const double gamma = std::log(0.5) / std::log(mean);
        for (auto& channel : lut)
            for (int v = 0; v < 256; ++v)
                channel[static_cast<size_t>(v)] = Clamp(255.0 * std::pow(v / 255.0, gamma));
    }
    return MapChannels(image, lut);
}

QImage ToBlackAndWhite(const QImage& image)
{
    const QImage rgb = Rgb(image);
    const std::array<int, 256> h = Histogram(rgb);
    long long total = 0, sumAll = 0;
    for (int v = 0; v < 256; ++v) {
        total += h[static_cast<size_t>(v)];
        sumAll += static_cast<long long>(v) * h[static_cast<size_t>(v)];
    }
    long long wB = 0, sumB = 0;
    double best = -1;
    // Stays in force when the page has a single brightness, because the loop then ends before it
    // compares anything: such a page turns all white above 128 and all black otherwise.
    int threshold = 128;
    // Tries each level as the split. wB and sumB hold the count and brightness sum of pixels at or
    // below t, and the rest follows from the totals, so one pass over the histogram is enough.
    // Splits that leave one side empty are skipped, as they have no mean.
    for (int t = 0; t < 256; ++t) {
        wB += h[static_cast<size_t>(t)];
        if (wB == 0)
            continue;
        const long long wF = total - wB;
        if (wF == 0)
            break;
        sumB += static_cast<long long>(t) * h[static_cast<size_t>(t)];
        const double mB = static_cast<double>(sumB) / static_cast<double>(wB);
        const double mF = static_cast<double>(sumAll - sumB) / static_cast<double>(wF);
        // The variance between the two groups, without the constant divisor total squared, which
        // does not change where the maximum lies. On a tie the lower threshold stays, because the
        // comparison is strict.
        const double between = static_cast<double>(wB) * static_cast<double>(wF) * (mB - mF) * (mB - mF);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    QImage out(rgb.size(), QImage::Format_Mono);
    // Index 0 is white and 1 is black; the setPixel call below depends on this order. A pixel
    // exactly at the threshold becomes black, matching the loop above, which counts it in the
    // lower group.
    out.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            out.setPixel(x, y, qGray(line[x]) > threshold ? 0 : 1);
    }
    // The new image does not inherit the resolution, so it is copied to keep the page's physical
    // size.
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

QImage ReduceColours(const QImage& image, int colours)
{
    colours = std::clamp(colours, 2, 256);
    // A palette of the most frequent colours after 5-bit quantisation.
    const QImage rgb = Rgb(image);
    // One counter for each 15-bit colour, five bits a channel. (200, 100, 50) shifts down to (25,
    // 12, 6) and is counted at 25 << 10 | 12 << 5 | 6 = 25990.
    std::vector<int> counts(32 * 32 * 32, 0);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            ++counts[static_cast<size_t>((qRed(line[x]) >> 3) << 10 | (qGreen(line[x]) >> 3) << 5 |
                                         (qBlue(line[x]) >> 3))];
    }
    std::vector<int> order(counts.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    // Only the first `colours` places are sorted; the order of the other buckets does not matter.
    std::partial_sort(order.begin(), order.begin() + colours, order.end(),
                      [&](int a, int b) { return counts[static_cast<size_t>(a)] > counts[static_cast<size_t>(b)]; });
    QVector<QRgb> table;
    // Stops at the first unused bucket, so an image with few colours gets a shorter palette.
    for (int i = 0; i < colours && counts[static_cast<size_t>(order[static_cast<size_t>(i)])] > 0; ++i) {
        const int c = order[static_cast<size_t>(i)];
        // Undoes the packing. The | 4 puts each channel in the middle of its bucket of eight
        // values: 25, 12, 6 becomes 204, 100, 52.
        table << qRgb(((c >> 10) & 31) << 3 | 4, ((c >> 5) & 31) << 3 | 4, (c & 31) << 3 | 4);
    }
    // With one bucket or none there is nothing to dither between, so the image goes back as it
    // came.
    if (table.size() < 2)
        return image;
    return rgb.convertToFormat(QImage::Format_Indexed8, table, Qt::OrderedDither).convertToFormat(QImage::Format_RGB32);
}

QImage Sharpen(const QImage& image, int intensity, int radius)
{
    const QImage rgb = Rgb(image);
    const QImage blurred = Blur(rgb, radius);
    // At intensity 5, a value of 100 whose blurred neighbourhood is 80 becomes 100 + 0.5 * 20 =
    // 110. Flat areas equal their blur and do not change. Overshoot at strong edges is clamped.
    const double amount = intensity / 10.0;
    QImage out(rgb.size(), QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(blurred.constScanLine(y));
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            o[x] = qRgb(Clamp(qRed(a[x]) + amount * (qRed(a[x]) - qRed(b[x]))),
                        Clamp(qGreen(a[x]) + amount * (qGreen(a[x]) - qGreen(b[x]))),
                        Clamp(qBlue(a[x]) + amount * (qBlue(a[x]) - qBlue(b[x]))));
    }
    return Back(out, image);
}

QImage AdjustColours(const QImage& image, int brightness, int contrast, double gamma)
{
    std::array<std::array<int, 256>, 3> lut{};
    // Contrast becomes a factor from 0 to 2 and brightness an offset of up to 255 either way. At
    // contrast -100 all values collapse to 128 plus the offset.
    const double c = (100.0 + std::clamp(contrast, -100, 100)) / 100.0;
    const double b = std::clamp(brightness, -100, 100) * 2.55;
    // A gamma of zero or less counts as 1, which keeps the exponent 1 / g finite.
    const double g = gamma > 0 ? gamma : 1.0;
    for (auto& channel : lut)
        for (int v = 0; v < 256; ++v) {
            // Gamma comes first, then contrast around 128, then brightness; another order gives
            // other colours. A gamma above 1 lightens. With gamma 1, contrast 50 and brightness
            // 20, a value of 100 becomes -28 * 1.5 + 128 + 51 = 137.
            const double lifted = 255.0 * std::pow(v / 255.0, 1.0 / g);
            channel[static_cast<size_t>(v)] = Clamp((lifted - 128.0) * c + 128.0 + b);
        }
    return MapChannels(image, lut);
}

} // namespace ui
