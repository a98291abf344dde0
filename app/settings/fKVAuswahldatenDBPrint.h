// The print preview of selection-data lists and of the settings table
// TfrmKVAuswahldatenDBPrint: it answers the report's values for each row of
// the dataset it prints (the designation chosen by the row's type code)
// and hands itself to the preview, which the report layer supplies through
// AuswahldatenPreview (tests put their own there). UI thread only.
#pragma once

#include <QString>

#include <functional>

namespace data {
class TDataSet;
}

class TfrmKVAuswahldatenDBPrint {
public:
    TfrmKVAuswahldatenDBPrint() = default;

    // Shows the preview over `ADataSet` (open, positioned on its first
    // row); always false.
    bool execute(data::TDataSet* ADataSet);

    // The report's value of `name` for the current row ("Einstellungen."
    // names) or of the program ("Datum", "Titel", ...); empty for any
    // other name and after an error.
    QString GetValue(const QString& name) const;
    // The second status panel: the number of rows + " Einträge".
    QString StatusText() const;

    data::TDataSet* FTable = nullptr;
    QString FFormular;
};

// The preview window of the report layer: shows and prints the report of
// `form` (template "Einstellungen", master band over form.FTable). Empty
// until the report layer installs it: nothing is shown then.
inline std::function<void(TfrmKVAuswahldatenDBPrint& form)> AuswahldatenPreview;
