// Report layer: a report template in the program's own XML format
// (docs/report-templates.md). A template is a page description, optional
// dialog pages and a list of bands; each band holds placed views (texts,
// check boxes, pictures, lines) in millimetres relative to the band.
// Templates are plain values: loading makes a new one, nothing is shared.
#pragma once

#include "platform/rtl/Exceptions.h"

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

namespace report {

// A template that cannot be read (missing file, bad XML, unknown element or
// attribute value). what() names the source and the place.
class TemplateError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

enum class BandType { PageHeader, GroupHeader, Data, GroupFooter, PageFooter };

enum class ViewKind { Text, CheckBox, Picture, Line };

struct View {
    ViewKind kind = ViewKind::Text;
    QString name;          // "Memo12", "CheckBox3", ...
    QRectF rect;           // mm, relative to the band's top-left corner
    // Text: the text with [bracketed] names; a column bound text shows the
    // column of the band's data instead (column not empty).
    QString text;
    QString column;        // Text and Picture: a column of the band's data
    QString fontFamily = QStringLiteral("Arial");
    double fontSize = 10;  // points
    bool bold = false;
    bool italic = false;
    bool tags = false;     // <b> and <i> in the text set bold and italic
    bool stretch = false;  // grows downwards with its text (and its band)
    bool wordWrap = true;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
    QString frame;         // any of "l", "t", "r", "b": lines drawn round it
    double lineWidth = 0.2; // mm, for lines and frames
    bool checked = false;  // CheckBox
    int tag = 0;           // CheckBox: boxes of one band with one Tag > 0 act as a radio group
};

struct Band {
    BandType type = BandType::Data;
    QString name;
    double height = 0;       // mm
    QString condition;       // GroupHeader: the text whose change starts a group
    bool keepTogether = false; // GroupHeader: never left alone at a column's end
    std::vector<View> views;
};

enum class FieldKind { Edit, Date, Choice };

struct DialogField {
    FieldKind kind = FieldKind::Edit;
    QString name;            // texts name it as [name]
    QString label;
    QString preset;          // Edit, Choice: the starting value; Date: "dd.mm.yyyy" or empty for today
    QStringList items;       // Choice
};

struct DialogPage {
    QString name;
    QString caption;
    std::vector<DialogField> fields;
};

struct PageSetup {
    double width = 210, height = 297;   // mm, as printed (landscape already swapped)
    bool landscape = false;
    double left = 10, top = 10, right = 10, bottom = 10;
    int columns = 1;
    double columnWidth = 0;   // 0: the printable width shared out evenly
    double columnGap = 0;
    bool across = false;      // data bands fill a row of columns before the next row (labels)
};

struct Template {
    QString name;
    PageSetup page;
    std::vector<DialogPage> dialogs;
    std::vector<Band> bands;

    // The first band named `name` (exact), or nullptr.
    Band* FindBand(const QString& name);
    const Band* FindBand(const QString& name) const;
    // The first band of a type, or nullptr.
    const Band* FirstOfType(BandType type) const;
};

// Reads a template. `source` names it in error messages. Throws TemplateError.
Template ParseTemplate(const QByteArray& xml, const QString& source);
// Reads a template file. Throws TemplateError (also when it cannot be read).
Template LoadTemplateFile(const QString& fileName);

} // namespace report
