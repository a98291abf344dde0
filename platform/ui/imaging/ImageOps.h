// Image operations of the scan window: automatic crop, rotation, flips,
// white balance, three automatic enhancements, black and white with an
// automatic threshold, colour reduction and sharpening. Each returns a new
// image; none changes its argument. docs/scanning.md says what each does.
#pragma once

#include <QImage>

namespace ui {

// Cuts the border that differs from the page's edge colour by less than
// `tolerance` percent of full scale; an image without content stays whole.
QImage AutoCrop(const QImage& image, double tolerance = 6.0);
// Rotates clockwise by `degrees` (any angle; the corners become white).
QImage Rotate(const QImage& image, double degrees);
// Stretches each colour channel so that its brightest 1 % becomes white.
QImage AutoWhiteBalance(const QImage& image);
// 1: levels stretched to the 1st and 99th percentile of brightness;
// 2: gamma lift of dark pages towards a mid-grey mean;
// 3: local contrast (unsharp mask with a wide radius).
QImage Enhance(const QImage& image, int method);
// One bit a pixel with the threshold that best splits the page's
// brightness histogram (Otsu's method).
QImage ToBlackAndWhite(const QImage& image);
// At most `colours` colours (2..256) chosen from the image, ordered dithering.
QImage ReduceColours(const QImage& image, int colours);
// Unsharp mask over a neighbourhood of `radius` pixels; `intensity` in
// tenths: 10 adds the difference to the blurred image once.
QImage Sharpen(const QImage& image, int intensity, int radius);
// Brightness and contrast in -100..100 and a gamma factor (the colour
// dialog of the scan window).
QImage AdjustColours(const QImage& image, int brightness, int contrast, double gamma);

} // namespace ui
