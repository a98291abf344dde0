// Word-processor layer: the editor widget over the editing engine and the
// page layout: painting, keys, mouse, drops, clipboard, spell checking.
#include "platform/ui/wp/editor/RichEdit.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/WholeFiles.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/editor/Dialogs.h"
#include "platform/ui/wp/editor/SpellDialogs.h"
#include "platform/ui/wp/editor/Spelling.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <tuple>

namespace wp {

// Shows the document of an editing engine as pages and turns keys, mouse, drops and clipboard
// contents into calls on that engine. An edit goes to core_, whose onChanged callback runs
// AfterChange; Reformat then brings layout_ up to date, sets the scroll bars and requests a
// repaint. The layout works in twips and the window in pixels, and Scale is the one factor between
// them, used by PageRect, CaretPixels and HitPixels. Places in the text therefore travel as
// TextPos to a page rectangle and on to pixels for painting, and the other way for the mouse. Code
// that asks for pages or carets relies on the layout matching the document.
static constexpr int kRePageGap = 16; // pixels between pages and around them
static const char kReNativeMime[] = "application/x-kvx-wptools";

// Order matters here: Reformat uses layout_ without a test, so the layout must exist before
// Reformat or the change callback can run.
RichEdit::RichEdit(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setMouseTracking(true);
    // The hook is looked up when the timer fires, not when it is started, so it may be set or
    // replaced in between. Each StartTimer call gives at most one shot.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (hooks_.timer)
            hooks_.timer();
    });
    layout_ = std::make_unique<Layout>(core_.Doc());
    core_.onChanged = [this] { AfterChange(); };
    Reformat();
}

RichEdit::~RichEdit()
{
    // The callback captures this widget, so it is detached before the members go and a late change
    // cannot call into a half-destroyed object.
    core_.onChanged = nullptr;
}

void RichEdit::SetDocument(Document doc)
{
    core_.SetDocument(std::move(doc));
    Reformat();
}

// Goes through SetDocument, so undo, cursor and modified flag start afresh; the remembered file
// name stays as it was.
void RichEdit::LoadFromText(const QByteArray& text, const QString& format)
{
    SetDocument(LoadDocument(text, format));
}

// Leaves the modified flag alone, unlike SaveToFile, because a text handed to the caller is not
// yet a saved file.
QByteArray RichEdit::SaveToText(const QString& format) const
{
    return SaveDocument(core_.Doc(), format);
}

void RichEdit::LoadFromFile(const QString& fileName)
{
    SetDocument(LoadFile(fileName));
    // Set after the load, so that an exception on the way leaves the previous name in place.
    fileName_ = fileName;
}

// The name and the cleared modified flag follow the write: if SaveFile throws, the document still
// counts as modified under its old name.
void RichEdit::SaveToFile(const QString& fileName)
{
    SaveFile(core_.Doc(), fileName);
    fileName_ = fileName;
    core_.SetModified(false);
}

// These hooks belong to the layout, which paints the pages; the widget's own event hooks are kept
// apart in hooks_.
void RichEdit::SetPaintHooks(PaintHooks hooks)
{
    layout_->SetHooks(std::move(hooks));
    Reformat();
}

// Starting a running timer begins its wait again, so repeated calls postpone the shot until the
// given time after the last one.
void RichEdit::StartTimer(int milliseconds)
{
    timer_.start(milliseconds);
}

void RichEdit::SetView(const ViewOptions& view)
{
    view_ = view;
    Reformat();
}

// Also leaves the page-width and whole-page modes. The percentage is held between 10 and 500, so 5
// becomes 10. No new layout is needed, because the layout is in twips and zoom only changes the
// factor to pixels.
void RichEdit::SetZoom(int percent)
{
    zoomMode_ = ZoomMode::Fixed;
    zoom_ = std::clamp(percent, 10, 500);
    UpdateScrollBars();
}

// The fixed percentage in zoom_ is kept while a fitting mode is on and applies again on return to
// ZoomMode::Fixed.
void RichEdit::SetZoomMode(ZoomMode mode)
{
    zoomMode_ = mode;
    UpdateScrollBars();
}

// Switches just the two form bits and leaves the other protection flags as they are: the engine's
// default 1 | 2 | 4 = 7 becomes 7 | 8 | 16 = 31 and goes back to 7. Turning the mode off clears
// both bits whoever set them. Headers and footers are locked and unlocked along with it.
void RichEdit::SetFormMode(bool on)
{
    if (on == formMode_)
        return;
    formMode_ = on;
    int flags = core_.Protection();
    if (on)
        flags |= ppAllExceptForEditFields | ppIsInsertpoint;
    else
        flags &= ~(ppAllExceptForEditFields | ppIsInsertpoint);
    core_.SetProtection(flags);
    core_.SetHeadersLocked(on);
    viewport()->update();
}

void RichEdit::SetHyphenation(bool on)
{
    hyphenation_ = on;
    Reformat();
}

// The pointer is only borrowed, so the checker must stay alive until another one or nullptr is set
// here; nullptr turns spell checking off. A repaint is enough, since the wavy lines are drawn over
// the pages and do not affect the layout.
void RichEdit::SetSpellChecker(SpellChecker* checker)
{
    spell_ = checker;
    viewport()->update();
}

// Follows the same condition as the wavy lines, so the list is empty without a checker or with
// checking while typing turned off. A word wrong in two places is listed twice, in reading order.
QStringList RichEdit::MisspelledWords() const
{
    QStringList out;
    if (!spell_ || !spell_->Options().checkWhileTyping)
        return out;
    for (const TextPos& p : core_.BodyParagraphs()) {
        const QString flat = EditorCore::FlatText(core_.ParagraphAt(p)->items);
        for (const auto& w : spell_->Misspelled(flat))
            out << flat.mid(w.first, w.second);
    }
    return out;
}

// Walks the body paragraphs and asks about one word at a time, with the word selected so that the
// user sees it and ReplaceSelection acts on it. It needs a checker but, unlike the wavy lines, not
// the option to check while typing.
void RichEdit::CheckSpelling()
{
    if (!spell_)
        return;
    // The places are taken once, before any replacement; replacing words changes offsets inside a
    // paragraph, which is why the offset is tracked separately in `from`.
    const auto pars = core_.BodyParagraphs();
    for (std::size_t i = 0; i < pars.size(); ++i) {
        int from = 0;
        for (;;) {
            // Read again in each round, because the last answer may have changed the text.
            // FlatText has one character per position, so the checker's indices serve directly as
            // cursor offsets.
            const QString flat = EditorCore::FlatText(core_.ParagraphAt(pars[i])->items);
            std::pair<int, int> bad{-1, 0};
            for (const auto& w : spell_->Misspelled(flat))
                if (w.first >= from) {
                    bad = w;
                    break;
                }
            if (bad.first < 0)
                break;
            const QString word = flat.mid(bad.first, bad.second);
            TextPos a = pars[i], b = pars[i];
            a.offset = bad.first;
            b.offset = bad.first + bad.second;
            core_.SetCursor(a);
            core_.SetCursor(b, true);
            viewport()->update();
            SpellCheckDialog dlg(word, spell_->Suggestions(word), this);
            const int r = ui::ExecDialog(dlg);
            const QString repl = dlg.Replacement();
            // By default the search goes on behind the word, so an ignored word, or one whose
            // replacement the protection refused, does not come up again at the same place.
            from = b.offset;
            switch (r) {
            case SpellCheckDialog::Replace:
                // Continues behind the new text, which may differ in length: a word at offset 10
                // replaced by three letters gives 13. The replacement itself is not checked.
                if (core_.ReplaceSelection(repl))
                    from = bad.first + static_cast<int>(repl.size());
                break;
            case SpellCheckDialog::ReplaceAll:
                // The replacement is taught to the checker and then made for exact whole words
                // only. The scan resumes at the word's start, since earlier replacements in this
                // paragraph may have shifted what follows.
                spell_->Learn(word, repl);
                core_.ReplaceAll(word, repl, true, true);
                spell_->IgnoreAll(word); // what could not be replaced is not asked again
                from = bad.first;
                break;
            case SpellCheckDialog::Ignore:
                break;
            case SpellCheckDialog::IgnoreAll:
                spell_->IgnoreAll(word);
                break;
            case SpellCheckDialog::Add:
                spell_->Add(word);
                break;
            // Any other result, such as closing the dialog, ends the whole check; replacements
            // already made stay.
            default:
                core_.Collapse();
                Reformat();
                return;
            }
        }
    }
    core_.Collapse();
    Reformat();
}

// Copying comes first because deletion destroys the selection. Where protection forbids the
// deletion, the text has still been copied.
void RichEdit::Cut()
{
    Copy();
    core_.DeleteSelection();
}

// Without a selection the clipboard keeps what it holds. Two forms are offered: the native text,
// which Paste prefers, and plain text for other programs.
void RichEdit::Copy()
{
    if (!core_.HasSelection())
        return;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kReNativeMime), core_.SelectionAsNativeText());
    mime->setText(core_.SelectedText());
    // The clipboard takes ownership of the mime object, so it must not be deleted here.
    QApplication::clipboard()->setMimeData(mime);
}

// Tests the same formats that Paste handles; keep the two in step. It looks at the clipboard only,
// so the engine may still refuse the insertion because of protection.
bool RichEdit::CanPaste() const
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    return mime && (mime->hasFormat(QString::fromLatin1(kReNativeMime)) || mime->hasFormat(QStringLiteral("text/rtf")) ||
                    mime->hasFormat(QStringLiteral("application/rtf")) || mime->hasHtml() || mime->hasText());
}

// Takes the form that keeps the most formatting first: native, then RTF, then HTML, then plain
// text. One clipboard entry often offers several of them, so the order of the tests decides the
// result.
void RichEdit::Paste()
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime)
        return;
    if (mime->hasFormat(QString::fromLatin1(kReNativeMime))) {
        core_.InsertFormatted(mime->data(QString::fromLatin1(kReNativeMime)));
    } else if (mime->hasFormat(QStringLiteral("text/rtf")) || mime->hasFormat(QStringLiteral("application/rtf"))) {
        core_.InsertFormatted(mime->hasFormat(QStringLiteral("text/rtf")) ? mime->data(QStringLiteral("text/rtf"))
                                                                          : mime->data(QStringLiteral("application/rtf")));
    } else if (mime->hasHtml()) {
        // HTML that cannot be taken (damaged, tables beyond the bound) is
        // pasted as the plain text that comes with it. The clipboard's HTML
        // is a page whatever element it starts with, and text decoded
        // already: read as UTF-8 with its mark, a <meta> character set in it
        // no longer counts.
        if (!core_.InsertFormatted("\xEF\xBB\xBF" + mime->html().toUtf8(), QStringLiteral("HTML")) &&
            mime->hasText())
            core_.InsertPlainText(mime->text());
    } else if (mime->hasText()) {
        core_.InsertPlainText(mime->text());
    }
}

// Counts from 1. When the cursor has no caret rectangle, as in a header or footer, the page of its
// block is used, and 1 when that is not known either.
int RichEdit::CurrentPage() const
{
    // The caret's own page: a page break inside a paragraph puts the rest
    // of it on the next page.
    int page = -1;
    QRectF r;
    if (!CaretOnPage(core_.Cursor(), &page, &r))
        page = layout_->PageOfBlock(core_.Cursor().section, core_.Cursor().block);
    return page < 0 ? 1 : page + 1;
}

int RichEdit::PageCount() const
{
    return layout_->PageCount();
}

int RichEdit::WordCount() const
{
    return layout_->WordCount();
}

int RichEdit::LineCount() const
{
    return layout_->LineCount();
}

// The options are copied from the widget's fields on each call, so a setter only has to store its
// value and call this. Scroll bars come after the update because they are computed from the new
// page count and page sizes.
void RichEdit::Reformat()
{
    LayoutOptions lo;
    lo.showInsertPoints = view_.showInsertPoints;
    lo.showGridlines = view_.showGridlines;
    lo.hyphenation = hyphenation_;
    lo.hotHyperlink = hotLink_;
    layout_->SetOptions(lo);
    layout_->Update();
    UpdateScrollBars();
    viewport()->update();
}

// The layout is renewed before the signal goes out, so a slot that asks for the page or word count
// gets the values after the change.
void RichEdit::AfterChange()
{
    if (layout_)
        Reformat();
    emit changed();
}

// Gives pixels per twip. At 96 dpi and 100 percent that is 96 / 1440 = 0.0667, so a page 12000
// twips wide takes 800 pixels. The fitting modes ignore zoom_ and the dpi and measure the first
// page against the window.
double RichEdit::Scale() const
{
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    const double base = dpi / 1440.0;
    // Without pages there is no first page to fit, so the fixed zoom serves in the other modes
    // too.
    if (zoomMode_ == ZoomMode::Fixed || layout_->PageCount() == 0)
        return base * zoom_ / 100.0;
    const QSize page = layout_->PageSize(0);
    const double byWidth = (viewport()->width() - 2.0 * kRePageGap) / page.width();
    if (zoomMode_ == ZoomMode::PageWidth)
        return std::max(0.01, byWidth);
    const double byHeight = (viewport()->height() - 2.0 * kRePageGap) / page.height();
    // A window narrower or lower than its two gaps would give zero or less; the lower bound keeps
    // the factor positive, as other methods divide by it.
    return std::max(0.01, std::min(byWidth, byHeight));
}

// Adds up the page heights with the same rounding and gaps as PageRect; if the two differed, the
// last page could not be scrolled exactly into view.
void RichEdit::UpdateScrollBars()
{
    // Whole page: no scroll bars; page width: vertical only; else both.
    setHorizontalScrollBarPolicy(zoomMode_ == ZoomMode::Fixed ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(zoomMode_ == ZoomMode::WholePage ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    const double s = Scale();
    int h = kRePageGap, w = 0;
    for (int i = 0; i < layout_->PageCount(); ++i) {
        const QSize ps = layout_->PageSize(i);
        h += static_cast<int>(ps.height() * s) + kRePageGap;
        w = std::max(w, static_cast<int>(ps.width() * s) + 2 * kRePageGap);
    }
    verticalScrollBar()->setRange(0, std::max(0, h - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    horizontalScrollBar()->setRange(0, std::max(0, w - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

// Answers the page's rectangle in viewport pixels with scrolling taken into account. A page
// narrower than the window is centered: 800 pixels in a window of 1000 start at 100. A wider one
// starts at the gap. An unknown page gives an empty rectangle.
QRect RichEdit::PageRect(int page) const
{
    const double s = Scale();
    int y = kRePageGap - verticalScrollBar()->value();
    for (int i = 0; i < layout_->PageCount(); ++i) {
        const QSize ps = layout_->PageSize(i);
        const int w = static_cast<int>(ps.width() * s), h = static_cast<int>(ps.height() * s);
        if (i == page) {
            const int x = std::max(kRePageGap, (viewport()->width() - w) / 2) - horizontalScrollBar()->value();
            return QRect(x, y, w, h);
        }
        y += h + kRePageGap;
    }
    return {};
}

// The layout is asked for body places only, so a cursor in a header or footer has no caret here
// and the callers must handle false.
bool RichEdit::CaretOnPage(const TextPos& pos, int* page, QRectF* rect) const
{
    if (pos.part >= 0)
        return false;
    return pos.row >= 0 ? layout_->CaretRectInCell(pos.section, pos.block, pos.row, pos.cell, pos.cellBlock,
                                                   pos.offset, page, rect)
                        : layout_->CaretRect(pos.section, pos.block, pos.offset, page, rect);
}

// The width is at least one pixel, so the caret rectangle does not vanish at a small zoom.
bool RichEdit::CaretPixels(const TextPos& pos, QRectF* rect) const
{
    int page = 0;
    QRectF r;
    if (!CaretOnPage(pos, &page, &r))
        return false;
    const QRect pr = PageRect(page);
    const double s = Scale();
    *rect = QRectF(pr.x() + r.x() * s, pr.y() + r.y() * s, std::max(1.0, r.width() * s), r.height() * s);
    return true;
}

// The reverse of CaretPixels. A page's band reaches one gap beyond its top and bottom, so a click
// between two pages falls into both bands and the upper page, tested first, takes it. On false,
// `pos` is unchanged.
bool RichEdit::HitPixels(const QPoint& pt, TextPos* pos) const
{
    const double s = Scale();
    for (int i = 0; i < layout_->PageCount(); ++i) {
        const QRect pr = PageRect(i);
        if (pt.y() < pr.top() - kRePageGap || pt.y() > pr.bottom() + kRePageGap)
            continue;
        TextPos p;
        if (!layout_->HitTestCell(i, QPointF((pt.x() - pr.x()) / s, (pt.y() - pr.y()) / s), &p.section, &p.block,
                                  &p.row, &p.cell, &p.cellBlock, &p.offset))
            return false;
        *pos = p;
        return true;
    }
    return false;
}

void RichEdit::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), QColor(128, 128, 128));
    const double s = Scale();
    // Resolution in pixels per inch at the current zoom: a scale of 0.0667 gives 96, and 200
    // percent gives 192.
    const int res = static_cast<int>(s * 1440 + 0.5);
    for (int i = 0; i < layout_->PageCount(); ++i) {
        const QRect r = PageRect(i);
        // Pages wholly outside the window are skipped, which keeps long documents quick to
        // repaint.
        if (r.bottom() < 0 || r.top() > viewport()->height())
            continue;
        p.fillRect(r, Qt::white);
        p.save();
        layout_->PaintPage(p, i, r, res, res, PaintMode::Screen);
        p.restore();
    }
    PaintOverlay(p);
}

// Start and end offsets of the bookmarks of a paragraph's items.
static void ReBookmarkSpans(const std::vector<Inline>& items, int base, std::vector<std::pair<int, int>>& out)
{
    int pos = base;
    for (const Inline& it : items) {
        const bool container = it.kind == Inline::MergeField || it.kind == Inline::EditField ||
                               it.kind == Inline::Bookmark || it.kind == Inline::Hyperlink;
        const int len = it.kind == Inline::Text ? static_cast<int>(it.text.size())
                        : container            ? EditorCore::ItemsLength(it.content)
                                               : 1;
        if (it.kind == Inline::Bookmark)
            out.emplace_back(pos, pos + len);
        if (container)
            ReBookmarkSpans(it.content, pos, out);
        pos += len;
    }
}

// Selection, red wavy lines under misspelled words, the marks of the view
// options and the cursor, over the painted pages.
void RichEdit::PaintOverlay(QPainter& p)
{
    const auto pars = core_.BodyParagraphs();
    TextPos a = core_.Anchor(), b = core_.Cursor();
    // Puts the ends in reading order. Cells are not compared, because a selection inside a table
    // stays within one paragraph, where the offset alone decides.
    if (std::make_tuple(b.section, b.block, b.offset) < std::make_tuple(a.section, a.block, a.offset))
        std::swap(a, b);
    for (const TextPos& par : pars) {
        const Paragraph* pp = core_.ParagraphAt(par);
        const QString flat = EditorCore::FlatText(pp->items);
        const int n = static_cast<int>(flat.size());
        // Selection: one box per character inside it.
        if (core_.HasSelection() && ((a.row < 0 && b.row < 0 && par.row < 0) || (a.SameParagraph(b) && par.SameParagraph(a)))) {
            const auto key = std::make_tuple(par.section, par.block);
            // Paragraphs between the two ends are covered from 0 to their full length; only the
            // first and last are cut at the selection's offsets.
            if (!(key < std::make_tuple(a.section, a.block)) && !(std::make_tuple(b.section, b.block) < key)) {
                const int from = par.SameParagraph(a) ? a.offset : 0;
                const int to = par.SameParagraph(b) ? b.offset : n;
                for (int i = from; i < to; ++i) {
                    TextPos c0 = par, c1 = par;
                    c0.offset = i;
                    c1.offset = i + 1;
                    QRectF r0, r1;
                    // The box runs from the caret before the character to the caret behind it.
                    // When these lie on different lines there is no sensible box, so none is
                    // drawn.
                    if (CaretPixels(c0, &r0) && CaretPixels(c1, &r1) && std::abs(r0.top() - r1.top()) < 0.5)
                        p.fillRect(QRectF(r0.left(), r0.top(), r1.left() - r0.left(), r0.height()),
                                   QColor(0, 90, 200, 80));
                }
            }
        }
        // Misspelled words.
        if (spell_ && spell_->Options().checkWhileTyping) {
            p.setPen(QPen(Qt::red, 1));
            for (const auto& w : spell_->Misspelled(flat)) {
                TextPos c0 = par, c1 = par;
                c0.offset = w.first;
                c1.offset = w.first + w.second;
                QRectF r0, r1;
                // A word broken over two lines gets no wave, as a single line from start to end
                // would cross unrelated text.
                if (!CaretPixels(c0, &r0) || !CaretPixels(c1, &r1) || std::abs(r0.top() - r1.top()) > 0.5)
                    continue;
                QPainterPath wave;
                const double y = r0.bottom() - 1;
                wave.moveTo(r0.left(), y);
                bool up = true;
                for (double x = r0.left() + 2; x <= r1.left(); x += 2, up = !up)
                    wave.lineTo(x, up ? y - 2 : y);
                p.drawPath(wave);
            }
        }
        // Marks: paragraph ends, tabs, spaces and hard spaces, line breaks.
        if (view_.showParagraphMarks || view_.showTabs || view_.showSpaces) {
            p.setPen(QColor(0, 0, 160));
            // Runs one step past the text, since the paragraph mark stands at the end position n;
            // an empty paragraph thus shows its mark too.
            for (int i = 0; i <= n; ++i) {
                QString mark;
                if (i == n)
                    mark = view_.showParagraphMarks ? QStringLiteral("¶") : QString();
                else if (flat[i] == QLatin1Char('\t') && view_.showTabs)
                    mark = QStringLiteral("→");
                else if (flat[i] == QLatin1Char(' ') && view_.showSpaces)
                    mark = QStringLiteral("·");
                else if (flat[i] == QChar(0x00A0) && view_.showSpaces)
                    mark = QStringLiteral("°");
                else if ((flat[i] == QChar(0x2028) || flat[i] == QLatin1Char('\n')) && view_.showParagraphMarks)
                    mark = QStringLiteral("↵");
                if (mark.isEmpty())
                    continue;
                TextPos c = par;
                c.offset = i;
                QRectF r;
                if (CaretPixels(c, &r))
                    p.drawText(QRectF(r.left(), r.top(), r.height(), r.height()), Qt::AlignLeft | Qt::AlignVCenter, mark);
            }
        }
    }
    // Bookmark codes: a blue bracket at each end of a bookmark.
    if (view_.showBookmarks) {
        p.setPen(QPen(QColor(0, 0, 200), 1));
        for (const TextPos& par : pars) {
            if (par.row >= 0)
                continue;
            std::vector<std::pair<int, int>> marks;
            ReBookmarkSpans(core_.ParagraphAt(par)->items, 0, marks);
            for (const auto& [from, to] : marks)
                for (int off : {from, to}) {
                    TextPos c = par;
                    c.offset = off;
                    QRectF r;
                    if (!CaretPixels(c, &r))
                        continue;
                    const double dx = off == from ? 3 : -3;
                    p.drawLine(QPointF(r.left(), r.top()), QPointF(r.left(), r.bottom()));
                    p.drawLine(QPointF(r.left(), r.top()), QPointF(r.left() + dx, r.top()));
                    p.drawLine(QPointF(r.left(), r.bottom()), QPointF(r.left() + dx, r.bottom()));
                }
        }
    }
    QRectF caret;
    if (CaretPixels(core_.Cursor(), &caret))
        p.fillRect(QRectF(caret.left(), caret.top(), 1.5, caret.height()), Qt::black);
}

void RichEdit::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
}

// Calls the hook only when the cursor's edit field differs from the last one reported; an empty
// name means it has left the fields. The new name is stored first, so a nested call from the hook
// does not report it twice.
void RichEdit::NotifyField()
{
    const QString now = core_.CurrentEditField();
    if (now != lastField_) {
        lastField_ = now;
        if (hooks_.editFieldChanged)
            hooks_.editFieldChanged(now);
    }
}

// Typing a character that is neither letter nor digit completes the word before the cursor. The
// word is read before TypeText moves the cursor: a space after "Hello" at offset 5 walks back to 0
// and reports "Hello". When the engine refuses the text, no word is reported.
bool RichEdit::HandleTyped(const QString& text)
{
    QString word;
    if (!text.isEmpty() && !text.front().isLetterOrNumber()) {
        if (const Paragraph* par = core_.ParagraphAt(core_.Cursor())) {
            const QString flat = EditorCore::FlatText(par->items);
            int i = core_.Cursor().offset;
            while (i > 0 && flat[i - 1].isLetterOrNumber())
                --i;
            word = flat.mid(i, core_.Cursor().offset - i);
        }
    }
    const bool ok = core_.TypeText(text);
    if (ok && !word.isEmpty() && hooks_.wordComplete)
        hooks_.wordComplete(word);
    return ok;
}

// The keyTyped hook sees a key before the editor does and can swallow it by answering false. Keys
// with Ctrl are handled in a block of their own, which returns early; the rest fall through to the
// shared end that reports the field and scrolls to the cursor.
void RichEdit::keyPressEvent(QKeyEvent* e)
{
    QString text = e->text();
    const int key = e->key();
    // Modifier keys pressed alone reach neither the hook nor the editing code.
    if (key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    if (ctrl)
        text.clear(); // Ctrl+I is a key, not a tab character
    if (hooks_.keyTyped && !hooks_.keyTyped(key, mods, text)) {
        e->accept();
        return;
    }
    const bool shift = mods & Qt::ShiftModifier;
    if (ctrl) {
        switch (key) {
        case Qt::Key_Z: core_.Undo(); break;
        case Qt::Key_Y: core_.Redo(); break;
        case Qt::Key_X: Cut(); break;
        case Qt::Key_C: Copy(); break;
        case Qt::Key_V: Paste(); break;
        case Qt::Key_A:
            // In form mode the user works inside the edit fields, so selecting the whole document
            // is left out.
            if (!formMode_)
                core_.SelectAll();
            break;
        case Qt::Key_B: core_.ToggleStyle(csBold); break;
        case Qt::Key_I: core_.ToggleStyle(csItalic); break;
        case Qt::Key_U: core_.ToggleStyle(csUnderline); break;
        case Qt::Key_F: ShowFindDialog(core_, this); break;
        case Qt::Key_H: ShowReplaceDialog(core_, this); break;
        case Qt::Key_Home: core_.MoveDocStart(shift); break;
        case Qt::Key_End: core_.MoveDocEnd(shift); break;
        default:
            if (!text.isEmpty())
                HandleTyped(text);
        }
        NotifyField();
        viewport()->update();
        e->accept();
        return;
    }
    switch (key) {
    case Qt::Key_Tab:
        // Without this the tab character would replace the selected text.
        if (core_.HasSelection())
            core_.Collapse();
        if (formMode_)
            core_.NextEditField();
        else if (core_.InTable())
            core_.MoveCell(0, 1) || core_.MoveCell(1, -core_.Cursor().cell);
        else
            HandleTyped(QStringLiteral("\t"));
        break;
    case Qt::Key_F6: singleCell_ = !singleCell_; break;
    case Qt::Key_F7: CheckSpelling(); break;
    case Qt::Key_Left: core_.MoveLeft(shift); break;
    case Qt::Key_Right: core_.MoveRight(shift); break;
    case Qt::Key_Up:
        // Moves between rows only without Shift, because a selection cannot span cells. At the
        // table's edge MoveCell fails and the paragraph move leads out of the table.
        if (!(core_.InTable() && !shift && core_.MoveCell(-1, 0)))
            core_.MoveUpParagraph(shift);
        break;
    case Qt::Key_Down:
        if (!(core_.InTable() && !shift && core_.MoveCell(1, 0)))
            core_.MoveDownParagraph(shift);
        break;
    case Qt::Key_Home: core_.MoveHome(shift); break;
    case Qt::Key_End: core_.MoveEnd(shift); break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // The cursor moves by one window height.
        QRectF caret;
        TextPos to;
        const int dy = (key == Qt::Key_PageDown ? 1 : -1) * viewport()->height();
        // The caret's pixel position is taken before scrolling and tested again afterwards, so the
        // cursor keeps its place in the window while the text moves beneath it. Near the ends the
        // scroll bar stops early and the cursor moves by less.
        if (CaretPixels(core_.Cursor(), &caret)) {
            verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
            if (HitPixels(QPoint(static_cast<int>(caret.center().x()), static_cast<int>(caret.center().y())), &to))
                core_.SetCursor(to, shift);
        }
        break;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (shift)
            HandleTyped(QString(QChar(0x2028)));
        else if (core_.InTable() && core_.Cursor().cell == 0 && core_.Cursor().offset == 0 &&
                 core_.Cursor().cellBlock == 0 && core_.Cursor().row > 0)
            core_.BreakTable();
        else
            core_.NewParagraph();
        break;
    case Qt::Key_Backspace: core_.Backspace(); break;
    case Qt::Key_Delete: core_.DeleteForward(); break;
    default:
        // Control characters are not typed; such keys go to the base class, which decides whether
        // they are handled.
        if (!text.isEmpty() && text.front().isPrint())
            HandleTyped(text);
        else {
            QAbstractScrollArea::keyPressEvent(e);
            return;
        }
    }
    NotifyField();
    KeepCursorInSight();
    viewport()->update();
    e->accept();
}

// Scrolls just as far as needed plus one gap: a caret ending at 650 in a window 600 high adds 66
// to the scroll value. A caret that is already visible causes no movement.
void RichEdit::KeepCursorInSight()
{
    QRectF caret;
    if (!CaretPixels(core_.Cursor(), &caret))
        return;
    if (caret.top() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + static_cast<int>(caret.top()) - kRePageGap);
    else if (caret.bottom() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + static_cast<int>(caret.bottom()) -
                                      viewport()->height() + kRePageGap);
}

// The item at a place (inside fields), and the innermost field around it.
static const Inline* ReItemAt(const std::vector<Inline>& items, int off, const Inline** field)
{
    int pos = 0;
    for (const Inline& it : items) {
        int len = 0;
        if (it.kind == Inline::Text)
            len = static_cast<int>(it.text.size());
        else if (it.kind == Inline::MergeField || it.kind == Inline::EditField || it.kind == Inline::Bookmark ||
                 it.kind == Inline::Hyperlink)
            len = EditorCore::ItemsLength(it.content);
        else
            len = 1;
        if (off >= pos && off < pos + len) {
            if (it.kind == Inline::MergeField || it.kind == Inline::EditField || it.kind == Inline::Bookmark ||
                it.kind == Inline::Hyperlink) {
                *field = &it;
                const Inline* inner = ReItemAt(it.content, off - pos, field);
                return inner ? inner : &it;
            }
            return &it;
        }
        pos += len;
    }
    return nullptr;
}

// Tests in order for a cell edge, an object or hyperlink the hook wants, and a plain cursor
// placement; the first two return at once, so the cursor stays and the click hook is not called. A
// press beside the text still reaches the click hook.
void RichEdit::mousePressEvent(QMouseEvent* e)
{
    setFocus();
    // A press on a cell's right edge starts resizing it (F6: that cell only).
    if (e->button() == Qt::LeftButton && !formMode_) {
        const double s = Scale();
        for (int i = 0; i < layout_->PageCount(); ++i) {
            const QRect pr = PageRect(i);
            if (!pr.contains(e->position().toPoint()))
                continue;
            CellDrag d;
            const QPointF at((e->position().x() - pr.x()) / s, (e->position().y() - pr.y()) / s);
            // The tolerance is three pixels whatever the zoom, converted to twips: at a scale of
            // 0.0667 it is 45.
            if (layout_->CellEdgeAt(i, at, 3 / s, &d.section, &d.block, &d.row, &d.cell)) {
                d.page = i;
                d.startX = e->position().x();
                cellDrag_ = d;
                e->accept();
                return;
            }
        }
    }
    TextPos pos;
    if (HitPixels(e->position().toPoint(), &pos)) {
        const Inline* field = nullptr;
        const Inline* item = ReItemAt(core_.ParagraphAt(pos)->items, pos.offset, &field);
        // A picture or text object takes precedence over a hyperlink around it, so the hook
        // receives the object itself.
        const Inline* target = item && (item->kind == Inline::TextObject || item->kind == Inline::Image)
                                   ? item
                                   : field && field->kind == Inline::Hyperlink ? field : nullptr;
        if (target && hooks_.objectPressed && hooks_.objectPressed(*target, e->button())) {
            e->accept();
            return;
        }
        if (e->button() == Qt::LeftButton) {
            // At a field's edge the same offset can lie inside or outside the field; in form mode
            // the press counts as inside, where typing is allowed.
            pos.inField = formMode_;
            core_.SetCursor(pos, e->modifiers() & Qt::ShiftModifier);
            // Pictures take one character, so selecting from the offset to the next one is what
            // makes SelectedPicture find it.
            if (item && item->kind == Inline::Image) { // a click selects the picture
                TextPos end = pos;
                end.offset += 1;
                core_.SetCursor(end, true);
            }
            dragging_ = true;
            NotifyField();
        }
    }
    if (hooks_.click)
        hooks_.click();
    viewport()->update();
    e->accept();
}

// Extends the selection while the left button is held, and tracks what lies under the mouse. Only
// the innermost field counts, so a merge field inside a hyperlink is reported as a merge field and
// not as a link.
void RichEdit::mouseMoveEvent(QMouseEvent* e)
{
    TextPos pos;
    const bool hit = HitPixels(e->position().toPoint(), &pos);
    if (dragging_ && hit && (e->buttons() & Qt::LeftButton)) {
        core_.SetCursor(pos, true);
        viewport()->update();
    }
    QString name, link;
    if (hit) {
        const Inline* field = nullptr;
        ReItemAt(core_.ParagraphAt(pos)->items, pos.offset, &field);
        if (field && field->kind == Inline::MergeField)
            name = field->name;
        if (field && field->kind == Inline::Hyperlink)
            link = field->name;
    }
    // The hot link is a layout option and needs a Reformat to show, so this is done only when it
    // changes and not for each mouse movement.
    if (link != hotLink_) {
        hotLink_ = link;
        viewport()->setCursor(link.isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
        Reformat();
    }
    // Leaving a field also counts as a change: the hook then gets an empty name.
    if (name != hotField_) {
        hotField_ = name;
        if (hooks_.mouseOverField)
            hooks_.mouseOverField(name);
    }
    e->accept();
}

void RichEdit::mouseReleaseEvent(QMouseEvent* e)
{
    dragging_ = false;
    // A page of 0 or more marks a running cell drag. The width changes only on release, as one
    // undo step of the engine.
    if (cellDrag_.page >= 0) {
        const CellDrag d = cellDrag_;
        cellDrag_ = CellDrag{};
        const Block& b = core_.Doc().sections[d.section].body[d.block];
        // A cell without a width of its own counts as 1440 twips. Dragging it 30 pixels to the
        // right at a scale of 0.0667 adds 450 and asks for 1890; the engine enforces the minimum
        // width.
        const int old = AttrValue(b.table.rows[d.row].cells[d.cell].attrs, COLWIDTH, 1440);
        const int dx = static_cast<int>((e->position().x() - d.startX) / Scale());
        if (dx != 0)
            core_.ResizeCell(d.section, d.block, d.row, d.cell, old + dx, singleCell_);
    }
    e->accept();
}

// Only drags carrying URLs are accepted, since dropEvent takes picture files and no dropped text.
void RichEdit::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void RichEdit::dropEvent(QDropEvent* e)
{
    // Each file is judged by itself: one that has no extension, cannot be read or is no picture is
    // passed over and the next is tried.
    for (const QUrl& url : e->mimeData()->urls()) {
        const QString file = url.toLocalFile();
        const QString ext = QFileInfo(file).suffix().toLower();
        if (ext.isEmpty())
            continue;
        ui::WholeFileRead read = ui::ReadWholeFile(file, ui::WholeFileKind::Picture);
        if (!read.refusal.isEmpty())
            ui::ShowPlainMessage(read.refusal, this);
        if (!read.Read())
            continue;
        auto pic = std::make_shared<Picture>();
        pic->data = std::move(read.bytes);
        // Stores one spelling for JPEG files; the extension has already been made lower case.
        pic->ext = ext == QStringLiteral("jpeg") ? QStringLiteral("jpg") : ext;
        QImage img;
        // The image is decoded only to check it and learn its size; the file's own bytes are what
        // gets stored. A wmf file is let through even when Qt cannot decode it.
        if (!img.loadFromData(pic->data) && ext != QStringLiteral("wmf"))
            continue;
        // At 96 pixels per inch a pixel is 1440 / 96 = 15 twips, so 200 pixels become 3000. A
        // picture of unknown size gets 2880 twips, two inches, each way.
        pic->width = img.isNull() ? 2880 : img.width() * 15;
        pic->height = img.isNull() ? 2880 : img.height() * 15;
        // The picture is placed on the page at its own x and y and the text does not flow around
        // it, though it is still inserted into the text at the cursor.
        pic->position = Picture::OnPage;
        pic->wrap = Picture::WrapNone;
        const double s = Scale();
        pic->x = std::max(0, static_cast<int>(e->position().x() / s));
        pic->y = std::max(0, static_cast<int>((e->position().y() + verticalScrollBar()->value()) / s) % 16838);
        core_.InsertPicture(pic);
    }
    e->acceptProposedAction();
}

} // namespace wp
