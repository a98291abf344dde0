// The report preview of the address book.
#include "program/reports/fKVPreviewFR.h"

#include "platform/data/DataSet.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/system/Resources.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVText.h"
#include "program/reports/KVReportVariables.h"
#include "program/reports/fFREditTextfeld.h"

#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

// Shows a report in a print preview and lets the user change, print or export the prepared pages.
// execute loads the template, binds at most one data band, sets the variable handler and runs the
// dialog pages before it prepares and shows the report. Clicks arrive in frxReport1ClickObject,
// which changes the placed objects and not the template. The hourglass and the wait message begun
// in the constructor are ended in execute and showEvent, and in the destructor at the latest.
TfrmPreviewFR::TfrmPreviewFR(QWidget* owner) : report::PreviewWindow(owner)
{
    setObjectName("TfrmPreviewFR");
    btEditMode = new QPushButton("Formular-Texte bearbeiten", pnTop);
    btEditMode->setObjectName("btEditMode");
    btEditMode->setCheckable(true);
    btEditMode->setAutoDefault(false);
    btEditMode->adjustSize();
    btEditMode->resize(btEditMode->width() + 10, 28);
    SetExtraTopButton(btEditMode);
    connect(btEditMode, &QPushButton::toggled, this, [this](bool on) { btEditModeClick(on); });
    connect(frxPreview1, &report::Preview::ObjectClicked, this,
            [this](int page, int object, Qt::KeyboardModifiers m) { frxReport1ClickObject(page, object, m); });
    connect(frxPreview1, &report::Preview::PagesChanged, this, [this] { UpdatePreviewStatus(); });
    ui::ShowHourGlass();
    if (KVProg)
        KVProg->ShowWaitInfo("Formular wird geladen");
}

// Covers the ways out on which the window was never shown, such as an exception while the template
// loads. After a normal run these calls are repeats.
TfrmPreviewFR::~TfrmPreviewFR()
{
    if (KVProg)
        KVProg->HideWaitInfo();
    ui::ResetCursor();
}

void TfrmPreviewFR::showEvent(QShowEvent* event)
{
    report::PreviewWindow::showEvent(event);
    ui::ResetCursor();
    if (KVProg)
        KVProg->HideWaitInfo();
}

bool TfrmPreviewFR::execute(const QString& title, const QString& aFileName, data::TDataSet* ADataSet,
                            const QString& AResName)
{
    setWindowTitle(" Druckvorschau");
    title_ = title.trimmed();
    fileName_ = aFileName;
    // Not owned. The variable handler reads this pointer whenever a name is asked for, so the
    // dataset must outlive the use of the report.
    FTable = ADataSet;
    if (!aFileName.isEmpty() && QFileInfo(aFileName).isFile()) {
        FFormular = aFileName;
        frxReport1.Load(report::LoadTemplateFile(aFileName));
    } else {
        if (AResName.isEmpty())
            return false;
        FFormular = AResName;
        frxReport1.Load(report::ParseTemplate(ui::LoadResource("DBDATA", AResName), AResName));
    }
    report::Template& t = frxReport1.GetTemplate();
    // Both values stay like this when no data band is found, and an earlier execute must not leave
    // its own behind.
    FormularArt = TFormularArt::faFormular;
    AMasterData = nullptr;
    const std::pair<const char*, TFormularArt> kinds[] = {{"Adressen", TFormularArt::faListe},
                                                          {"Konten", TFormularArt::faListe},
                                                          {"Dokument", TFormularArt::faDokumente}};
    // The first match in table order wins: a template with data bands "Adressen" and "Dokument"
    // binds "Adressen" and counts as a list. A band of that name with another type is passed over.
    for (const auto& [band, art] : kinds) {
        const report::Band* b = t.FindBand(band);
        if (b && b->type == report::BandType::Data) {
            FormularArt = art;
            AMasterData = b;
            frxDBDataset1 = std::make_unique<report::DataSetSource>(ADataSet);
            // The report is given a plain pointer, so the member frxDBDataset1 keeps the source
            // alive.
            frxReport1.Bind(band, frxDBDataset1.get());
            break;
        }
    }
    frxReport1.SetVariableHandler([this](const QString& name) { return GetReportVariable(name, FTable); });
    if (KVProg)
        KVProg->HideWaitInfo();
    // The waiting signs end before the dialog pages, which need the user's input.
    ui::ResetCursor();
    if (!frxReport1.RunDialogs(this))
        return false;
    // Variables read the current row, so printing starts at the first row wherever the caller or a
    // dialog page left the dataset.
    if (ADataSet && ADataSet->Active())
        ADataSet->First();
    PrepareAndShow(frxReport1);
    UpdatePreviewStatus();
    setWindowState(windowState() | Qt::WindowMaximized);
    // The dialog's result is not used: true from execute means shown, not printed.
    ui::ExecDialog(*this);
    return true;
}

void TfrmPreviewFR::executeEdit(const QString& fileName)
{
    if (QFileInfo(fileName).isFile())
        ui::ShellOpen(fileName);
}

QString TfrmPreviewFR::FormularName() const
{
    // "FR3_Liste_klein.fr3" becomes "Liste klein.fr3". The prefix must go first, since replacing
    // "_" earlier would leave no "FR3_" to find.
    QString name = QFileInfo(FFormular).fileName();
    return name.remove("FR3_").replace('_', ' ');
}

QString TfrmPreviewFR::DocumentTitle() const
{
    // The caller's title is what the user chose; the generic one of the
    // document prints gives way to the form's shown name.
    if (!title_.isEmpty() && title_ != "Formular")
        return title_;
    // Takes off the extension that FormularName keeps: "Liste klein.fr3" gives "Liste klein".
    return QFileInfo(FormularName()).completeBaseName();
}

void TfrmPreviewFR::UpdatePreviewStatus()
{
    const int count = frxPreview1->PageCount();
    StatusBar1->SetText(0, " " + CountWord(count, " Seite", " Seiten"));
    // The report as the user chose it, not the template's file name.
    StatusBar1->SetText(1, DocumentTitle());
    frxPreview1->Refresh();
}

// `page` is used as an index without a test; frxReport1ClickObject has checked it before.
void TfrmPreviewFR::UncheckGroupCheckBoxes(int page, int parent, int tag)
{
    for (report::PlacedObject& o : Pages().pages[std::size_t(page)].objects)
        if (o.view.kind == report::ViewKind::CheckBox && o.parent == parent && o.view.tag == tag)
            o.view.checked = false;
}

void TfrmPreviewFR::frxReport1ClickObject(int page, int object, Qt::KeyboardModifiers modifiers)
{
    if (page < 0 || page >= Pages().PageCount())
        return;
    auto& objects = Pages().pages[std::size_t(page)].objects;
    if (object < 0 || object >= int(objects.size()))
        return;
    report::PlacedObject& o = objects[std::size_t(object)];
    if (o.view.kind == report::ViewKind::CheckBox) {
        // The state is kept because clearing the group also clears the clicked box. A checked box
        // with tag 2 thus ends unchecked, and its whole group may be empty. A box with tag 0 just
        // changes over by itself.
        const bool was = o.view.checked;
        if (o.view.tag > 0)
            UncheckGroupCheckBoxes(page, o.parent, o.view.tag);
        o.view.checked = !was;
        frxPreview1->Refresh();
        return;
    }
    // Other flags, such as that of the number pad, are masked out. Ctrl alone opens the editor and
    // Ctrl+Shift does not; in edit mode the keys do not matter.
    const Qt::KeyboardModifiers keys = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (o.view.kind == report::ViewKind::Text && (btEditMode->isChecked() || keys == Qt::ControlModifier)) {
        if (EditClickedText(o))
            frxPreview1->Refresh();
    }
}

bool TfrmPreviewFR::EditClickedText(report::PlacedObject& object)
{
    TfrmFREditTextfeld dlg(this);
    // Shortens the name for display only, "Memo12" to "M12"; the replacement works on a copy.
    dlg.lbTextfeld->setText("Textfeld:  " + QString(object.view.name).replace("Memo", "M"));
    dlg.eMemo->setPlainText(QString(object.view.text).remove("\r\n"));
    if (!dlg.execute())
        return false;
    // Reached only with "&OK", so cancelling leaves the text alone. An unchanged text also counts
    // as a change.
    object.view.text = dlg.eMemo->toPlainText();
    return true;
}

void TfrmPreviewFR::btEditModeClick(bool checked)
{
    // Switching off needs no action, because the click handler asks the button for its state each
    // time.
    if (!checked)
        return;
    ShowMessageBox(this, "Ausdruck anpassen",
                   "<b>Der Bearbeitungsmodus wurde aktiviert.</b><br><br>Sie können jetzt kleine Änderungen am "
                   "Ausdruckergebnis vornehmen, indem Sie direkt in der Druckvorschau Texte anklicken und "
                   "ändern.<br><br>Diese Änderung gilt nur für den nachfolgenden Druck und wird nicht gespeichert.",
                   "I");
}

void TfrmPreviewFR::btPrintClick()
{
    PrintReport(FFormular);
    // Closes the preview, which ends the modal call in execute.
    accept();
}

void TfrmPreviewFR::btPDFClick()
{
    report::PdfInfo info;
    info.title = DocumentTitle();
    info.author = KVProg ? KVProg->PName : QString();
    info.creator = info.author;
    info.producer = info.author;
    // Documents share "Formular.pdf" with plain forms; only the address and account lists get the
    // other name.
    ExportPdf(FormularArt == TFormularArt::faListe ? "Liste.pdf" : "Formular.pdf", info);
    accept();
}
