// The document store on a real address book: storing files and texts with
// and without the properties dialog, the question before a stored file is
// replaced, type codes and temporary file names, notes, deletes, the
// distinct-value lists, temporary files the user changed, and the fields
// that take what their columns hold.
#include "documents/store/KVDokument.h"
#include "documents/store/fDokumenteEintrag.h"
#include "documents/store/fNotiz.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "program/data/ColumnLimits.h"
#include "platform/ui/system/ShellOpen.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/OtherUser.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

// Saves files, texts and notes for one address through the shared document store and reads the
// rows back by SQL, mostly with Col for a column and Daten for the raw bytes. Dialogs block their
// caller, so a test queues the answers in the host before the call that opens them, or inside an
// open dialog for those that follow from it. Later tests cover temporary copies handed to other
// programs, failing writes, and rows changed by another program while a dialog is open. SetUp
// provides the address, a folder for source files and the temporary folder that DocTempFileName
// builds its paths on.
struct DocumentStoreTest : EditBookTest {
    int pid = 0;
    QString folder;
    void SetUp() override
    {
        EditBookTest::SetUp();
        pid = AddAddress("Muster", "Max Muster");
        folder = QString::fromStdString(data.path()) + "/files";
        QDir().mkpath(folder);
        EnsureTMPDir();
    }
    QString File(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder + "/" + name;
        // WriteOnly empties an existing file, so calling this again with the same name gives a new
        // version under the same path. The bytes are flushed when the QFile goes out of scope,
        // before the caller uses the path.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QByteArray Daten(int id) const
    {
        TQUELDAQuery q;
        Bind(q);
        KVQuerySetSQL(q, "SELECT Daten FROM Dokumente WHERE ID=" + QString::number(id));
        q.Open();
        // An empty result can mean a missing row as well as empty data, so tests that need the
        // difference check the id or the row count too.
        return q.IsEmpty() ? QByteArray() : QByteArray::fromStdString(KVFieldBytes(q.Fields()[0]));
    }
    QString Col(int id, const QString& column) const
    {
        return Value("SELECT " + column + " FROM Dokumente WHERE ID=" + QString::number(id));
    }
    // The properties dialog, confirmed with the given title (empty: as filled in).
    static ScriptedDialogHost::Answer Properties(const QString& title = {}, const QString& expectTitle = {})
    {
        // Captures by copy, because the lambda runs long after this function and its arguments are
        // gone.
        return [=](QDialog& d) {
            // A cast to a reference throws if another dialog turns up, instead of going on with a
            // wrong pointer.
            auto& e = dynamic_cast<TfrmDokumenteEintrag&>(d);
            if (!expectTitle.isEmpty()) {
                EXPECT_EQ(e.lbTitel->text(), expectTitle);
            }
            if (!title.isEmpty())
                e.eBezeichnung->setText(title);
            EXPECT_TRUE(e.btnOK->isEnabled());
            e.btnOK->click();
            return int(QDialog::Accepted);
        };
    }
};

TEST_F(DocumentStoreTest, FileWithoutDialogTakesNameTypeDateAndBytes)
{
    // The zero byte in the middle shows whether data is handled by length. A function such as
    // strlen would stop after the 9 bytes of the first line, while sizeof minus 1 drops just the
    // closing terminator.
    static const char bytes[] = "%PDF-1.4\n\0\x01\x02\xFF binary";
    const QByteArray pdf(bytes, sizeof bytes - 1);
    const QString path = File("Rechnung.final.pdf", pdf);
    // The id -1 asks for a new row. The marker stands in the place of the title and suppresses the
    // dialog, so title, type and date must come from the file.
    const int id = KVDokumente->SaveDocDLG(nullptr, -1, pid, QString(), QString(), path, "<NODIALOG>", QString());
    ASSERT_GE(id, 0);
    EXPECT_EQ(Col(id, "Typ"), "PDF");
    // Just the last suffix is cut off: "Rechnung.final.pdf" keeps ".final" in its title.
    EXPECT_EQ(Col(id, "Bezeichnung"), "Rechnung.final");
    EXPECT_EQ(Col(id, "PID").toInt(), pid);
    // The expected date is read from the file and not from the clock, so a run across midnight
    // still compares equal.
    const QDate modified = QFileInfo(path).lastModified().date();
    EXPECT_EQ(Col(id, "DatumE"), modified.toString("dd.MM.yyyy"));
    EXPECT_EQ(Daten(id), pdf);
    EXPECT_TRUE(KVDokumente->MChanged);

    const int readme = KVDokumente->SaveDocDLG(nullptr, -1, pid, QString(), QString(), File("README", "text"),
                                               "<NODIALOG>", QString());
    // A name without a suffix gets the type XXX and is used whole as the title.
    EXPECT_EQ(Col(readme, "Typ"), "XXX");
    EXPECT_EQ(Col(readme, "Bezeichnung"), "README");
    EXPECT_EQ(DocTempFileName(42, "PDF"), KVProg->TMPDir + "/DID_42.PDF");
}

TEST_F(DocumentStoreTest, TypeCodesKeepOnlyLettersAndDigits)
{
    // The type is the part after the last dot in upper case. Ten characters still pass
    // ("abcdefghij") and eleven do not; a hyphen, an umlaut or nothing after the dot gives XXX.
    const struct {
        const char* file;
        const char* typ;
    } cases[] = {{"a.pdf", "PDF"},   {"b.Docx", "DOCX"},       {"README", "XXX"},        {"c.tar.gz", "GZ"},
                 {"d.a-b", "XXX"},   {"e.abcdefghij", "ABCDEFGHIJ"}, {"f.abcdefghijk", "XXX"}, {"g.äöü", "XXX"},
                 {"h.", "XXX"},      {".hidden", "HIDDEN"}};
    for (const auto& c : cases)
        EXPECT_EQ(DocTypeOfFile(c.file), c.typ) << c.file;
    // A stored type never leads a temporary file out of the folder.
    for (const char* typ : {"../X", "..", "a/b\\c", "PDF"}) {
        // The type is passed as it might stand in a row, without going through DocTypeOfFile, so
        // the file name function has to deal with dots and slashes itself.
        const QString name = DocTempFileName(7, typ);
        EXPECT_EQ(QFileInfo(name).absolutePath(), QFileInfo(KVProg->TMPDir + "/x").absolutePath()) << typ;
        EXPECT_TRUE(QFileInfo(name).fileName().startsWith("DID_7")) << typ;
    }
}

// The temporary folder is checked before each use: once it is gone (a
// cleaner of temporary files removed it) and something else stands under its
// name, a link, a folder open to all or another user's folder, a fresh one
// is made, and nothing in the other is written, read or removed.
TEST_F(DocumentStoreTest, ATemporaryFolderThatIsNoLongerTheUsersOwnIsNeverUsed)
{
    // The link points here, so that anything written or removed through it would show up in this
    // folder.
    kvx::test::TempDir outside;
    const struct {
        const char* what;
        bool rootOnly;
    } cases[] = {{"link", false}, {"open to all", false}, {"another user's", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && ::geteuid() != 0)
            continue;   // only root can give a folder to another user
        // Each round starts with a folder of its own, which is then removed and replaced under the
        // same name.
        ASSERT_TRUE(EnsureTMPDir());
        const QString old = KVProg->TMPDir;
        const QByteArray oldName = QFile::encodeName(old);
        // Gone (a cleaner of temporary files took it with its owner's
        // mark), and something else in its place.
        ASSERT_TRUE(kvx::test::RemoveTree(oldName.toStdString()));
        QString planted = old + "/fremd.txt";
        if (QString(c.what) == "link") {
            ASSERT_EQ(::symlink(outside.path().c_str(), oldName.constData()), 0);
            planted = QString::fromStdString(outside.file("fremd.txt"));
        } else {
            // mkdir starts with rights for the owner alone, so each case differs from a proper
            // folder in one point. The open rights are set by chmod, because the umask would cut
            // them from the mode given to mkdir.
            ASSERT_EQ(::mkdir(oldName.constData(), 0700), 0);
            if (QString(c.what) == "open to all")
                ASSERT_EQ(::chmod(oldName.constData(), 0777), 0);
            else
                ASSERT_EQ(::chown(oldName.constData(), kvx::test::OtherUserID, kvx::test::OtherGroupID), 0);
        }
        // This file marks the planted folder; its content is compared after the cleanup.
        kvx::test::writeFile(QFile::encodeName(planted).toStdString(), "fremd");

        // The call must succeed with a new name instead of repairing or reusing what stands under
        // the old one.
        ASSERT_TRUE(EnsureTMPDir());
        EXPECT_NE(KVProg->TMPDir, old);
        struct stat st {};
        // lstat looks at the entry itself. With stat, a link to a folder would pass as a folder.
        ASSERT_EQ(::lstat(QFile::encodeName(KVProg->TMPDir).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask 07777 includes the set-id and sticky bits, so the mode must be exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(QFileInfo(DocTempFileName(42, "PDF")).absolutePath(), KVProg->TMPDir);

        // Cleaning up under the old name leaves what is there alone.
        const QString fresh = KVProg->TMPDir;
        // Points the program back at the old name, so that the cleanup meets the planted entry.
        // The fresh name is put back afterwards, or later steps would work in the wrong folder.
        KVProg->TMPDir = old;
        KVProg->ClearTMPDir();
        EXPECT_EQ(kvx::test::readFile(QFile::encodeName(planted).toStdString()), "fremd");
        // The link or folder itself must survive too, not just the file in it.
        EXPECT_TRUE(QFileInfo(old).isSymLink() || QFileInfo(old).isDir());
        KVProg->TMPDir = fresh;
        std::error_code ec;
        // The file goes first, because remove() deletes a folder only when it is empty; on a link
        // it takes the link and not its target. The error code keeps a failed removal from
        // throwing.
        std::filesystem::remove(QFile::encodeName(planted).toStdString(), ec);
        std::filesystem::remove(oldName.toStdString(), ec);
    }
}

TEST_F(DocumentStoreTest, SameFileAgainAsksAndAddsUnlessReplacingIsChosen)
{
    const QString path = File("Vertrag.pdf", "v1");
    host.Expect("TfrmDokumenteEintrag", Properties({}, "Neues Dokument speichern"));
    const int first = KVDokumente->SaveDocDLG(nullptr, -1, pid, QString(), QString(), path, QString(), "Max");
    ASSERT_GE(first, 0);

    // The default answer keeps the stored one and adds a second row.
    File("Vertrag.pdf", "v2");
    host.Expect("TfrmDokumenteEintrag", Properties());
    // Path, title and type are those of the stored row. Button 2 keeps that row, so both versions
    // end up in the table.
    host.Expect("TaskDialog", Question("Dokument bereits vorhanden", 2));
    const int second = KVDokumente->SaveDocDLG(nullptr, -1, pid, QString(), QString(), path, QString(), "Max");
    EXPECT_NE(second, first);
    EXPECT_EQ(Count("Dokumente"), 2);
    EXPECT_EQ(Daten(first), "v1");
    EXPECT_EQ(Daten(second), "v2");

    // Replacing updates the stored row in place.
    File("Vertrag.pdf", "v3");
    host.Expect("TfrmDokumenteEintrag", Properties());
    host.Expect("TaskDialog", Question("Dokument bereits vorhanden", 1));
    const int third = KVDokumente->SaveDocDLG(nullptr, -1, pid, QString(), QString(), path, QString(), "Max");
    // Two rows now match the same title and type, so either may be the one replaced. What counts
    // is that the number of rows stays 2 and the returned id holds the new bytes.
    EXPECT_TRUE(third == first || third == second);
    EXPECT_EQ(Count("Dokumente"), 2);
    EXPECT_EQ(Daten(third), "v3");
}

TEST_F(DocumentStoreTest, TwoScansTitledScanMakeTwoRowsByDefault)
{
    for (const char* content : {"scan1", "scan2"}) {
        const QString path = File("KVX_TMPScan.pdf", content);
        host.Expect("TfrmDokumenteEintrag", Properties());
        // The first scan meets an empty table and raises no question. The second has other content
        // but the same title and type, and that is enough to ask.
        if (QString(content) == "scan2")
            host.Expect("TaskDialog", Question("Dokument bereits vorhanden", 2));
        EXPECT_GE(KVDokumente->SaveDocDLG(nullptr, -1, pid, "PDF", QString(), path, "Scan", QString()), 0);
    }
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Dokumente WHERE Bezeichnung='Scan' AND Typ='PDF'"), "2");
}

TEST_F(DocumentStoreTest, CancelledDialogStoresNothing)
{
    host.Expect("TfrmDokumenteEintrag", ScriptedDialogHost::ClickButton("btnCancel"));
    // The result -1 stands for nothing stored, the same value that means a new row when passed in
    // as id.
    EXPECT_EQ(KVDokumente->SaveDocDLG(nullptr, -1, pid, QString(), QString(), File("a.txt", "x"), QString(), "Max"),
              -1);
    EXPECT_EQ(Count("Dokumente"), 0);
    // An empty title cannot be confirmed.
    host.Expect("TfrmDokumenteEintrag", [](QDialog& d) {
        auto& e = dynamic_cast<TfrmDokumenteEintrag&>(d);
        e.eBezeichnung->clear();
        EXPECT_FALSE(e.btnOK->isEnabled());
        return int(QDialog::Rejected);
    });
    // Here the content comes as text with an empty path, so the dialog is reached without a file.
    EXPECT_EQ(KVDokumente->SaveDocDLG(nullptr, -1, pid, "TXT", "Hallo", QString(), "Brief", "Max"), -1);
}

// The properties dialog and the note take no more than their columns of the
// collection hold, so what the user sees is what is stored.
TEST_F(DocumentStoreTest, PropertiesAndNoteTakeWhatTheirColumnsHold)
{
    // The lengths are read from the table, so the test follows a change of the column sizes by
    // itself.
    const QHash<QString, int> columns = TableTextLengths("Dokumente");
    {
        TfrmDokumenteEintrag properties(nullptr);
        TfrmNotiz note(nullptr);
        const struct {
            const char* field;
            const QLineEdit* edit;
            const char* column;
        } fields[] = {
            {"Dokument: Bezeichnung", properties.eBezeichnung, "BEZEICHNUNG"},
            {"Dokument: Kategorie", properties.eKategorie->lineEdit(), "KATEGORIE"},
            {"Dokument: Bearbeitet von", properties.eBearbeiter->lineEdit(), "ERSTELLER"},
            {"Notiz: Kategorie", note.eKategorie->lineEdit(), "KATEGORIE"},
        };
        for (const auto& f : fields) {
            SCOPED_TRACE(f.field);
            // value() gives 0 for a name that is not in the hash, so a misspelt or dropped column
            // fails here instead of comparing against 0 below.
            EXPECT_GT(columns.value(f.column), 0);
            EXPECT_EQ(f.edit->maxLength(), columns.value(f.column));
        }
    }
    // A category typed longer than its column: the field takes what fits,
    // and that is stored whole.
    const int room = columns.value("KATEGORIE");
    host.Expect("TfrmDokumenteEintrag", [room](QDialog& d) {
        auto& e = dynamic_cast<TfrmDokumenteEintrag&>(d);
        QLineEdit* edit = e.eKategorie->lineEdit();
        edit->clear();
        // Sends 20 key presses more than fit, one letter each, the way a user types. The letter
        // travels in the event's text, so the key code does not matter.
        for (int i = 0; i < room + 20; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(u'ü')));
            QApplication::sendEvent(edit, &press);
        }
        EXPECT_EQ(edit->text().size(), room);
        kvx::test::ScreenshotIfAsked(e, "document-properties-long-category");
        e.btnOK->click();
        return int(QDialog::Accepted);
    });
    const int id = KVDokumente->SaveDocDLG(nullptr, -1, pid, "TXT", "Inhalt", QString(), "Brief", "Max");
    ASSERT_GE(id, 0);
    // The stored value has the full column length, so nothing was cut or rejected on the way from
    // the field to the table.
    EXPECT_EQ(Col(id, "Kategorie"), QString(room, QChar(u'ü')));
}

TEST_F(DocumentStoreTest, NoDialogMarkerIsNeverATitleAndPropertiesKeepTheData)
{
    // With neither title nor file name to go by, the title becomes "Dokument" and the marker
    // itself is not stored.
    const int text = KVDokumente->SaveDocDLG(nullptr, -1, pid, "TXT", "Grüße €", QString(), "<NODIALOG>", QString());
    ASSERT_GE(text, 0);
    EXPECT_EQ(Col(text, "Bezeichnung"), "Dokument");
    // Stored as Windows-1252 text, read back whole.
    EXPECT_EQ(Daten(text), QByteArray("Gr\xFC\xDF" "e \x80"));
    EXPECT_EQ(KVDokumente->GetDocAsString(text), "Grüße €");

    // An update without text or file keeps title and data.
    KVDokumente->SaveDocDLG(nullptr, text, -1, QString(), QString(), QString(), "<NODIALOG>", QString());
    EXPECT_EQ(Col(text, "Bezeichnung"), "Dokument");
    EXPECT_EQ(Daten(text), QByteArray("Gr\xFC\xDF" "e \x80"));

    // Editing the properties only keeps the data too.
    host.Expect("TfrmDokumenteEintrag", Properties("Brief an Max", "Dokument Nr. " + QString::number(text) + " ändern"));
    EXPECT_EQ(KVDokumente->SaveDocDLG(nullptr, text, -1, QString(), QString(), QString(), QString(), "Max"), text);
    EXPECT_EQ(Col(text, "Bezeichnung"), "Brief an Max");
    EXPECT_EQ(Col(text, "PID").toInt(), pid);
    EXPECT_EQ(Daten(text), QByteArray("Gr\xFC\xDF" "e \x80"));
}

TEST_F(DocumentStoreTest, InMemoryRowStoresAllCategoriesEmptyAndNotesFallBackToTheirRemark)
{
    // The entry for all categories is a filter and no category, so it is stored as empty. The due
    // date 0 ends up as null.
    const int note = KVDokumente->SaveNotiz(-1, pid, "Notiz", "Anruf", "<alle kategorien>", rtl::Date(), 0, 0);
    ASSERT_GE(note, 0);
    EXPECT_TRUE(Col(note, "Kategorie") == "" || Col(note, "Kategorie") == "<null>");
    EXPECT_EQ(Col(note, "Typ"), "NOTIZ");
    EXPECT_EQ(Col(note, "DatumV"), "<null>");
    // The note was saved with a remark and no document text, so the remark is returned instead.
    EXPECT_EQ(KVDokumente->GetDocAsString(note), "Anruf");
    EXPECT_EQ(KVDokumente->ADokument_Load(note), note);
    EXPECT_EQ(KVDokumente->ADokument.Bemerkung, "Anruf");
    // A failed load also sets the id of the shared record to -1; otherwise the note loaded just
    // before could be taken for the result.
    EXPECT_EQ(KVDokumente->ADokument_Load(9999), -1);
    EXPECT_EQ(KVDokumente->ADokument.ID, -1);

    const int pmd = KVDokumente->SavePMD(-1, pid, rtl::Date(), "<!WPTools_Format x>", "Brief", "Post", "MK", 0);
    EXPECT_EQ(Col(pmd, "Typ"), "PMD");
    EXPECT_EQ(KVDokumente->GetBezeichnungFromDID(pmd), "Brief");
    EXPECT_EQ(KVDokumente->GetIDFromPIDBezeichungTyp(pid, "Brief", "PMD"), pmd);
    // Address and title match, but the type differs, so the lookup finds nothing.
    EXPECT_EQ(KVDokumente->GetIDFromPIDBezeichungTyp(pid, "Brief", "PDF"), -1);
}

TEST_F(DocumentStoreTest, DistinctValuesAndDeletes)
{
    // The old entry shows that the list is emptied even when no value is found and the call
    // returns false.
    QStringList list{"stale"};
    EXPECT_FALSE(KVDokumente->DatenfeldToStrings("Kategorie", list, QString()));
    EXPECT_TRUE(list.isEmpty());
    KVDokumente->SaveNotiz(-1, pid, "A", "a", "Post", rtl::EncodeDate(2024, 1, 10), 0, 0);
    KVDokumente->SaveNotiz(-1, pid, "B", "b", "Amt", rtl::EncodeDate(2024, 3, 10), 0, 0);
    KVDokumente->SaveNotiz(-1, pid, "C", "c", "", rtl::EncodeDate(2024, 5, 10), 0, 0);
    KVDokumente->SaveNotiz(-1, pid, "D", "d", "Post", rtl::EncodeDate(2024, 7, 10), 0, 0);
    EXPECT_TRUE(KVDokumente->DatenfeldToStrings("Kategorie", list, QString()));
    // Four notes give three values: "Post" appears once, the values are sorted, and the empty
    // category comes first.
    EXPECT_EQ(list, (QStringList{"", "Amt", "Post"}));
    // The marker leaves out the empty value.
    EXPECT_TRUE(KVDokumente->DatenfeldToStrings("Kategorie", list, "<kein Leerstring>"));
    EXPECT_EQ(list, (QStringList{"Amt", "Post"}));
    // Only a plain column name goes into the statement.
    EXPECT_FALSE(KVDokumente->DatenfeldToStrings("Kategorie FROM Adressen --", list, QString()));

    // Both deletes return the number of rows removed: one note under "Amt", then those of 10 May
    // and 10 July. The January note remains, so the query below yields a single id.
    EXPECT_EQ(KVDokumente->DeleteKategorie("Amt"), 1);
    EXPECT_EQ(KVDokumente->DeleteZeitraum(rtl::EncodeDate(2024, 5, 1), rtl::EncodeDate(2024, 12, 31)), 2);
    EXPECT_TRUE(KVDokumente->MChanged);
    const QString left = Value("SELECT ID FROM Dokumente");
    host.Expect("TaskDialog", Question("Eintrag aus Dokumentensammlung löschen?", 2));
    EXPECT_FALSE(KVDokumente->DeleteID(left.toInt(), false));
    host.Expect("TaskDialog", Question("Eintrag aus Dokumentensammlung löschen?", 1));
    EXPECT_TRUE(KVDokumente->DeleteID(left.toInt(), false));
    // The id -1 names no row, so a plain message appears in place of the question.
    host.Expect("PlainMessage", ScriptedDialogHost::Accept());
    EXPECT_FALSE(KVDokumente->DeleteID(-1, false));
    EXPECT_EQ(Count("Dokumente"), 0);
}

TEST_F(DocumentStoreTest, ChangedTemporaryFileIsOfferedBeforeItIsReplaced)
{
    const int id = KVDokumente->SaveDocDLG(nullptr, -1, pid, QString(), QString(), File("Liste.csv", "a;b"),
                                           "<NODIALOG>", QString());
    QStringList opened;
    ui::InstallProcessLauncher([&](const QString&, const QStringList& args) {
        opened << args;
        return true;
    });
    // Opening writes the stored bytes to a temporary file named after id and type, and hands that
    // path to the launcher.
    ASSERT_TRUE(KVDokumente->OpenDocStandardprogramm(id));
    const QString temp = DocTempFileName(id, "CSV");
    ASSERT_TRUE(QFileInfo::exists(temp));
    EXPECT_EQ(opened.join(" "), temp);

    // The user edits the file in another program, then opens the document again.
    {
        // The block closes the file, so the new content is on disk before the store compares it.
        QFile f(temp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a;b;geändert");
    }
    // The question comes up because the temporary file no longer holds what was written to it.
    // Answer 1 takes the change into the row before the file is written again.
    host.Expect("TaskDialog", Question("Dokument aktualisieren", 1));
    host.Expect("TaskDialog", Message("Dokument wurde aktualisiert"));
    ASSERT_TRUE(KVDokumente->OpenDocStandardprogramm(id));
    // The bytes are stored as they stand in the file: the umlaut stays in UTF-8, unlike a text
    // passed as a string, which is stored as Windows-1252.
    EXPECT_EQ(Daten(id), "a;b;geändert");

    // Changed again and then the book closes: offered once more.
    {
        QFile f(temp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("dritte Fassung");
    }
    // Answer 2 declines, so the row keeps the version accepted before.
    host.Expect("TaskDialog", Question("Dokument aktualisieren", 2));
    KVDokumente->OfferChangedTempDocs();
    EXPECT_EQ(Daten(id), "a;b;geändert");
    // The launcher refers to the local list above and must not outlive this test.
    ui::InstallProcessLauncher(nullptr);
}

TEST_F(DocumentStoreTest, NoteEditorSavesOnCloseUpdatesAfterPrintAndCopies)
{
    QStringList printed;
    // A new note, printed (saved first), then closed: one row.
    host.Expect("TfrmNotiz", [&](QDialog& d) {
        auto& n = dynamic_cast<TfrmNotiz&>(d);
        EXPECT_EQ(n.windowTitle(), "Neue Notiz");
        // An empty note can be neither saved nor copied; typing text enables saving.
        EXPECT_FALSE(n.btSave->isEnabled());
        EXPECT_FALSE(n.btCopy->isEnabled());
        n.eMemo->setPlainText("Anruf von Max");
        EXPECT_TRUE(n.btSave->isEnabled());
        // Queued from inside the open note window, since the preview is opened by the click below.
        host.Expect("TfrmPreviewFR", [&](QDialog& preview) {
            printed << preview.windowTitle();
            return int(QDialog::Rejected);
        });
        n.btPrint->click();
        // Changed after the print has already saved the note. Closing must update that row, not
        // add a second one.
        n.eMemo->setPlainText("Anruf von Max, zurückrufen");
        return int(QDialog::Rejected); // the close box
    });
    EXPECT_TRUE(KVDokumente->DLGNotiz(nullptr, -1, pid, "NOTIZ"));
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(Count("Dokumente"), 1);
    const int note = Value("SELECT ID FROM Dokumente").toInt();
    // The report title carries the row's number, which exists only if the note was saved before it
    // was printed.
    EXPECT_EQ(ReportTitle, "Notiz-Nr. " + QString::number(note));
    EXPECT_EQ(Col(note, "Bemerkung"), "Anruf von Max, zurückrufen");
    EXPECT_EQ(Col(note, "Bezeichnung"), "Notiz");

    // Cancel after a change leaves the note as it was.
    host.Expect("TfrmNotiz", [&](QDialog& d) {
        auto& n = dynamic_cast<TfrmNotiz&>(d);
        EXPECT_EQ(n.windowTitle(), "Notiz Nr. " + QString::number(note));
        n.eMemo->setPlainText("verworfen");
        // Cancel drops the change, while the close box in the step before saved it; both end the
        // dialog as Rejected.
        n.btnCancel->click();
        return int(QDialog::Rejected);
    });
    host.Expect("TaskDialog", Message("Notiz nicht gespeichert", "wurden nicht gespeichert"));
    EXPECT_FALSE(KVDokumente->DLGNotiz(nullptr, note, pid, "NOTIZ"));
    EXPECT_EQ(Col(note, "Bemerkung"), "Anruf von Max, zurückrufen");

    // Enter in the due date chooses the default "Abbrechen": the dropped
    // change is named; a cancel without a change says nothing.
    host.Expect("TfrmNotiz", [&](QDialog& d) {
        auto& n = dynamic_cast<TfrmNotiz&>(d);
        EXPECT_TRUE(n.btnCancel->isDefault());
        n.eMemo->setPlainText("auch verworfen");
        n.eTermin->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // The key goes to the date field, not to the button, and has to reach the dialog's default
        // button from there.
        QApplication::sendEvent(n.eTermin, &press);
        // The key press has already ended the dialog, so its own result is passed on.
        return d.result();
    });
    host.Expect("TaskDialog", Message("Notiz nicht gespeichert"));
    EXPECT_FALSE(KVDokumente->DLGNotiz(nullptr, note, pid, "NOTIZ"));
    EXPECT_EQ(Col(note, "Bemerkung"), "Anruf von Max, zurückrufen");
    host.Expect("TfrmNotiz", ScriptedDialogHost::ClickButton("btnCancel"));
    EXPECT_FALSE(KVDokumente->DLGNotiz(nullptr, note, pid, "NOTIZ"));
    // Nothing is left in the queue, so the notices for the dropped changes did appear, and the
    // last cancel ran without one being queued for it.
    EXPECT_EQ(host.Pending(), 0u);

    // A copy becomes a new row; the source stays.
    host.Expect("TfrmNotiz", [&](QDialog& d) {
        auto& n = dynamic_cast<TfrmNotiz&>(d);
        // Copying turns the open window into a new note with the same text; the copy button hides,
        // and saving then adds a row.
        n.btCopy->click();
        EXPECT_EQ(n.windowTitle(), "Neue Notiz einfügen");
        EXPECT_TRUE(n.btCopy->isHidden());
        n.btSave->click();
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(KVDokumente->DLGNotiz(nullptr, note, pid, "NOTIZ"));
    EXPECT_EQ(Count("Dokumente"), 2);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Dokumente WHERE Bemerkung='Anruf von Max, zurückrufen'"), "2");
}

TEST_F(DocumentStoreTest, FailedNoteSaveKeepsTheWindowAndItsText)
{
    host.Expect("TfrmNotiz", [&](QDialog& d) {
        auto& n = dynamic_cast<TfrmNotiz&>(d);
        n.eMemo->setPlainText("wichtig");
        // Replaces the file system only while this lambda runs. The first write after this point
        // fails with EIO, so the click on save meets an error from the disk.
        kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
        kvx::ScopedFileSystem scope(faults);
        faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, 1, EIO);
        n.btSave->click();
        // The window must stay open with its text, because that is the only place where the note
        // still exists.
        EXPECT_TRUE(n.isVisible());
        EXPECT_EQ(n.eMemo->toPlainText(), "wichtig");
        n.btnCancel->click();
        return int(QDialog::Rejected);
    });
    // Two messages come in this order: the failed save, then the notice that cancelling dropped
    // the text.
    host.Expect("TaskDialog", Message("Notiz konnte nicht gespeichert werden"));
    host.Expect("TaskDialog", Message("Notiz nicht gespeichert"));
    EXPECT_FALSE(KVDokumente->DLGNotiz(nullptr, -1, pid, "NOTIZ"));
    EXPECT_EQ(Count("Dokumente"), 0);
}

} // namespace

TEST_F(DocumentStoreTest, NoteChangedByAnotherProgramIsOverwrittenOnlyOnTheUsersSay)
{
    Run("INSERT INTO Dokumente (PID, Bezeichnung, Typ, Kategorie, Bemerkung) VALUES (" + QString::number(pid) +
        ", 'Notiz', 'NOTIZ', 'Privat', 'Anruf')");
    const int note = Value("SELECT ID FROM Dokumente").toInt();
    // The other program files the note under another category while this
    // one has it open; this one changes the text and closes the window.
    auto other = OtherProgram([this, note] { Run("UPDATE Dokumente SET Kategorie='Firma' WHERE ID=" + QString::number(note)); });
    host.Expect("TfrmNotiz", [&](QDialog& d) {
        auto& n = dynamic_cast<TfrmNotiz&>(d);
        // The other program's update must go through after the window has loaded the note. Done
        // earlier, the window would show "Firma" and there would be no conflict.
        EXPECT_TRUE(other->Finish());
        n.eMemo->setPlainText("Anruf, zurückrufen");
        host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                      [](QDialog& q) {
                                          auto& t = dynamic_cast<ui::TaskDialog&>(q);
                                          EXPECT_EQ(t.Instruction(), "Von einem anderen Benutzer geändert");
                                          EXPECT_TRUE(t.Content().contains("Das Dokument „Notiz“ wurde inzwischen"));
                                          EXPECT_TRUE(t.Content().contains("Geänderte Felder: „Kategorie“<br>"))
                                              << t.Content().toStdString();
                                      },
                                      [](QDialog&) { return ui::TaskDialog::FirstCustomButton + 1; }));
        return int(QDialog::Rejected);   // the close box saves
    });
    // The second button, counted from FirstCustomButton, overwrites the row, so the call reports
    // the note as saved.
    EXPECT_TRUE(KVDokumente->DLGNotiz(nullptr, note, pid, "NOTIZ"));
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Col(note, "Bemerkung"), "Anruf, zurückrufen");
    // Overwriting writes back the fields as this window loaded them, so the category returns to
    // "Privat" although the user changed just the text.
    EXPECT_EQ(Col(note, "Kategorie"), "Privat");
}

TEST_F(DocumentStoreTest, PropertiesOfADocumentChangedByAnotherProgramShowAgain)
{
    const int doc = KVDokumente->SaveDocDLG(nullptr, -1, pid, "TXT", "Inhalt", QString(), "<NODIALOG>", QString());
    // Gives the category a known value first, so that the other program's change to "Firma" is a
    // difference the dialog can name.
    Run("UPDATE Dokumente SET Kategorie='Privat' WHERE ID=" + QString::number(doc));
    auto other = OtherProgram([this, doc] { Run("UPDATE Dokumente SET Kategorie='Firma' WHERE ID=" + QString::number(doc)); });
    // This user retitles the document while the other program files it
    // elsewhere; "Abbrechen" shows the properties again with the edit,
    // "Neu laden" with what is stored, which then saves unasked.
    host.Expect("TfrmDokumenteEintrag", [&](QDialog& d) {
        auto& e = dynamic_cast<TfrmDokumenteEintrag&>(d);
        // By now the dialog has read "Privat", so the row behind it is out of date when OK is
        // clicked.
        EXPECT_TRUE(other->Finish());
        e.eBezeichnung->setText("Brief an Max");
        e.btnOK->click();
        return int(QDialog::Accepted);
    });
    // Builds the answer to the conflict question for a button counted from 1: 3 becomes
    // FirstCustomButton + 2, and 1 becomes FirstCustomButton itself.
    const auto changed = [](int button) {
        return ScriptedDialogHost::Inspect(
            [](QDialog& q) {
                auto& t = dynamic_cast<ui::TaskDialog&>(q);
                EXPECT_TRUE(t.Content().contains("Das Dokument „Brief an Max“ wurde inzwischen"));
                EXPECT_TRUE(t.Content().contains("Geänderte Felder: „Kategorie“<br>")) << t.Content().toStdString();
            },
            [button](QDialog&) { return ui::TaskDialog::FirstCustomButton + button - 1; });
    };
    host.Expect("TaskDialog", changed(3));
    host.Expect("TfrmDokumenteEintrag", [&](QDialog& d) {
        auto& e = dynamic_cast<TfrmDokumenteEintrag&>(d);
        EXPECT_EQ(e.eBezeichnung->text(), "Brief an Max");
        // After "Abbrechen" the dialog still holds the old category, so the next OK runs into the
        // same conflict and asks again.
        EXPECT_EQ(e.eKategorie->currentText(), "Privat");
        e.btnOK->click();
        return int(QDialog::Accepted);
    });
    host.Expect("TaskDialog", changed(1));
    host.Expect("TfrmDokumenteEintrag", [&](QDialog& d) {
        auto& e = dynamic_cast<TfrmDokumenteEintrag&>(d);
        // After reloading, the user's title is gone and the stored one is back, together with the
        // other program's category. The title has to be typed once more.
        EXPECT_EQ(e.eBezeichnung->text(), "Dokument");
        EXPECT_EQ(e.eKategorie->currentText(), "Firma");
        e.eBezeichnung->setText("Brief an Max");
        e.btnOK->click();
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(KVDokumente->SaveDocDLG(nullptr, doc, -1, QString(), QString(), QString(), QString(), "Max"), doc);
    // Three dialogs and two questions were queued. None is left, so the save after reloading
    // raised no third question.
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Col(doc, "Bezeichnung"), "Brief an Max");
    // Both changes survive, because the reloaded dialog saved the new title on top of the current
    // category.
    EXPECT_EQ(Col(doc, "Kategorie"), "Firma");
    // Editing the properties leaves the document's text alone, even across the two conflicts.
    EXPECT_EQ(Daten(doc), QByteArray("Inhalt"));
}
