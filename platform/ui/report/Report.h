// Report layer: a loaded template, its data, its variables and its dialog
// pages, and the preparing of pages from them.
//
// Use:
//   report::Report r;
//   r.Load(report::LoadTemplateFile(file));       // or ParseTemplate(bytes, name)
//   report::DataSetSource rows(dataset);
//   r.Bind("Adressen", &rows);                     // the named data band
//   r.SetVariableHandler([](const QString& name) -> std::optional<QString> {...});
//   if (r.RunDialogs(parent)) {                    // dialog pages, through the dialog host
//       report::PreparedReport pages = r.Prepare();
//       report::WritePdf(pages, "x.pdf", info);     // or a Preview, or Print
//   }
//
// A [bracketed] name in a text resolves, in this order, to: the counters
// [PAGE#], [TOTALPAGES#] and [LINE#]; a dialog field of the template; the
// variable handler's answer. A name nobody answers prints as empty text.
// UI thread only (texts are measured with the GUI's fonts).
#pragma once

#include "platform/ui/report/Prepared.h"
#include "platform/ui/report/Template.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace data {
class TDataSet;
}

namespace report {

// The rows a data band prints, one band per row.
class DataSource {
public:
    virtual ~DataSource() = default;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool Eof() const = 0;
    // The current row's column as text, or as bytes (pictures); empty when
    // the row has no such column.
    virtual QString Text(const QString& column) const = 0;
    virtual QByteArray Bytes(const QString& column) const = 0;
};

// The rows of a platform dataset (not owned). An inactive or missing
// dataset has no rows.
class DataSetSource final : public DataSource {
public:
    explicit DataSetSource(data::TDataSet* dataset) : dataset_(dataset) {}
    void First() override;
    void Next() override;
    bool Eof() const override;
    QString Text(const QString& column) const override;
    QByteArray Bytes(const QString& column) const override;
    data::TDataSet* DataSet() const { return dataset_; }

private:
    data::TDataSet* dataset_;
};

// Answers a bracketed name; std::nullopt when the handler does not know it.
using VariableHandler = std::function<std::optional<QString>(const QString& name)>;

class Report {
public:
    // Takes `t` as the report's template; dialog values start at their presets.
    void Load(Template t);
    Template& GetTemplate() { return template_; }
    const Template& GetTemplate() const { return template_; }

    // Binds the data band named `band` (and its column-bound views) to
    // `source` (not owned). False when the template has no such band.
    bool Bind(const QString& band, DataSource* source);
    const Band* BoundBand() const;

    void SetVariableHandler(VariableHandler handler) { handler_ = std::move(handler); }

    // The values of the dialog fields by name (presets until RunDialogs).
    QMap<QString, QString>& DialogValues() { return dialogValues_; }

    // Shows each dialog page of the template through the dialog host; false
    // when one was cancelled (then nothing should be prepared).
    bool RunDialogs(QWidget* parent);

    // Lays out the bands: page header and footer on every page; for each row
    // of the bound data source the group headers whose condition changed,
    // the data band, and the group footers of the groups that end. A band
    // that does not fit moves to the next column, then to the next page.
    // Without rows (or an unbound data band) the report is one page.
    PreparedReport Prepare();

    // `text` with its bracketed names resolved ([PAGE#] and [LINE#] as the
    // last Prepare left them).
    QString Expand(const QString& text) const;

private:
    std::optional<QString> Resolve(const QString& name) const;
    friend class Builder;

    Template template_;
    QString boundBand_;
    DataSource* source_ = nullptr;
    VariableHandler handler_;
    QMap<QString, QString> dialogValues_;
    int page_ = 0;
    int line_ = 0;
};

} // namespace report
