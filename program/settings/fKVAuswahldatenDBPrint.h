// The print preview of selection-data lists and of the settings table
// TfrmKVAuswahldatenDBPrint: it prepares the report "KV_AuswahldatenDBPrint"
// (a built-in template: one group per category, one band per row) over the
// dataset it is given, answers the report's values for each row (the
// designation chosen by the row's type code) and shows the pages with
// print and PDF. UI thread only.
#pragma once

#include "platform/ui/report/PreviewWindow.h"
#include "platform/ui/report/Report.h"

#include <QString>

#include <memory>

namespace data {
class TDataSet;
}

class TfrmKVAuswahldatenDBPrint : public report::PreviewWindow {
    Q_OBJECT
public:
    explicit TfrmKVAuswahldatenDBPrint(QWidget* owner = nullptr);

    // Shows the preview over `ADataSet` (open) modally; always false.
    bool execute(data::TDataSet* ADataSet);

    // The report's value of `name` for the current row ("Einstellungen."
    // names) or of the program ("Datum", "Titel", ...); empty for any
    // other name and after an error.
    QString GetValue(const QString& name) const;
    // The second status panel: the number of rows + " Einträge".
    QString StatusText() const;

    data::TDataSet* FTable = nullptr;
    QString FFormular;
    const report::Band* AMasterData = nullptr;
    report::Report frxReport1;

protected:
    void btPrintClick() override;
    void btPDFClick() override;

private:
    std::unique_ptr<report::DataSetSource> frxDBDataset1;
};
