// Report layer: variables, dialog pages and the preparing of pages.
#include "platform/ui/report/Report.h"

#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/system/Clock.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace report {

namespace {

// Turns a template and a row source into finished pages. Load resets the binding and the dialog
// values, so Bind has to follow it, and RunDialogs may change the values before Prepare. Prepare
// runs a Builder, which walks the rows, makes each band and places its objects on the last page;
// it writes the page and line counters back into the Report, where Expand reads them. The page
// total is known only at the end, so texts carry this mark until Run replaces it.
const QString kTotalPagesMark = QStringLiteral("\x01TOTALPAGES\x01");

data::TField* FieldOf(data::TDataSet* ds, const QString& column)
{
    if (!ds || !ds->Active() || column.isEmpty())
        return nullptr;
    return ds->FindField(column.toStdString());
}

} // namespace

void DataSetSource::First()
{
    if (dataset_ && dataset_->Active())
        dataset_->First();
}

void DataSetSource::Next()
{
    if (dataset_ && dataset_->Active())
        dataset_->Next();
}

bool DataSetSource::Eof() const
{
    // A missing or inactive dataset counts as being at its end, so the row loop in Run does not
    // start.
    return !dataset_ || !dataset_->Active() || dataset_->Eof();
}

QString DataSetSource::Text(const QString& column) const
{
    data::TField* f = FieldOf(dataset_, column);
    return f && !f->IsNull() ? QString::fromStdString(f->AsString()) : QString();
}

QByteArray DataSetSource::Bytes(const QString& column) const
{
    data::TField* f = FieldOf(dataset_, column);
    if (!f || f->IsNull())
        return {};
    // Built with an explicit size, so zero bytes inside picture data do not cut it short.
    const std::string bytes = f->AsAnsiString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

void Report::Load(Template t)
{
    template_ = std::move(t);
    // The binding and the dialog values belong to the old template and are dropped; the variable
    // handler stays.
    boundBand_.clear();
    source_ = nullptr;
    dialogValues_.clear();
    for (const DialogPage& d : template_.dialogs)
        for (const DialogField& f : d.fields) {
            QString v = f.preset;
            // Uses the same date format that RunDialogs parses and writes back.
            if (f.kind == FieldKind::Date && v.isEmpty())
                v = ui::CurrentDate().toString(QStringLiteral("dd.MM.yyyy"));
            if (f.kind == FieldKind::Choice && v.isEmpty() && !f.items.isEmpty())
                v = f.items.front();
            dialogValues_[f.name] = v;
        }
}

// One binding is kept: a further successful call replaces it, a failed one leaves it as it was.
bool Report::Bind(const QString& band, DataSource* source)
{
    const Band* b = template_.FindBand(band);
    if (!b || b->type != BandType::Data)
        return false;
    boundBand_ = band;
    source_ = source;
    return true;
}

const Band* Report::BoundBand() const
{
    // Looked up by name each time, since GetTemplate lets callers change the bands and a kept
    // pointer could go stale.
    return boundBand_.isEmpty() ? nullptr : template_.FindBand(boundBand_);
}

// The counters come first and so hide a dialog field or handler name spelled the same.
// std::nullopt means nobody knows the name.
std::optional<QString> Report::Resolve(const QString& name) const
{
    if (name == QLatin1String("PAGE#"))
        return QString::number(page_);
    if (name == QLatin1String("TOTALPAGES#"))
        return kTotalPagesMark;
    if (name == QLatin1String("LINE#"))
        return QString::number(line_);
    const auto it = dialogValues_.constFind(name);
    if (it != dialogValues_.constEnd())
        return *it;
    if (!handler_)
        return std::nullopt;
    try {
        return handler_(name);
    } catch (const std::exception&) {
        return QString(); // an answer that fails prints empty
    }
}

// With page_ at 2 and X unknown, "Seite [PAGE#] von [X]" gives "Seite 2 von ". Answers are not
// expanded again, because pos moves on past the closing bracket in the source text.
QString Report::Expand(const QString& text) const
{
    QString out;
    int pos = 0;
    while (pos < text.size()) {
        const int open = int(text.indexOf('[', pos));
        if (open < 0)
            break;
        const int close = int(text.indexOf(']', open + 1));
        // An unclosed bracket ends the loop, and the rest, bracket included, is copied unchanged.
        if (close < 0)
            break;
        out += text.mid(pos, open - pos);
        out += Resolve(text.mid(open + 1, close - open - 1)).value_or(QString());
        pos = close + 1;
    }
    out += text.mid(pos);
    return out;
}

// The values of a page are stored when it is accepted, so cancelling a later page leaves the
// earlier pages' new values in place.
bool Report::RunDialogs(QWidget* parent)
{
    for (const DialogPage& page : template_.dialogs) {
        QDialog d(parent);
        d.setObjectName(page.name);
        d.setWindowTitle(page.caption);
        auto* form = new QFormLayout;
        std::vector<std::function<QString()>> readers;
        for (const DialogField& f : page.fields) {
            const QString value = dialogValues_.value(f.name);
            QWidget* w = nullptr;
            switch (f.kind) {
            case FieldKind::Edit: {
                auto* e = new QLineEdit(value);
                e->setMinimumWidth(260);
                readers.push_back([e] { return e->text(); });
                w = e;
                break;
            }
            case FieldKind::Date: {
                auto* e = new QDateEdit;
                e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
                e->setCalendarPopup(true);
                const QDate date = QDate::fromString(value, QStringLiteral("dd.MM.yyyy"));
                // A stored text that is no valid date shows as today.
                e->setDate(date.isValid() ? date : ui::CurrentDate());
                readers.push_back([e] { return e->date().toString(QStringLiteral("dd.MM.yyyy")); });
                w = e;
                break;
            }
            case FieldKind::Choice: {
                auto* c = new QComboBox;
                c->addItems(f.items);
                c->setCurrentText(value);
                readers.push_back([c] { return c->currentText(); });
                w = c;
                break;
            }
            }
            w->setObjectName(f.name);
            form->addRow(f.label, w);
        }
        auto* buttons = new QDialogButtonBox;
        QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
        ok->setObjectName(QStringLiteral("btOK"));
        ok->setDefault(true);
        QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("btCancel"));
        QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
        auto* layout = new QVBoxLayout(&d);
        layout->addLayout(form);
        layout->addWidget(buttons);
        if (ui::ExecDialog(d) != QDialog::Accepted)
            return false;
        // Each field pushed exactly one reader, so the indexes match. The readers hold plain
        // pointers to widgets of d and must run before d is destroyed.
        for (std::size_t i = 0; i < page.fields.size(); ++i)
            dialogValues_[page.fields[i].name] = readers[i]();
    }
    return true;
}

// Lays bands out on pages and columns.
class Builder {
public:
    Builder(Report& r) : r_(r), t_(r.template_), p_(t_.page)
    {
        // These pointers lead into the template's bands, which must not change until Run is done.
        header_ = t_.FirstOfType(BandType::PageHeader);
        footer_ = t_.FirstOfType(BandType::PageFooter);
        data_ = r.BoundBand();
        const double printable = p_.width - p_.left - p_.right;
        // A width of 210 with margins of 10, three columns and a gap of 5 gives (190 - 10) / 3 =
        // 60.
        columnWidth_ = p_.columnWidth > 0 ? p_.columnWidth
                                          : (printable - p_.columnGap * (p_.columns - 1)) / p_.columns;
        // Group headers in template order (outermost first); the group
        // footers pair with them from the innermost out.
        for (const Band& b : t_.bands) {
            if (b.type == BandType::GroupHeader)
                groups_.push_back({&b, nullptr, QString(), QString()});
        }
        std::vector<const Band*> footers;
        for (const Band& b : t_.bands)
            if (b.type == BandType::GroupFooter)
                footers.push_back(&b);
        // With headers A, B and footers f, g, f goes to B and g to A. Footers beyond the number of
        // headers are not used.
        for (std::size_t i = 0; i < footers.size() && i < groups_.size(); ++i)
            groups_[groups_.size() - 1 - i].footer = footers[i];
    }

    // Moves out_ away at the end, so a Builder is good for one run.
    PreparedReport Run()
    {
        r_.line_ = 0;
        NewPage();
        DataSource* src = data_ ? r_.source_ : nullptr;
        if (src) {
            bool first = true;
            for (src->First(); !src->Eof(); src->Next()) {
                // The outermost group that changed; groups_.size() means none. If group 1 of three
                // changes, groups 1 and 2 close and open again, while group 0 stays open.
                std::size_t changed = groups_.size();
                for (std::size_t i = 0; i < groups_.size(); ++i) {
                    const QString v = Condition(*groups_[i].header);
                    if (first || v != groups_[i].value)
                        changed = std::min(changed, i);
                    groups_[i].pending = v;
                }
                if (changed < groups_.size()) {
                    if (!first)
                        CloseGroups(changed);
                    // [LINE#] restarts with each group change: headers see 0, the first row after
                    // them 1.
                    r_.line_ = 0;
                    for (std::size_t i = changed; i < groups_.size(); ++i) {
                        groups_[i].value = groups_[i].pending;
                        OpenGroup(*groups_[i].header);
                    }
                }
                ++r_.line_;
                if (p_.across)
                    PutAcross(Make(*data_, src));
                else
                    Put(Make(*data_, src), ColumnX(), true);
                first = false;
            }
            // Still true when there were no rows, and then no group was opened.
            if (!first)
                CloseGroups(0);
        }
        // Must come before the footer: PlaceFooter sets y_, and the EndRow inside Put would add
        // the height of an open row to it.
        EndRow();
        PlaceFooter();
        // Taken after the last footer is placed, so the marks in that footer are replaced as well.
        const QString total = QString::number(out_.PageCount());
        for (PreparedPage& page : out_.pages)
            for (PlacedObject& o : page.objects)
                o.view.text.replace(kTotalPagesMark, total);
        return std::move(out_);
    }

private:
    // A band made but not yet placed, so its final height is known before its page or column is
    // chosen.
    struct Instance {
        std::vector<PlacedObject> objects; // band-relative
        double height = 0;
    };
    // The footer is null for a group without one. value belongs to the open group, pending to the
    // row being checked.
    struct Group {
        const Band* header;
        const Band* footer;
        QString value;
        QString pending;
    };

    QString Condition(const Band& b) const
    {
        // A bare Name becomes [Name], while "[A]-[B]" stays as it is. Names resolve through
        // Expand, not through the source's columns.
        return r_.Expand(b.condition.contains('[') ? b.condition : "[" + b.condition + "]");
    }

    // Reads the source's current row and the counters as they stand, so both must be set before
    // the call. The views of one band share a new parent number.
    Instance Make(const Band& band, DataSource* src)
    {
        Instance in;
        in.height = band.height;
        const int parent = ++nextParent_;
        for (const View& v : band.views) {
            PlacedObject o;
            o.view = v;
            o.parent = parent;
            if (v.kind == ViewKind::Text) {
                // A column takes precedence over the view's own text, and its content is not
                // searched for brackets.
                o.view.text = !v.column.isEmpty() ? (src ? src->Text(v.column) : QString()) : r_.Expand(v.text);
                if (v.stretch) {
                    const double need = TextHeight(o.view, o.view.text);
                    if (need > o.view.rect.height())
                        o.view.rect.setHeight(need);
                }
            } else if (v.kind == ViewKind::Picture && src && !v.column.isEmpty()) {
                o.picture = QImage::fromData(src->Bytes(v.column));
            }
            in.objects.push_back(std::move(o));
        }
        // Views below a grown text move down by its growth (the largest
        // growth above them counts).
        std::vector<double> shift(in.objects.size(), 0);
        // A text at top 0 that grows from 5 to 12 moves a view at top 5 down by 7; one beside it
        // at top 0 stays. The template's rectangles decide what lies below, with a small tolerance
        // for rounding.
        for (std::size_t i = 0; i < in.objects.size(); ++i) {
            const QRectF& was = band.views[i].rect;
            const double grown = in.objects[i].view.rect.height() - was.height();
            if (grown <= 0)
                continue;
            for (std::size_t j = 0; j < in.objects.size(); ++j)
                if (j != i && band.views[j].rect.top() >= was.bottom() - 1e-6)
                    shift[j] = std::max(shift[j], grown);
        }
        for (std::size_t i = 0; i < in.objects.size(); ++i) {
            in.objects[i].view.rect.translate(0, shift[i]);
            in.height = std::max(in.height, in.objects[i].view.rect.bottom());
        }
        return in;
    }

    double ColumnX() const { return p_.left + column_ * (columnWidth_ + p_.columnGap); }
    // A height of 297 with a bottom margin of 10 and a footer of 15 leaves the body down to 272.
    double BodyBottom() const { return p_.height - p_.bottom - (footer_ ? footer_->height : 0); }

    // Across the columns: rows of `columns` bands side by side (label
    // sheets); a new row starts below the tallest band of the last one.
    void PutAcross(Instance in)
    {
        // Checked only for the first band of a row, so the bands of one row stay on one page.
        if (slot_ == 0 && y_ + in.height > BodyBottom() + 1e-6 && y_ > bodyTop_ + 1e-6)
            NextColumn();
        rowHeight_ = std::max(rowHeight_, in.height);
        Place(std::move(in), p_.left + slot_ * (columnWidth_ + p_.columnGap));
        if (++slot_ == p_.columns)
            EndRow();
    }

    // Does nothing when no row is open, so callers need not check.
    void EndRow()
    {
        if (slot_ == 0)
            return;
        y_ += rowHeight_;
        slot_ = 0;
        rowHeight_ = 0;
    }

    // Page headers and footers pass flows as false: NewPage itself puts the header, and a break
    // there would call NewPage again.
    void Put(Instance in, double x, bool flows)
    {
        EndRow();
        // A band already at the top of the body stays there even if it is too tall; moving it on
        // would gain no room.
        if (flows && y_ + in.height > BodyBottom() + 1e-6 && y_ > bodyTop_ + 1e-6) {
            NextColumn();
            x = ColumnX();
        }
        const double height = in.height;
        Place(std::move(in), x);
        y_ += height;
    }

    // Puts the band's objects on the current page at (x, y_).
    void Place(Instance in, double x)
    {
        PreparedPage& page = out_.pages.back();
        for (PlacedObject& o : in.objects) {
            // Turns band-relative positions into page positions. y_ is left to the callers,
            // because bands of one row share it.
            o.view.rect.translate(x, y_);
            page.objects.push_back(std::move(o));
        }
    }

    void OpenGroup(const Band& header)
    {
        Instance in = Make(header, r_.source_);
        if (header.keepTogether && data_) {
            // Header and the first row go together.
            ++r_.line_;
            // A trial row made only for its height. The counter is raised around it so that
            // [LINE#] has the value the real row will print.
            const double first = Make(*data_, r_.source_).height;
            --r_.line_;
            // With the body ending at 272, y_ at 250, a header of 10 and a row of 15 reach 275, so
            // both move on.
            if (y_ + in.height + first > BodyBottom() + 1e-6 && y_ > bodyTop_ + 1e-6)
                NextColumn();
        }
        Put(std::move(in), ColumnX(), true);
    }

    void CloseGroups(std::size_t from)
    {
        // Counts down, so inner footers print before outer ones; from = 0 closes every group.
        for (std::size_t i = groups_.size(); i-- > from;)
            if (groups_[i].footer)
                Put(Make(*groups_[i].footer, r_.source_), ColumnX(), true);
    }

    void NextColumn()
    {
        // Of two columns, the first leads to the second on the same page and the second to a new
        // page. Across layouts go straight to a new page.
        if (!p_.across && column_ + 1 < p_.columns) {
            ++column_;
            y_ = bodyTop_;
        } else {
            PlaceFooter();
            NewPage();
        }
    }

    void NewPage()
    {
        PreparedPage page;
        page.size = QSizeF(p_.width, p_.height);
        out_.pages.push_back(std::move(page));
        // Set before the header is made, so its [PAGE#] is that of the new page.
        r_.page_ = out_.PageCount();
        column_ = 0;
        slot_ = 0;
        rowHeight_ = 0;
        y_ = p_.top;
        if (header_)
            Put(Make(*header_, r_.source_), p_.left, false);
        // Taken after the header, so later columns of this page start below it.
        bodyTop_ = y_;
    }

    void PlaceFooter()
    {
        if (!footer_)
            return;
        // Moves y_ to the foot of the page, so it has to be the last step on a page. NextColumn
        // calls it before NewPage, while page_ is still the old number.
        y_ = p_.height - p_.bottom - footer_->height;
        Put(Make(*footer_, r_.source_), p_.left, false);
    }

    Report& r_;
    const Template& t_;
    // Has to stay declared after t_, from which it is initialised.
    const PageSetup& p_;
    const Band* header_ = nullptr;
    const Band* footer_ = nullptr;
    const Band* data_ = nullptr;
    std::vector<Group> groups_;
    PreparedReport out_;
    double columnWidth_ = 0;
    int column_ = 0;
    int slot_ = 0;          // across: the next band's place in its row
    double rowHeight_ = 0;  // across: the tallest band of the open row
    double y_ = 0;
    double bodyTop_ = 0;
    int nextParent_ = 0;
};

PreparedReport Report::Prepare()
{
    // A new Builder each time, so a repeated call starts again at the first row and page 1.
    return Builder(*this).Run();
}

} // namespace report
