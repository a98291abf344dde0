// Files the program writes into a folder that a group shares, where another
// user may have left something under the name first: an empty file of mode
// 0666, or a link to a file of the one who writes. Every writer of the Qt
// layer (PDF, picture, TIFF, ZIP, exchange file, a plain replaced file)
// replaces what is there and never writes through it; what it writes gets
// the writer's umask unless the replaced file was the writer's own. The
// folder helpers open and remove through descriptors and never follow a
// link someone else put there.
#include "platform/ui/exchange/ReplacingFile.h"
#include "platform/ui/files/ZipArchive.h"
#include "platform/ui/imaging/ImagePdf.h"
#include "platform/ui/imaging/Picture.h"
#include "platform/ui/imaging/TiffPages.h"
#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/wp/Output.h"
#include "tests/platform/ui/wp/WpFixtures.h"
#include "tests/support/OtherUserPlants.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QImage>

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What lies under the target's name before the program writes it.
enum class FolderFilesPlant {
    OthersEmptyFile,   // the other user's empty file of mode 0666
    OthersLink,        // the other user's link to a file of the writer
    OwnFile,           // a file of the writer's own, mode 0640
};

struct FolderFilesWriter {
    const char* name;
    const char* file;
    std::function<bool(const QString& path)> write;
};

QImage FolderFilesPage()
{
    QImage page(120, 80, QImage::Format_RGB32);
    page.fill(Qt::white);
    return page;
}

} // namespace

TEST(FolderFiles, WritersReplaceWhatAnotherUserLeftAndNeverTakeItsBits)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a file";
    const FolderFilesWriter writers[] = {
        {"ReplacingSaveFile", "brief.txt",
         [](const QString& path) {
             ui::ReplacingSaveFile f(path);
             return f.open(QIODevice::WriteOnly) && f.write("neu") == 3 && f.commit();
         }},
        {"PDF of the word processor", "brief.pdf",
         [](const QString& path) {
             wp::Document doc;
             wp::test::AddLines(doc.sections.front(), 3);
             wp::WritePdf(doc, path, wp::PdfOptions{});
             return true;
         }},
        {"PDF of scanned pages", "scan.pdf",
         [](const QString& path) {
             QString error;
             return ui::WriteImagePdf(path, {FolderFilesPage()}, "KVX Adressbuch", error);
         }},
        {"TIFF of scanned pages", "scan.tif",
         [](const QString& path) {
             QString error;
             return ui::WriteTiffPages(path, {FolderFilesPage()}, error);
         }},
        {"picture", "bild.jpg",
         [](const QString& path) { return ui::SavePictureFile(FolderFilesPage(), path, "JPG", 90); }},
        {"exchange file", "adressen.csv",
         [](const QString& path) {
             ui::ReplacingFile f(path);
             return f.Open() && f.Write(QByteArray("a;b\r\n")) && f.Commit();
         }},
        {"form collection", "formulare.zip",
         [](const QString& path) {
             kvx::test::TempDir base;
             kvx::test::writeFile(base.file("Kopf.pmv"), "kopf");
             ui::ZipWriter writer(path, QString::fromStdString(base.path()));
             writer.SetOwnerOnly(false);
             writer.AddFiles(QString(), "*");
             return writer.Write(false) == ui::ZipWriteResult::Written;
         }},
    };
    const struct {
        FolderFilesPlant plant;
        int expected;   // the written file's mode under umask 077
    } plants[] = {
        {FolderFilesPlant::OthersEmptyFile, 0600},
        {FolderFilesPlant::OthersLink, 0600},
        {FolderFilesPlant::OwnFile, 0640},
    };
    kvx::test::TempDir own;   // the writer's own folder, which only it may enter
    kvx::test::ReachableTempDir shared;
    ASSERT_TRUE(shared.Made());
    ASSERT_TRUE(shared.MakeSharedFolder("Austausch"));
    const std::string folder = shared.file("Austausch");
    kvx::test::ScopedUmask mask(077);
    for (const FolderFilesWriter& w : writers) {
        for (const auto& p : plants) {
            SCOPED_TRACE(testing::Message() << w.name << ", plant " << int(p.plant));
            const std::string target = folder + "/" + w.file;
            const std::string victim = own.file("kontoauszug.txt");
            kvx::test::writeFile(victim, "nur fuer mich");
            ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
            switch (p.plant) {
            case FolderFilesPlant::OthersEmptyFile:
                ASSERT_TRUE(kvx::test::RunAsOtherUser([&] {
                    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                    return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
                }));
                break;
            case FolderFilesPlant::OthersLink:
                ASSERT_TRUE(kvx::test::RunAsOtherUser(
                    [&] { return ::symlink(victim.c_str(), target.c_str()) == 0; }));
                break;
            case FolderFilesPlant::OwnFile:
                kvx::test::writeFile(target, "alt");
                ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
                break;
            }
            EXPECT_TRUE(w.write(QString::fromStdString(target)));
            struct stat st {};
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << "the name is still what was planted";
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(int(st.st_mode & 07777), p.expected);
            EXPECT_GT(st.st_size, 0);
            EXPECT_EQ(kvx::test::readFile(victim), "nur fuer mich");
            EXPECT_EQ(kvx::test::FileModeOf(victim.c_str()), 0600);
            // Nothing of the writer's is left beside the target.
            int entries = 0;
            for (const QByteArray& name : [&] {
                     const ui::FolderHandle h = ui::OpenFolder(QString::fromStdString(folder));
                     return ui::FolderEntryNames(h.Descriptor());
                 }()) {
                ++entries;
                EXPECT_EQ(name, QByteArray(w.file));
            }
            EXPECT_EQ(entries, 1);
            ASSERT_EQ(::unlink(target.c_str()), 0);
        }
    }
}

// A folder helper given a link someone else put under a folder's name
// follows it nowhere: opening, the write check and removal stop there.
TEST(FolderFiles, ALinkOfAnotherUserIsNeverFollowedAndAnOwnOneOnlyWhereAllowed)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a link";
    kvx::test::TempDir own;
    kvx::test::writeFile(own.file("bleibt.txt"), "bleibt");
    kvx::test::ReachableTempDir shared;
    ASSERT_TRUE(shared.Made());
    ASSERT_TRUE(shared.MakeSharedFolder("Daten"));
    const std::string data = shared.file("Daten");
    ASSERT_TRUE(kvx::test::RunAsOtherUser(
        [&] { return ::symlink(own.path().c_str(), (data + "/Fremd").c_str()) == 0; }));
    ASSERT_EQ(::symlink(own.path().c_str(), (data + "/Eigen").c_str()), 0);

    const ui::FolderHandle folder = ui::OpenFolder(QString::fromStdString(data));
    ASSERT_TRUE(folder.IsOpen());
    const struct {
        const char* name;
        ui::SubFolderState plain;       // OpenSubFolder: never a link
        ui::SubFolderState ownLinked;   // OpenOwnLinkedFolder: the user's own link
    } cases[] = {
        {"Fremd", ui::SubFolderState::Link, ui::SubFolderState::Link},
        {"Eigen", ui::SubFolderState::Link, ui::SubFolderState::Opened},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::SubFolderState state = ui::SubFolderState::Failed;
        EXPECT_FALSE(ui::OpenSubFolder(folder.Descriptor(), c.name, true, &state).IsOpen());
        EXPECT_EQ(state, c.plain);
        const ui::FolderHandle linked = ui::OpenOwnLinkedFolder(folder.Descriptor(), c.name, &state);
        EXPECT_EQ(state, c.ownLinked);
        EXPECT_EQ(linked.IsOpen(), c.ownLinked == ui::SubFolderState::Opened);
        ui::OpenConfiguredFolder(QString::fromStdString(data + "/" + c.name), &state);
        EXPECT_EQ(state, c.ownLinked);
        // The write check makes and removes a file of its own only where
        // it may follow the name.
        EXPECT_EQ(ui::FolderTakesNewFile(QString::fromStdString(data + "/" + c.name)),
                  c.ownLinked == ui::SubFolderState::Opened);
        // The removal of a folder of that name stops at the link.
        EXPECT_FALSE(ui::RemoveTreeAt(folder.Descriptor(), c.name));
    }
    EXPECT_EQ(kvx::test::readFile(own.file("bleibt.txt")), "bleibt");
    EXPECT_EQ(ui::FolderEntryNames(ui::OpenFolder(QString::fromStdString(own.path())).Descriptor()).size(), 1u);

    // A tree with links inside goes as a tree; what the links point to stays.
    ASSERT_TRUE(shared.MakeSharedFolder("Daten/Baum"));
    ASSERT_EQ(::mkdir((data + "/Baum/unten").c_str(), 0555), 0);
    ASSERT_EQ(::symlink(own.path().c_str(), (data + "/Baum/verweis").c_str()), 0);
    ASSERT_TRUE(kvx::test::RunAsOtherUser(
        [&] { return ::symlink(own.file("bleibt.txt").c_str(), (data + "/Baum/fremd").c_str()) == 0; }));
    EXPECT_TRUE(ui::RemoveTreeAt(folder.Descriptor(), "Baum"));
    EXPECT_EQ(::access((data + "/Baum").c_str(), F_OK), -1);
    EXPECT_EQ(kvx::test::readFile(own.file("bleibt.txt")), "bleibt");
}
