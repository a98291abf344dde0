// ZIP reading: entry names that would leave the target folder, files kept
// or replaced, sub-folders created, damaged archives.
#include "platform/rtl/Exceptions.h"
#include "platform/ui/files/ZipArchive.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Writes an archive of (name, content) entries; a name ending in "/" is a
// folder entry.
void WriteZipForTest(const std::string& file, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        if (!name.empty() && name.back() == '/') {
            zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // With 0 as last argument libzip neither copies nor frees the buffer. It reads it in
        // zip_close, so the strings in entries must live until then.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0);
    }
    // The archive reaches the disk only here, so errors in reading the sources or writing the file
    // show up in this result.
    ASSERT_EQ(zip_close(archive), 0);
}

// Returns a marker for a file that cannot be opened, so a missing file fails a comparison
// differently from an empty one.
QString ZipTestText(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<missing>");
}

} // namespace

TEST(ZipArchive, EntryNamesThatLeaveTheFolderAreRefused)
{
    // What counts is where a path ends up, not whether it contains dots: "a/../../b" goes down one
    // level and up two, ending above the folder, while "..a" is an ordinary name. Backslashes
    // separate folders too.
    struct { const char* name; bool safe; } cases[] = {
        {"a.txt", true}, {"Dokumentvorlagen/Brief.pmv", true}, {"a/./b", true}, {"..a/b", true},
        {"../a", false}, {"a/../../b", false}, {"/etc/passwd", false}, {"C:/x", false},
        {"a\\..\\..\\b", false}, {"", false},
        // Qt takes ":x" for a resource path, absolute, and kept it as it stood.
        {":aten/Notiz.txt", false}, {"a/:b", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::SafeZipEntryName(c.name), c.safe) << c.name;
}

TEST(ZipArchive, ExtractKeepsOrReplacesAndStaysInsideTheFolder)
{
    kvx::test::TempDir dir;
    const std::string zipFile = dir.file("t.zip");
    // Six entries: a folder, a file that already exists in the target, two new files and two names
    // that must be skipped.
    WriteZipForTest(zipFile, {{"Vorlagen/", ""}, {"Vorlagen/Brief.pmv", "neu"}, {"oben.txt", "oben"},
                              {"../draussen.txt", "x"}, {"tief/a/b.txt", "b"}, {":draussen/x.txt", "x"}});
    // The target lies one level below the temporary folder, so "../draussen.txt" would land where
    // the check below looks for it.
    const QString target = QString::fromStdString(dir.file("ziel"));
    QDir().mkpath(target + "/Vorlagen");
    QFile edited(target + "/Vorlagen/Brief.pmv");
    ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
    edited.write("bearbeitet");
    // Closing flushes the buffered text, so the extraction meets the finished file.
    edited.close();

    ui::ZipReader zip(QString::fromStdString(zipFile));
    ASSERT_TRUE(zip.IsOpen());
    EXPECT_EQ(zip.Entries().size(), 6);
    // Keep counts only files written: oben.txt and tief/a/b.txt. The edited letter, the folder
    // entry and the refused names do not count.
    EXPECT_EQ(zip.ExtractAll(target, ui::ZipExisting::Keep), 2);
    EXPECT_EQ(ZipTestText(target + "/Vorlagen/Brief.pmv"), "bearbeitet");
    EXPECT_EQ(ZipTestText(target + "/oben.txt"), "oben");
    EXPECT_EQ(ZipTestText(target + "/tief/a/b.txt"), "b");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("draussen.txt"))));
    // Taken as a path of its own, ":draussen" would end up relative to the working directory, not
    // the target.
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/:draussen"));

    // The same reader extracts again; now the letter is overwritten as well, which makes three.
    EXPECT_EQ(zip.ExtractAll(target, ui::ZipExisting::Replace), 3);
    EXPECT_EQ(ZipTestText(target + "/Vorlagen/Brief.pmv"), "neu");
    // No temporary files are left beside the written ones.
    EXPECT_EQ(QDir(target + "/Vorlagen").entryList(QDir::Files), QStringList{"Brief.pmv"});
}

TEST(ZipArchive, DamagedOrMissingArchivesDoNotOpen)
{
    kvx::test::TempDir dir;
    // Begins with the signature of a ZIP entry but has no central directory, so a check of the
    // first bytes alone would accept it.
    kvx::test::writeFile(dir.file("kaputt.zip"), "PK\x03\x04 nicht wirklich");
    for (const std::string& name : {dir.file("kaputt.zip"), dir.file("fehlt.zip")}) {
        ui::ZipReader zip(QString::fromStdString(name));
        EXPECT_FALSE(zip.IsOpen());
        EXPECT_TRUE(zip.Entries().isEmpty());
        // Extraction must throw, since a count of 0 could also mean that every file was kept.
        EXPECT_THROW(zip.ExtractAll(QString::fromStdString(dir.file("ziel")), ui::ZipExisting::Keep),
                     rtl::Exception);
    }
}
