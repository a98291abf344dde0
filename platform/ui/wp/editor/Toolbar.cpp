// Word-processor layer: formatting toolbar and rulers of the editor.
#include "platform/ui/wp/editor/Toolbar.h"

#include "platform/ui/wp/editor/RichEdit.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFontComboBox>
#include <QPainter>
#include <QScrollBar>

namespace wp {

// Builds the controls, connects them to the editor's core and fills them through Refresh. Input
// runs from a control to the core; the editor's changed signal runs back into Refresh, and
// refreshing_ keeps that way back from being taken for input. The lambdas hold references to the
// core, so the editor has to outlive the toolbar.
FormatToolbar::FormatToolbar(RichEdit& editor, QWidget* parent) : QToolBar(parent), editor_(editor)
{
    setObjectName(QStringLiteral("WPToolbar"));
    EditorCore& core = editor_.Core();
    font_ = new QFontComboBox(this);
    font_->setObjectName(QStringLiteral("cbFontName"));
    font_->setFontFilters(QFontComboBox::ScalableFonts);
    addWidget(font_);
    size_ = new QComboBox(this);
    size_->setObjectName(QStringLiteral("cbFontSize"));
    size_->setEditable(true);
    for (int s : {6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72, 96})
        size_->addItem(QString::number(s));
    addWidget(size_);
    color_ = new QComboBox(this);
    color_->setObjectName(QStringLiteral("cbFontColor"));
    const struct {
        const char* name;
        int rgb;
    } colors[] = {{"Schwarz", 0x000000}, {"Rot", 0xFF0000}, {"Grün", 0x008000}, {"Blau", 0x0000FF},
                  {"Grau", 0x808080}, {"Türkis", 0x008080}};
    for (const auto& c : colors)
        color_->addItem(QString::fromUtf8(c.name), c.rgb);
    addWidget(color_);
    style_ = new QComboBox(this);
    style_->setObjectName(QStringLiteral("cbStyle"));
    addWidget(style_);

    connect(font_, &QFontComboBox::currentFontChanged, this, [this, &core](const QFont& f) {
        // Refresh sets this box too, which emits the same signal. Without the test, moving the
        // cursor would write the displayed font into the text.
        if (!refreshing_)
            core.SetCharFont(f.family());
    });
    connect(size_, &QComboBox::currentTextChanged, this, [this, &core](const QString& t) {
        bool ok = false;
        // Accepts a decimal comma: "10,5" becomes 10.5 and is stored as 1050, in hundredths of a
        // point. The signal comes with each typed character, so the "1" on the way to "12" has to
        // be ignored, which the lower bound of 6 does.
        const double pt = QString(t).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (!refreshing_ && ok && pt >= 6 && pt <= 96)
            core.SetCharSize(static_cast<int>(pt * 100 + 0.5));
    });
    connect(color_, &QComboBox::currentIndexChanged, this, [this, &core](int i) {
        // The index is -1 when no entry is selected; there is no colour to read then.
        if (!refreshing_ && i >= 0)
            core.SetCharColor(color_->itemData(i).toInt());
    });
    connect(style_, &QComboBox::currentTextChanged, this, [this, &core](const QString& name) {
        // The empty first entry of the list sets an empty style name.
        if (!refreshing_)
            core.ApplyParagraphs([&](Paragraph& p) { p.style = name; });
    });

    // Makes a button whose object name is what Refresh looks up later. It uses triggered, not
    // toggled: setChecked does not emit triggered, so Refresh can set the check marks without
    // running the commands.
    auto act = [this](const char* name, const QString& text, std::function<void()> fn, bool checkable = false) {
        QAction* a = addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(checkable);
        connect(a, &QAction::triggered, this, [fn = std::move(fn)] { fn(); });
        return a;
    };
    act("acBold", QStringLiteral("F"), [&core] { core.ToggleStyle(csBold); }, true);
    act("acItalic", QStringLiteral("K"), [&core] { core.ToggleStyle(csItalic); }, true);
    act("acUnderline", QStringLiteral("U"), [&core] { core.ToggleStyle(csUnderline); }, true);
    act("acStrikeOut", QStringLiteral("S"), [&core] { core.ToggleStyle(csStrikeOut); }, true);
    act("acSuperscript", QStringLiteral("x²"), [&core] { core.ToggleStyle(csSuperscript); }, true);
    addSeparator();
    act("acAlignLeft", QStringLiteral("Links"), [&core] { core.SetParAttr(Alignment, 0); });
    act("acAlignCenter", QStringLiteral("Zentriert"), [&core] { core.SetParAttr(Alignment, 1); });
    act("acAlignRight", QStringLiteral("Rechts"), [&core] { core.SetParAttr(Alignment, 2); });
    act("acAlignJustify", QStringLiteral("Blocksatz"), [&core] { core.SetParAttr(Alignment, 3); });
    auto toggleNumber = [&core](int style) {
        // Read once before the paragraphs are changed, so that a mixed selection goes one way as a
        // whole. With bullets (1) on, the numbering button finds 1 instead of 2 and switches to 2;
        // pressed again, it erases both attributes.
        const bool on = core.CurrentParAttr(NumberStyle) == style;
        core.ApplyParagraphs([&](Paragraph& p) {
            if (on) {
                p.attrs.erase(NumberStyle);
                p.attrs.erase(NumberLevel);
            } else {
                p.attrs[NumberStyle] = style;
                p.attrs[NumberLevel] = 1;
            }
        });
    };
    act("acBullets", QStringLiteral("Aufzählung"), [toggleNumber] { toggleNumber(1); });
    act("acNumbering", QStringLiteral("Nummerierung"), [toggleNumber] { toggleNumber(2); });
    addSeparator();
    act("acUndo", QStringLiteral("Rückgängig"), [&core] { core.Undo(); });
    zoom_ = new QComboBox(this);
    zoom_->setObjectName(QStringLiteral("cbZoom"));
    zoom_->addItems({QStringLiteral("75 %"), QStringLiteral("100 %"), QStringLiteral("200 %"),
                     QStringLiteral("Seitenbreite"), QStringLiteral("ganze Seite")});
    zoom_->setCurrentIndex(1);
    addWidget(zoom_);
    // Connected after the start value is set, so building the toolbar does not touch the editor's
    // zoom. The entries are told apart by position: 0 to 2 are the fixed 75, 100 and 200 percent,
    // 3 and 4 the modes fitted to the page. A change to the list must be made here as well.
    connect(zoom_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (refreshing_)
            return;
        if (i == 3)
            editor_.SetZoomMode(ZoomMode::PageWidth);
        else if (i == 4)
            editor_.SetZoomMode(ZoomMode::WholePage);
        else if (i >= 0)
            editor_.SetZoom(i == 0 ? 75 : i == 1 ? 100 : 200);
        editor_.viewport()->update();
    });
    addSeparator();
    // Kept in a list so that SetTableButtonsVisible can switch these buttons together.
    tableActions_ << act("acInsertTable", QStringLiteral("Tabelle"), [&core] { core.InsertTable(2, 2); })
                  << act("acDeleteRow", QStringLiteral("Zeile löschen"), [&core] { core.DeleteRows(); })
                  << act("acDeleteColumn", QStringLiteral("Spalte löschen"), [&core] { core.DeleteColumns(); })
                  << act("acSplitCells", QStringLiteral("Zellen teilen"), [&core] { core.SplitCells(2); })
                  << act("acCombineCells", QStringLiteral("Zellen verbinden"),
                         [&core] { core.CombineCellsHorizontal(2); });
    connect(&editor_, &RichEdit::changed, this, &FormatToolbar::Refresh);
    Refresh();
}

void FormatToolbar::SetTableButtonsVisible(bool on)
{
    for (QAction* a : tableActions_)
        a->setVisible(on);
}

void FormatToolbar::Refresh()
{
    // Stays set until the last control is filled, because setting the font, size and style boxes
    // emits the signals that would otherwise change the document.
    refreshing_ = true;
    const EditorCore& core = editor_.Core();
    const CharAttr a = core.CurrentAttr();
    const CharAttr& def = core.Doc().defaultChar;
    // An empty font or a size of 0 means that the text sets none of its own, so the document's
    // default is shown. A size of 1050 appears as "10.5".
    font_->setCurrentFont(QFont(a.font.isEmpty() ? def.font : a.font));
    size_->setCurrentText(QString::number((a.size > 0 ? a.size : def.size) / 100.0));
    const struct {
        const char* name;
        int bit;
    } bits[] = {{"acBold", csBold}, {"acItalic", csItalic}, {"acUnderline", csUnderline},
                {"acStrikeOut", csStrikeOut}, {"acSuperscript", csSuperscript}};
    for (const auto& b : bits)
        if (QAction* act = findChild<QAction*>(QString::fromLatin1(b.name)))
            act->setChecked(a.style & b.bit);
    // There may be no paragraph at the cursor; the style box then shows the empty entry.
    const QString current = core.ParagraphAt(core.Cursor()) ? core.ParagraphAt(core.Cursor())->style : QString();
    // Filled anew each time, as the document's styles may have changed. The empty entry comes
    // first and becomes current, and it stays so if `current` is not among the names.
    style_->clear();
    style_->addItem(QString());
    for (const Style& s : core.Doc().styles)
        style_->addItem(s.name);
    style_->setCurrentText(current);
    refreshing_ = false;
}

Ruler::Ruler(RichEdit& editor, Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), editor_(editor), orientation_(orientation)
{
    setObjectName(orientation == Qt::Horizontal ? QStringLiteral("WPRulerH") : QStringLiteral("WPRulerV"));
    connect(&editor_, &RichEdit::changed, this, qOverload<>(&QWidget::update));
    connect(editor_.verticalScrollBar(), &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    connect(editor_.horizontalScrollBar(), &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    // Keys arrive at the editor itself but mouse events at its viewport, so both are watched.
    editor_.installEventFilter(this);
    editor_.viewport()->installEventFilter(this);
}

bool Ruler::eventFilter(QObject* watched, QEvent* event)
{
    // The release is used because the press has been handled by then and the cursor is in its new
    // place. The event is only looked at; the base class lets it go on to the editor.
    if (event->type() == QEvent::KeyRelease || event->type() == QEvent::MouseButtonRelease)
        update();
    return QWidget::eventFilter(watched, event);
}

QSize Ruler::sizeHint() const
{
    return orientation_ == Qt::Horizontal ? QSize(400, 22) : QSize(22, 400);
}

void Ruler::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(230, 230, 230));
    // A negative section at the cursor is taken as the first one.
    const Section& s = editor_.Doc().sections[std::max(0, editor_.Core().Cursor().section)];
    const double dpi = editor_.logicalDpiX() > 0 ? editor_.logicalDpiX() : 96;
    // At 96 dpi and 100 percent this is about 0.067, so a page 11906 twips wide takes about 794
    // pixels.
    const double scale = dpi / 1440.0 * editor_.Zoom() / 100.0; // pixels per twip (fixed zoom)
    const bool h = orientation_ == Qt::Horizontal;
    const int pageLen = h ? s.pageWidth : s.pageHeight;
    // The cursor's page as the editor lays it out (the viewport's and the
    // ruler's origins line up beside and above it).
    const QRect page = editor_.PageRect(editor_.CurrentPage() - 1);
    // If the editor gives no rectangle for the page, its start is taken as 16 pixels less the
    // scroll position.
    const int startPx = page.isNull()
                            ? 16 - (h ? editor_.horizontalScrollBar()->value() : editor_.verticalScrollBar()->value())
                            : (h ? page.x() : page.y());
    const int m0 = h ? s.marginLeft : s.marginTop, m1 = h ? s.marginRight : s.marginBottom;
    const int thick = h ? height() : width();
    // Fills the stretch from a to b, in twips from the page's edge, across the ruler's full
    // thickness in either orientation.
    auto span = [&](double a, double b, const QColor& c) {
        const QRectF r = h ? QRectF(startPx + a * scale, 0, (b - a) * scale, thick)
                           : QRectF(0, startPx + a * scale, thick, (b - a) * scale);
        p.fillRect(r, c);
    };
    // The whole page is filled first and the text area painted over it in white, which leaves the
    // margins grey.
    span(0, pageLen, QColor(180, 180, 180));
    span(m0, pageLen - m1, Qt::white);
    p.setPen(Qt::black);
    // A millimetre is 1440 / 25.4 = 56.6929 twips; a width of 11906 gives the marks 0 to 210.
    for (int mm = 0; mm * 56.6929 <= pageLen; ++mm) {
        // The two m0 terms cancel out, so the marks count from the edge of the page and not from
        // the margin.
        const double at = startPx + (mm * 56.6929 - m0) * scale + m0 * scale;
        // With a thickness of 22 the marks are 11 pixels long at a centimetre, 7 at a half and 3
        // at a millimetre.
        const int len = mm % 10 == 0 ? thick / 2 : mm % 5 == 0 ? thick / 3 : thick / 6;
        if (h)
            p.drawLine(QPointF(at, thick - len), QPointF(at, thick));
        else
            p.drawLine(QPointF(thick - len, at), QPointF(thick, at));
        if (mm % 10 == 0 && mm > 0) {
            const QString label = QString::number(mm / 10);
            if (h)
                p.drawText(QPointF(at + 2, thick / 2.0), label);
            else
                p.drawText(QPointF(2, at - 2), label);
        }
    }
}

} // namespace wp
