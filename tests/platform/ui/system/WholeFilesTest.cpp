// Files read whole, bounded by a size for their kind: what counts is what is
// read from the opened file, not the size the file states; a sparse file of
// a gigabyte, another user's pipe or a device under a name is refused by
// name and owner without being read; the readers of templates, pictures
// and word lists take the bound; and the folder beside the books that is
// to hold the user's backups is refused where it is another user's link or
// folder.
#include "platform/ui/exchange/DbfFile.h"
#include "platform/ui/exchange/SqliteExchange.h"
#include "platform/ui/exchange/XlsReader.h"
#include "platform/ui/files/ZipArchive.h"
#include "platform/ui/imaging/Picture.h"
#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/system/WholeFiles.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/editor/Spelling.h"
#include "tests/support/OtherUserPlants.h"
#include "tests/support/SharedBookFolder.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 GiB = qint64(1) << 30;

// A sparse file of `size` bytes (holes, no disk space).
bool WholeFilesSparse(const std::string& path, qint64 size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool made = fd >= 0 && ::ftruncate(fd, off_t(size)) == 0;
    if (fd >= 0)
        ::close(fd);
    return made;
}

QString Q(const std::string& path) { return QString::fromStdString(path); }

} // namespace

// The bound is kept on the bytes read: exactly the bound is read, one byte
// more is refused; a file of the system whose status says 0 bytes but that
// holds more (a stat before the read would have let it through) is refused
// too; a device that never ends is refused without a read.
TEST(WholeFilesTest, TheBoundIsKeptOnWhatIsReadAndOnlyRegularFilesAreRead)
{
    kvx::test::TempDir dir;
    kvx::test::writeFile(dir.file("genau"), std::string(100, 'x'));
    kvx::test::writeFile(dir.file("eins-mehr"), std::string(101, 'x'));
    const QString me = ui::UserNameOf(::geteuid());
    const struct {
        std::string path;
        qint64 limit;
        qint64 read;          // bytes read, -1: refused or failed
        int error;            // the system's error of a failed open
        const char* refusal;  // the German refusal, %1 the path, %2 the owner
        QString owner;
    } cases[] = {
        {dir.file("genau"), 100, 100, 0, "", me},
        {dir.file("eins-mehr"), 100, -1, 0,
         "Die Datei „%1“ (Besitzer: %2) wird nicht gelesen. Sie ist größer als 100 Bytes, die Grenze für Texte und "
         "Vorlagen.",
         me},
        {"/proc/self/status", 64, -1, 0,
         "Die Datei „%1“ (Besitzer: %2) wird nicht gelesen. Sie ist größer als 64 Bytes, die Grenze für Texte und "
         "Vorlagen.",
         me},
        {"/dev/zero", 100, -1, 0,
         "Die Datei „%1“ (Besitzer: %2) wird nicht gelesen. Sie ist keine gewöhnliche Datei, sondern ein Gerät "
         "oder eine Pipe.",
         "root"},
        {dir.file("fehlt"), 100, -1, ENOENT, "", me},
        {dir.path(), 100, -1, EISDIR, "", me},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ui::WholeFileRead read = ui::ReadWholeFile(Q(c.path), c.limit, ui::WholeFileKind::Document);
        EXPECT_EQ(read.Read(), c.read >= 0);
        EXPECT_EQ(read.bytes.size(), c.read >= 0 ? c.read : 0);
        EXPECT_EQ(read.error, c.error);
        const QString refusal = QString::fromUtf8(c.refusal);
        EXPECT_EQ(read.refusal, refusal.isEmpty() ? refusal : refusal.arg(Q(c.path), c.owner));
    }
    EXPECT_EQ(ui::ReadWholeFile(Q(dir.file("fehlt")), ui::WholeFileKind::Document).ErrorText(Q(dir.file("fehlt"))),
              QString::fromUtf8("Die Datei „%1“ kann nicht gelesen werden. Die Datei oder der Ordner ist nicht "
                                "vorhanden.")
                  .arg(Q(dir.file("fehlt"))));
}

// A sparse file of a gigabyte, as someone may leave it in a shared folder,
// is refused by every reader of the program's layer with the bound of its
// kind, and is never read whole (a read of it took minutes and gigabytes).
TEST(WholeFilesTest, ASparseGigabyteFileIsRefusedByEveryReader)
{
    kvx::test::TempDir dir;
    for (const char* name : {"Vorlage.pmv", "Bild.png", "Liste.adu"})
        ASSERT_TRUE(WholeFilesSparse(dir.file(name), GiB)) << name;
    const QString owner = ui::UserNameOf(::geteuid());
    const auto refusal = [&](const char* name, const char* bound, const char* kind) {
        return QString::fromUtf8("Die Datei „%1“ (Besitzer: %2) wird nicht gelesen. Sie ist größer als %3, die "
                                 "Grenze für %4.")
            .arg(Q(dir.file(name)), owner, QString::fromUtf8(bound), QString::fromUtf8(kind));
    };

    try {
        wp::LoadFile(Q(dir.file("Vorlage.pmv")));
        ADD_FAILURE() << "the template was read";
    } catch (const wp::FileRefusedError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), refusal("Vorlage.pmv", "64 MB", "Texte und Vorlagen"));
    }
    QString told;
    EXPECT_TRUE(ui::LoadPictureOnWhite(Q(dir.file("Bild.png")), &told).isNull());
    EXPECT_EQ(told, refusal("Bild.png", "32 MB", "Bilder"));
    EXPECT_TRUE(wp::ReadWordList(Q(dir.file("Liste.adu"))).isEmpty());

    // A word added to a list that could not be read does not replace it.
    wp::SpellPaths paths;
    paths.userList = Q(dir.file("Liste.adu"));
    wp::SpellChecker checker(paths);
    EXPECT_FALSE(checker.Add("Wortliste"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("Liste.adu").c_str(), &st), 0);
    EXPECT_EQ(qint64(st.st_size), GiB);

    // Within its bound a picture reads as before.
    QImage small(4, 3, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(Q(dir.file("klein.png"))));
    EXPECT_EQ(ui::LoadPictureOnWhite(Q(dir.file("klein.png")), &told).size(), QSize(4, 3));
    EXPECT_TRUE(told.isEmpty());
}

// The other user's file is refused naming him as its owner; so is his pipe,
// at once, where opening it used to wait until he wrote into it.
TEST(WholeFilesTest, TheRefusalNamesTheOwnerOfAPlantedFileOrPipe)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a file";
    kvx::test::TSharedBookFolder shared(03775);
    ASSERT_TRUE(shared.Ok());
    const std::string planted = shared.SharedFile("Zeugnis.pmv");
    ASSERT_TRUE(kvx::test::PlantSparseFileAsOtherUser(planted, GiB));
    const std::string pipe = shared.SharedFile("Rohr.pmv");
    ASSERT_EQ(kvx::test::RunAsOtherUserForExitCode([&] { return ::mkfifo(pipe.c_str(), 0666) == 0 ? 0 : 1; }), 0);
    const struct {
        std::string path;
        const char* refusal;   // %1 the path
    } cases[] = {
        {planted, "Die Datei „%1“ (Besitzer: nobody) wird nicht gelesen. Sie ist größer als 64 MB, die Grenze für "
                  "Texte und Vorlagen."},
        {pipe, "Die Datei „%1“ (Besitzer: nobody) wird nicht gelesen. Sie ist keine gewöhnliche Datei, sondern ein "
               "Gerät oder eine Pipe."},
    };
    for (const auto& c : cases) {
        const ui::WholeFileRead read = ui::ReadWholeFile(Q(c.path), ui::WholeFileKind::Document);
        EXPECT_FALSE(read.Read());
        EXPECT_EQ(read.refusal, QString::fromUtf8(c.refusal).arg(Q(c.path)));
    }
}

// Every reader of a file the user picks in an exchange or backup folder
// (the dBase and Excel imports, an SQLite exchange file, a ZIP archive)
// opens it as the whole-file readers do: another user's pipe under the
// name is refused at once naming it and him (the dBase and Excel imports
// waited in open() for good), and so is his link to a device, named as his.
// What a file states past its bound is refused before any byte is read.
TEST(WholeFilesTest, EveryReaderOfAnExchangeFileRefusesAnotherUsersPipeAtOnce)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a pipe";
    kvx::test::TSharedBookFolder shared(03775);
    ASSERT_TRUE(shared.Ok());
    const char* names[] = {"Adressen.dbf", "Adressen.xls", "Adressen.db", "Sicherung.zip"};
    for (const char* name : names) {
        const std::string pipe = shared.SharedFile(name);
        ASSERT_EQ(kvx::test::RunAsOtherUserForExitCode([&] { return ::mkfifo(pipe.c_str(), 0666) == 0 ? 0 : 1; }), 0)
            << name;
    }
    const std::string device = shared.SharedFile("Null.pmv");
    ASSERT_EQ(
        kvx::test::RunAsOtherUserForExitCode([&] { return ::symlink("/dev/zero", device.c_str()) == 0 ? 0 : 1; }), 0);
    const QString refused = QString::fromUtf8("Die Datei „%1“ (Besitzer: nobody) wird nicht gelesen. Sie ist keine "
                                              "gewöhnliche Datei, sondern ein Gerät oder eine Pipe.");
    const auto path = [&](const char* name) { return Q(shared.SharedFile(name)); };

    ui::DbfReader dbf;
    EXPECT_FALSE(dbf.Open(path("Adressen.dbf")));
    EXPECT_EQ(dbf.LastError, refused.arg(path("Adressen.dbf")));
    ui::XlsReader xls;
    EXPECT_FALSE(xls.Open(path("Adressen.xls")));
    EXPECT_EQ(xls.LastError, refused.arg(path("Adressen.xls")));
    ui::SqliteExchange sqlite;
    EXPECT_FALSE(sqlite.Open(path("Adressen.db")));
    EXPECT_EQ(sqlite.LastError, refused.arg(path("Adressen.db")));
    const ui::ZipReader zip(path("Sicherung.zip"));
    EXPECT_FALSE(zip.IsOpen());
    EXPECT_EQ(zip.Refusal(), refused.arg(path("Sicherung.zip")));
    EXPECT_EQ(ui::ReadWholeFile(path("Null.pmv"), ui::WholeFileKind::Document).refusal, refused.arg(path("Null.pmv")));

    kvx::test::TempDir dir;
    ASSERT_TRUE(WholeFilesSparse(dir.file("Dokument.pdf"), GiB));
    const ui::CheckedFile stated = ui::OpenCheckedFile(Q(dir.file("Dokument.pdf")), ui::WholeFileKind::StoredDocument);
    EXPECT_FALSE(stated.IsOpen()) << "a file stating a gigabyte was opened to be read";
    EXPECT_EQ(stated.refusal,
              QString::fromUtf8("Die Datei „%1“ (Besitzer: %2) wird nicht gelesen. Sie ist größer als 256 MB, die "
                                "Grenze für Dokumente.")
                  .arg(Q(dir.file("Dokument.pdf")), ui::UserNameOf(::geteuid())));
}

// The folder for the user's backups beside the books: made for the user
// alone where missing, the user's own taken, and refused, naming it and the
// other user, where he put a link or a folder of his own under its name.
TEST(WholeFilesTest, ThePrivateFolderBesideTheBooksIsRefusedWhereItIsAnotherUsers)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a folder";
    enum class Plant { Nothing, OwnFolder, OthersLink, OthersFolder, OthersFile };
    const struct {
        Plant plant;
        const char* refusal;   // %1 the folder
    } cases[] = {
        {Plant::Nothing, ""},
        {Plant::OwnFolder, ""},
        {Plant::OthersLink,
         "Der Ordner „%1“ ist eine Verknüpfung (ein symbolischer Link) des Benutzers „nobody“ und kein eigener "
         "Ordner. Damit nichts durch sie in einen fremden Ordner geschrieben wird, wird dort nichts gespeichert. "
         "Bitte lassen Sie die Verknüpfung von dem entfernen, der den Ordner verwaltet."},
        {Plant::OthersFolder,
         "Der Ordner „%1“ gehört dem Benutzer „nobody“, der alles darin lesen, ändern und entfernen kann. Deshalb "
         "wird dort nichts gespeichert. Bitte lassen Sie den Ordner von dem entfernen, der den Ordner verwaltet."},
        {Plant::OthersFile, "Der Ordner „%1“ kann nicht angelegt werden. An seiner Stelle steht eine Datei."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.plant));
        kvx::test::TSharedBookFolder shared(03775);
        ASSERT_TRUE(shared.Ok());
        const std::string folder = shared.SharedFile("_Backup");
        const std::string elsewhere = shared.SharedFile("Abholung");
        if (c.plant == Plant::OwnFolder)
            ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
        if (c.plant == Plant::OthersLink || c.plant == Plant::OthersFolder || c.plant == Plant::OthersFile)
            ASSERT_EQ(kvx::test::RunAsOtherUserForExitCode([&] {
                          if (c.plant == Plant::OthersLink)
                              return ::mkdir(elsewhere.c_str(), 0777) == 0 && ::chmod(elsewhere.c_str(), 0777) == 0 &&
                                             ::symlink(elsewhere.c_str(), folder.c_str()) == 0
                                         ? 0
                                         : 1;
                          if (c.plant == Plant::OthersFolder)
                              return ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0 ? 0 : 1;
                          const int fd = ::open(folder.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                          return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
                      }),
                      0);
        const ui::FolderHandle parent = ui::OpenFolder(Q(shared.Shared));
        ASSERT_TRUE(parent.IsOpen());
        QString refusal;
        const ui::FolderHandle opened =
            ui::OpenPrivateSubFolder(parent.Descriptor(), "_Backup", Q(folder) + "/", &refusal);
        const QString expected = QString::fromUtf8(c.refusal);
        EXPECT_EQ(refusal, expected.isEmpty() ? expected : expected.arg(Q(folder) + "/"));
        EXPECT_EQ(opened.IsOpen(), refusal.isEmpty());
        struct stat st {};
        if (c.plant == Plant::Nothing) {
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
        if (opened.IsOpen()) {
            // What is made through the folder's path lands in the folder opened.
            const QString path = ui::PathOfOpenFolder(opened.Descriptor());
            ASSERT_FALSE(path.isEmpty());
            kvx::test::writeFile((path + "Sicherung").toStdString(), "gesichert");
            EXPECT_EQ(kvx::test::readFile(folder + "/Sicherung"), "gesichert");
        }
        if (c.plant == Plant::OthersLink) {
            ASSERT_EQ(::lstat(elsewhere.c_str(), &st), 0);
            EXPECT_EQ(kvx::test::NamesStartingWith(elsewhere, ""), std::set<std::string>{});
        }
    }
}
