// Report layer: the prepared report, a model of pages with placed objects
// (texts already resolved, check boxes, pictures, lines), in millimetres.
// Preview, printer and PDF all paint this one model; edits in the preview
// (a text, a check box, a deleted page) change it and so reach the next
// print or PDF, never the template.
#pragma once

#include "platform/ui/report/Template.h"

#include <QImage>
#include <QSizeF>

#include <vector>

class QPainter;

namespace report {

struct PlacedObject {
    View view;        // the view as placed: rect in mm on the page, text resolved
    int parent = 0;   // the band instance it belongs to (unique in the report)
    QImage picture;   // Picture: the column's image, null when there is none
};

struct PreparedPage {
    QSizeF size;      // mm
    std::vector<PlacedObject> objects;
};

class PreparedReport {
public:
    std::vector<PreparedPage> pages;

    int PageCount() const { return int(pages.size()); }
    // Removes page `index`; false when there is no such page.
    bool RemovePage(int index);
    // The topmost object on `page` at `pointMm`, or -1.
    int ObjectAt(int page, const QPointF& pointMm) const;
    // All texts of a page, one per object, in placing order (for tests and
    // searches).
    QStringList PageTexts(int page) const;
};

// Paints `page` so that its top-left corner lies at `origin` (device
// pixels) at `pxPerMm` device pixels per millimetre.
void PaintPage(QPainter& painter, const PreparedPage& page, QPointF origin, double pxPerMm);

// The height in mm that `text` needs in a text view of `view`'s font and
// width (word-wrapped, <b>/<i> read when the view has tags).
double TextHeight(const View& view, const QString& text);

} // namespace report
