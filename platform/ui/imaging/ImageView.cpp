// Image view.
#include "platform/ui/imaging/ImageView.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace ui {

ImageView::ImageView(QWidget* parent) : QScrollArea(parent)
{
    label_ = new QLabel;
    label_->setAlignment(Qt::AlignCenter);
    label_->setBackgroundRole(QPalette::Base);
    label_->setAutoFillBackground(true);
    // The label covers the viewport and receives the mouse events first, so selection and double
    // clicks are handled in eventFilter.
    label_->installEventFilter(this);
    setWidget(label_);
    setAlignment(Qt::AlignCenter);
    setBackgroundRole(QPalette::Base);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    setPalette(p);
    label_->setPalette(p);
    // Render sets the label's size itself; a resizable widget would be forced back to the viewport
    // and could not be scrolled.
    setWidgetResizable(false);
}

void ImageView::SetImage(const QImage& image)
{
    // Fit mode and zoom stay as they are, so paging through a document keeps the user's view.
    image_ = image;
    undo_ = QImage();
    selection_ = QRect();
    Render();
}

void ImageView::Apply(const QImage& result)
{
    // One step deep: a second Apply overwrites the image kept by the first. The selection goes
    // because its pixels refer to the old image.
    undo_ = image_;
    image_ = result;
    selection_ = QRect();
    Render();
}

bool ImageView::Undo()
{
    if (undo_.isNull())
        return false;
    // After the swap undo_ holds the undone result, which is then dropped: there is no redo, and a
    // second call returns false.
    std::swap(image_, undo_);
    undo_ = QImage();
    Render();
    return true;
}

void ImageView::Clear()
{
    SetImage(QImage());
}

void ImageView::FitPage()
{
    fit_ = Fit::Page;
    Render();
}

void ImageView::FitWidth()
{
    fit_ = Fit::Width;
    Render();
}

void ImageView::SetZoom(double factor)
{
    // Leaving the fit mode comes first, as Render would otherwise compute its own zoom and
    // overwrite the factor.
    fit_ = Fit::None;
    zoom_ = std::clamp(factor, 0.02, 16.0);
    Render();
}

void ImageView::SetFitting(bool on)
{
    // Switching off freezes the zoom last computed; switching on always means the whole page, even
    // if the width was fitted before.
    fit_ = on ? Fit::Page : Fit::None;
    Render();
}

void ImageView::ClearSelection()
{
    selection_ = QRect();
    Render();
}

void ImageView::Render()
{
    if (image_.isNull()) {
        label_->setPixmap(QPixmap());
        label_->resize(viewport()->size());
        return;
    }
    // In the fit modes zoom_ is written back here, so Zoom() and the next wheel step start from
    // what is shown. A 1000 x 2000 image in a 502 x 602 viewport gets min(0.5, 0.3) = 0.3 and
    // appears as 300 x 600. Fitting the width reserves the scroll bar's room whether or not it is
    // visible.
    const QSize area = viewport()->size() - QSize(2, 2);
    if (fit_ == Fit::Page)
        zoom_ = std::min(static_cast<double>(area.width()) / image_.width(),
                         static_cast<double>(area.height()) / image_.height());
    else if (fit_ == Fit::Width)
        zoom_ = static_cast<double>(area.width() - verticalScrollBar()->sizeHint().width()) / image_.width();
    // A viewport of two pixels or less would give a zoom of zero or below, by which eventFilter
    // divides.
    zoom_ = std::max(zoom_, 0.01);
    const QSize shown(std::max(1, static_cast<int>(image_.width() * zoom_)),
                      std::max(1, static_cast<int>(image_.height() * zoom_)));
    QPixmap pix = QPixmap::fromImage(image_.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // Drawn on the scaled pixmap only, so the frame never gets into image_.
    if (!selection_.isEmpty()) {
        QPainter painter(&pix);
        painter.setPen(QPen(Qt::blue, 1, Qt::DashLine));
        painter.drawRect(QRectF(selection_.x() * zoom_, selection_.y() * zoom_, selection_.width() * zoom_,
                                selection_.height() * zoom_));
    }
    label_->setPixmap(pix);
    // Never smaller than the viewport, so a small picture sits centred in the label; toImage
    // computes its origin from that.
    label_->resize(shown.expandedTo(viewport()->size()));
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // Needed at a fixed zoom too, since the label must follow the viewport.
    Render();
}

void ImageView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // The two factors are reciprocal, so a step in and a step out return to the same zoom,
        // unless a limit is hit.
        SetZoom(zoom_ * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
        return;
    }
    QScrollArea::wheelEvent(event);
}

bool ImageView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != label_ || image_.isNull())
        return QScrollArea::eventFilter(watched, event);
    // Label pixels → image pixels (the picture sits centred in the label).
    auto toImage = [this](QPoint p) {
        const QSize shown = label_->pixmap().size();
        const QPoint origin((label_->width() - shown.width()) / 2, (label_->height() - shown.height()) / 2);
        const QPointF f = QPointF(p - origin) / zoom_;
        // Clamping keeps a drag that leaves the picture at its border, so the selection never
        // reaches beyond the image. With the picture starting at 100 and a zoom of 0.5, label
        // position 200 is image pixel 200.
        return QPoint(std::clamp(static_cast<int>(f.x()), 0, image_.width() - 1),
                      std::clamp(static_cast<int>(f.y()), 0, image_.height() - 1));
    };
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        emit DoubleClicked();
        return true;
    case QEvent::MouseButtonPress:
        // The old selection stays until the mouse moves, so a plain click does not lose it.
        dragStart_ = toImage(static_cast<QMouseEvent*>(event)->position().toPoint());
        dragging_ = true;
        return true;
    case QEvent::MouseMove:
        if (dragging_) {
            // Both corners belong to the rectangle. normalized() allows dragging up or to the
            // left.
            selection_ = QRect(dragStart_, toImage(static_cast<QMouseEvent*>(event)->position().toPoint()))
                             .normalized();
            Render();
        }
        return true;
    case QEvent::MouseButtonRelease:
        dragging_ = false;
        return true;
    default:
        return QScrollArea::eventFilter(watched, event);
    }
}

} // namespace ui
