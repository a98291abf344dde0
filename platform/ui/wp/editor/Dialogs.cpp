// Word-processor layer: the editor's dialogs. Widgets carry object names
// ("btOK", "btCancel", and one per field) so tests drive them.
#include "platform/ui/wp/editor/Dialogs.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/WholeFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPageSize>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace wp {

// A dialog with a form and OK / Abbrechen.
class WpFormDialog : public QDialog {
public:
    // Lays out a form above a row of buttons. Rows and buttons appear in the order in which the
    // helpers below are called, so the call order in a dialog function is its visible order.
    WpFormDialog(const char* name, const QString& title, QWidget* parent) : QDialog(parent)
    {
        setObjectName(QString::fromLatin1(name));
        setWindowTitle(title);
        auto* box = new QVBoxLayout(this);
        form = new QFormLayout;
        box->addLayout(form);
        buttons = new QHBoxLayout;
        box->addLayout(buttons);
    }
    // Ends the dialog with Accepted or Rejected, which the callers compare after ui::ExecDialog.
    // They call this after adding their own buttons, so OK and Abbrechen stand last in the row.
    void AddOkCancel()
    {
        auto* ok = Button("btOK", QStringLiteral("OK"));
        auto* cancel = Button("btCancel", QStringLiteral("Abbrechen"));
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
    QPushButton* Button(const char* name, const QString& caption)
    {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        // Qt makes push buttons in a dialog auto-default, so that Enter in a field would press one
        // of them. That is switched off here.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    }
    // Returns the widget with its own type, so a caller can create, label and keep it in one
    // statement.
    template <class W> W* Field(const char* name, const QString& label, W* w)
    {
        w->setObjectName(QString::fromLatin1(name));
        form->addRow(label, w);
        return w;
    }
    QCheckBox* Check(const char* name, const QString& caption, bool on)
    {
        auto* c = new QCheckBox(caption, this);
        c->setObjectName(QString::fromLatin1(name));
        c->setChecked(on);
        form->addRow(c);
        return c;
    }
    // A length field shown in centimetres for a value in twips, at 566.929 twips per cm: 1134
    // twips appear as 2.00 cm. Range and decimals are set before the value, because setValue
    // clamps and rounds to them. One step of the last decimal is about 5.7 twips, so a value read
    // back can differ a little from the one put in.
    QDoubleSpinBox* Cm(const char* name, const QString& label, int twips, double min = 0, double max = 100)
    {
        auto* s = new QDoubleSpinBox(this);
        s->setRange(min, max);
        s->setDecimals(2);
        s->setSingleStep(0.1);
        s->setSuffix(QStringLiteral(" cm"));
        s->setValue(twips / 566.929);
        return Field(name, label, s);
    }
    QFormLayout* form;
    QHBoxLayout* buttons;
};

// The way back from a Cm field to the twips that the document stores.
static int DlgTwips(const QDoubleSpinBox* s)
{
    return CmToTwips(s->value());
}

// The colour is 0xRRGGBB with red in the high byte, and -1 stands for the automatic colour.
struct DlgColor {
    const char* name;
    int rgb;
};
// "Automatisch" has to stay first: DlgColorCombo falls back to index 0.
static constexpr DlgColor kDlgColors[] = {
    {"Automatisch", -1}, {"Schwarz", 0x000000}, {"Weiß", 0xFFFFFF}, {"Rot", 0xFF0000},
    {"Grün", 0x008000},  {"Blau", 0x0000FF},    {"Gelb", 0xFFFF00}, {"Grau", 0x808080},
    {"Türkis", 0x008080}, {"Violett", 0x800080},
};

// Each entry carries its colour as item data, which callers read with currentData().toInt(). A
// colour that is not in the table selects the first entry.
static QComboBox* DlgColorCombo(QWidget* parent, int current)
{
    auto* cb = new QComboBox(parent);
    int at = 0;
    for (const DlgColor& c : kDlgColors) {
        // The count before addItem is the index that the new entry is about to get.
        if (c.rgb == current)
            at = cb->count();
        cb->addItem(QString::fromUtf8(c.name), c.rgb);
    }
    cb->setCurrentIndex(at);
    return cb;
}

// Fills the form from the attributes at the cursor and, after OK, hands a function to
// ApplyCharAttr that writes them back. Cancel returns false with the document unchanged; otherwise
// the result is what ApplyCharAttr reports.
bool ShowFontDialog(EditorCore& core, QWidget* parent)
{
    const CharAttr cur = core.CurrentAttr();
    WpFormDialog d("WPFontDialog", QStringLiteral("Zeichen"), parent);
    auto* font = d.Field("cbFont", QStringLiteral("Schriftart:"), new QComboBox(&d));
    // Editable, so that a font of the document which is not installed here can still be shown and
    // kept, and another one typed in.
    font->setEditable(true);
    for (const QString& f : QFontDatabase::families())
        if (QFontDatabase::isScalable(f))
            font->addItem(f);
    // An empty font name, like a size of 0 below, means that the text has none of its own, so the
    // document's default is shown.
    font->setCurrentText(cur.font.isEmpty() ? core.Doc().defaultChar.font : cur.font);
    auto* size = d.Field("cbSize", QStringLiteral("Schriftgrad:"), new QComboBox(&d));
    size->setEditable(true);
    for (int s : {6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72, 96})
        size->addItem(QString::number(s));
    const int curSize = cur.size > 0 ? cur.size : core.Doc().defaultChar.size;
    // Sizes are stored in hundredths of a point: 1050 is shown as 10.5.
    size->setCurrentText(QString::number(curSize / 100.0));
    auto* color = d.Field("cbColor", QStringLiteral("Farbe:"), DlgColorCombo(&d, cur.color));
    // Ties each check box to one bit of the style mask; a further style needs just a line here.
    const struct {
        const char* name;
        const char* caption;
        int bit;
    } styles[] = {
        {"cbBold", "Fett", csBold},
        {"cbItalic", "Kursiv", csItalic},
        {"cbUnderline", "Unterstrichen", csUnderline},
        {"cbDoubleUnderline", "Doppelt unterstrichen", csDoubleUnderline},
        {"cbStrikeOut", "Durchgestrichen", csStrikeOut},
        {"cbSuperscript", "Hochgestellt", csSuperscript},
        {"cbSubscript", "Tiefgestellt", csSubscript},
        {"cbHidden", "Verborgen", csHidden},
        {"cbProtected", "Geschützt", csProtected},
    };
    std::vector<std::pair<QCheckBox*, int>> boxes;
    for (const auto& s : styles)
        boxes.emplace_back(d.Check(s.name, QString::fromUtf8(s.caption), cur.style & s.bit), s.bit);
    d.AddOkCancel();
    if (ui::ExecDialog(d) != QDialog::Accepted)
        return false;
    bool okSize = false;
    const double pt = size->currentText().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&okSize);
    const QString family = font->currentText();
    const int rgb = color->currentData().toInt();
    return core.ApplyCharAttr([&](CharAttr& a) {
        a.font = family;
        // Text that is no number or lies out of range leaves the size as it was, while the other
        // attributes are still applied.
        if (okSize && pt >= 1 && pt <= 1638)
            a.size = static_cast<int>(pt * 100 + 0.5);
        a.color = rgb;
        // Sets or clears the bits that have a box and leaves other bits of the mask alone.
        for (const auto& [box, bit] : boxes)
            a.style = box->isChecked() ? (a.style | bit) : (a.style & ~bit);
    });
}

// Shows the values of the current paragraph and after OK writes the whole set through
// ApplyParagraphs. Fields the user did not touch are therefore written as well.
bool ShowParagraphDialog(EditorCore& core, QWidget* parent)
{
    WpFormDialog d("WPParagraphDialog", QStringLiteral("Absatz"), parent);
    auto* align = d.Field("cbAlignment", QStringLiteral("Ausrichtung:"), new QComboBox(&d));
    // The index in this list is the stored Alignment value (0 left, 1 centred, 2 right, 3
    // justified), so the order must not change. The clamp below keeps an odd stored value on a
    // valid entry.
    align->addItems({QStringLiteral("Links"), QStringLiteral("Zentriert"), QStringLiteral("Rechts"),
                     QStringLiteral("Blocksatz")});
    align->setCurrentIndex(std::clamp(core.CurrentParAttr(Alignment), 0, 3));
    auto* left = d.Cm("edIndentLeft", QStringLiteral("Einzug links:"), core.CurrentParAttr(IndentLeft));
    auto* right = d.Cm("edIndentRight", QStringLiteral("Einzug rechts:"), core.CurrentParAttr(IndentRight));
    // The first line may start left of the indent (a hanging indent), so this field goes down to
    // -50 cm.
    auto* first = d.Cm("edIndentFirst", QStringLiteral("Erste Zeile:"), core.CurrentParAttr(IndentFirst), -50);
    auto* before = d.Cm("edSpaceBefore", QStringLiteral("Abstand vor:"), core.CurrentParAttr(SpaceBefore));
    auto* after = d.Cm("edSpaceAfter", QStringLiteral("Abstand nach:"), core.CurrentParAttr(SpaceAfter));
    auto* line = d.Field("edLineHeight", QStringLiteral("Zeilenabstand (%):"), new QSpinBox(&d));
    line->setRange(10, 1000);
    // A line height of 0 or less counts as not set and is shown as 100 %.
    line->setValue(core.CurrentParAttr(LineHeight, 100) > 0 ? core.CurrentParAttr(LineHeight, 100) : 100);
    d.AddOkCancel();
    if (ui::ExecDialog(d) != QDialog::Accepted)
        return false;
    return core.ApplyParagraphs([&](Paragraph& p) {
        p.attrs[Alignment] = align->currentIndex();
        p.attrs[IndentLeft] = DlgTwips(left);
        p.attrs[IndentRight] = DlgTwips(right);
        p.attrs[IndentFirst] = DlgTwips(first);
        p.attrs[SpaceBefore] = DlgTwips(before);
        p.attrs[SpaceAfter] = DlgTwips(after);
        p.attrs[LineHeight] = line->value();
        // Default values are not stored. The assignments above have created an entry for each
        // attribute; here those with 0 go again, and the line height goes at 100. A left-aligned
        // paragraph thus has no Alignment entry.
        for (int code : {Alignment, IndentLeft, IndentRight, IndentFirst, SpaceBefore, SpaceAfter})
            if (p.attrs[code] == 0)
                p.attrs.erase(code);
        if (p.attrs[LineHeight] == 100)
            p.attrs.erase(LineHeight);
    });
}

bool ShowNumberingDialog(EditorCore& core, QWidget* parent)
{
    WpFormDialog d("WPNumberingDialog", QStringLiteral("Nummerierung und Aufzählung"), parent);
    auto* kind = d.Field("cbNumberStyle", QStringLiteral("Art:"), new QComboBox(&d));
    // The index is the stored NumberStyle: 0 none, 1 bullets, 2 numbers, 3 letters. A new kind has
    // to go to the end of the list, and the clamp below has to grow with it.
    kind->addItems({QStringLiteral("Keine"), QStringLiteral("Aufzählungszeichen"), QStringLiteral("1. 2. 3."),
                    QStringLiteral("a) b) c)")});
    kind->setCurrentIndex(std::clamp(core.CurrentParAttr(NumberStyle), 0, 3));
    auto* level = d.Field("edNumberLevel", QStringLiteral("Ebene:"), new QSpinBox(&d));
    level->setRange(1, 9);
    level->setValue(std::max(1, core.CurrentParAttr(NumberLevel, 1)));
    d.AddOkCancel();
    if (ui::ExecDialog(d) != QDialog::Accepted)
        return false;
    return core.ApplyParagraphs([&](Paragraph& p) {
        // Style and level go together: "Keine" removes both, so no level is left behind without a
        // style.
        if (kind->currentIndex() == 0) {
            p.attrs.erase(NumberStyle);
            p.attrs.erase(NumberLevel);
        } else {
            p.attrs[NumberStyle] = kind->currentIndex();
            p.attrs[NumberLevel] = level->value();
        }
    });
}

// Edits the table cell under the cursor, or paragraphs when the cursor is outside a table. Both
// keep their borders in an AttrSet, so one form and one apply function serve both.
bool ShowBorderDialog(EditorCore& core, QWidget* parent)
{
    const bool cell = core.InTable();
    const Paragraph* par = core.ParagraphAt(core.Cursor());
    AttrSet cur = par ? par->attrs : AttrSet{};
    if (cell) {
        // The conditional yields a copy of the cursor's block, or an empty one if the cursor is
        // not in the section's body or its index is past the end. The const reference keeps that
        // temporary alive to the end of this scope.
        const Block& b = core.Doc().sections[core.Cursor().section].body.size() > std::size_t(core.Cursor().block) &&
                                 core.Cursor().part < 0
                             ? core.Doc().sections[core.Cursor().section].body[core.Cursor().block]
                             : Block{};
        if (b.kind == Block::Tab)
            cur = b.table.rows[core.Cursor().row].cells[core.Cursor().cell].attrs;
    }
    WpFormDialog d("WPBorderDialog", QStringLiteral("Rahmen und Schattierung"), parent);
    // Bit mask of the sides: 1 left, 2 top, 4 right, 8 bottom. Left and bottom together give 9.
    const int flags = AttrValue(cur, BorderFlags);
    auto* l = d.Check("cbBorderLeft", QStringLiteral("Links"), flags & 1);
    auto* t = d.Check("cbBorderTop", QStringLiteral("Oben"), flags & 2);
    auto* r = d.Check("cbBorderRight", QStringLiteral("Rechts"), flags & 4);
    auto* b = d.Check("cbBorderBottom", QStringLiteral("Unten"), flags & 8);
    auto* width = d.Field("edBorderWidth", QStringLiteral("Linienbreite (pt):"), new QDoubleSpinBox(&d));
    width->setRange(0, 72);
    // Stored in twips, 20 to the point: 15 is shown as 0.75, and 0.75 * 20 + 0.5 is cut to 15
    // again on the way back.
    width->setValue(AttrValue(cur, BorderWidth) / 20.0);
    auto* bg = d.Field("cbBGColor", QStringLiteral("Schattierung:"), DlgColorCombo(&d, AttrValue(cur, BGColor, -1)));
    auto* shade = d.Field("edShading", QStringLiteral("Anteil (%):"), new QSpinBox(&d));
    shade->setRange(0, 100);
    shade->setValue(AttrValue(cur, ShadingValue));
    d.AddOkCancel();
    if (ui::ExecDialog(d) != QDialog::Accepted)
        return false;
    const int nf = (l->isChecked() ? 1 : 0) | (t->isChecked() ? 2 : 0) | (r->isChecked() ? 4 : 0) |
                   (b->isChecked() ? 8 : 0);
    auto apply = [&](AttrSet& a) {
        // Stores a value, or removes the entry when the value means "none". That value differs:
        // for the colour it is -1, because 0 is black.
        auto put = [&](int code, int v, int none) {
            if (v == none)
                a.erase(code);
            else
                a[code] = v;
        };
        put(BorderFlags, nf, 0);
        put(BorderWidth, static_cast<int>(width->value() * 20 + 0.5), 0);
        put(BGColor, bg->currentData().toInt(), -1);
        put(ShadingValue, shade->value(), 0);
    };
    if (cell)
        return core.Modify([&](Document& doc) {
            const TextPos& c = core.Cursor();
            apply(doc.sections[c.section].body[c.block].table.rows[c.row].cells[c.cell].attrs);
        });
    return core.ApplyParagraphs([&](Paragraph& p) { apply(p.attrs); });
}

// The buttons work on a copy of the paragraph's tab stops, and OK writes the copy back, so
// Abbrechen drops all changes made in the list.
bool ShowTabsDialog(EditorCore& core, QWidget* parent)
{
    const Paragraph* par = core.ParagraphAt(core.Cursor());
    std::vector<TabStop> tabs = par ? par->tabs : std::vector<TabStop>{};
    WpFormDialog d("WPTabsDialog", QStringLiteral("Tabulator"), parent);
    auto* list = d.Field("lbTabs", QStringLiteral("Tabstopps:"), new QListWidget(&d));
    auto* pos = d.Cm("edTabPos", QStringLiteral("Position:"), 0);
    auto* kind = d.Field("cbTabKind", QStringLiteral("Ausrichtung:"), new QComboBox(&d));
    // The indexes of this list and of the leader list below are stored in the tab stop as they
    // are, so their order is part of the document's data.
    kind->addItems({QStringLiteral("Links"), QStringLiteral("Rechts"), QStringLiteral("Zentriert"),
                    QStringLiteral("Dezimal")});
    auto* leader = d.Field("cbTabLeader", QStringLiteral("Füllzeichen:"), new QComboBox(&d));
    leader->addItems({QStringLiteral("Ohne"), QStringLiteral("Punkte"), QStringLiteral("Striche"),
                      QStringLiteral("Linie")});
    // Rebuilds the list box from the copy. Row i has to show tabs[i], because btDelete uses the
    // row as an index; each change of the copy is therefore followed by a refill.
    auto refill = [&] {
        list->clear();
        for (const TabStop& t : tabs)
            list->addItem(QStringLiteral("%1 cm").arg(t.pos / 566.929, 0, 'f', 2));
    };
    refill();
    auto* add = d.Button("btSet", QStringLiteral("Setzen"));
    auto* del = d.Button("btDelete", QStringLiteral("Löschen"));
    auto* clear = d.Button("btClearAll", QStringLiteral("Alle löschen"));
    QObject::connect(add, &QPushButton::clicked, &d, [&] {
        TabStop t{DlgTwips(pos), kind->currentIndex(), leader->currentIndex()};
        // A position holds one stop: setting a tab where there is one already replaces it, with
        // the new alignment and leader. The sort below puts the new stop in its place by position.
        std::erase_if(tabs, [&](const TabStop& o) { return o.pos == t.pos; });
        tabs.push_back(t);
        std::sort(tabs.begin(), tabs.end(), [](const TabStop& a, const TabStop& b) { return a.pos < b.pos; });
        refill();
    });
    QObject::connect(del, &QPushButton::clicked, &d, [&] {
        const int row = list->currentRow();
        // currentRow() is -1 when nothing is selected.
        if (row >= 0 && row < static_cast<int>(tabs.size()))
            tabs.erase(tabs.begin() + row);
        refill();
    });
    QObject::connect(clear, &QPushButton::clicked, &d, [&] {
        tabs.clear();
        refill();
    });
    d.AddOkCancel();
    if (ui::ExecDialog(d) != QDialog::Accepted)
        return false;
    // The whole list is replaced, so paragraphs that had other tab stops end up with this one.
    return core.ApplyParagraphs([&](Paragraph& p) { p.tabs = tabs; });
}

// Changes paper, margins and header distances of the section that holds the cursor. Refused
// margins return false just as Cancel does.
bool ShowPageSetupDialog(EditorCore& core, QWidget* parent)
{
    const Section sec = core.Doc().sections[core.Cursor().section];
    WpFormDialog d("WPPageSetupDialog", QStringLiteral("Seite einrichten"), parent);
    auto* paper = d.Field("cbPaper", QStringLiteral("Papierformat:"), new QComboBox(&d));
    QList<QPageSize> sizes = QPrinterInfo::defaultPrinter().supportedPageSizes();
    // With no printer, or one that names no sizes, a fixed list of common formats is offered.
    if (sizes.isEmpty())
        for (auto id : {QPageSize::A4, QPageSize::A5, QPageSize::A3, QPageSize::Letter, QPageSize::Legal,
                        QPageSize::B5, QPageSize::DLE, QPageSize::C5E})
            sizes << QPageSize(id);
    int at = -1;
    for (const QPageSize& s : sizes) {
        const QSizeF mm = s.size(QPageSize::Millimeter);
        const QSize tw(CmToTwips(mm.width() / 10), CmToTwips(mm.height() / 10));
        // The tolerance of 40 twips, about 0.7 mm, takes up rounding between millimetres and
        // twips. A4, 210 x 297 mm, is about 11906 x 16838 twips. If several sizes fit, the last
        // one wins.
        if (std::abs(tw.width() - sec.pageWidth) < 40 && std::abs(tw.height() - sec.pageHeight) < 40)
            at = paper->count();
        paper->addItem(s.name(), tw);
    }
    // The section's own size is the last entry and is selected when no format fits. A landscape A4
    // page usually ends up here, as the formats are compared without turning them.
    paper->addItem(QStringLiteral("Benutzerdefiniert"), QSize(sec.pageWidth, sec.pageHeight));
    paper->setCurrentIndex(at >= 0 ? at : paper->count() - 1);
    auto* landscape = d.Check("cbLandscape", QStringLiteral("Querformat"), sec.pageWidth > sec.pageHeight);
    auto* ml = d.Cm("edMarginLeft", QStringLiteral("Rand links:"), sec.marginLeft);
    auto* mr = d.Cm("edMarginRight", QStringLiteral("Rand rechts:"), sec.marginRight);
    auto* mt = d.Cm("edMarginTop", QStringLiteral("Rand oben:"), sec.marginTop);
    auto* mb = d.Cm("edMarginBottom", QStringLiteral("Rand unten:"), sec.marginBottom);
    auto* hm = d.Cm("edHeaderMargin", QStringLiteral("Kopfzeilenabstand:"), sec.headerMargin);
    auto* fm = d.Cm("edFooterMargin", QStringLiteral("Fußzeilenabstand:"), sec.footerMargin);
    d.AddOkCancel();
    if (ui::ExecDialog(d) != QDialog::Accepted)
        return false;
    QSize size = paper->currentData().toSize();
    // Turns the size when its orientation differs from the check box: A4 at 11906 x 16838 with
    // "Querformat" ticked becomes 16838 x 11906. A custom size that is already wide stays as it
    // is.
    if (landscape->isChecked() != (size.width() > size.height()))
        size.transpose();
    // At least 720 twips (1.27 cm) a side, so that the test below works with a usable page size.
    const int w = std::clamp(size.width(), 720, 200000), h = std::clamp(size.height(), 720, 200000);
    const int l = DlgTwips(ml), r = DlgTwips(mr), t = DlgTwips(mt), b = DlgTwips(mb);
    // At least 360 twips (0.64 cm) must remain between the margins. On a page 11906 wide, left and
    // right margins of 10.5 cm use up all of it.
    if (w - l - r < 360 || h - t - b < 360)
        return false; // margins that leave no room are refused
    const int section = core.Cursor().section;
    return core.Modify([&](Document& doc) {
        Section& s = doc.sections[section];
        s.pageWidth = w;
        s.pageHeight = h;
        s.marginLeft = l;
        s.marginRight = r;
        s.marginTop = t;
        s.marginBottom = b;
        s.headerMargin = DlgTwips(hm);
        s.footerMargin = DlgTwips(fm);
    });
}

// New styles and edits collect in a copy of the style list, and an assignment is just remembered.
// OK writes the list first and then assigns, so a style created here already exists in the
// document when paragraphs refer to it.
bool ShowStylesDialog(EditorCore& core, QWidget* parent)
{
    std::vector<Style> styles = core.Doc().styles;
    const Paragraph* par = core.ParagraphAt(core.Cursor());
    const CharAttr curChar = core.CurrentAttr();
    const AttrSet curAttrs = par ? par->attrs : AttrSet{};
    WpFormDialog d("WPStylesDialog", QStringLiteral("Stilvorlagen"), parent);
    auto* list = d.Field("lbStyles", QStringLiteral("Stilvorlagen:"), new QListWidget(&d));
    auto* name = d.Field("edStyleName", QStringLiteral("Name:"), new QLineEdit(&d));
    auto* align = d.Field("cbStyleAlignment", QStringLiteral("Ausrichtung:"), new QComboBox(&d));
    align->addItems({QStringLiteral("Links"), QStringLiteral("Zentriert"), QStringLiteral("Rechts"),
                     QStringLiteral("Blocksatz")});
    auto* font = d.Field("edStyleFont", QStringLiteral("Schriftart:"), new QLineEdit(&d));
    auto* size = d.Field("edStyleSize", QStringLiteral("Schriftgrad:"), new QSpinBox(&d));
    size->setRange(0, 96);
    auto refill = [&] {
        list->clear();
        for (const Style& s : styles)
            list->addItem(s.name);
    };
    refill();
    // Loads the selected style into the fields. The row can be -1, for instance after refill has
    // cleared the list, hence the check.
    QObject::connect(list, &QListWidget::currentRowChanged, &d, [&](int row) {
        if (row < 0 || row >= static_cast<int>(styles.size()))
            return;
        const Style& s = styles[row];
        name->setText(s.name);
        align->setCurrentIndex(std::clamp(AttrValue(s.attrs, Alignment), 0, 3));
        font->setText(s.chr.font);
        size->setValue(s.chr.size / 100);
    });
    auto* add = d.Button("btNew", QStringLiteral("Neu"));
    auto* edit = d.Button("btEdit", QStringLiteral("Ändern"));
    auto* assign = d.Button("btAssign", QStringLiteral("Zuweisen"));
    QString assigned;
    // A new style takes its attributes from the paragraph and text at the cursor, not from the
    // form fields. An empty name or one already in the list is ignored, since paragraphs refer to
    // a style by its name.
    QObject::connect(add, &QPushButton::clicked, &d, [&] {
        const QString n = name->text().trimmed();
        if (n.isEmpty() || std::any_of(styles.begin(), styles.end(), [&](const Style& s) { return s.name == n; }))
            return;
        styles.push_back(Style{n, curAttrs, curChar});
        refill();
        // Selecting the new row also runs the handler above, which loads the new style's values
        // into the fields.
        list->setCurrentRow(static_cast<int>(styles.size()) - 1);
    });
    QObject::connect(edit, &QPushButton::clicked, &d, [&] {
        const int row = list->currentRow();
        if (row < 0 || row >= static_cast<int>(styles.size()))
            return;
        // Changes alignment, font and size in the copy. The name field is not applied: paragraphs
        // hold the style's name, and a new name would cut them off from it.
        Style& s = styles[row];
        // Left is the default and is kept as a missing entry, as in ShowParagraphDialog.
        if (align->currentIndex() == 0)
            s.attrs.erase(Alignment);
        else
            s.attrs[Alignment] = align->currentIndex();
        s.chr.font = font->text().trimmed();
        s.chr.size = size->value() * 100;
    });
    QObject::connect(assign, &QPushButton::clicked, &d, [&] {
        // Only the name is remembered, so the last click counts, and Abbrechen assigns nothing.
        if (list->currentRow() >= 0)
            assigned = styles[list->currentRow()].name;
    });
    d.AddOkCancel();
    if (ui::ExecDialog(d) != QDialog::Accepted)
        return false;
    if (!core.Modify([&](Document& doc) { doc.styles = styles; }))
        return false;
    if (!assigned.isEmpty())
        core.ApplyParagraphs([&](Paragraph& p) { p.style = assigned; });
    return true;
}

// The captions follow the numeric values of Range from 0 to 7. A value outside that gives an empty
// string instead of a read past the table.
QString RangeCaption(Range range)
{
    static const char* const kNames[] = {"alle Seiten", "ungerade Seiten", "gerade Seiten",
                                         "erste Seite", "letzte Seite", "nicht erste und letzte Seite",
                                         "nicht letzte Seite", "nicht erste Seite"};
    const int i = static_cast<int>(range);
    return i >= 0 && i < 8 ? QString::fromUtf8(kNames[i]) : QString();
}

// Manages which headers and footers the section has, not their text. The buttons change a copy of
// the list, and OK writes the copy and both distances in a single Modify.
bool ShowHeaderFooterDialog(EditorCore& core, QWidget* parent)
{
    const int section = core.Cursor().section;
    std::vector<HeaderFooter> parts = core.Doc().sections[section].headers;
    const Section& sec = core.Doc().sections[section];
    WpFormDialog d("WPHeaderFooterDialog", QStringLiteral("Kopfzeile/Fußzeile"), parent);
    auto* list = d.Field("lbHeaders", QStringLiteral("Vorhanden:"), new QListWidget(&d));
    auto* kind = d.Field("cbKind", QStringLiteral("Art:"), new QComboBox(&d));
    kind->addItems({QStringLiteral("Kopfzeile"), QStringLiteral("Fußzeile")});
    auto* range = d.Field("cbRange", QStringLiteral("Seiten:"), new QComboBox(&d));
    // The index of an entry is the Range value itself; btNew casts it back.
    for (int i = 0; i < 8; ++i)
        range->addItem(RangeCaption(static_cast<Range>(i)));
    auto* hm = d.Cm("edHeaderMargin", QStringLiteral("Kopfzeilenabstand:"), sec.headerMargin);
    auto* fm = d.Cm("edFooterMargin", QStringLiteral("Fußzeilenabstand:"), sec.footerMargin);
    auto refill = [&] {
        list->clear();
        for (const HeaderFooter& h : parts)
            list->addItem((h.footer ? QStringLiteral("Fußzeile – ") : QStringLiteral("Kopfzeile – ")) +
                          RangeCaption(h.range));
    };
    refill();
    auto* add = d.Button("btNew", QStringLiteral("Neu"));
    auto* del = d.Button("btDelete", QStringLiteral("Löschen"));
    QObject::connect(add, &QPushButton::clicked, &d, [&] {
        HeaderFooter h;
        h.footer = kind->currentIndex() == 1;
        h.range = static_cast<Range>(range->currentIndex());
        // A section holds at most one part for each pair of kind and range, so a second "Kopfzeile
        // – alle Seiten" is not added.
        for (const HeaderFooter& o : parts)
            if (o.footer == h.footer && o.range == h.range)
                return;
        // The new part starts with one empty paragraph, so it is not without blocks.
        h.blocks.push_back(Block::Of(Paragraph{}));
        parts.push_back(std::move(h));
        refill();
    });
    QObject::connect(del, &QPushButton::clicked, &d, [&] {
        const int row = list->currentRow();
        if (row >= 0 && row < static_cast<int>(parts.size()))
            parts.erase(parts.begin() + row);
        refill();
    });
    d.AddOkCancel();
    if (ui::ExecDialog(d) != QDialog::Accepted)
        return false;
    return core.Modify([&](Document& doc) {
        Section& s = doc.sections[section];
        s.headers = parts;
        s.headerMargin = DlgTwips(hm);
        s.footerMargin = DlgTwips(fm);
    });
}

bool ShowInsertTableDialog(EditorCore& core, QWidget* parent)
{
    WpFormDialog d("WPInsertTableDialog", QStringLiteral("Tabelle einfügen"), parent);
    auto* cols = d.Field("edColumns", QStringLiteral("Spalten:"), new QSpinBox(&d));
    cols->setRange(1, 63);
    cols->setValue(2);
    auto* rows = d.Field("edRows", QStringLiteral("Zeilen:"), new QSpinBox(&d));
    rows->setRange(1, 1000);
    rows->setValue(2);
    d.AddOkCancel();
    if (ui::ExecDialog(d) != QDialog::Accepted)
        return false;
    // InsertTable takes rows first, while the form asks for columns first. The spin boxes have
    // already limited both numbers, so neither can be 0.
    return core.InsertTable(rows->value(), cols->value());
}

// Serves both dialogs. The buttons act on the document at once, while the dialog is open, so there
// is no OK, and closing it takes nothing back. The result tells whether text was replaced, not
// whether something was found.
static bool DlgFindReplace(EditorCore& core, bool replace, QWidget* parent)
{
    WpFormDialog d(replace ? "WPReplaceDialog" : "WPFindDialog",
                   replace ? QStringLiteral("Ersetzen") : QStringLiteral("Suchen"), parent);
    auto* what = d.Field("edFind", QStringLiteral("Suchen nach:"), new QLineEdit(&d));
    // The selection is offered as the search text unless it runs over several lines, which this
    // one-line field could not show properly.
    what->setText(core.SelectedText().contains(QLatin1Char('\n')) ? QString() : core.SelectedText());
    QLineEdit* with = replace ? d.Field("edReplace", QStringLiteral("Ersetzen durch:"), new QLineEdit(&d)) : nullptr;
    auto* cs = d.Check("cbCase", QStringLiteral("Groß-/Kleinschreibung beachten"), false);
    auto* whole = d.Check("cbWholeWord", QStringLiteral("Nur ganze Wörter"), false);
    auto* status = d.Field("lbStatus", QString(), new QLabel(&d));
    bool changed = false;
    auto* next = d.Button("btFindNext", QStringLiteral("Weitersuchen"));
    QObject::connect(next, &QPushButton::clicked, &d, [&] {
        status->setText(core.Find(what->text(), cs->isChecked(), whole->isChecked())
                            ? QString()
                            : QStringLiteral("Suchtext nicht gefunden."));
    });
    if (replace) {
        auto* one = d.Button("btReplace", QStringLiteral("Ersetzen"));
        auto* all = d.Button("btReplaceAll", QStringLiteral("Alle ersetzen"));
        QObject::connect(one, &QPushButton::clicked, &d, [&] {
            // Replaces only when the selection is the search text under the chosen case rule. The
            // first click may therefore just find a match, and the next one replaces it.
            if (core.HasSelection() &&
                core.SelectedText().compare(what->text(), cs->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0)
                changed = core.ReplaceSelection(with->text()) || changed;
            // Moves on to the next match through the same handler as "Weitersuchen", which also
            // updates the status line.
            next->click();
        });
        QObject::connect(all, &QPushButton::clicked, &d, [&] {
            const int n = core.ReplaceAll(what->text(), with->text(), cs->isChecked(), whole->isChecked());
            changed = changed || n > 0;
            status->setText(QStringLiteral("%1 Ersetzungen").arg(n));
        });
    }
    auto* close = d.Button("btClose", QStringLiteral("Schließen"));
    QObject::connect(close, &QPushButton::clicked, &d, &QDialog::reject);
    ui::ExecDialog(d);
    return changed;
}

// Without the replace buttons nothing sets changed, so the result is false even when a match was
// found.
bool ShowFindDialog(EditorCore& core, QWidget* parent)
{
    return DlgFindReplace(core, false, parent);
}

bool ShowReplaceDialog(EditorCore& core, QWidget* parent)
{
    return DlgFindReplace(core, true, parent);
}

// Reads the file, measures the picture and inserts it; the original bytes are stored, and the
// decoded image serves for measuring alone. The caller may pass null for refusal if it does not
// want the reason.
bool InsertPictureFile(EditorCore& core, const QString& fileName, bool onPage, QString* refusal)
{
    ui::WholeFileRead read = ui::ReadWholeFile(fileName, ui::WholeFileKind::Picture);
    // Copied before the early return, so that the caller gets the reason for a failed read.
    if (refusal != nullptr)
        *refusal = read.refusal;
    if (!read.Read())
        return false;
    auto pic = std::make_shared<Picture>();
    pic->data = std::move(read.bytes);
    QString ext = QFileInfo(fileName).suffix().toLower();
    // One spelling for JPEG files, so that later code has to know just "jpg".
    if (ext == QStringLiteral("jpeg"))
        ext = QStringLiteral("jpg");
    pic->ext = ext;
    QImage img;
    if (img.loadFromData(pic->data)) {
        // Pixels at 96 dpi, or the picture's own resolution when it has one.
        const double dpmX = img.dotsPerMeterX() > 0 ? img.dotsPerMeterX() : 3780;
        const double dpmY = img.dotsPerMeterY() > 0 ? img.dotsPerMeterY() : 3780;
        pic->width = std::max(1, static_cast<int>(img.width() / dpmX * 56692.9 + 0.5));
        pic->height = std::max(1, static_cast<int>(img.height() / dpmY * 56692.9 + 0.5));
    } else if (ext == QStringLiteral("wmf") && pic->data.size() > 22) {
        pic->width = pic->height = 2835; // 5 cm until the player measures it
    } else {
        return false;
    }
    // A picture on the page starts at the top left corner of the text area in the cursor's
    // section, and text does not wrap around it.
    if (onPage) {
        pic->position = Picture::OnPage;
        pic->wrap = Picture::WrapNone;
        const Section& s = core.Doc().sections[core.Cursor().section];
        pic->x = s.marginLeft;
        pic->y = s.marginTop;
    }
    return core.InsertPicture(pic);
}

bool ShowInsertPictureDialog(EditorCore& core, bool onPage, QWidget* parent)
{
    QFileDialog d(parent, onPage ? QStringLiteral("Grafikdatei auswählen") : QStringLiteral("Bild einfügen"));
    d.setObjectName(QStringLiteral("WPPictureDialog"));
    // Qt's own dialog is used rather than the system's, so that the filter flags and the object
    // name set here apply to it.
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setFilter(d.filter() & ~QDir::CaseSensitive);   // FOTO.JPG shows under "*.jpg"
    d.setFileMode(QFileDialog::ExistingFile);
    d.setNameFilter(QStringLiteral("Bilder (*.bmp *.jpg *.png *.wmf)"));
    if (ui::ExecDialog(d) != QDialog::Accepted || d.selectedFiles().isEmpty())
        return false;
    QString refusal;
    const bool inserted = InsertPictureFile(core, d.selectedFiles().front(), onPage, &refusal);
    // The message appears when the reader gave a reason.
    if (!refusal.isEmpty())
        ui::ShowPlainMessage(refusal, parent);
    return inserted;
}

// Builds the symbol table and returns it without showing it. It is not modal, so the user can go
// on writing while it is open. The click handler keeps a reference to core, which has to outlive
// the dialog; the parent, if there is one, owns it.
QDialog* CreateSymbolDialog(EditorCore& core, QWidget* parent)
{
    auto* d = new QDialog(parent);
    d->setObjectName(QStringLiteral("WPSymbolDialog"));
    d->setWindowTitle(QStringLiteral("Symbol / Sonderzeichen"));
    d->setModal(false);
    auto* box = new QVBoxLayout(d);
    auto* grid = new QTableWidget(14, 16, d);
    grid->setObjectName(QStringLiteral("grSymbols"));
    // Square cells a little larger than the text, the whole table in view.
    QFont font = grid->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    grid->setFont(font);
    // The cell size comes from the enlarged font, so the table grows with the font size of the
    // system.
    const int cell = QFontMetrics(font).height() + 10;
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setMinimumSectionSize(cell);
    grid->horizontalHeader()->setDefaultSectionSize(cell);
    grid->verticalHeader()->setMinimumSectionSize(cell);
    grid->verticalHeader()->setDefaultSectionSize(cell);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // 16 columns and 14 rows plus the frame on both sides. With headers hidden and scroll bars
    // off, nothing else takes up room, so all cells fit exactly.
    grid->setFixedSize(16 * cell + 2 * grid->frameWidth(), 14 * cell + 2 * grid->frameWidth());
    for (int i = 0; i < 14 * 16; ++i) {
        // The 224 cells run from 0x20 to 0x7F (i up to 0x5F) and then from 0xA0 to 0x11F: i = 0x60
        // gives 0x20 + 0x60 + 0x20 = 0xA0. The row is i / 16 and the column i % 16.
        const char16_t code = static_cast<char16_t>(0x20 + i + (i >= 0x60 ? 0x20 : 0)); // skips 0x80-0x9F
        auto* item = new QTableWidgetItem(QString(QChar(code)));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setTextAlignment(Qt::AlignCenter);
        grid->setItem(i / 16, i % 16, item);
    }
    box->addWidget(grid);
    // The dialog takes its size from its contents, and the user cannot resize it.
    box->setSizeConstraint(QLayout::SetFixedSize);
    auto* close = new QPushButton(QStringLiteral("Schließen"), d);
    close->setObjectName(QStringLiteral("btClose"));
    box->addWidget(close);
    QObject::connect(close, &QPushButton::clicked, d, &QDialog::close);
    // A click types the character into the editor and leaves the dialog open, so several can be
    // entered in a row.
    QObject::connect(grid, &QTableWidget::cellClicked, d, [&core, grid](int row, int col) {
        if (QTableWidgetItem* it = grid->item(row, col))
            core.TypeText(it->text());
    });
    return d;
}

} // namespace wp
