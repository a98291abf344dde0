// The template chooser and the letterhead editor on a real address book: the
// folder listing (templates first, hidden picture and custom folders,
// folders opened on demand), the choices it returns, the preview with and
// without the own letterhead (and a planted template past the bound for
// texts refused by name), the template folder handed to xdg-open, and
// storing, cancelling and failing to store the letterhead.
#include "documents/letters/window/fWPDBText.h"
#include "documents/letters/window/fWPTextBriefkopf.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/wp/Formats.h"
#include "program/settings/KVEinstellungen.h"
#include "program/settings/fEinstellungen.h"
#include "tests/documents/letters/LetterWindowFixture.h"
#include "tests/support/SharedBookFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>


using kvx::test::LetterWindowTest;
using ui::ScriptedDialogHost;

namespace {

struct TemplateChooserTest : LetterWindowTest {
    QString folder;
    void SetUp() override
    {
        LetterWindowTest::SetUp();
        folder = QString::fromStdString(data.file("Vorlagen")) + "/";
        WriteFile(folder + "Brief.pmv", NativeText("Brief an alle"));
        WriteFile(folder + "Anpassen/Kopf.pmv", NativeText("x"));
        WriteFile(folder + "bilder/logo.pmv", NativeText("x"));
        WriteFile(folder + "Vereine/Mitglieder.pmv", NativeText("Liebe Mitglieder"));
        WriteFile(folder + "Vereine/Bilder/Fest.pmv", NativeText("x"));
        WriteFile(folder + "Vereine/Vorstand.neu.pmv", NativeText("Vorstand"));
        WriteFile(folder + "Notiz.txt", "keine Vorlage");
    }
    static QStringList Children(QTreeWidgetItem* node)
    {
        QStringList out;
        for (int i = 0; node && i < node->childCount(); ++i)
            out << node->child(i)->text(0);
        return out;
    }
    static QStringList TopLevel(QTreeWidget& tree)
    {
        QStringList out;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            out << tree.topLevelItem(i)->text(0);
        return out;
    }
    // The native text of the stored letterhead holding `text`.
    void StoreLetterhead(const QString& text) const
    {
        KVOptions->WriteDBBLB("BRIEFKOPF-WPT", "Standardkopf", QString::fromLatin1(NativeText(text)));
    }
};

TEST_F(TemplateChooserTest, ListsTemplatesFirstThenFoldersAndOpensFoldersOnDemand)
{
    host.Expect("TfrmWPTextFormularsammlung", [&](QDialog& d) {
        auto& c = As<TfrmWPTextFormularsammlung>(d);
        EXPECT_EQ(c.windowTitle(), " Vorlagensammlung");
        // Custom and picture folders are hidden at the top level only.
        EXPECT_EQ(TopLevel(*c.tvFormu), (QStringList{"Brief", "Vereine"}));
        QTreeWidgetItem* vereine = Node(*c.tvFormu, "Vereine");
        EXPECT_EQ(Children(vereine), QStringList{"Leeres Blatt"});
        // The first node is selected and previewed.
        EXPECT_EQ(c.tvFormu->currentItem()->text(0), "Brief");
        EXPECT_TRUE(c.btOK->isEnabled());
        EXPECT_FALSE(c.wpt->isHidden());
        EXPECT_EQ(c.wpt->toolTip(), "Vorschau: Brief.pmv");
        EXPECT_EQ(BodyText(*c.wpt), "Brief an alle");
        // A folder disables OK and hides the preview; inside it folders come
        // first, each with its "Leeres Blatt", then its templates.
        c.tvFormu->setCurrentItem(vereine);
        EXPECT_FALSE(c.btOK->isEnabled());
        EXPECT_TRUE(c.wpt->isHidden());
        EXPECT_TRUE(vereine->isExpanded());
        EXPECT_EQ(Children(vereine), (QStringList{"Bilder", "Mitglieder", "Vorstand"}));
        EXPECT_EQ(Children(vereine->child(0)), QStringList{"Leeres Blatt"});
        // "Leeres Blatt" of a folder is an empty sheet.
        c.tvFormu->setCurrentItem(vereine->child(0)->child(0));
        EXPECT_TRUE(c.btOK->isEnabled());
        EXPECT_EQ(c.FileName, "Neu");
        // A name with a dot before the extension is listed cut at the dot
        // but keeps its own file: preview and result are that file.
        c.tvFormu->setCurrentItem(vereine->child(2));
        EXPECT_EQ(c.FileName, folder + "Vereine/Vorstand.neu.pmv");
        EXPECT_FALSE(c.wpt->isHidden());
        EXPECT_EQ(BodyText(*c.wpt), "Vorstand");
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(DLGFormularAuswahl(nullptr, folder), folder + "Vereine/Vorstand.neu.pmv");
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(TemplateChooserTest, ReturnsEmptySheetNothingOnCancelAndHandlesEmptyFolders)
{
    host.Expect("TfrmWPTextFormularsammlung", ScriptedDialogHost::ClickButton("btLeeresBlatt"));
    EXPECT_EQ(DLGFormularAuswahl(nullptr, folder), "Neu");
    host.Expect("TfrmWPTextFormularsammlung", ScriptedDialogHost::Reject());
    EXPECT_EQ(DLGFormularAuswahl(nullptr, folder), "");

    // A folder without templates or sub-folders: empty tree, OK disabled,
    // the empty sheet still there.
    const QString empty = QString::fromStdString(data.file("leer")) + "/";
    QDir().mkpath(empty);
    host.Expect("TfrmWPTextFormularsammlung", ScriptedDialogHost::Inspect(
                                                  [](QDialog& d) {
                                                      auto& c = As<TfrmWPTextFormularsammlung>(d);
                                                      EXPECT_EQ(c.tvFormu->topLevelItemCount(), 0);
                                                      EXPECT_FALSE(c.btOK->isEnabled());
                                                  },
                                                  ScriptedDialogHost::ClickButton("btLeeresBlatt")));
    EXPECT_EQ(DLGFormularAuswahl(nullptr, empty), "Neu");

    // A template whose file went away after listing: no preview, but OK
    // still returns its path (the word processor then reports it).
    host.Expect("TfrmWPTextFormularsammlung", [&](QDialog& d) {
        auto& c = As<TfrmWPTextFormularsammlung>(d);
        QFile::remove(folder + "Brief.pmv");
        c.tvFormu->setCurrentItem(Node(*c.tvFormu, "Vereine"));
        c.tvFormu->setCurrentItem(Node(*c.tvFormu, "Brief"));
        EXPECT_TRUE(c.wpt->isHidden());
        EXPECT_TRUE(c.btOK->isEnabled());
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(DLGFormularAuswahl(nullptr, folder), folder + "Brief.pmv");
    EXPECT_EQ(host.Pending(), 0u);
}

// After "OK" the window under the chooser is painted before the chosen
// template is worked on, so no part of the closed chooser stays on screen
// while the letter loads; the chooser is gone by then.
TEST_F(TemplateChooserTest, OwnerIsPaintedOverTheClosedChooserBeforeTheTemplateLoads)
{
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } count;
    QWidget owner;
    owner.resize(700, 500);
    owner.show();
    QApplication::processEvents();
    owner.installEventFilter(&count);
    int whileOpen = -1;
    host.Expect("TfrmWPTextFormularsammlung", [&](QDialog& d) {
        auto& c = As<TfrmWPTextFormularsammlung>(d);
        c.tvFormu->setCurrentItem(Node(*c.tvFormu, "Brief"));
        whileOpen = count.paints;
        c.btOK->click();
        return c.result();
    });
    EXPECT_EQ(DLGFormularAuswahl(&owner, folder), folder + "Brief.pmv");
    EXPECT_GE(whileOpen, 0);
    EXPECT_GT(count.paints, whileOpen);   // painted before the caller goes on
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == "TfrmWPTextFormularsammlung" && w->isVisible());
    owner.removeEventFilter(&count);
}

TEST_F(TemplateChooserTest, PreviewShowsTheOwnLetterheadAsTheBoxSaysAndKeepsTheFlag)
{
    StoreLetterhead("Verein Musterstadt e.V.");
    auto firstHeader = [](const wp::RichEdit& e) {
        for (const wp::HeaderFooter& h : e.Doc().sections.front().headers)
            if (!h.footer && h.range == wp::Range::First && !h.blocks.empty())
                return wp::InlineText(h.blocks.front().par.items);
        return QString();
    };
    Formularkopf = true;
    host.Expect("TfrmWPTextFormularsammlung", [&](QDialog& d) {
        auto& c = As<TfrmWPTextFormularsammlung>(d);
        EXPECT_TRUE(c.cbFormularkopf->isChecked());
        EXPECT_EQ(firstHeader(*c.wpt), "Verein Musterstadt e.V.");
        c.cbFormularkopf->click();   // off: the preview loses it at once
        EXPECT_EQ(firstHeader(*c.wpt), "");
        EXPECT_EQ(BodyText(*c.wpt), "Brief an alle");
        // "..." edits the letterhead; the preview shows the new one.
        c.cbFormularkopf->click();
        host.Expect("TfrmWPTextBriefkopf", [](QDialog& e) {
            auto& k = As<TfrmWPTextBriefkopf>(e);
            k.btTextLoeschen->click();
            k.btSpeichern->click();
            return k.result();
        });
        c.btBriefkopf->click();
        EXPECT_EQ(firstHeader(*c.wpt), "Briefkopf");
        c.cbFormularkopf->click();
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(DLGFormularAuswahl(nullptr, folder), "");
    // Cancel keeps the flag of the last preview.
    EXPECT_FALSE(Formularkopf);
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(TemplateChooserTest, TemplateFolderIsOpenedThroughXdgOpen)
{
    QStringList started;
    ui::InstallProcessLauncher([&](const QString& program, const QStringList& arguments) {
        started << program + " " + arguments.join(' ');
        return true;
    });
    TfrmWPTextFormularsammlung c;
    c.Directory = folder;
    c.FillTree();
    c.VorlagenordnerOeffnenClick();
    ui::InstallProcessLauncher(nullptr);
    ASSERT_EQ(started.size(), 1);
    EXPECT_TRUE(started[0].startsWith("xdg-open ")) << started[0].toStdString();
    EXPECT_TRUE(started[0].endsWith(KVProg->TemplateDir()) || started[0].endsWith(KVProg->TemplateDir().chopped(1)))
        << started[0].toStdString();
}

TEST_F(TemplateChooserTest, LetterheadEditorStoresOnSaveOnlyAndReportsAFailedStore)
{
    // Nothing stored and no legacy file: the editor opens empty.
    host.Expect("TfrmWPTextBriefkopf", [](QDialog& d) {
        auto& k = As<TfrmWPTextBriefkopf>(d);
        EXPECT_EQ(k.windowTitle(), "Formulare anpassen");
        EXPECT_TRUE(k.wpt->Doc().IsEmpty());
        k.btTextLoeschen->click();
        EXPECT_EQ(BodyText(*k.wpt), "Briefkopf");
        k.wpt->Core().TypeText(" Muster");
        return int(QDialog::Rejected);   // the title bar's close box
    });
    EXPECT_FALSE(DLGBriefkopf(nullptr));
    EXPECT_EQ(ReadStandardkopf(), "");

    // "Abbrechen" stores nothing either.
    host.Expect("TfrmWPTextBriefkopf", [](QDialog& d) {
        auto& k = As<TfrmWPTextBriefkopf>(d);
        k.btTextLoeschen->click();
        k.btAbbrechen->click();
        return k.result();
    });
    EXPECT_FALSE(DLGBriefkopf(nullptr));
    EXPECT_EQ(ReadStandardkopf(), "");

    // " Speichern" stores the native text and answers true.
    host.Expect("TfrmWPTextBriefkopf", [](QDialog& d) {
        auto& k = As<TfrmWPTextBriefkopf>(d);
        k.btTextLoeschen->click();
        k.wpt->Core().TypeText(" Müller & Söhne");
        k.btSpeichern->click();
        return k.result();
    });
    EXPECT_TRUE(DLGBriefkopf(nullptr));
    const QString stored = ReadStandardkopf();
    EXPECT_TRUE(stored.startsWith("<!WPTools_Format")) << stored.toStdString();
    EXPECT_EQ(wp::LoadDocument(stored.toLatin1()).PlainText().trimmed(), "Briefkopf Müller & Söhne");

    // The next run shows the stored letterhead; a store that fails shows
    // its message and keeps the editor open with its text.
    host.Expect("TfrmWPTextBriefkopf", [&](QDialog& d) {
        auto& k = As<TfrmWPTextBriefkopf>(d);
        EXPECT_EQ(BodyText(*k.wpt), "Briefkopf Müller & Söhne");
        k.wpt->Core().TypeText("Neu ");
        KVProg->DBOpen = false;   // the settings store then writes nothing
        host.Expect("TaskDialog", Message("Briefkopf bearbeiten", "Briefkopf konnte nicht gespeichert werden."));
        k.btSpeichern->click();
        KVProg->DBOpen = true;
        EXPECT_EQ(k.result(), int(QDialog::Rejected));
        EXPECT_EQ(BodyText(*k.wpt), "Neu Briefkopf Müller & Söhne");
        k.btAbbrechen->click();
        return k.result();
    });
    EXPECT_FALSE(DLGBriefkopf(nullptr));
    EXPECT_EQ(ReadStandardkopf(), stored);
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(TemplateChooserTest, LetterheadEditorReadsTheLegacyFileAndOpensFromSettings)
{
    WriteFile(KVProg->DataDir() + KVProg->DataBase() + "/Briefkopf.pmv", NativeText("Alter Briefkopf"));
    InitializeWPDBText();
    TfrmEinstellungen settings(nullptr);
    host.Expect("TfrmWPTextBriefkopf", [](QDialog& d) {
        auto& k = As<TfrmWPTextBriefkopf>(d);
        EXPECT_EQ(BodyText(*k.wpt), "Alter Briefkopf");
        k.btSpeichern->click();
        return k.result();
    });
    settings.btBriefkopf->click();
    FinalizeWPDBText();
    EXPECT_EQ(wp::LoadDocument(ReadStandardkopf().toLatin1()).PlainText().trimmed(), "Alter Briefkopf");
    EXPECT_EQ(host.Pending(), 0u);
}


// A template another member left in the shared forms folder as a sparse
// file of a gigabyte: choosing it in the template chooser shows no preview
// and says by name and owner why, instead of reading it whole; the others
// preview as before.
TEST_F(TemplateChooserTest, APlantedTemplatePastTheBoundIsRefusedByNameInThePreview)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a file";
    kvx::test::TSharedBookFolder shared(03775);
    ASSERT_TRUE(shared.Ok());
    const QString forms = QString::fromStdString(shared.Shared) + "/";
    WriteFile(forms + "Brief.pmv", NativeText("Brief an alle"));
    const std::string planted = shared.SharedFile("Zeugnis.pmv");
    ASSERT_TRUE(kvx::test::PlantSparseFileAsOtherUser(planted, off_t(1) << 30));
    host.Expect("TfrmWPTextFormularsammlung", [&](QDialog& d) {
        auto& c = As<TfrmWPTextFormularsammlung>(d);
        EXPECT_EQ(BodyText(*c.wpt), "Brief an alle");
        c.tvFormu->setCurrentItem(Node(*c.tvFormu, "Zeugnis"));
        EXPECT_TRUE(c.wpt->isHidden());
        c.tvFormu->setCurrentItem(Node(*c.tvFormu, "Brief"));
        EXPECT_FALSE(c.wpt->isHidden());
        return int(QDialog::Rejected);
    });
    host.Expect("PlainMessage",
                ScriptedDialogHost::Inspect(
                    [&](QDialog& d) {
                        EXPECT_EQ(dynamic_cast<QMessageBox&>(d).text(),
                                  QString::fromUtf8("Die Datei „%1“ (Besitzer: nobody) wird nicht gelesen. Sie ist "
                                                    "größer als 64 MB, die Grenze für Texte und Vorlagen.")
                                      .arg(QString::fromStdString(planted)));
                    },
                    ScriptedDialogHost::Accept()));
    EXPECT_TRUE(DLGFormularAuswahl(nullptr, forms).isEmpty());
    EXPECT_EQ(host.Pending(), 0u);
}

} // namespace
