// TfrmPreviewFR: the preview of the address book's reports. It loads a
// template (a file that exists, else the resource of type "DBDATA"), binds
// its data band ("Adressen", "Konten" or "Dokument") to the caller's
// dataset, runs the template's dialog pages, prepares the report and shows
// it; texts and check boxes can be changed for this one print (the
// template stays as it was). The report variables answer every bracketed
// name the report layer does not know itself.
#pragma once

#include "platform/ui/report/PreviewWindow.h"
#include "platform/ui/report/Report.h"

#include <QString>

#include <memory>

class QPushButton;

namespace data {
class TDataSet;
}

enum class TFormularArt { faFormular, faListe, faDokumente };

class TfrmPreviewFR : public report::PreviewWindow {
    Q_OBJECT
public:
    explicit TfrmPreviewFR(QWidget* owner = nullptr);
    ~TfrmPreviewFR() override;

    // Loads and shows the report modally; returns when the window closed.
    // `title` names the print for the user (the PDF file carries it).
    // False when nothing was shown (no file and no resource name, or a
    // dialog page was cancelled). A resource the program does not hold or
    // a template that cannot be read throws rtl::Exception to the caller.
    bool execute(const QString& title, const QString& aFileName, data::TDataSet* ADataSet,
                 const QString& AResName);
    // Opens an existing template file with the desktop's program for it
    // (no designer is built in); nothing when the file does not exist.
    static void executeEdit(const QString& fileName);

    // The status bar, frame colour and page command after loading and after
    // each page deletion.
    void UpdatePreviewStatus();
    // The form's name as the status bar shows it ("FR3_" and "_" gone).
    QString FormularName() const;
    // The title of the PDF file: the caller's title, or the form's name.
    QString DocumentTitle() const;
    // A click on a placed object of the preview.
    void frxReport1ClickObject(int page, int object, Qt::KeyboardModifiers modifiers);
    // Clears every check box of `page` in band instance `parent` with `tag`.
    void UncheckGroupCheckBoxes(int page, int parent, int tag);
    // Edits the text of a placed text object; true when it was changed.
    bool EditClickedText(report::PlacedObject& object);

    TFormularArt FormularArt = TFormularArt::faFormular;
    QString FFormular;
    data::TDataSet* FTable = nullptr;
    const report::Band* AMasterData = nullptr;
    report::Report frxReport1;
    QPushButton* btEditMode;

protected:
    void btPrintClick() override;
    void btPDFClick() override;
    void showEvent(QShowEvent* event) override;

private:
    void btEditModeClick(bool checked);
    std::unique_ptr<report::DataSetSource> frxDBDataset1;
    QString fileName_;
    QString title_;
};
