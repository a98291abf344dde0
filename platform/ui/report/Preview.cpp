// Report layer: the preview widget.
#include "platform/ui/report/Preview.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace report {

namespace {
// Shows the pages stacked on a canvas inside a scroll area and keeps track of one current page.
// Preview holds the state (report pointer, zoom, fit mode, current page), and PreviewCanvas asks
// it for geometry when painting and turning mouse positions into pages. PageRect and Relayout must
// add up heights and gaps in the same way, or pages would no longer fit the canvas. Whatever
// changes the number or size of pages needs Relayout, and a changed number also UpdateActions.
// Scrolling feeds back into the state, as the page at the middle of the view becomes current.
constexpr int kGap = 12; // pixels between and around pages
}

class PreviewCanvas : public QWidget {
public:
    explicit PreviewCanvas(Preview* owner) : QWidget(owner), owner_(owner)
    {
        setObjectName(QStringLiteral("PreviewCanvas"));
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor(128, 128, 128));
        setPalette(pal);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter p(this);
        if (!owner_->pages_)
            return;
        const double px = owner_->PxPerMm();
        for (int i = 0; i < owner_->PageCount(); ++i) {
            const QRect r = owner_->PageRect(i);
            // Pages outside the area to repaint are skipped. The three extra pixels take in the
            // frame, which is drawn around the page and would otherwise be missed when only its
            // edge needs repainting.
            if (!r.adjusted(-3, -3, 3, 3).intersects(event->rect()))
                continue;
            p.fillRect(r, Qt::white);
            PaintPage(p, owner_->pages_->pages[std::size_t(i)], r.topLeft(), px);
            if (i == owner_->current_) {
                p.setPen(QPen(owner_->FrameColor(), 2));
                p.setBrush(Qt::NoBrush);
                p.drawRect(r.adjusted(-1, -1, 0, 0));
            }
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        int page = 0;
        QPointF mm;
        if (event->button() == Qt::LeftButton && owner_->PageAt(event->position().toPoint(), page, mm))
            owner_->ClickAt(page, mm, event->modifiers());
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        int page = 0;
        QPointF mm;
        // The page under the pointer becomes current first, because the menu's action deletes the
        // current page. A click beside the pages leaves the selection, so the action then applies
        // to the page already current.
        if (owner_->PageAt(event->pos(), page, mm))
            owner_->SetCurrentPage(page);
        QMenu menu(this);
        menu.addAction(owner_->deletePage_);
        menu.exec(event->globalPos());
    }

private:
    Preview* owner_;
};

Preview::Preview(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("frxPreview1"));
    canvas_ = new PreviewCanvas(this);
    setWidget(canvas_);
    // Relayout sets the canvas size itself; with automatic resizing the scroll area would override
    // it.
    setWidgetResizable(false);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    deletePage_ = new QAction(QStringLiteral("aktuelle Seite löschen"), this);
    deletePage_->setObjectName(QStringLiteral("miDeletePage"));
    connect(deletePage_, &QAction::triggered, this, [this] { DeleteCurrentPage(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { UpdateCurrentFromScroll(); });
    UpdateActions();
}

// The current page is reset before Relayout, which fits the zoom to that page. The report is used
// through the pointer and must outlive its use here; call this with nullptr before destroying it.
void Preview::SetReport(PreparedReport* pages)
{
    pages_ = pages;
    current_ = 0;
    Relayout();
    UpdateActions();
    verticalScrollBar()->setValue(0);
}

void Preview::SetCurrentPage(int page)
{
    // Numbers out of range are ignored. The view does not scroll; only the frame moves.
    if (page < 0 || page >= PageCount())
        return;
    current_ = page;
    canvas_->update();
}

double Preview::PxPerMm() const
{
    // At zoom 1 and 96 dpi this is about 3.78 pixels per millimetre, making an A4 page 793 pixels
    // wide.
    return zoom_ * logicalDpiX() / 25.4;
}

QRect Preview::PageRect(int page) const
{
    if (!pages_ || page < 0 || page >= PageCount())
        return {};
    const double px = PxPerMm();
    int y = kGap;
    // Each height is cut to whole pixels before adding, just as in Relayout. For A4 at zoom 1 and
    // 96 dpi a page is 1122 pixels high, so the second one starts at 12 + 1122 + 12 = 1146.
    for (int i = 0; i < page; ++i)
        y += int(pages_->pages[std::size_t(i)].size.height() * px) + kGap;
    const QSizeF s = pages_->pages[std::size_t(page)].size * px;
    const int x = std::max(kGap, (canvas_->width() - int(s.width())) / 2);
    return QRect(x, y, int(s.width()), int(s.height()));
}

bool Preview::PageAt(QPoint canvasPoint, int& page, QPointF& mm) const
{
    const double px = PxPerMm();
    for (int i = 0; i < PageCount(); ++i) {
        const QRect r = PageRect(i);
        if (r.contains(canvasPoint)) {
            page = i;
            // This reverses the placement used in painting, so the result can go straight to
            // ObjectAt. Both output parameters stay untouched when no page is hit.
            mm = QPointF(canvasPoint - r.topLeft()) / px;
            return true;
        }
    }
    return false;
}

void Preview::Relayout()
{
    // A fit mode stays in force until SetZoom ends it, so the zoom is computed anew at every
    // layout, for example after a resize. It is based on the size of the current page alone.
    if (fit_ != Fit::None && pages_ && PageCount() > 0) {
        const QSizeF s = pages_->pages[std::size_t(std::min(current_, PageCount() - 1))].size;
        const double dpmm = logicalDpiX() / 25.4;
        // Two pixels spare, so that rounding never brings up a scroll bar.
        const double w = (viewport()->width() - 2 * kGap - 2) / (s.width() * dpmm);
        const double h = (viewport()->height() - 2 * kGap - 2) / (s.height() * dpmm);
        // The lower limit also catches a tiny viewport: at a width of 20 pixels, 20 - 24 - 2 is
        // negative and would give a negative zoom.
        zoom_ = std::max(0.05, fit_ == Fit::Width ? w : std::min(w, h));
    }
    const double px = PxPerMm();
    int width = 0, height = kGap;
    for (int i = 0; i < PageCount(); ++i) {
        const QSizeF s = pages_->pages[std::size_t(i)].size * px;
        width = std::max(width, int(s.width()));
        height += int(s.height()) + kGap;
    }
    // The canvas is never smaller than the viewport, so the grey desk fills the view even with few
    // pages or none.
    canvas_->resize(std::max(width + 2 * kGap, viewport()->width()), std::max(height, viewport()->height()));
    canvas_->update();
}

void Preview::SetZoom(double zoom)
{
    fit_ = Fit::None;
    zoom_ = std::clamp(zoom, 0.05, 10.0);
    // Remembered because resizing the canvas can move the scroll bar, whose signal may change
    // current_ during Relayout.
    const int page = current_;
    Relayout();
    // Scrolls so that the gap above the page is visible. Without pages the rectangle is empty and
    // the negative value is limited to the scroll bar's minimum.
    verticalScrollBar()->setValue(PageRect(page).top() - kGap);
}

void Preview::ZoomPageWidth()
{
    fit_ = Fit::Width;
    const int page = current_;
    Relayout();
    verticalScrollBar()->setValue(PageRect(page).top() - kGap);
}

void Preview::ZoomWholePage()
{
    fit_ = Fit::Whole;
    const int page = current_;
    Relayout();
    verticalScrollBar()->setValue(PageRect(page).top() - kGap);
}

QColor Preview::FrameColor() const
{
    return PageCount() == 1 ? QColor(0, 0, 128) : QColor(Qt::red);
}

bool Preview::DeleteCurrentPage()
{
    // The last remaining page cannot be deleted, and a missing report counts as zero pages, so
    // pages_ is valid below.
    if (PageCount() <= 1)
        return false;
    pages_->RemovePage(current_);
    // The following page moves up into the same number; only after deleting the last page does the
    // number drop, from 2 to 1 in a report of three. Layout and action are updated before the
    // signal, so receivers find the preview consistent.
    current_ = std::min(current_, PageCount() - 1);
    Relayout();
    UpdateActions();
    emit PagesChanged();
    return true;
}

void Preview::Refresh()
{
    // Only repaints, without a new layout, so it suits changes that leave the number and size of
    // pages alone.
    canvas_->update();
}

void Preview::ClickAt(int page, QPointF mm, Qt::KeyboardModifiers modifiers)
{
    SetCurrentPage(page);
    // A page number out of range does no harm: SetCurrentPage ignores it and ObjectAt returns -1,
    // so no signal is sent.
    const int object = pages_ ? pages_->ObjectAt(page, mm) : -1;
    if (object >= 0)
        emit ObjectClicked(page, object, modifiers);
}

void Preview::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    Relayout();
}

void Preview::UpdateCurrentFromScroll()
{
    const int middle = verticalScrollBar()->value() + viewport()->height() / 2;
    for (int i = 0; i < PageCount(); ++i) {
        const QRect r = PageRect(i);
        // A page counts until the end of the gap below it. With A4 pages at zoom 1 and 96 dpi, a
        // scroll value of 900 in a view 600 high puts the middle at 1200; the first page's limit
        // is 1133 + 12 = 1145, so the second is current. Below the last page nothing changes.
        if (middle < r.bottom() + kGap) {
            if (i != current_) {
                current_ = i;
                canvas_->update();
            }
            return;
        }
    }
}

void Preview::UpdateActions()
{
    deletePage_->setEnabled(PageCount() > 1);
}

} // namespace report
