// An image view: shows one page on white, zoomed to fit or at a set zoom,
// scrolls and zooms with the mouse wheel (Ctrl), and lets the user drag a
// selection rectangle (for cropping). Holds an undo step for the operations
// the scan window applies.
#pragma once

#include <QImage>
#include <QRect>
#include <QScrollArea>

class QLabel;

namespace ui {

class ImageView : public QScrollArea {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    void SetImage(const QImage& image);     // clears the undo step
    // Replaces the image by the result of an operation; Undo brings back the
    // image before it.
    void Apply(const QImage& result);
    bool Undo();
    const QImage& Image() const { return image_; }
    void Clear();

    void FitPage();             // whole page visible
    void FitWidth();
    void SetZoom(double factor); // 1.0 = 100 %
    double Zoom() const { return zoom_; }
    bool Fitting() const { return fit_ != Fit::None; }
    void SetFitting(bool on);

    // The user's selection in image pixels (empty when none).
    QRect Selection() const { return selection_; }
    void ClearSelection();

signals:
    void DoubleClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Fit { None, Page, Width };
    void Render();
    QLabel* label_;
    QImage image_;
    QImage undo_;
    double zoom_ = 1.0;
    Fit fit_ = Fit::Page;
    QRect selection_;
    QPoint dragStart_;
    bool dragging_ = false;
};

} // namespace ui
