// ZIP writing and the checked, staged unpacking: what the archive holds as
// libzip reads it back, cancel, failed reads, a failed read-back test and a
// killed writer all leave an earlier archive of the same name as it was;
// a folder that a group shares keeps the other user's files through the
// clean-up of dead writers' files and takes each archive whole in the one
// folder the writer opened while its name is swapped; entries that would
// leave the folder or are links are refused, and a cancelled unpacking
// leaves the folder untouched.
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/files/ZipArchive.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/OtherUserPlants.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// A book folder "Test" with tables, a picture, a hidden file, a file of a
// type that is not saved and a sub-folder.
void MakeBookFolder(const kvx::test::TempDir& dir)
{
    QDir().mkpath(Q(dir.file("data/Test/Bilder")));
    kvx::test::writeFile(dir.file("data/Test/Adressen.DAT"), std::string(200000, 'a'));
    kvx::test::writeFile(dir.file("data/Test/Adressen.idx"), "index");
    kvx::test::writeFile(dir.file("data/Test/Bild.PNG"), "png");
    kvx::test::writeFile(dir.file("data/Test/.notiz.txt"), "versteckt");
    kvx::test::writeFile(dir.file("data/Test/liesmich.xyz"), "nicht gesichert");
    kvx::test::writeFile(dir.file("data/Test/Bilder/b.txt"), "unten");
}

ui::ZipWriter BookWriter(const kvx::test::TempDir& dir, const std::string& target)
{
    ui::ZipWriter writer(Q(dir.file(target)), Q(dir.file("data")));
    writer.SetComment("KVX Adressbuch äß");
    writer.AddFolderEntry("Test");
    for (const char* mask : {"*.dat", "*.idx", "*.png", "*.txt"})
        writer.AddFiles("Test", mask);
    return writer;
}

// The files of a folder, without sub-folders.
QStringList FilesIn(const std::string& folder)
{
    return QDir(Q(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

struct ZipEntrySpec {
    std::string name;
    std::string content;
    bool link = false;
};

void WriteRawZip(const std::string& file, const std::vector<ZipEntrySpec>& entries, const std::string& comment = {})
{
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& e : entries) {
        if (!e.name.empty() && e.name.back() == '/') {
            zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0);
        if (e.link)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    if (!comment.empty())
        zip_set_archive_comment(archive, comment.data(), zip_uint16_t(comment.size()));
    ASSERT_EQ(zip_close(archive), 0);
}

} // namespace

TEST(ZipWriter, ArchiveOfABookFolderReadsBackAsWritten)
{
    kvx::test::TempDir dir;
    MakeBookFolder(dir);
    ui::ZipWriter writer = BookWriter(dir, "ADR_Test.zip");
    EXPECT_EQ(writer.FileCount(), 5);
    // The folder first, each mask in turn, a folder's files before those of
    // its sub-folders, each sub-folder's entry before its first file.
    EXPECT_EQ(writer.EntryNames(), (QStringList{"Test/", "Test/Adressen.DAT", "Test/Adressen.idx", "Test/Bild.PNG",
                                                "Test/.notiz.txt", "Test/Bilder/", "Test/Bilder/b.txt"}));
    std::vector<int> totals;
    ASSERT_EQ(writer.Write(true,
                           [&](const ui::ZipProgress& p) {
                               totals.push_back(p.totalPercent);
                               return true;
                           }),
              ui::ZipWriteResult::Written);
    ASSERT_FALSE(totals.empty());
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
    EXPECT_EQ(totals.back(), 100);

    int error = 0;
    zip_t* archive = zip_open(dir.file("ADR_Test.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr);
    int length = 0;
    const char* comment = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
    EXPECT_EQ(std::string(comment, std::size_t(length)), rtl::Utf8ToWin1252("KVX Adressbuch äß"));
    ASSERT_EQ(zip_get_num_entries(archive, 0), 7);
    for (zip_int64_t i = 0; i < 7; ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(archive, zip_uint64_t(i), 0, &st), 0);
        const std::string name = st.name;
        EXPECT_EQ(name.rfind("Test/", 0), 0u) << name;
        if (name.back() != '/') {
            EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << name;
        }
    }
    zip_stat_t big;
    ASSERT_EQ(zip_stat(archive, "Test/Adressen.DAT", 0, &big), 0);
    EXPECT_LT(big.comp_size, big.size);
    zip_discard(archive);

    ui::ZipReader reader(Q(dir.file("ADR_Test.zip")));
    EXPECT_TRUE(reader.TestEntries());
    EXPECT_EQ(reader.Comment(), "KVX Adressbuch äß");
    EXPECT_EQ(reader.FirstFolder(), "Test");
    EXPECT_EQ(reader.CheckEntries("Test"), ui::ZipEntryCheck::Usable);
    // Nothing but the archive beside it.
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"ADR_Test.zip"});
}

TEST(ZipWriter, ABackupIsItsOwnersAloneOtherArchivesFollowTheUmaskOrTheReplacedFile)
{
    struct {
        bool ownerOnly;
        mode_t umask;
        int existing;   // mode of the archive replaced; -1: none there
        int expected;
    } const cases[] = {
        {true, 022, -1, 0600},    {true, 022, 0644, 0600},  {true, 002, 0664, 0600},
        {false, 022, -1, 0644},   {false, 077, -1, 0600},   {false, 022, 0600, 0600},
        {false, 077, 0640, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "owner only " << c.ownerOnly << ", umask 0" << std::oct << c.umask
                                        << ", existing 0" << c.existing);
        kvx::test::TempDir dir;
        MakeBookFolder(dir);
        const std::string target = dir.file("t.zip");
        if (c.existing >= 0) {
            kvx::test::writeFile(target, "alt");
            ASSERT_EQ(::chmod(target.c_str(), mode_t(c.existing)), 0);
        }
        kvx::test::ScopedUmask mask(c.umask);
        ui::ZipWriter writer = BookWriter(dir, "t.zip");
        writer.SetOwnerOnly(c.ownerOnly);
        // While it is written, the archive is its owner's alone in every case.
        int whileWritten = -1;
        ui::ZipWriter::BeforeTestHook = [&](const QString& temporary) {
            whileWritten = kvx::test::FileModeOf(QFile::encodeName(temporary).constData());
        };
        const ui::ZipWriteResult result = writer.Write(true);
        ui::ZipWriter::BeforeTestHook = nullptr;
        ASSERT_EQ(result, ui::ZipWriteResult::Written);
        EXPECT_EQ(whileWritten, 0600);
        EXPECT_EQ(kvx::test::FileModeOf(target.c_str()), c.expected);
    }
}

TEST(ZipWriter, FailedRunsLeaveAnEarlierArchiveAsItWas)
{
    enum class Fault { Cancel, SourceVanished, DamagedBeforeTest, NothingMatches };
    for (Fault fault : {Fault::Cancel, Fault::SourceVanished, Fault::DamagedBeforeTest, Fault::NothingMatches}) {
        SCOPED_TRACE(int(fault));
        kvx::test::TempDir dir;
        MakeBookFolder(dir);
        kvx::test::writeFile(dir.file("ADR_Test.zip"), "die alte Sicherung");
        ui::ZipWriter writer(Q(dir.file("ADR_Test.zip")), Q(dir.file("data")));
        writer.AddFolderEntry("Test");
        writer.AddFiles("Test", fault == Fault::NothingMatches ? "*.qvz" : "*.*");
        ui::ZipProgressHandler progress;
        if (fault == Fault::Cancel)
            progress = [](const ui::ZipProgress& p) { return p.totalPercent < 30; };
        if (fault == Fault::SourceVanished)
            QFile::remove(Q(dir.file("data/Test/Bilder/b.txt")));
        if (fault == Fault::DamagedBeforeTest)
            ui::ZipWriter::BeforeTestHook = [](const QString& file) {
                QFile f(file);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                f.seek(90);   // inside the compressed data of the first file
                const QByteArray b = f.read(4);
                f.seek(90);
                f.write(QByteArray(4, char(~b[0])));
            };
        switch (fault) {
        case Fault::Cancel: EXPECT_EQ(writer.Write(true, progress), ui::ZipWriteResult::Cancelled); break;
        case Fault::SourceVanished: EXPECT_THROW(writer.Write(true, progress), rtl::Exception); break;
        case Fault::DamagedBeforeTest: EXPECT_EQ(writer.Write(true), ui::ZipWriteResult::TestFailed); break;
        case Fault::NothingMatches: EXPECT_EQ(writer.Write(true), ui::ZipWriteResult::Empty); break;
        }
        ui::ZipWriter::BeforeTestHook = nullptr;
        EXPECT_EQ(kvx::test::readFile(dir.file("ADR_Test.zip")), "die alte Sicherung");
        EXPECT_EQ(FilesIn(dir.path()), QStringList{"ADR_Test.zip"});
    }
}

TEST(ZipWriter, AKilledWriterLeavesTheEarlierArchive)
{
    kvx::test::TempDir dir;
    MakeBookFolder(dir);
    kvx::test::writeFile(dir.file("ADR_Test.zip"), "die alte Sicherung");
    const bool killed = kvx::test::KillChildWhenReached([&](const std::function<void()>& reached) {
        ui::ZipWriter writer = BookWriter(dir, "ADR_Test.zip");
        writer.Write(true, [&](const ui::ZipProgress& p) {
            // Half-way through the big table: die there.
            if (p.entry == "Test/Adressen.DAT" && p.filePercent >= 30)
                reached();
            return true;
        });
    });
    EXPECT_TRUE(killed);
    EXPECT_EQ(kvx::test::readFile(dir.file("ADR_Test.zip")), "die alte Sicherung");
    // What the killed run left are hidden temporary files, never a file
    // under a name the user sees.
    for (const QString& name : FilesIn(dir.path()))
        EXPECT_TRUE(name == "ADR_Test.zip" || name.startsWith(".ADR_Test.zip.")) << name.toStdString();
}

TEST(ZipWriter, ARefusedStepIsToldInGermanWithItsCauseAndLeavesNothing)
{
    const struct {
        ui::ZipWriteStep step;
        int error;
        const char* text;   // %1: the folder
    } cases[] = {
        {ui::ZipWriteStep::Create, EACCES,
         "Die Sicherungsdatei „ADR_Test.zip“ kann im Ordner „%1“ nicht angelegt werden. Es fehlen die "
         "Schreibrechte."},
        {ui::ZipWriteStep::Write, ENOSPC,
         "Die Sicherungsdatei „ADR_Test.zip“ kann im Ordner „%1“ nicht geschrieben werden. Der Datenträger ist "
         "voll."},
        {ui::ZipWriteStep::Write, EROFS,
         "Die Sicherungsdatei „ADR_Test.zip“ kann im Ordner „%1“ nicht geschrieben werden. Der Datenträger ist "
         "schreibgeschützt."},
        {ui::ZipWriteStep::Sync, EIO,
         "Die Sicherungsdatei „ADR_Test.zip“ kann im Ordner „%1“ nicht geschrieben werden. Der Datenträger meldet "
         "einen Lese- oder Schreibfehler."},
        {ui::ZipWriteStep::Rename, EPERM,
         "Die Sicherungsdatei „ADR_Test.zip“ kann im Ordner „%1“ nicht gespeichert werden. Es fehlen die "
         "Schreibrechte."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kvx::test::TempDir dir;
        MakeBookFolder(dir);
        kvx::test::writeFile(dir.file("ADR_Test.zip"), "die alte Sicherung");
        ui::ZipWriter writer = BookWriter(dir, "ADR_Test.zip");
        ui::ZipWriter::FaultHook = [&c](ui::ZipWriteStep step) { return step == c.step ? c.error : 0; };
        QString message;
        try {
            writer.Write(true);
        } catch (const rtl::Exception& e) {
            message = QString::fromUtf8(e.what());
        }
        ui::ZipWriter::FaultHook = nullptr;
        EXPECT_EQ(message, QString::fromUtf8(c.text).arg(Q(dir.path())));
        EXPECT_EQ(kvx::test::readFile(dir.file("ADR_Test.zip")), "die alte Sicherung");
        EXPECT_EQ(FilesIn(dir.path()), QStringList{"ADR_Test.zip"});
    }
}

namespace {

// A child process writing ADR_Live.zip that stops in the middle of the big
// table, reports it through a pipe and waits there until it is killed.
struct LiveZipWriter {
    pid_t pid = -1;
    explicit LiveZipWriter(const kvx::test::TempDir& dir)
    {
        int up[2];
        if (::pipe(up) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(up[0]);
            ui::ZipWriter writer = BookWriter(dir, "ADR_Live.zip");
            try {
                writer.Write(true, [&](const ui::ZipProgress& p) {
                    if (p.entry == "Test/Adressen.DAT" && p.filePercent >= 30) {
                        const char c = 'w';
                        (void)!::write(up[1], &c, 1);
                        for (;;)
                            ::pause();
                    }
                    return true;
                });
            } catch (...) {
            }
            ::_exit(0);
        }
        ::close(up[1]);
        char c = 0;
        reached = ::read(up[0], &c, 1) == 1;
        ::close(up[0]);
    }
    void Kill()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        pid = -1;
    }
    ~LiveZipWriter() { Kill(); }
    bool reached = false;
};

} // namespace

TEST(ZipWriter, TheFilesOfAKilledWriterAreRemovedThoseOfALiveOneAndOthersStay)
{
    kvx::test::TempDir dir;
    MakeBookFolder(dir);
    // A writer killed in the middle of its archive.
    EXPECT_TRUE(kvx::test::KillChildWhenReached([&](const std::function<void()>& reached) {
        ui::ZipWriter writer = BookWriter(dir, "ADR_Test.zip");
        writer.Write(true, [&](const ui::ZipProgress& p) {
            if (p.entry == "Test/Adressen.DAT" && p.filePercent >= 30)
                reached();
            return true;
        });
    }));
    QStringList dead = FilesIn(dir.path());
    ASSERT_EQ(dead.size(), 1);
    EXPECT_TRUE(dead.front().startsWith(".ADR_Test.zip.") && dead.front().endsWith(".part"));
    EXPECT_GT(QFileInfo(Q(dir.file(dead.front().toStdString()))).size(), 0);
    // What an earlier version left: its reservation and libzip's file beside it.
    kvx::test::writeFile(dir.file(".ADR_Alt_20261212_2242.zip.Q1w2E3.part"), "");
    kvx::test::writeFile(dir.file(".ADR_Alt_20261212_2242.zip.Q1w2E3.part.Z9y8X7"), std::string(5000, 'z'));
    // Files of other names, never touched.
    const QStringList others{".ADR_Alt.zip.abc.part", ".ADR_Alt.zip.part", ".ADR_Anders.txt.Q1w2E3.part",
                             ".ADR_Test.zip.Q1w2E4.part.Z9y8X7", "ADR_Alt.zip", "ADR_Alt.zip.Q1w2E3.part",
                             "notiz.part"};
    for (const QString& name : others)
        kvx::test::writeFile(dir.file(name.toStdString()), "fremd");
    // A writer still at work.
    LiveZipWriter live(dir);
    ASSERT_TRUE(live.reached);
    QStringList livePart;
    for (const QString& name : FilesIn(dir.path()))
        if (name.startsWith(".ADR_Live.zip."))
            livePart << name;
    ASSERT_EQ(livePart.size(), 1);

    EXPECT_EQ(ui::ZipWriter::RemoveDeadTemporaries(Q(dir.path())), 3);
    QStringList expected = others + livePart;
    expected.sort();
    EXPECT_EQ(FilesIn(dir.path()), expected);

    // Once that writer is killed too, its file goes as well.
    live.Kill();
    EXPECT_EQ(ui::ZipWriter::RemoveDeadTemporaries(Q(dir.path())), 1);
    expected = others;
    expected.sort();
    EXPECT_EQ(FilesIn(dir.path()), expected);
}

// In a backup folder that a group shares, the clean-up removes only the
// dead writers' files of the user who runs it: the other user's dead part
// file and the files beside it (hers, also one beside a part file of the
// user's own), and her link under a part file's name, stay; the link's
// target too. Before, every file of such a name that could be opened and
// locked was removed, whoever's it was.
TEST(ZipWriter, TheCleanUpRemovesOnlyTheDeadFilesOfTheUserWhoRunsIt)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a file";
    kvx::test::ReachableTempDir shared;
    ASSERT_TRUE(shared.Made());
    ASSERT_TRUE(shared.MakeSharedFolder("Sicherung"));
    const std::string folder = shared.file("Sicherung");
    kvx::test::TempDir own;
    const std::string victim = own.file("geheim.txt");
    kvx::test::writeFile(victim, "Geheim");
    kvx::test::writeFile(folder + "/.ADR_Alt.zip.Q1w2E3.part", "halb");
    kvx::test::writeFile(folder + "/.ADR_Alt.zip.Q1w2E3.part.Z9y8X7", "daneben");
    const QStringList hers{".ADR_Ihr.zip.A1b2C3.part", ".ADR_Ihr.zip.A1b2C3.part.D4e5F6",
                           ".ADR_Alt.zip.Q1w2E3.part.H7i8J9"};
    ASSERT_TRUE(kvx::test::RunAsOtherUser([&] {
        for (const QString& name : hers) {
            const int fd = ::open((folder + "/" + name.toStdString()).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0 || ::fchmod(fd, 0666) != 0 || ::write(fd, "ihrs", 4) != 4 || ::close(fd) != 0)
                return false;
        }
        return ::symlink(victim.c_str(), (folder + "/.ADR_Link.zip.K1l2M3.part").c_str()) == 0;
    }));

    EXPECT_EQ(ui::ZipWriter::RemoveDeadTemporaries(Q(folder)), 2);
    QStringList expected = hers;
    expected << ".ADR_Link.zip.K1l2M3.part";
    expected.sort();
    EXPECT_EQ(FilesIn(folder).join(", ").toStdString(), expected.join(", ").toStdString());
    for (const QString& name : hers)
        EXPECT_EQ(kvx::test::readFile(folder + "/" + name.toStdString()), "ihrs") << name.toStdString();
    EXPECT_EQ(kvx::test::readFile(victim), "Geheim");
}

// The other user swaps the name of a folder that a group shares with a link
// to another folder, as fast as she can, while archives are written into
// it again and again: each archive is made, read back and renamed in within
// the one folder the writer opened, told as written, whole there, and
// nothing else is left in either folder. Making the part file by its path
// and checking and renaming it by path failed such writes and left their
// part files behind.
TEST(ZipWriter, AnArchiveIntoAFolderWhoseNameIsSwappedIsWrittenWholeInTheFolderItOpened)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can swap the folder";
    kvx::test::TempDir dir;
    MakeBookFolder(dir);
    kvx::test::SwappedSharedFolder swapping;
    ASSERT_TRUE(swapping.Start());
    const std::string folder = swapping.Folder();
    constexpr int tries = 30;
    int written = 0;
    QStringList errors;
    for (int i = 0; i < tries; ++i) {
        ui::ZipWriter writer(Q(folder + "/ADR_Test.zip"), Q(dir.file("data")));
        writer.AddFolderEntry("Test");
        writer.AddFiles("Test", "*.idx");
        writer.AddFiles("Test", "*.txt");
        try {
            written += writer.Write(true) == ui::ZipWriteResult::Written ? 1 : 0;
        } catch (const rtl::Exception& e) {
            errors << QString::fromStdString(e.Message());
        }
    }
    EXPECT_TRUE(swapping.Stop());
    EXPECT_EQ(written, tries) << errors.join("\n").toStdString();

    int archives = 0;
    for (const std::string& where : {swapping.RealFolder(), swapping.Elsewhere()}) {
        SCOPED_TRACE(where);
        const QStringList entries = FilesIn(where);
        EXPECT_TRUE(entries.isEmpty() || entries == QStringList{"ADR_Test.zip"}) << entries.join(", ").toStdString();
        if (entries.isEmpty())
            continue;
        ++archives;
        ui::ZipReader reader(Q(where + "/ADR_Test.zip"));
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_EQ(reader.Entries().size(), 5);
        EXPECT_TRUE(reader.TestEntries());
    }
    EXPECT_GE(archives, 1);
}

// In a forms folder that a group shares, the other user swaps her note
// with her link to a file of the user's own that she may not read, as fast
// as she can, while the user packs the folder again and again: a file is
// read only as the regular file listed, so no archive ever holds the user's
// file (a run that meets the link fails, naming the file). Opening the
// listed name when reading it read through the link.
TEST(ZipWriter, AFileSwappedForALinkAfterTheListingIsNeverReadThroughIt)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can swap the file";
    kvx::test::TempDir own;
    const std::string secret = own.file("geheim.txt");
    kvx::test::writeFile(secret, "Geheim");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    kvx::test::ReachableTempDir shared;
    ASSERT_TRUE(shared.Made());
    ASSERT_TRUE(shared.MakeSharedFolder("Formulare"));
    const std::string note = shared.file("Formulare/Notiz.txt");
    const std::string detour = shared.file("Formulare/Umweg.lnk");
    kvx::test::OtherUserLoop swapping(
        [&] { ::renameat2(AT_FDCWD, note.c_str(), AT_FDCWD, detour.c_str(), RENAME_EXCHANGE); },
        [&] {
            kvx::test::writeFile(note, "ihre Notiz");
            return ::symlink(secret.c_str(), detour.c_str()) == 0;
        });
    ASSERT_TRUE(swapping.Started());
    constexpr int tries = 40;
    int written = 0, readFromNote = 0;
    QStringList leaks;
    for (int i = 0; i < tries; ++i) {
        ui::ZipWriter writer(Q(own.file("Formulare.zip")), Q(shared.path()));
        writer.AddFolderEntry("Formulare");
        writer.AddFiles("Formulare", "*.txt");
        try {
            if (writer.Write(false) != ui::ZipWriteResult::Written)
                continue;
        } catch (const rtl::Exception& e) {
            EXPECT_NE(e.Message().find("Notiz.txt"), std::string::npos) << e.Message();
            continue;
        }
        ++written;
        int error = 0;
        zip_t* archive = zip_open(own.file("Formulare.zip").c_str(), ZIP_RDONLY, &error);
        ASSERT_NE(archive, nullptr);
        zip_file_t* entry = zip_fopen(archive, "Formulare/Notiz.txt", 0);
        std::string text(64, '\0');
        const zip_int64_t n = entry ? zip_fread(entry, text.data(), text.size()) : -1;
        if (entry)
            zip_fclose(entry);
        zip_discard(archive);
        text.resize(n > 0 ? std::size_t(n) : 0);
        if (text == "ihre Notiz")
            ++readFromNote;
        else if (entry)
            leaks << QString::fromStdString(text);
    }
    EXPECT_TRUE(swapping.Stop());
    EXPECT_TRUE(leaks.isEmpty()) << leaks.join(", ").toStdString();
    // Rounds that listed and read her note are written whole.
    EXPECT_GE(readFromNote, 1) << written << " archives written";
}

TEST(ZipReader, EntriesThatLeaveTheFolderOrAreLinksAreRefused)
{
    struct {
        std::vector<ZipEntrySpec> entries;
        ui::ZipEntryCheck expected;
    } cases[] = {
        {{{"Test/", ""}, {"Test/a.dat", "a"}, {"Test/sub/b.txt", "b"}}, ui::ZipEntryCheck::Usable},
        {{{"Test/a.dat", "a"}}, ui::ZipEntryCheck::Usable},
        {{{"Test/", ""}, {"/etc/x", "x"}}, ui::ZipEntryCheck::UnsafeName},
        {{{"Test/", ""}, {"Test/../../x", "x"}}, ui::ZipEntryCheck::UnsafeName},
        {{{"Test/", ""}, {"C:/x", "x"}}, ui::ZipEntryCheck::UnsafeName},
        {{{"Test/", ""}, {"Test/l", "/etc", true}}, ui::ZipEntryCheck::Link},
        {{{"Test/", ""}, {"Anderes/a.dat", "a"}}, ui::ZipEntryCheck::OutsideTop},
        {{{"Test/", ""}, {"Test", "x"}}, ui::ZipEntryCheck::OutsideTop},
        {{}, ui::ZipEntryCheck::Empty},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n++);
        kvx::test::TempDir dir;
        WriteRawZip(dir.file("t.zip"), c.entries);
        ui::ZipReader reader(Q(dir.file("t.zip")));
        EXPECT_EQ(reader.CheckEntries("Test"), c.expected);
    }
}

TEST(ZipReader, StagedUnpackingReplacesOnlyWhenComplete)
{
    kvx::test::TempDir dir;
    WriteRawZip(dir.file("t.zip"), {{"Test/", ""}, {"Test/a.dat", std::string(100000, 'n')}, {"Test/sub/b.txt", "neu"}});
    QDir().mkpath(Q(dir.file("data/Test")));
    kvx::test::writeFile(dir.file("data/Test/a.dat"), "alt");
    kvx::test::writeFile(dir.file("data/Test/notiz.txt"), "bleibt");
    ::chmod(dir.file("data/Test/a.dat").c_str(), 0444);

    ui::ZipReader reader(Q(dir.file("t.zip")));
    // Cancelled half-way: the folder as it was, no private folder left.
    EXPECT_EQ(reader.ExtractStaged(Q(dir.file("data")),
                                   [](const ui::ZipProgress& p) { return p.totalPercent < 50; }),
              -1);
    EXPECT_EQ(kvx::test::readFile(dir.file("data/Test/a.dat")), "alt");
    EXPECT_FALSE(QFileInfo::exists(Q(dir.file("data/Test/sub"))));
    EXPECT_EQ(QDir(Q(dir.file("data"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Test"});

    EXPECT_EQ(reader.ExtractStaged(Q(dir.file("data")), {}), 2);
    EXPECT_EQ(kvx::test::readFile(dir.file("data/Test/a.dat")), std::string(100000, 'n'));
    EXPECT_EQ(kvx::test::readFile(dir.file("data/Test/sub/b.txt")), "neu");
    EXPECT_EQ(kvx::test::readFile(dir.file("data/Test/notiz.txt")), "bleibt");
    EXPECT_EQ(QDir(Q(dir.file("data"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Test"});
}

TEST(ZipReader, StagedUnpackingNeverFollowsALinkOutOfTheFolder)
{
    kvx::test::TempDir dir;
    WriteRawZip(dir.file("t.zip"), {{"Test/", ""}, {"Test/a.dat", "a"}, {"Test/sub/b.txt", "b"}});
    QDir().mkpath(Q(dir.file("data/Test")));
    QDir().mkpath(Q(dir.file("draussen")));
    kvx::test::writeFile(dir.file("data/Test/a.dat"), "alt");
    ASSERT_EQ(::symlink(dir.file("draussen").c_str(), dir.file("data/Test/sub").c_str()), 0);

    ui::ZipReader reader(Q(dir.file("t.zip")));
    EXPECT_THROW(reader.ExtractStaged(Q(dir.file("data")), {}), rtl::Exception);
    EXPECT_TRUE(FilesIn(dir.file("draussen")).isEmpty());
    EXPECT_EQ(kvx::test::readFile(dir.file("data/Test/a.dat")), "alt");

    // An archive with a link entry is refused before anything is written.
    WriteRawZip(dir.file("l.zip"), {{"Test/", ""}, {"Test/l", dir.file("draussen"), true}});
    ui::ZipReader links(Q(dir.file("l.zip")));
    EXPECT_THROW(links.ExtractStaged(Q(dir.file("data")), {}), rtl::Exception);
    EXPECT_FALSE(QFileInfo::exists(Q(dir.file("data/Test/l"))));
}
