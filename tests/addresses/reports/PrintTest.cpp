// The printed reports on a real address book: the print selection tree and
// its filter button, every title run through the main window's print
// command, directories grouped and lists sorted as the address list, the
// empty selection and errors, the birthday calendar on a fixed clock, the
// group and document lists, the index card and the letter command.
#include "addresses/groups/fGruppen.h"
#include "addresses/reports/KVPrint.h"
#include "addresses/reports/fPrint.h"
#include "addresses/reports/fPrintGeburtstagskalender.h"
#include "addresses/search/fDBFilter.h"
#include "app/main/fmain.h"
#include "documents/letters/window/fWPDBText.h"
#include "platform/rtl/Clock.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "program/reports/fKVPreviewFR.h"
#include "tests/app/EditBookFixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

// The report commands take their filter, sort key and calendar year from globals instead of
// arguments, so a value left behind by one test would change what the next one prints. The fixture
// therefore resets them around each test. Its helpers build scripted answers: an answer runs while
// its dialog is open and closes it, so the print commands can be called like plain functions.
struct PrintTest : EditBookTest {
    void SetUp() override
    {
        EditBookTest::SetUp();
        // The fixed day, 4 March 2026, decides the years offered by the birthday calendar. Without
        // it the expected list of 2025 to 2031 would go stale with the real date.
        rtl::SetClock(rtl::EncodeDate(2026, 3, 4) + rtl::EncodeTime(10, 0, 0, 0));
        FilterSQL.clear();
        FilterBeschreibung.clear();
        KVProg->DBIndex.clear();
    }
    void TearDown() override
    {
        // The clock goes back before the base class cleans up. The report title, subtitle and year
        // are reset here because SetUp leaves them alone; the sort key is not, because SetUp
        // clears it before each test.
        rtl::ResetClock();
        FilterSQL.clear();
        FilterBeschreibung.clear();
        ReportTitle.clear();
        ReportSubtitle.clear();
        ReportYear = 0;
        EditBookTest::TearDown();
    }
    // An address with place, street, house number, postcode, category,
    // telephone and birthday (empty: none).
    int Address(const QString& id, const QString& ort, const QString& strasse, const QString& plz,
                const QString& kategorie, const QString& born = {})
    {
        // The designation also becomes the end of the telephone number, so "Erika" gets "0221
        // Erika" and a list can be searched for one person's number. The values go into the
        // statement as they are, so an argument must not contain an apostrophe. The result is the
        // AID, which the group, document and locate calls take.
        return AddAddress(id, id, ", Ort, Strasse, HausNr, PLZ, Kategorie, Telefon1, Geburtstag",
                          ", '" + ort + "', '" + strasse + "', '1', '" + plz + "', '" + kategorie + "', '0221 " + id +
                              "', " + (born.isEmpty() ? QString("NULL") : "'" + born + "'"));
    }
    // Every text of every page of the shown report, in placement order.
    static QStringList Texts(TfrmPreviewFR& f)
    {
        // Page borders are lost in the flat list, but the order is kept. Tests rely on that when
        // they look for the title at index 0 or for an entry directly behind its heading.
        QStringList out;
        for (int page = 0; page < f.Pages().PageCount(); ++page)
            out << f.Pages().PageTexts(page);
        return out;
    }
    // The answer that checks the shown report and closes it.
    ScriptedDialogHost::Answer Report(std::function<void(TfrmPreviewFR&, const QStringList&)> check)
    {
        // The check runs before btClose is clicked, while the pages still exist. It is copied into
        // the answer because the answer runs after this function has returned; whatever the check
        // itself captured by reference must live until the report is shown.
        return ScriptedDialogHost::Inspect(
            [check](QDialog& d) {
                auto& f = As<TfrmPreviewFR>(d);
                check(f, Texts(f));
            },
            ScriptedDialogHost::ClickButton("btClose"));
    }
    // The answer that keeps the texts of the shown report in `texts`.
    ScriptedDialogHost::Answer Capture(QStringList& texts)
    {
        // The list is replaced, not extended, so one variable can serve several reports in a row.
        // It must outlive the queued answer, which holds a reference to it.
        return Report([&texts](TfrmPreviewFR&, const QStringList& t) { texts = t; });
    }
    // The print selection closed with `title` chosen and "&Drucken".
    static ScriptedDialogHost::Answer Choose(const QString& title)
    {
        // The titles are children of the top nodes, hence the recursive search. The item has to be
        // made current before the click, because btDrucken is disabled until a title is chosen and
        // click() on a disabled button does nothing. A title that is missing from the tree fails
        // the check and rejects the dialog, so the command still comes to an end.
        return [title](QDialog& d) {
            auto& p = As<TfrmPrint>(d);
            const auto found = p.tvFormulare->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
            EXPECT_EQ(found.size(), 1) << title.toStdString();
            if (found.isEmpty())
                return int(QDialog::Rejected);
            p.tvFormulare->setCurrentItem(found[0]);
            p.btDrucken->click();
            return p.result();
        };
    }
    // The birthday calendar's question answered with the year list's item
    // `text`.
    static ScriptedDialogHost::Answer Year(const QString& text)
    {
        // The year is looked up by its text, so callers do not depend on its position in the list.
        // A text that is not offered gives index -1 and leaves nothing chosen.
        return [text](QDialog& d) {
            auto& c = As<TfrmPrintGeburtstagskalender>(d);
            c.cbJahr->setCurrentIndex(c.cbJahr->findText(text));
            c.btOK->click();
            return c.result();
        };
    }
    // Checked after printed reports, after empty selections and after errors, since each of these
    // leaves the print command by a different path and the query has to be closed on all of them.
    bool PrintQueryClosed() const { return !module->QYPrint->Active(); }
};

// Three selection dialogs run one after the other: without a filter, with a filter set from inside
// the dialog, and with that filter still in force. FilterSQL carries over from the second to the
// third, so their order matters.
TEST_F(PrintTest, SelectionTreeChoosesTitlesAndShowsTheFilter)
{
    Address("Anna", "Aachen", "Amselweg", "52062", "Chor");
    Address("Bernd", "Bonn", "Birkenweg", "53111", "Chor");
    module->DataSelect();
    const QStringList top{"Verzeichnisse", "Listen", "Geburtstage", "Etiketten", "Briefe / Text"};
    auto item = [](TfrmPrint& p, const QString& text) {
        return p.tvFormulare->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    };
    // The button counts as marked only when it is both red and bold.
    auto red = [](const TfrmPrint& p) {
        return p.btFilter->palette().color(QPalette::ButtonText) == QColor(Qt::red) && p.btFilter->font().bold();
    };

    // A double click on a top node closes, but with cancel.
    host.Expect("TfrmPrint", [&](QDialog& d) {
        auto& p = As<TfrmPrint>(d);
        EXPECT_EQ(p.windowTitle(), " Drucken");
        EXPECT_EQ(p.width(), 510);
        EXPECT_GE(p.height(), 400);
        QStringList nodes;
        for (int i = 0; i < p.tvFormulare->topLevelItemCount(); ++i) {
            nodes << p.tvFormulare->topLevelItem(i)->text(0);
            EXPECT_TRUE(p.tvFormulare->topLevelItem(i)->isExpanded());
        }
        EXPECT_EQ(nodes, top);
        EXPECT_EQ(p.tvFormulare->topLevelItem(1)->childCount(), 8);
        EXPECT_EQ(p.tvFormulare->topLevelItem(1)->child(7)->text(0), "Teilnehmerliste Wochentage");
        EXPECT_EQ(p.tvFormulare->topLevelItem(3)->child(1)->text(0), "Adressetiketten 97x42,6mm DIN A4-Bogen");
        // With no title current there is nothing to filter or print, and the default button is the
        // closing one, so Enter does not start a report.
        EXPECT_TRUE(p.btFilter->isHidden());
        EXPECT_FALSE(p.btDrucken->isEnabled());
        EXPECT_TRUE(p.btSchliessen->isDefault());
        EXPECT_EQ(p.btDrucken->toolTip(), "Druckvorschau starten");
        // Collapsing is refused.
        p.tvFormulare->collapseItem(p.tvFormulare->topLevelItem(0));
        EXPECT_TRUE(p.tvFormulare->topLevelItem(0)->isExpanded());
        QTreeWidgetItem* listen = item(p, "Listen");
        p.tvFormulare->setCurrentItem(listen);
        // A top node is a heading, not a report. Selecting it leaves FFormular empty, which is why
        // the double click that follows ends in a cancel and execute() returns false.
        EXPECT_TRUE(p.FFormular.isEmpty());
        emit p.tvFormulare->itemDoubleClicked(listen, 0);
        return p.result();
    });
    TfrmPrint first;
    EXPECT_FALSE(first.execute());
    EXPECT_TRUE(first.FPreview);

    // Which titles show "Filter"; the filter dialog filters the address
    // list at once and turns the button red and bold.
    host.Expect("TfrmPrint", [&](QDialog& d) {
        auto& p = As<TfrmPrint>(d);
        // The two flags vary independently: the group list and the letter command can be printed
        // but not filtered, while headings allow neither. The headings come last on purpose of the
        // order: after six printable titles, FFormular has to become empty again and the button
        // has to be disabled again.
        const struct {
            const char* title;
            bool filter;
            bool print;
        } cases[] = {
            {"Telefonliste", true, true},
            {"Adressgruppen", false, true},
            {"Textverarbeitung starten", false, true},
            {"Adressbuch nach Orten", true, true},
            {"Geburtstagskalender nach Monaten", true, true},
            {"Adressetiketten 89x36mm Etikettendrucker", true, true},
            {"Etiketten", false, false},
            {"Verzeichnisse", false, false},
        };
        for (const auto& c : cases) {
            p.tvFormulare->setCurrentItem(item(p, c.title));
            EXPECT_EQ(!p.btFilter->isHidden(), c.filter) << c.title;
            EXPECT_EQ(p.btDrucken->isEnabled(), c.print) << c.title;
            EXPECT_EQ(p.FFormular, c.print ? QString(c.title) : QString()) << c.title;
        }
        p.tvFormulare->setCurrentItem(item(p, "Telefonliste"));
        EXPECT_FALSE(red(p));
        // The answer for the filter dialog is queued from inside the running selection, because
        // the click below opens it on top. That click returns only after the filter dialog has
        // closed, so the colour and the record count are checked while the selection is still
        // open.
        host.Expect("TfrmDBFilter", [](QDialog& f) {
            As<TfrmDBFilter>(f).eOrt->setText("Bonn");
            As<TfrmDBFilter>(f).btOK->click();
            return f.result();
        });
        p.btFilter->click();
        EXPECT_TRUE(red(p));
        // Of the two addresses only Bernd lives in Bonn. The count shows that the list was
        // filtered before the selection was left.
        EXPECT_EQ(module->ListRecordCount(), 1);
        // "&Schließen" cancels although a title is chosen.
        p.btSchliessen->click();
        return p.result();
    });
    TfrmPrint second;
    EXPECT_FALSE(second.execute());
    // Cancelling the selection drops the print, not the filter. The third dialog depends on this.
    EXPECT_FALSE(FilterSQL.isEmpty());

    // With the filter set the button is red from the start.
    host.Expect("TfrmPrint", ScriptedDialogHost::Inspect(
                                 [&](QDialog& d) {
                                     auto& p = As<TfrmPrint>(d);
                                     EXPECT_TRUE(red(p));
                                     p.tvFormulare->setCurrentItem(item(p, "Checkliste"));
                                 },
                                 ScriptedDialogHost::ClickButton("btDrucken")));
    TfrmPrint third;
    EXPECT_TRUE(third.execute());
    EXPECT_EQ(third.FFormular, "Checkliste");
}

TEST_F(PrintTest, EveryTitleRunsThroughTheMainWindow)
{
    // The two addresses differ in category, place, street and birth year, so each directory has
    // two headings to show. Their postcodes, 50667 and 53111, share the first digit, so the
    // postcode directory is expected to show just "5".
    Address("Erika", "Köln", "Ringweg", "50667", "Chor", "1985-06-12");
    Address("Max", "Bonn", "Birkenweg", "53111", "Firma", "1990-05-03");
    Run("INSERT INTO PGruppen (Bezeichnung, PTID, KTID) VALUES ('Vorstand', -1, -1)");
    const int gid = Value("SELECT ID FROM PGruppen WHERE Bezeichnung='Vorstand'").toInt();
    // Membership links the group's ID to the address's AID, not to its designation, so the AID is
    // looked up first.
    for (const char* id : {"Erika", "Max"})
        Run(QString("INSERT INTO PGruppen_MB (GID, PID) VALUES (%1, %2)")
                .arg(gid)
                .arg(Value("SELECT AID FROM Adressen WHERE ID='" + QString(id) + "'")));
    module->DataSelect();
    TfrmMain main;
    main.UpdateMainView();
    // The loop below works through this action alone, so the test stops here if the main window
    // does not offer it.
    ASSERT_TRUE(main.acPrint->isVisible());

    const struct {
        const char* title;
        const char* dialog;   // a question before the report, or none
        QStringList shown;
    } cases[] = {
        {"Adressbuch nach Namen", nullptr, {"E", "M"}},
        {"Adressbuch nach Kategorien", nullptr, {"Chor", "Firma"}},
        {"Adressbuch nach Orten", nullptr, {"Bonn", "Köln"}},
        {"Adressbuch nach Postleitzahlen", nullptr, {"5"}},
        {"Adressbuch nach Straßen", nullptr, {"Bonn - Birkenweg", "Köln - Ringweg"}},
        {"Adressgruppen", nullptr, {"Gruppen", "Vorstand", "Erika", "Max"}},
        {"Adressenliste", nullptr, {"Tel. 0221 Erika"}},
        {"Telefonliste", nullptr, {"Tel. 0221 Max"}},
        {"E-Mail-Liste", nullptr, {"Erika"}},
        {"Checkliste", "DialogPage1", {"Max"}},
        {"Anwesenheitsliste", "DialogPage1", {"Erika"}},
        {"Organisationsliste", "DialogPage1", {"Max"}},
        {"Organisationsliste quer", nullptr, {"Erika"}},
        {"Teilnehmerliste Wochentage", "DialogPage1", {"Max"}},
        {"Geburtstagskalender nach Monaten", "TfrmPrintGeburtstagskalender", {"Geburtstage 2026", "Mai", "Juni"}},
        {"Geburtstagskalender nach Geburtsjahren", nullptr, {"1985", "1990"}},
        {"Adressetiketten 89x36mm Etikettendrucker", nullptr, {"Erika\nRingweg 1\n50667 Köln"}},
        {"Adressetiketten 97x42,6mm DIN A4-Bogen", nullptr, {"Max\nBirkenweg 1\n53111 Bonn"}},
    };
    // For each title the answers are queued in the order in which the dialogs open: the selection,
    // the question if there is one, then the preview. The trigger returns after the last of them
    // has closed, so a pending count of zero proves that each expected dialog appeared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        host.Expect("TfrmPrint", Choose(c.title));
        // The QString on one side makes this a comparison of text instead of pointers. A null
        // entry matches neither branch, so no question is expected for that title.
        if (c.dialog == QString("TfrmPrintGeburtstagskalender"))
            host.Expect(c.dialog, Year("2026"));
        else if (c.dialog)
            host.Expect(c.dialog, ScriptedDialogHost::ClickButton("btOK"));
        host.Expect("TfrmPreviewFR", Report([&](TfrmPreviewFR& f, const QStringList& texts) {
                        // The report as the user chose it, never the template's file name.
                        EXPECT_EQ(f.StatusBar1->Text(1), QString::fromUtf8(c.title));
                        // A part may be a whole text or a piece of one, so the joined texts are
                        // searched as well. A label, for example, is a single text with line
                        // breaks: "Erika\nRingweg 1\n50667 Köln".
                        for (const QString& part : c.shown)
                            EXPECT_TRUE(texts.contains(part) || texts.join('|').contains(part))
                                << part.toStdString() << " not in " << texts.join('|').toStdString();
                    }));
        main.acPrint->trigger();
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_TRUE(PrintQueryClosed());
    }

    // The ribbon button runs the same selection; a cancel prints nothing.
    host.Expect("TfrmPrint", ScriptedDialogHost::ClickButton("btSchliessen"));
    main.btPrint->click();

    // "Textverarbeitung starten" is the letter command on the current address:
    // an empty sheet from the template choice, then the word processor.
    QList<int> letters;
    host.Expect("TfrmPrint", Choose("Textverarbeitung starten"));
    host.Expect("TfrmWPTextFormularsammlung", ScriptedDialogHost::ClickButton("btLeeresBlatt"));
    host.Expect("TfrmWPDBText", [&](QDialog& d) {
        EXPECT_EQ(d.parentWidget(), &main);
        // Collecting the numbers in a list also counts the windows: the comparison below fails if
        // the word processor opens twice or not at all. Rejecting it ends the command without a
        // letter being written.
        letters << As<TfrmWPDBText>(d).FPID;
        return int(QDialog::Rejected);
    });
    main.acPrint->trigger();
    EXPECT_EQ(letters, QList<int>{CurrentListAID()});
    // A number above zero shows that a real address was current. Two equal "no address" values
    // would pass the comparison above, but not this line.
    EXPECT_GT(letters.value(0), 0);
}

// A report saved as PDF carries the title the user chose it by: the entry
// of the print selection, or the command's own name (the index card).
TEST_F(PrintTest, PdfFilesCarryTheTitleTheUserChose)
{
    Address("Erika", "Köln", "Ringweg", "50667", "Chor", "1985-06-12");
    Address("Max", "Bonn", "Birkenweg", "53111", "Firma", "1990-05-03");
    module->DataSelect();
    TfrmMain main;
    main.UpdateMainView();
    QStringList opened;
    // The launcher is replaced so that a saved PDF is recorded instead of being opened in a
    // viewer. Returning true tells the program that the start succeeded.
    ui::InstallProcessLauncher([&opened](const QString&, const QStringList& args) {
        opened << args;
        return true;
    });
    // The preview's PDF button, the file chosen, the title read back.
    auto pdfTitle = [&](const std::function<void()>& run) {
        const QString file = QString::fromStdString(data.file("bericht.pdf"));
        // The same file name is used for each report. Removing the old file first means that a
        // failed export cannot be answered with the title of the previous PDF.
        QFile::remove(file);
        host.Expect("TfrmPreviewFR", [&](QDialog& d) {
            // The file dialog opens from within the preview, so its answer is queued there, just
            // before the click that needs it. Selecting the file and returning Accepted stands for
            // the user's choice.
            host.Expect("dlgPDFExport", [&](QDialog& f) {
                dynamic_cast<QFileDialog&>(f).selectFile(file);
                return int(QDialog::Accepted);
            });
            As<TfrmPreviewFR>(d).btPDF->click();
            return d.result();
        });
        run();
        EXPECT_EQ(host.Pending(), 0u);
        QPdfDocument pdf;
        // A missing or broken file gives a text that equals no title, so the comparison in the
        // caller fails and shows the cause.
        if (pdf.load(file) != QPdfDocument::Error::None)
            return QString("<unreadable>");
        return pdf.metaData(QPdfDocument::MetaDataField::Title).toString();
    };
    for (const char* title : {"Adressenliste", "Telefonliste", "Adressbuch nach Orten",
                              "Geburtstagskalender nach Geburtsjahren", "Adressetiketten 97x42,6mm DIN A4-Bogen"}) {
        SCOPED_TRACE(title);
        host.Expect("TfrmPrint", Choose(title));
        EXPECT_EQ(pdfTitle([&] { main.acPrint->trigger(); }), QString::fromUtf8(title));
    }
    // After the selection's prints, the card is not named after the last one.
    ASSERT_TRUE(main.LocateAID(Value("SELECT AID FROM Adressen WHERE ID='Max'").toInt()));
    // The card starts from its own button without a selection dialog, so there is no chosen title
    // to take over. The last one printed was a label sheet, and that name must not appear here.
    EXPECT_EQ(pdfTitle([&] { main.btKarteikarte->click(); }), "Karteikarte");
    // Five titles from the loop and one card make six. The arguments of each start are appended,
    // so the count also requires exactly one argument per start.
    EXPECT_EQ(opened.size(), 6);   // each file shown
    // The launcher holds a reference to the local list and has to be removed before that list goes
    // out of scope.
    ui::InstallProcessLauncher(nullptr);
}

TEST_F(PrintTest, DirectoriesGroupAndListsFollowTheSortKey)
{
    // The addresses are entered in an order that matches none of the expected ones, so a list that
    // merely followed the order of entry would fail for each sort key.
    Address("Zeta", "Köln", "Ringweg", "50667", "B-Kat");
    Address("Alpha", "Bonn", "Weg", "53111", "C-Kat");
    Address("Mitte", "Aachen", "Allee", "52062", "A-Kat");
    Address("Beta", "Köln", "Domplatz", "50668", "A-Kat");
    // The designations in the order the list prints them.
    auto order = [](const QStringList& texts) {
        // Only a text that equals a designation as a whole counts. Telephone texts or marked-up
        // entries that merely contain a name are passed over.
        QStringList ids;
        for (const QString& t : texts)
            if (QStringList{"Zeta", "Alpha", "Mitte", "Beta"}.contains(t))
                ids << t;
        return ids;
    };
    // Expected orders; "|" joins designations whose sort keys are equal
    // (their order among themselves is the engine's).
    const struct {
        // The key is the value of DBIndex. With "PLZ", for example, 50667, 50668, 52062 and 53111
        // give Zeta, Beta, Mitte, Alpha. "Nr" and the empty key both sort by designation.
        const char* key;
        QStringList expected;
    } sorts[] = {
        {"Ort", {"Mitte", "Alpha", "Beta|Zeta"}},
        {"PLZ", {"Zeta", "Beta", "Mitte", "Alpha"}},
        {"Kategorie", {"Beta|Mitte", "Zeta", "Alpha"}},
        {"Nr", {"Alpha", "Beta", "Mitte", "Zeta"}},
        {"", {"Alpha", "Beta", "Mitte", "Zeta"}},
    };
    for (const auto& s : sorts) {
        SCOPED_TRACE(s.key);
        // The key has to be set before the print call, because that is when the list picks it up.
        KVProg->DBIndex = s.key;
        QStringList ids;
        host.Expect("TfrmPreviewFR", Report([&](TfrmPreviewFR&, const QStringList& texts) { ids = order(texts); }));
        PrintByTitle("Telefonliste");
        QStringList printed;
        for (const QString& tie : s.expected) {
            // Takes as many printed names as the expected entry joins and sorts them. For
            // "Beta|Zeta" one bar means two names, so Zeta before Beta and Beta before Zeta both
            // become "Beta|Zeta". Names inside an expected entry must therefore be in alphabetical
            // order themselves.
            QStringList part = ids.mid(0, int(tie.count('|')) + 1);
            ids = ids.mid(part.size());
            part.sort();
            printed << part.join('|');
        }
        EXPECT_EQ(printed, s.expected);
        // Nothing may be left over: a remaining name would mean that an address was printed more
        // often than it was entered.
        EXPECT_TRUE(ids.isEmpty());
    }

    // By streets: one group per place and street, in order.
    QStringList texts;
    host.Expect("TfrmPreviewFR", Capture(texts));
    PrintByTitle("Adressbuch nach Straßen");
    // Headings are recognised by the separator " - ", which occurs in none of the addresses
    // entered above. Köln appears twice because its two streets form two groups, and comparing the
    // full list also rules out a repeated heading.
    QStringList groups;
    for (const QString& t : texts)
        if (t.contains(" - "))
            groups << t;
    EXPECT_EQ(groups, (QStringList{"Aachen - Allee", "Bonn - Weg", "Köln - Domplatz", "Köln - Ringweg"}));
    // By postcodes: the first digit.
    host.Expect("TfrmPreviewFR", Capture(texts));
    PrintByTitle("Adressbuch nach Postleitzahlen");
    // All four postcodes start with 5, so there is exactly one heading. Below it Zeta (50667)
    // comes before Mitte (52062) although the sort key is empty at this point, which would put
    // Mitte first in a list.
    EXPECT_EQ(texts.count("5"), 1);
    EXPECT_TRUE(order(texts).isEmpty());   // entries are bold "<B>..</B>" texts
    EXPECT_TRUE(texts.join('|').indexOf("<B>Zeta</B>") < texts.join('|').indexOf("<B>Mitte</B>"));

    // The filter clause selects what the lists print.
    FilterSQL = "WHERE a.Ort='Köln'\r\nAND a.Kategorie = 'A-Kat'\r\n";
    KVProg->DBIndex.clear();
    host.Expect("TfrmPreviewFR", Capture(texts));
    PrintByTitle("Adressenliste");
    EXPECT_EQ(order(texts), QStringList{"Beta"});
    // Unknown titles do nothing.
    PrintByTitle("Mail an aktuelle Adresse");
    // Differs from a known title only in its first letter, so titles are matched with regard to
    // case. No answer is queued for either call, as no dialog is expected.
    PrintByTitle("telefonliste");
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(PrintTest, EmptySelectionAndErrors)
{
    Address("Erika", "Köln", "Ringweg", "50667", "Chor");
    // A filter that selects nothing: the plain message, no report.
    FilterSQL = "WHERE a.Ort='Nirgendwo'";
    host.Expect("PlainMessage", Box({"Keine zur Auswahl passenden Daten vorhanden."}));
    PrintByTitle("Telefonliste");
    EXPECT_EQ(host.Pending(), 0u);
    // The query had been opened to find out that there are no rows, and has to be closed on this
    // path too.
    EXPECT_TRUE(PrintQueryClosed());

    // A statement the engine refuses: the preview's error message.
    FilterSQL = "WHERE a.Gibtesnicht=1";
    // The failure is shown as a dialog and does not leave PrintByTitle as an exception, so the
    // test can simply go on after the call.
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [](QDialog& d) {
                                      auto& t = As<ui::TaskDialog>(d);
                                      EXPECT_EQ(t.Instruction(), "Fehler beim Erstellen der Druckvorschau");
                                      EXPECT_EQ(t.IconLetter(), "W");
                                      EXPECT_FALSE(t.Content().isEmpty());
                                  },
                                  ScriptedDialogHost::Accept()));
    PrintByTitle("Adressenliste");
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_TRUE(PrintQueryClosed());

    // Errors of the preview reach direct callers; through a command they
    // are shown as "Fehler".
    FilterSQL.clear();
    // The filter was cleared first so that the statement itself succeeds and the unknown report
    // name is what fails. The exception leaves the function, and the query still has to be closed
    // behind it.
    EXPECT_THROW(PrintAddressList("FR3_Gibtesnicht"), rtl::Exception);
    EXPECT_TRUE(PrintQueryClosed());
    host.Expect("TaskDialog", Message("Fehler"));
    // The same call wrapped as a command: the exception is caught inside RunPrintCommand and
    // turned into the message, so nothing is thrown here.
    RunPrintCommand([] { PrintAddressList("FR3_Gibtesnicht"); });
    EXPECT_EQ(host.Pending(), 0u);

    // An index card of no address, a label of no designation.
    host.Expect("PlainMessage", Box({"Keine zur Auswahl passenden Daten vorhanden."}));
    // A card is requested by number and a label by designation, so each gets a key of its own kind
    // that no address has. Both end with the same message as an empty list.
    PrintAddressCard(-1);
    host.Expect("PlainMessage", Box({"Keine zur Auswahl passenden Daten vorhanden."}));
    PrintAddressLabel("Niemand");
}

TEST_F(PrintTest, BirthdayCalendarForACalendarYear)
{
    Address("Erika", "Köln", "Ringweg", "50667", "Chor", "1985-06-12");
    Address("Max", "Bonn", "Birkenweg", "53111", "Firma", "1990-05-03");
    // The date 1 January 1900 is treated like a missing birthday: neither this address nor the one
    // without a date may appear in the calendar by months, and this one is also checked against
    // the calendar by years.
    Address("Uralt", "Köln", "Ringweg", "50667", "Chor", "1900-01-01");
    Address("Ohne", "Köln", "Ringweg", "50667", "Chor");

    host.Expect("TfrmPrintGeburtstagskalender", ScriptedDialogHost::Inspect(
                                                    [](QDialog& d) {
                                                        auto& c = As<TfrmPrintGeburtstagskalender>(d);
                                                        QStringList years;
                                                        for (int i = 0; i < c.cbJahr->count(); ++i)
                                                            years << c.cbJahr->itemText(i);
                                                        // The list runs from the year before the clock's
                                                        // year to five years after it, behind the entry for
                                                        // no year. With the clock in 2026 this puts 2026 at
                                                        // index 2, the one chosen below.
                                                        EXPECT_EQ(years, (QStringList{"<keine Angabe>", "2025", "2026",
                                                                                      "2027", "2028", "2029", "2030",
                                                                                      "2031"}));
                                                        EXPECT_EQ(c.cbJahr->currentIndex(), 0);
                                                        EXPECT_EQ(c.lbTop_left->text(), "Geburtstagskalender drucken");
                                                        EXPECT_EQ(c.windowTitle(), " " + KVProg->PName);
                                                        c.cbJahr->setCurrentIndex(2);
                                                    },
                                                    ScriptedDialogHost::ClickButton("btOK")));
    QStringList texts;
    host.Expect("TfrmPreviewFR", Capture(texts));
    PrintBirthdaysByMonth();
    // The answer to the question stays readable in the global after printing: the chosen year
    // itself, -1 for no year, and -99 after a cancel.
    EXPECT_EQ(ReportYear, 2026);
    EXPECT_EQ(texts.value(0), "Geburtstage 2026");
    const int juni = int(texts.indexOf("Juni"));
    const int mai = int(texts.indexOf("Mai"));
    ASSERT_GE(juni, 0);
    ASSERT_GE(mai, 0);
    // May has to come before June although the June birthday was entered first and "Juni" precedes
    // "Mai" in the alphabet, so the months follow the calendar.
    EXPECT_LT(mai, juni);
    // Each entry consists of three texts behind its month: day, designation, and birth year with
    // age. The age is the one reached in the calendar's year, 2026 - 1985 = 41, even though on the
    // clock's day in March Erika is still 40.
    EXPECT_EQ(texts.mid(juni + 1, 3), (QStringList{"12.", "Erika", "1985 (41.)"}));
    EXPECT_EQ(texts.mid(mai + 1, 3), (QStringList{"3.", "Max", "1990 (36.)"}));
    EXPECT_FALSE(texts.contains("Uralt"));
    EXPECT_FALSE(texts.contains("Ohne"));

    // "<keine Angabe>": the plain title and no ages.
    host.Expect("TfrmPrintGeburtstagskalender", Year("<keine Angabe>"));
    host.Expect("TfrmPreviewFR", Capture(texts));
    PrintBirthdaysByMonth();
    // No year and a cancelled question are kept apart by different values: here the report is
    // printed, but without a year in the title and without ages.
    EXPECT_EQ(ReportYear, -1);
    EXPECT_EQ(texts.value(0), "Geburtstage");
    EXPECT_FALSE(texts.join('|').contains("(")) << texts.join('|').toStdString();

    // The filter clause selects the addresses.
    FilterSQL = "WHERE a.Ort='Bonn'";
    // The age follows the chosen year, not the clock: 2030 - 1990 = 40.
    host.Expect("TfrmPrintGeburtstagskalender", Year("2030"));
    host.Expect("TfrmPreviewFR", Capture(texts));
    PrintBirthdaysByMonth();
    EXPECT_TRUE(texts.contains("1990 (40.)"));
    EXPECT_FALSE(texts.contains("Erika"));

    // Cancel prints nothing; the calendar by years still prints.
    FilterSQL.clear();
    host.Expect("TfrmPrintGeburtstagskalender", ScriptedDialogHost::ClickButton("btAbbrechen"));
    PrintBirthdaysByMonth();
    // No preview answer was queued for the cancelled call. The calendar by years asks no question,
    // so it can be printed straight afterwards.
    EXPECT_EQ(ReportYear, -99);
    EXPECT_EQ(host.Pending(), 0u);
    host.Expect("TfrmPreviewFR", Capture(texts));
    PrintBirthdaysByYear();
    const int y1985 = int(texts.indexOf("1985"));
    ASSERT_GE(y1985, 0);
    // The year is the heading here, so the entry gives day and month, "12.6.", and then the
    // designation.
    EXPECT_EQ(texts.mid(y1985 + 1, 2), (QStringList{"12.6.", "Erika"}));
    EXPECT_LT(y1985, int(texts.indexOf("1990")));
    EXPECT_FALSE(texts.contains("Uralt"));
}

TEST_F(PrintTest, GroupAndDocumentLists)
{
    const int erika = Address("Erika", "Köln", "Ringweg", "50667", "Chor");
    const int max = Address("Max", "Bonn", "Birkenweg", "53111", "Firma");
    Run("INSERT INTO PGruppen (Bezeichnung, PTID, KTID) VALUES ('Chor', -1, -1)");
    Run("INSERT INTO PGruppen (Bezeichnung, PTID, KTID) VALUES ('Vorstand', -1, -1)");
    const int chor = Value("SELECT ID FROM PGruppen WHERE Bezeichnung='Chor'").toInt();
    const int vorstand = Value("SELECT ID FROM PGruppen WHERE Bezeichnung='Vorstand'").toInt();
    // Erika belongs to both groups and Max to one, which makes three entries for two addresses.
    // The expected counts of 2 and 1 below follow from this.
    for (auto [g, a] : {std::pair{chor, erika}, {chor, max}, {vorstand, erika}})
        Run(QString("INSERT INTO PGruppen_MB (GID, PID) VALUES (%1, %2)").arg(g).arg(a));

    // All groups: an address once per group it belongs to.
    QStringList texts;
    host.Expect("TfrmPreviewFR", Capture(texts));
    PrintAddressGroup(-1);
    EXPECT_TRUE(texts.contains("Gruppen"));
    EXPECT_EQ(texts.count("Erika"), 2);
    EXPECT_EQ(texts.count("Max"), 1);
    EXPECT_LT(texts.indexOf("Chor"), texts.indexOf("Vorstand"));

    // The group manager's print choice: the chosen group alone.
    module->DataSelect();
    TfrmMain main;
    main.UpdateMainView();
    main.btGruppen->click();
    ASSERT_NE(frmGruppen, nullptr);
    TfrmGruppen& m = *frmGruppen;
    // Setting the index from code does not raise the combo box's activated signal, so the handler
    // is called directly. The check of AktiveGruppeID makes sure the group has really been
    // switched before anything is printed.
    m.cbGruppe->setCurrentIndex(m.cbGruppe->findText("Vorstand"));
    m.cbGruppeClick();
    ASSERT_EQ(m.AktiveGruppeID, vorstand);
    // The same question is answered in two ways: answer 1 leads to the preview of the chosen
    // group, while for answer 3 no preview is expected.
    host.Expect("TaskDialog", Question("Gruppenliste drucken", 1));
    host.Expect("TfrmPreviewFR", Capture(texts));
    m.btPrint->click();
    // The title is compared as a whole text, so "Gruppe" for a single group is not satisfied by
    // "Gruppen", the title of the list of all groups.
    EXPECT_TRUE(texts.contains("Gruppe"));
    EXPECT_TRUE(texts.contains("Erika"));
    EXPECT_FALSE(texts.contains("Max"));
    host.Expect("TaskDialog", Question("Gruppenliste drucken", 3));
    m.btPrint->click();
    // The card of a member from the manager's grid.
    m.sgDaten->setCurrentCell(0, 2);
    host.Expect("TfrmPreviewFR", Capture(texts));
    emit m.sgDaten->cellDoubleClicked(0, 2);
    EXPECT_TRUE(texts.contains("Nr. " + QString::number(erika)));
    // The button that opened the manager is clicked a second time, and the queued events are then
    // processed before the remaining reports run.
    main.btGruppen->click();
    QApplication::processEvents();
    EXPECT_EQ(host.Pending(), 0u);

    // Documents of one address under a title of their own, newest first.
    Run(QString("INSERT INTO Dokumente (PID, Typ, Bezeichnung, DatumE) VALUES (%1, 'PDF', 'Alt', '2024-01-02')").arg(erika));
    // Entered after "Alt" but expected before it, so the list cannot simply follow the order of
    // entry.
    Run(QString("INSERT INTO Dokumente (PID, Typ, Bezeichnung, DatumE) VALUES (%1, 'PDF', 'Neu', '2025-05-06')").arg(erika));
    Run(QString("INSERT INTO Dokumente (PID, Typ, Bezeichnung, DatumE) VALUES (%1, 'PDF', 'Fremd', '2025-01-01')").arg(max));
    // This is the title a group list could have left in the global. The document list has to put
    // its own in its place.
    ReportTitle = "Gruppen";
    host.Expect("TfrmPreviewFR", Capture(texts));
    PrintPersonDocuments(erika);
    EXPECT_TRUE(texts.contains("Dokumente"));
    EXPECT_FALSE(texts.contains("Gruppen"));
    EXPECT_FALSE(texts.contains("Fremd"));
    ASSERT_TRUE(texts.contains("Neu") && texts.contains("Alt"));
    EXPECT_LT(texts.indexOf("Neu"), texts.indexOf("Alt"));
    host.Expect("TfrmPreviewFR", Capture(texts));
    // With -1 the documents of all addresses are listed, and the owner's designation is repeated
    // for each document: Erika has two, so her name is counted twice.
    PrintPersonDocuments(-1);
    EXPECT_TRUE(texts.contains("Fremd"));
    EXPECT_EQ(texts.count("Erika"), 2);
}

TEST_F(PrintTest, CardLabelAndLetterFromTheMainWindow)
{
    // The window is built before any address exists, so both buttons are first tried on an empty
    // list. The view has to be updated again once the addresses are there.
    TfrmMain main;
    main.UpdateMainView();
    // Nothing in the list: no card, and the letter command asks for an address.
    host.Expect("PlainMessage", Box({"Keine zur Auswahl passenden Daten vorhanden."}));
    main.btKarteikarte->click();
    host.Expect("PlainMessage", Box({"Bitte zunächst Adresse auswählen."}));
    main.btDrucksachen->click();

    Address("Anna", "Aachen", "Amselweg", "52062", "Chor");
    const int bernd = Address("Bernd", "Bonn", "Birkenweg", "53111", "Firma");
    module->DataSelect();
    main.UpdateMainView();
    // Bernd is not the first address in the list, so a card showing him proves that the command
    // follows the current record.
    ASSERT_TRUE(main.LocateAID(bernd));
    QStringList texts;
    host.Expect("TfrmPreviewFR", Report([&](TfrmPreviewFR& f, const QStringList& t) {
                    texts = t;
                    EXPECT_EQ(f.StatusBar1->Text(1), "Karteikarte");   // the command, not the template
                }));
    main.btKarteikarte->click();
    EXPECT_TRUE(texts.contains("Bernd"));
    EXPECT_TRUE(texts.contains("Nr. " + QString::number(bernd)));
    EXPECT_FALSE(texts.contains("Anna"));
    // With an address the letter command offers the templates.
    host.Expect("TfrmWPTextFormularsammlung", ScriptedDialogHost::Reject());
    main.btDrucksachen->click();

    host.Expect("TfrmPreviewFR", Capture(texts));
    // The label is found by its designation and does not depend on the list: Bernd is still the
    // current address while Anna's label is printed.
    PrintAddressLabel("Anna");
    EXPECT_TRUE(texts.contains("Anna\nAmselweg 1\n52062 Aachen")) << texts.join('|').toStdString();
    EXPECT_EQ(host.Pending(), 0u);
}

} // namespace
