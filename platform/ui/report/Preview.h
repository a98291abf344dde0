// Report layer: the preview of a prepared report. Pages stand one below the
// other on a grey desk and scroll with the wheel; the current page has a
// frame, navy when the report has one page and red otherwise. A click on a
// placed object reports page, object and modifier keys (the window decides
// what it means); the context menu offers "aktuelle Seite löschen" while
// there is more than one page. UI thread only.
#pragma once

#include "platform/ui/report/Prepared.h"

#include <QColor>
#include <QScrollArea>

class QAction;

namespace report {

class Preview : public QScrollArea {
    Q_OBJECT
public:
    explicit Preview(QWidget* parent = nullptr);

    // Shows `pages` (not owned; nullptr shows nothing) from the first page.
    void SetReport(PreparedReport* pages);
    PreparedReport* Pages() const { return pages_; }
    int PageCount() const { return pages_ ? pages_->PageCount() : 0; }

    int CurrentPage() const { return current_; }
    void SetCurrentPage(int page);

    // 1.0 shows a millimetre at its size on the screen.
    double Zoom() const { return zoom_; }
    void SetZoom(double zoom);
    void ZoomPageWidth();
    void ZoomWholePage();

    QColor FrameColor() const;
    // Deletes the current page; false (and nothing deleted) with one page or none.
    bool DeleteCurrentPage();
    QAction* DeletePageAction() const { return deletePage_; }

    // Repaints after the pages changed (an edited text, a toggled box).
    void Refresh();

    // What a click at `mm` on `page` with `modifiers` does: selects the page
    // and reports the object there, if any.
    void ClickAt(int page, QPointF mm, Qt::KeyboardModifiers modifiers);
    // The page and millimetre point under a point of the canvas; false off
    // every page.
    bool PageAt(QPoint canvasPoint, int& page, QPointF& mm) const;
    // The canvas rectangle of a page.
    QRect PageRect(int page) const;

signals:
    void ObjectClicked(int page, int object, Qt::KeyboardModifiers modifiers);
    // A page was deleted.
    void PagesChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class PreviewCanvas;
    double PxPerMm() const;
    void Relayout();
    void UpdateCurrentFromScroll();
    void UpdateActions();

    QWidget* canvas_;
    PreparedReport* pages_ = nullptr;
    QAction* deletePage_;
    int current_ = 0;
    double zoom_ = 1.0;
    enum class Fit { None, Width, Whole } fit_ = Fit::None;
};

} // namespace report
