// Report layer: reading templates of the program's XML format.
#include "platform/ui/report/Template.h"

#include "platform/ui/system/WholeFiles.h"

#include <QXmlStreamReader>

#include <cstring>

namespace report {

namespace {

// Reads a report template from XML in one forward pass. LoadTemplateFile fetches the bytes and
// ParseTemplate runs a Reader over them; Read looks at each child of the root and hands it to the
// method for pages, dialogs or bands. Each of these takes the attributes first and then consumes
// its element to the end tag, which keeps the loops of the callers in step. Unknown elements and
// refused values throw a TemplateError, so the caller gets a whole template or none.
class Reader {
public:
    Reader(const QByteArray& xml, const QString& source) : xml_(xml), source_(source) {}

    Template Read()
    {
        Template t;
        // Also false for empty or malformed input, which therefore fails with this same message.
        if (!xml_.readNextStartElement() || xml_.name() != QLatin1String("report"))
            Fail("the root element must be <report>");
        t.name = Attr("name");
        while (xml_.readNextStartElement()) {
            const auto n = xml_.name();
            if (n == QLatin1String("page"))
                ReadPage(t.page);
            else if (n == QLatin1String("dialog"))
                t.dialogs.push_back(ReadDialog());
            else if (n == QLatin1String("band"))
                t.bands.push_back(ReadBand());
            else
                Fail("unknown element <" + n.toString() + ">");
        }
        // The loop ends both at the closing root tag and at an XML error; only this check tells
        // them apart.
        if (xml_.hasError())
            Fail(xml_.errorString());
        return t;
    }

private:
    // Being noreturn lets Flag end in a call to it without a return value.
    [[noreturn]] void Fail(const QString& what) const
    {
        throw TemplateError(QString("Report template %1, line %2: %3")
                                .arg(source_)
                                .arg(xml_.lineNumber())
                                .arg(what)
                                .toStdString());
    }
    QString Attr(const char* name) const { return xml_.attributes().value(QLatin1String(name)).toString(); }
    bool Has(const char* name) const { return xml_.attributes().hasAttribute(QLatin1String(name)); }
    double Number(const char* name, double fallback) const
    {
        // Only a missing attribute takes the fallback. One that is present but empty is not a
        // number and fails.
        if (!Has(name))
            return fallback;
        bool ok = false;
        const double v = Attr(name).toDouble(&ok);
        if (!ok || v < 0 || v > 10000)
            Fail(QString("attribute %1 is not a size in millimetres").arg(name));
        return v;
    }
    // Accepts exactly true, 1, false and 0; "True" or an empty value fails.
    bool Flag(const char* name, bool fallback = false) const
    {
        if (!Has(name))
            return fallback;
        const QString v = Attr(name);
        if (v == QLatin1String("true") || v == QLatin1String("1"))
            return true;
        if (v == QLatin1String("false") || v == QLatin1String("0"))
            return false;
        Fail(QString("attribute %1 must be true or false").arg(name));
    }

    void ReadPage(PageSetup& p)
    {
        const QString size = Attr("size");
        // A4 is also the default. Either way width and height, if given, replace these numbers
        // below, one by one.
        if (size.isEmpty() || size == QLatin1String("A4")) {
            p.width = 210;
            p.height = 297;
        } else if (size != QLatin1String("custom")) {
            Fail("unknown page size " + size);
        }
        p.width = Number("width", p.width);
        p.height = Number("height", p.height);
        const QString o = Attr("orientation");
        if (o == QLatin1String("landscape"))
            p.landscape = true;
        else if (!o.isEmpty() && o != QLatin1String("portrait"))
            Fail("unknown orientation " + o);
        // A4 becomes 297 by 210, but a custom page of 300 by 200 is already wide and is not
        // turned. The margins are read afterwards and apply to the turned page.
        if (p.landscape && p.width < p.height)
            std::swap(p.width, p.height);
        p.left = Number("left", p.left);
        p.top = Number("top", p.top);
        p.right = Number("right", p.right);
        p.bottom = Number("bottom", p.bottom);
        // Text that is not a number converts to 0 and is refused by the range check.
        p.columns = Has("columns") ? Attr("columns").toInt() : 1;
        if (p.columns < 1 || p.columns > 20)
            Fail("columns must be 1 to 20");
        // 0 stands for no fixed width; the Builder then divides the printable width among the
        // columns.
        p.columnWidth = Number("columnWidth", 0);
        p.columnGap = Number("columnGap", 0);
        const QString flow = Attr("columnFlow");
        if (flow == QLatin1String("across"))
            p.across = true;
        else if (!flow.isEmpty() && flow != QLatin1String("down"))
            Fail("unknown column flow " + flow);
        // Margins of 105 and 105 on a width of 210 are refused too, so some printable width and
        // height remain.
        if (p.width <= 0 || p.height <= 0 || p.left + p.right >= p.width || p.top + p.bottom >= p.height)
            Fail("the margins leave no room on the page");
        xml_.skipCurrentElement();
    }

    DialogPage ReadDialog()
    {
        DialogPage d;
        d.name = Attr("name");
        d.caption = Attr("caption");
        while (xml_.readNextStartElement()) {
            DialogField f;
            // Refers to the reader's own buffer, so it must be used before the reader moves on.
            const auto n = xml_.name();
            if (n == QLatin1String("edit"))
                f.kind = FieldKind::Edit;
            else if (n == QLatin1String("date"))
                f.kind = FieldKind::Date;
            else if (n == QLatin1String("choice"))
                f.kind = FieldKind::Choice;
            else
                Fail("unknown dialog field <" + n.toString() + ">");
            f.name = Attr("name");
            f.label = Attr("label");
            f.preset = Attr("preset");
            // The name is the key under which the Report keeps the field's value.
            if (f.name.isEmpty())
                Fail("a dialog field needs a name");
            // Runs to the field's end tag even when there are no items. The field's attributes
            // must be read before it, as they are gone once the reader moves on.
            while (xml_.readNextStartElement()) {
                if (xml_.name() != QLatin1String("item"))
                    Fail("only <item> may stand in a dialog field");
                f.items << xml_.readElementText();
            }
            d.fields.push_back(f);
        }
        return d;
    }

    Band ReadBand()
    {
        Band b;
        const QString type = Attr("type");
        if (type == QLatin1String("pageheader"))
            b.type = BandType::PageHeader;
        else if (type == QLatin1String("groupheader"))
            b.type = BandType::GroupHeader;
        else if (type == QLatin1String("data"))
            b.type = BandType::Data;
        else if (type == QLatin1String("groupfooter"))
            b.type = BandType::GroupFooter;
        else if (type == QLatin1String("pagefooter"))
            b.type = BandType::PageFooter;
        else
            Fail("unknown band type " + type);
        b.name = Attr("name");
        // May be left out: the Builder raises a band's height to the bottom of its lowest view.
        b.height = Number("height", 0);
        b.condition = Attr("condition");
        b.keepTogether = Flag("keepTogether");
        if (b.type == BandType::GroupHeader && b.condition.isEmpty())
            Fail("a group header needs a condition");
        // ReadView has to consume the whole child, or this loop would go on inside it.
        while (xml_.readNextStartElement())
            b.views.push_back(ReadView());
        return b;
    }

    View ReadView()
    {
        View v;
        const auto n = xml_.name();
        if (n == QLatin1String("text"))
            v.kind = ViewKind::Text;
        else if (n == QLatin1String("checkbox"))
            v.kind = ViewKind::CheckBox;
        else if (n == QLatin1String("picture"))
            v.kind = ViewKind::Picture;
        else if (n == QLatin1String("line"))
            v.kind = ViewKind::Line;
        else
            Fail("unknown view <" + n.toString() + ">");
        v.name = Attr("name");
        // Measured from the band's top left corner; the Builder adds the place on the page later.
        v.rect = QRectF(Number("left", 0), Number("top", 0), Number("width", 0), Number("height", 0));
        v.column = Attr("column");
        // Without the attribute the preset of View stays, as with the fallbacks for size and line
        // width.
        if (Has("font"))
            v.fontFamily = Attr("font");
        v.fontSize = Number("size", v.fontSize);
        // Number alone would let 0 through.
        if (v.fontSize < 1)
            Fail("font size below 1 point");
        v.bold = Flag("bold");
        v.italic = Flag("italic");
        v.tags = Flag("tags");
        v.stretch = Flag("stretch");
        // The one flag here that is on when its attribute is missing.
        v.wordWrap = Flag("wordWrap", true);
        v.frame = Attr("frame");
        v.lineWidth = Number("lineWidth", v.lineWidth);
        v.checked = Flag("checked");
        // Text that is not a number gives 0, the same as no tag.
        v.tag = Has("tag") ? Attr("tag").toInt() : 0;
        Qt::Alignment h = Qt::AlignLeft;
        const QString align = Attr("align");
        if (align == QLatin1String("center"))
            h = Qt::AlignHCenter;
        else if (align == QLatin1String("right"))
            h = Qt::AlignRight;
        else if (!align.isEmpty() && align != QLatin1String("left"))
            Fail("unknown alignment " + align);
        Qt::Alignment vert = Qt::AlignTop;
        const QString valign = Attr("valign");
        if (valign == QLatin1String("center"))
            vert = Qt::AlignVCenter;
        else if (valign == QLatin1String("bottom"))
            vert = Qt::AlignBottom;
        else if (!valign.isEmpty() && valign != QLatin1String("top"))
            Fail("unknown vertical alignment " + valign);
        // One horizontal and one vertical flag; without attributes this is left and top.
        v.align = h | vert;
        // Has to come after all attributes, since it moves the reader to the end tag. An element
        // nested in the text raises an XML error, which the check below turns into a
        // TemplateError.
        if (v.kind == ViewKind::Text)
            v.text = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        else
            xml_.skipCurrentElement();
        if (xml_.hasError())
            Fail(xml_.errorString());
        return v;
    }

    QXmlStreamReader xml_;
    QString source_;
};

} // namespace

// The first match wins. The result points into bands and is no longer valid once bands are added
// or removed. Bands without a name attribute have an empty name, so an empty argument finds the
// first of those.
Band* Template::FindBand(const QString& bandName)
{
    for (Band& b : bands)
        if (b.name == bandName)
            return &b;
    return nullptr;
}

const Band* Template::FindBand(const QString& bandName) const
{
    // The other overload only reads, so casting const away changes nothing and saves a second
    // loop.
    return const_cast<Template*>(this)->FindBand(bandName);
}

// Later bands of the type are passed over, so the Builder prints just one page header and one page
// footer band.
const Band* Template::FirstOfType(BandType type) const
{
    for (const Band& b : bands)
        if (b.type == type)
            return &b;
    return nullptr;
}

Template ParseTemplate(const QByteArray& xml, const QString& source)
{
    // The source is used only in error messages.
    return Reader(xml, source).Read();
}

Template LoadTemplateFile(const QString& fileName)
{
    // Templates may lie in the shared forms folder: read bounded.
    const ui::WholeFileRead read = ui::ReadWholeFile(fileName, ui::WholeFileKind::ReportTemplate);
    // A refusal brings its own message and is checked first; a failed read is described from its
    // error number.
    if (!read.refusal.isEmpty())
        throw TemplateError(read.refusal.toStdString());
    if (!read.Read())
        throw TemplateError("Report template " + fileName.toStdString() + " cannot be read: " +
                            std::string(std::strerror(read.error)));
    return ParseTemplate(read.bytes, fileName);
}

} // namespace report
