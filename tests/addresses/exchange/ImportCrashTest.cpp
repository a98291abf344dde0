// An import writes the book as one transaction: a failed file call or a
// kill -9 at any write of the engine leaves the whole book either as it was
// or as the file has it (a failure told to the user), and the syncs of an
// import do not grow with its rows.
#include "addresses/exchange/DBImport.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/BookFolder.h"
#include "tests/support/WriteKillPoint.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>

using kvx::test::AddressBookTest;

namespace {

// Accepts every dialog and keeps the texts of the messages.
struct ImportCrashAnswers : ui::DialogHost {
    QStringList texts;
    int Exec(QDialog& d) override
    {
        if (auto* box = dynamic_cast<QMessageBox*>(&d))
            texts << box->text();
        return QDialog::Accepted;
    }
};

struct ImportCrashTest : AddressBookTest {
    kvx::test::TempDir files;
    QString file;

    // The book "Vorlage" with six addresses, and a file that changes them
    // and adds two.
    void MakeTemplate()
    {
        ASSERT_TRUE(OpenBook("Vorlage"));
        QString text = "BZ;Name1;Ort\r\n";
        for (int i = 0; i < 6; ++i) {
            AddAddress(QString("A%1").arg(i), "", QString("alt%1").arg(i));
            Run(QString("UPDATE Adressen SET Name1='alt%1' WHERE ID='A%1'").arg(i));
            text += QString("a%1;neu%1;neu%1\r\n").arg(i);
        }
        text += "N0;neu;neu\r\nN1;neu;neu\r\n";
        file = QString::fromStdString(files.file("import.txt"));
        kvx::test::writeFile(files.file("import.txt"), text.toStdString());
        module->DBClose();
    }
    void CopyTemplate(const QString& name)
    {
        kvx::test::CopyFolderFiles(KVProg->DataDir() + "Vorlage/", KVProg->DataDir() + name + "/");
    }
    static std::vector<int> Points(int writes) { return kvx::test::SpreadPoints(writes, 4); }
    // The whole book as before the import or as after it, never a mix;
    // true when it is as after.
    bool ExpectBookBeforeOrAfter(const std::string& what)
    {
        QStringList before, after;
        for (int i = 0; i < 6; ++i) {
            before << QString("A%1|alt%1|alt%1").arg(i);
            after << QString("a%1|neu%1|neu%1").arg(i);
        }
        after << "N0|neu|neu" << "N1|neu|neu";
        const QStringList rows = Rows("SELECT ID, Name1, Ort FROM Adressen ORDER BY ID");
        const bool isAfter = rows == after;
        EXPECT_TRUE(rows == before || isAfter) << what << ": " << rows.join(" / ").toStdString();
        return isAfter;
    }
};

} // namespace

TEST_F(ImportCrashTest, FailedOrKilledWritesLeaveEachAddressBeforeOrAfter)
{
    MakeTemplate();
    CopyTemplate("Zaehlen");
    ASSERT_TRUE(OpenBook("Zaehlen"));
    ImportCrashAnswers answers;
    ui::DialogHost* previous = ui::InstallDialogHost(&answers);
    int writes = 0;
    {
        kvx::test::WriteKillPoint counter(kvx::DefaultFileSystem(), 0, nullptr);
        kvx::ScopedFileSystem scope(counter);
        ImportAddressesCSV(file);
        writes = counter.Writes();
    }
    ASSERT_GT(writes, 0);
    EXPECT_EQ(Rows("SELECT ID, Name1 FROM Adressen WHERE ID='a3'"), QStringList{"a3|neu3"});
    module->DBClose();

    for (int nth : Points(writes)) {
        SCOPED_TRACE("write " + std::to_string(nth));
        const QString failed = QString("Fehler%1").arg(nth);
        CopyTemplate(failed);
        ASSERT_TRUE(OpenBook(failed));
        answers.texts.clear();
        {
            kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(faults);
            faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, nth, EIO);
            ImportAddressesCSV(file);
        }
        // Still open, the book shows what the import left; so does it
        // opened again.
        const bool imported = ExpectBookBeforeOrAfter(failed.toStdString());
        module->DBClose();
        ASSERT_TRUE(OpenBook(failed));
        EXPECT_EQ(ExpectBookBeforeOrAfter(failed.toStdString()), imported);
        module->DBClose();
        // A failure that undid the import is told, one that did not is not.
        const QString told = answers.texts.join(" / ");
        EXPECT_EQ(told.contains("es wurde nichts importiert"), !imported) << told.toStdString();

        const QString killed = QString("Kill%1").arg(nth);
        CopyTemplate(killed);
        EXPECT_TRUE(kvx::test::KillChildWhenReached([&](const std::function<void()>& reached) {
            LoginDBSessionTyp = "L";
            LoginDBName = killed;
            if (!module->DBConnect())
                return;
            kvx::test::WriteKillPoint point(kvx::DefaultFileSystem(), nth, reached);
            kvx::ScopedFileSystem scope(point);
            ImportAddressesCSV(file);
        }));
        ASSERT_TRUE(OpenBook(killed));
        ExpectBookBeforeOrAfter(killed.toStdString());
        module->DBClose();
    }
    ui::InstallDialogHost(previous);
}

// Every address of a file in one commit: the syncs of an import are the
// same for a few addresses as for four times as many, a failed sync is
// told and leaves the book as it was, and every format reads back what it
// wrote.
TEST_F(ImportCrashTest, AnImportIsOneCommitWhateverItsRows)
{
    ImportCrashAnswers answers;
    ui::DialogHost* previous = ui::InstallDialogHost(&answers);
    const int rows = 6 * kvx::test::LongRunCount(1, 10);
    std::vector<int> syncs;
    for (int times : {1, 4}) {
        const QString name = QString("Syncs%1").arg(times);
        ASSERT_TRUE(OpenBook(name));
        QString text = "BZ;Name1;Ort\r\n";
        for (int i = 0; i < rows * times; ++i)
            text += QString("B%1;Name %1;Ort %1\r\n").arg(i);
        kvx::test::writeFile(files.file("syncs.txt"), text.toStdString());
        kvx::FaultInjectingFileSystem counter(kvx::DefaultFileSystem());
        {
            kvx::ScopedFileSystem scope(counter);
            ImportAddressesCSV(QString::fromStdString(files.file("syncs.txt")));
        }
        syncs.push_back(counter.Calls(kvx::FaultInjectingFileSystem::Operation::Flush));
        EXPECT_EQ(Rows("SELECT COUNT(*) FROM Adressen"), QStringList{QString::number(rows * times)});
        EXPECT_EQ(Rows("SELECT Name1, Ort FROM Adressen WHERE ID='B5'"), QStringList{"Name 5|Ort 5"});
        module->DBClose();
    }
    EXPECT_GT(syncs[0], 0);
    EXPECT_EQ(syncs[0], syncs[1]);
    EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join(" / ").toStdString();

    // Each sync of the import failed in turn: nothing imported, and said so.
    for (int nth = 1; nth <= syncs[0]; ++nth) {
        SCOPED_TRACE("sync " + std::to_string(nth));
        const QString name = QString("Sync%1").arg(nth);
        ASSERT_TRUE(OpenBook(name));
        AddAddress("B0", "", "vorher");
        answers.texts.clear();
        {
            kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(faults);
            faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Flush, nth, EIO);
            ImportAddressesCSV(QString::fromStdString(files.file("syncs.txt")));
        }
        const QStringList left = Rows("SELECT ID, Ort FROM Adressen ORDER BY ID");
        const QString told = answers.texts.join(" / ");
        if (left.size() == 1) {
            EXPECT_EQ(left, QStringList{"B0|vorher"});
            EXPECT_TRUE(told.contains("es wurde nichts importiert")) << told.toStdString();
        } else {
            // A failure after the commit point does not undo the import.
            EXPECT_EQ(left.size(), rows * 4);
            EXPECT_FALSE(told.contains("nichts importiert")) << told.toStdString();
        }
        module->DBClose();
    }
    ui::InstallDialogHost(previous);
}
