// An import writes the book address by address: a failed file write or a
// kill -9 at any write of the engine leaves every address either as it was
// or as the file has it, and an appended address whole or absent.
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

using kvx::test::AddressBookTest;

namespace {

struct ImportCrashAnswers : ui::DialogHost {
    int Exec(QDialog&) override { return QDialog::Accepted; }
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
    // Every row old or new as a whole; the new ones whole or absent.
    void ExpectEachRowBeforeOrAfter(const std::string& what)
    {
        const QStringList rows = Rows("SELECT ID, Name1, Ort FROM Adressen");
        int old = 0;
        for (const QString& row : rows) {
            QStringList f = row.split('|');
            f[0] = f[0].toUpper();
            ASSERT_EQ(f.size(), 3) << what;
            const QString n = f[0].mid(1);
            const bool before = f[1] == "alt" + n && f[2] == "alt" + n;
            const bool after = f[1] == "neu" + (f[0].startsWith('N') ? QString() : n) && f[2] == f[1];
            EXPECT_TRUE(before || after) << what << ": " << row.toStdString();
            old += f[0].startsWith('A') ? 1 : 0;
        }
        EXPECT_EQ(old, 6) << what;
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
        {
            kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(faults);
            faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, nth, EIO);
            ImportAddressesCSV(file);
        }
        module->DBClose();
        ASSERT_TRUE(OpenBook(failed));
        ExpectEachRowBeforeOrAfter(failed.toStdString());
        module->DBClose();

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
        ExpectEachRowBeforeOrAfter(killed.toStdString());
        module->DBClose();
    }
    ui::InstallDialogHost(previous);
}
