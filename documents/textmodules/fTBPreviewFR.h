// The text-module list print TfrmTBPreviewFR (" Textbausteinliste
// Druckvorschau"): the modules of one collection, filtered by area and
// rating, as a report in a preview with print and PDF. Its report design
// lives in the window; the rows come from the store's query, and the window
// answers the report's names for the current row. The filters it sets stay
// the store's selection afterwards. UI thread only.
#pragma once

#include "platform/ui/report/PreviewWindow.h"
#include "platform/ui/report/Report.h"

#include <memory>

class QComboBox;
class QLabel;

class TfrmTBPreviewFR : public report::PreviewWindow {
    Q_OBJECT
public:
    explicit TfrmTBPreviewFR(QWidget* owner = nullptr);
    ~TfrmTBPreviewFR() override;

    // Shows the window modally; always 0.
    int execute();

    // Reads the store's selection from the boxes, runs the list statement on
    // the store's query and prepares the report (an empty preview without
    // rows); updates the status bar.
    void BuildReport();
    void FillChoices();
    // The report's value of `name` ("TB." names for the current row, the
    // others as a whole); empty for an unknown name or after an error.
    QString GetValue(const QString& name) const;
    // The report design: page header, column heads, the data band
    // "Textbausteine" and the page footer.
    static report::Template Design();

    QLabel* lbSammlung;
    QComboBox* cbSammlung;
    QComboBox* cbBereich;
    QComboBox* cbWertung;
    report::Report frxReport1;
    int RowCount = 0;

protected:
    void btPrintClick() override;
    void btPDFClick() override;
    void done(int r) override;

private:
    void UpdateStatus();
    std::unique_ptr<report::DataSetSource> frxDBDataset1;
};
