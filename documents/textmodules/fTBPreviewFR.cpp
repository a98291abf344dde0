// The text-module list print.
#include "documents/textmodules/fTBPreviewFR.h"

#include "documents/textmodules/KVTextbau.h"
#include "documents/textmodules/KVTextbauImport.h"
#include "documents/textmodules/TBListe.h"
#include "engine/components/Query.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/system/Clock.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/KVQuery.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <exception>

namespace {

// One A4 page: the program name and the area on top, the column heads
// repeated on every page, one band per module (code, text, area, rating,
// growing with the longest, a rule above each), the page number and the
// collection below.
const char* const kDesign = R"(<?xml version="1.0" encoding="UTF-8"?>
<report name="Textbausteinliste">
  <page size="A4" left="15" top="10" right="10" bottom="10"/>
  <band type="pageheader" height="24">
    <text name="Memo1" left="0" top="0" width="185" height="5" size="8">[PName]</text>
    <text name="Memo2" left="0" top="6" width="185" height="8" size="14" bold="true">Textbausteine  [TB.ABereich]</text>
    <text name="Memo3" left="0" top="17" width="30" height="6" size="9" bold="true" frame="ltrb">Kürzel</text>
    <text name="Memo4" left="30" top="17" width="115" height="6" size="9" bold="true" frame="ltrb">Text</text>
    <text name="Memo5" left="145" top="17" width="40" height="6" size="9" bold="true" frame="ltrb">[TBGruppenbezeichnung]</text>
  </band>
  <band type="data" height="6" name="Textbausteine">
    <line name="Line1" left="0" top="0" width="185" height="0"/>
    <text name="Memo6" left="1" top="0.5" width="28" height="5" size="9" stretch="true">[TB.KZ]</text>
    <text name="Memo7" left="31" top="0.5" width="113" height="5" size="9" stretch="true">[TB.Text]</text>
    <text name="Memo8" left="146" top="0.5" width="26" height="5" size="9" stretch="true">[TB.Bereich]</text>
    <text name="Memo9" left="173" top="0.5" width="12" height="5" size="9" stretch="true" align="center">[TB.Wertung]</text>
  </band>
  <band type="pagefooter" height="8">
    <text name="Memo10" left="0" top="2" width="90" height="5" size="8">Seite [PAGE#]</text>
    <text name="Memo11" left="95" top="2" width="90" height="5" size="8" align="right">Bausteinsammlung Nr. [TBBausteinsammlung]</text>
  </band>
</report>
)";

} // namespace

TfrmTBPreviewFR::TfrmTBPreviewFR(QWidget* owner) : report::PreviewWindow(owner)
{
    setObjectName("TfrmTBPreviewFR");
    auto* boxes = new QWidget(pnTop);
    auto* h = new QHBoxLayout(boxes);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(5);
    lbSammlung = new QLabel("Bausteinsammlung", boxes);
    cbSammlung = TBNewCollectionBox(boxes);
    cbBereich = new QComboBox(boxes);
    cbBereich->setObjectName("cbBereich");
    cbBereich->setMinimumContentsLength(10);
    cbWertung = TBNewRatingBox(boxes, false);
    cbWertung->setToolTip("Auswahl Wertung");
    h->addWidget(lbSammlung);
    h->addWidget(cbSammlung);
    h->addWidget(cbBereich);
    h->addWidget(cbWertung);
    boxes->adjustSize();
    SetExtraTopButton(boxes);

    // The signal is activated, which only a user's choice emits, so filling the boxes from code
    // starts no rebuild. The order matters: the store gets the new collection and its areas first,
    // then FillChoices offers those areas, and only then does BuildReport read the boxes.
    connect(cbSammlung, QOverload<int>::of(&QComboBox::activated), this, [this] {
        Guarded([this] {
            KVTextbausteine->ASammlungID = TBCollectionNumber(cbSammlung->currentText());
            KVTextbausteine->SetFachbereiche();
            FillChoices();
            BuildReport();
        });
    });
    // Area and rating only narrow the list within the collection, so the choices stay as they are
    // and just the report is rebuilt.
    for (QComboBox* box : {cbBereich, cbWertung})
        connect(box, QOverload<int>::of(&QComboBox::activated), this, [this] { Guarded([this] { BuildReport(); }); });
    connect(frxPreview1, &report::Preview::PagesChanged, this, &TfrmTBPreviewFR::UpdateStatus);
}

TfrmTBPreviewFR::~TfrmTBPreviewFR() = default;

// The bracketed names stay unresolved here; GetValue answers them while the report is prepared.
// The data band's name must match the one that execute() binds to the query.
report::Template TfrmTBPreviewFR::Design()
{
    return report::ParseTemplate(QByteArray(kDesign), "Textbausteinliste");
}

int TfrmTBPreviewFR::execute()
{
    TKVTextbausteine& tb = *KVTextbausteine;
    setWindowTitle(" Textbausteinliste Druckvorschau");
    cbBereich->setToolTip("Auswahl " + tb.Gruppenbezeichnung);
    frxReport1.Load(Design());
    // The window owns the data set and the report is handed only a plain pointer, so the object
    // has to stay in the member as long as the report uses it.
    frxDBDataset1 = std::make_unique<report::DataSetSource>(tb.QY());
    frxReport1.Bind("Textbausteine", frxDBDataset1.get());
    // GetValue returns a string in every case, so the handler never reports a name as unknown;
    // such names print as empty text.
    frxReport1.SetVariableHandler([this](const QString& name) -> std::optional<QString> { return GetValue(name); });
    {
        const QSignalBlocker block(cbWertung);
        // The box index is used as the rating itself, with 0 for no filter. A stored value outside
        // 0 to 9, such as 12, falls back to 0.
        cbWertung->setCurrentIndex(tb.AWertung >= 0 && tb.AWertung <= 9 ? tb.AWertung : 0);
    }
    // FillChoices must come first: BuildReport writes the boxes back into the store, so with a
    // still empty area box (index -1) it would erase the stored area before it could be
    // preselected.
    Guarded([this] {
        FillChoices();
        BuildReport();
    });
    setWindowState(windowState() | Qt::WindowMaximized);
    ui::ExecDialog(*this);
    return 0;
}

// Catches errors here so that none escapes from a signal handler into Qt's event loop. A throw
// skips the cursor reset at the end of BuildReport, so it is done here before the message appears.
void TfrmTBPreviewFR::Guarded(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& e) {
        ui::ResetCursor();
        ShowMessageBox(this, "Textbausteinliste", UserErrorText(e), "E");
    }
}

void TfrmTBPreviewFR::FillChoices()
{
    TBFillCollectionBox(cbSammlung);
    const TKVTextbausteine& tb = *KVTextbausteine;
    const QSignalBlocker block(cbBereich);
    cbBereich->clear();
    cbBereich->addItem("<alle>");
    cbBereich->addItems(tb.Bereiche);
    // The match is on the whole text and is case-sensitive. If the stored area does not occur in
    // the new collection, findText gives -1 and "<alle>" is selected; the next BuildReport then
    // clears the stored area as well.
    const int index = tb.ABereich.isEmpty() ? 0 : cbBereich->findText(tb.ABereich, Qt::MatchFixedString |
                                                                                       Qt::MatchCaseSensitive);
    cbBereich->setCurrentIndex(index < 0 ? 0 : index);
}

// Copies the boxes into the store first, then builds the statement from the store's values alone.
// The query is left open afterwards, because GetValue reads its current row; done() closes it.
void TfrmTBPreviewFR::BuildReport()
{
    TKVTextbausteine& tb = *KVTextbausteine;
    // "<alle>" is recognised by its index, not its text: index 0 and an empty box (-1) both mean
    // no area filter.
    tb.ABereich = cbBereich->currentIndex() < 1 ? QString() : cbBereich->currentText();
    tb.AWertung = std::max(0, cbWertung->currentIndex());
    TQUELDAQuery& q = *tb.QY();
    q.Close();
    QString sql = "SELECT * FROM Textbausteine WHERE SammlungID=:ASammlung";
    // Each optional condition is tested again below where its parameter is set, and both tests
    // must agree, since a parameter exists only if the statement names it. With area "Mathe" and
    // rating 0 the statement has :ASammlung and :AFachbereich, but no :AWertung.
    if (!tb.ABereich.isEmpty())
        sql += "\nAND Fachbereich = :AFachbereich";
    if (tb.AWertung > 0)
        sql += "\nAND Wertung = :AWertung";
    sql += "\nORDER BY Fachbereich,KZ,\"Pos\"";
    KVQuerySetSQL(q, sql);
    KVQueryParam(q, "ASammlung")->SetAsInteger(tb.ASammlungID);
    if (!tb.ABereich.isEmpty())
        KVQueryParam(q, "AFachbereich")->SetAsString(tb.ABereich.toStdString());
    if (tb.AWertung > 0)
        KVQueryParam(q, "AWertung")->SetAsInteger(tb.AWertung);
    q.Open();
    // Kept in a member so that UpdateStatus can show the count at any later time without touching
    // the query.
    RowCount = q.RecordCount();
    if (RowCount > 0) {
        q.First();
        PrepareAndShow(frxReport1);
    } else {
        // Replaces the pages of the previous selection, which would otherwise stay visible beside
        // a count of 0.
        ShowPages(report::PreparedReport{});
    }
    ui::ResetCursor();
    UpdateStatus();
}

// Runs after each build and also whenever the preview signals changed pages, so the second panel
// keeps showing the number of modules.
void TfrmTBPreviewFR::UpdateStatus()
{
    StatusBar1->SetText(0, QString());
    StatusBar1->SetText(1, QString::number(RowCount) + " Textbausteine");
}

// Splits the name at the first dot: "TB.KZ" gives group "TB" and field "KZ", while "PName" has an
// empty group. The group is compared exactly, fields and plain names without regard to case. A
// "TB." name never falls through to the plain names below.
QString TfrmTBPreviewFR::GetValue(const QString& name) const
{
    try {
        const TKVTextbausteine& tb = *KVTextbausteine;
        const int dot = int(name.indexOf('.'));
        const QString group = dot < 0 ? QString() : name.left(dot);
        const QString field = dot < 0 ? name : name.mid(dot + 1);
        auto is = [](const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; };
        if (group == "TB") {
            // Answered before the query is looked at, since the page header needs the area
            // independently of any row. It is empty when no area is chosen.
            if (is(field, "ABereich"))
                return tb.ABereich;
            if (is(field, "DataFile"))
                return QString();
            const TQUELDAQuery& q = *tb.QY();
            if (!q.Active())
                return QString();
            // TBShownText takes a whole list row, so the code, text and format of the current
            // record are gathered into one.
            TTBListRow row;
            row.KZ = TBFieldText(q, "KZ");
            if (is(field, "KZ"))
                return row.KZ;
            if (is(field, "Text")) {
                row.Text = TBFieldText(q, "Text");
                row.Format = TBFieldText(q, "Format");
                return TBShownText(row, "[Textblock] ");
            }
            if (is(field, "Bereich"))
                return TBFieldText(q, "Fachbereich");
            if (is(field, "Wertung")) {
                const data::TField* w = q.FieldByName("Wertung");
                // A missing rating and a rating of 0 both print as blank; 3 prints as "3".
                const int rating = w->IsNull() ? 0 : w->AsInteger();
                return rating > 0 ? QString::number(rating) : QString();
            }
            return QString();
        }
        const QDate today = ui::CurrentDate();
        if (is(name, "Datum"))
            return today.toString("dd.MM.yyyy");
        if (is(name, "Jahr"))
            return today.toString("yyyy");
        if (is(name, "Monat"))
            return today.toString("MM");
        if (is(name, "PName"))
            return KVProg->PName;
        if (is(name, "PVersion"))
            return KVProg->PVersion;
        if (is(name, "TBGruppenbezeichnung"))
            return tb.Gruppenbezeichnung;
        if (is(name, "TBBausteinsammlung"))
            return QString::number(tb.ASammlungID);
        return QString();
    } catch (const std::exception&) {
        // An error while reading one value leaves that place empty instead of breaking off the
        // preparation of the whole report.
        return QString();
    }
}

void TfrmTBPreviewFR::btPrintClick()
{
    // Without pages there is nothing to print, and the window stays open so that another selection
    // can be made.
    if (Pages().PageCount() == 0)
        return;
    PrintReport("Textbausteine");
    accept();
}

void TfrmTBPreviewFR::btPDFClick()
{
    if (Pages().PageCount() == 0)
        return;
    // The program object may be absent here; the PDF details then get an empty program name.
    const QString program = KVProg ? KVProg->PName : QString();
    ExportPdf("Textbausteine.pdf", {"Textbausteinsammlung", "KVX", QString(), program, program});
    accept();
}

// Accepting, rejecting and closing the dialog all pass through done(), so the store's shared query
// is closed whichever way the window ends. The pages must be prepared by then, as GetValue returns
// empty text for row fields once the query is inactive.
void TfrmTBPreviewFR::done(int r)
{
    KVTextbausteine->QY()->Close();
    report::PreviewWindow::done(r);
}
