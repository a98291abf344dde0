// Print preview of selection-data lists: the report and its values.
#include "program/settings/fKVAuswahldatenDBPrint.h"

#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/system/Clock.h"
#include "platform/ui/system/Resources.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "program/core/KVProg.h"

#include <QFileInfo>

// Shows a dataset as the report KV_AuswahldatenDBPrint in a modal preview window. execute() parses
// the built-in template, binds the dataset as "Einstellungen", installs GetValue as the handler
// for the report's variables and prepares the pages before the dialog opens. The print and PDF
// buttons hand over to the base class and then close the preview with accept(). FTable is a
// borrowed pointer that is never freed here, so the dataset must outlive its use by the window.
TfrmKVAuswahldatenDBPrint::TfrmKVAuswahldatenDBPrint(QWidget* owner) : report::PreviewWindow(owner)
{
    setObjectName("TfrmKVAuswahldatenDBPrint");
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

bool TfrmKVAuswahldatenDBPrint::execute(data::TDataSet* ADataSet)
{
    FTable = ADataSet;
    FFormular.clear();
    frxReport1.Load(report::ParseTemplate(ui::LoadResource("DBDATA", "KV_AuswahldatenDBPrint"), "KV_AuswahldatenDBPrint"));
    AMasterData = frxReport1.GetTemplate().FindBand("Einstellungen");
    frxDBDataset1 = std::make_unique<report::DataSetSource>(FTable);
    frxReport1.Bind("Einstellungen", frxDBDataset1.get());
    // The handler always returns a text and never nullopt, so an unknown name counts as answered
    // with an empty value.
    frxReport1.SetVariableHandler([this](const QString& name) -> std::optional<QString> { return GetValue(name); });
    // Rewinds the dataset, so the report starts at the first row wherever the caller left the
    // cursor.
    if (FTable && FTable->Active())
        FTable->First();
    PrepareAndShow(frxReport1);
    if (KVProg)
        KVProg->HideWaitInfo();
    ui::ResetCursor();
    StatusBar1->SetText(0, QString());
    StatusBar1->SetText(1, StatusText());
    setWindowState(windowState() | Qt::WindowMaximized);
    ui::ExecDialog(*this);
    return false;
}

void TfrmKVAuswahldatenDBPrint::btPrintClick()
{
    PrintReport("Einstellungen");
    accept();
}

void TfrmKVAuswahldatenDBPrint::btPDFClick()
{
    const QString program = KVProg ? KVProg->PName : QString();
    ExportPdf("Einstellungen.pdf", {"Einstellungen", "KVX", QString(), program, program});
    accept();
}

QString TfrmKVAuswahldatenDBPrint::GetValue(const QString& name) const
{
    try {
        // Splits at the first dot: "Einstellungen.Bezeichnung" gives "Einstellungen" and
        // "Bezeichnung", while "Datum" has no dot and is looked up among the program values.
        const int dot = int(name.indexOf('.'));
        const QString first = dot < 0 ? name : name.left(dot);
        const QString rest = dot < 0 ? QString() : name.mid(dot + 1);
        if (first != "Einstellungen") {
            const QDate today = ui::CurrentDate();
            if (name == "Datum")
                return today.toString("dd.MM.yyyy");
            if (name == "Jahr")
                return today.toString("yyyy");
            if (name == "Monat")
                return today.toString("MM");
            if (name == "PName")
                return KVProg->PName;
            if (name == "PVersion")
                return KVProg->PVersion;
            if (name == "Datenbank" || name == "Datei")
                return QFileInfo(KVProg->FAFileName).fileName();
            if (name == "Titel")
                return "Einstellungen " + KVProg->PName;
            return QString();
        }
        if (!FTable || !FTable->Active())
            return QString();
        auto text = [this](const char* field) {
            return QString::fromStdString(FTable->FieldByName(field)->AsString());
        };
        if (rest == "Kategorie" || rest == "Name")
            return text(rest == "Kategorie" ? "Kategorie" : "Name");
        if (rest != "Bezeichnung")
            return QString();
        data::TField* typ = FTable->FieldByName("TYP");
        // A null type becomes -1, which no case handles, so it ends in the default branch and
        // shows Bezeichnung, as code 5 does.
        const int code = typ->IsNull() ? -1 : typ->AsInteger();
        switch (code) {
        case 0: return text("VS");
        case 1: return text("VI");
        case 2: {
            data::TField* vb = FTable->FieldByName("VB");
            return !vb->IsNull() && vb->AsBoolean() ? "X" : QString();
        }
        case 3: return text("VF");
        case 4: {
            data::TField* vdt = FTable->FieldByName("VDT");
            // A date stored as 0 is treated like null and stays empty instead of printing day zero
            // as a date.
            return vdt->IsNull() || vdt->AsFloat() == 0 ? QString() : text("VDT");
        }
        case 6: return "X";
        default: return text("Bezeichnung");
        }
    } catch (const std::exception&) {
        // Any exception while a value is read gives an empty cell, so one bad field does not stop
        // the layout.
        return QString();
    }
}

QString TfrmKVAuswahldatenDBPrint::StatusText() const
{
    const int rows = FTable && FTable->Active() ? FTable->RecordCount() : 0;
    return QString::number(rows) + " Einträge";
}
