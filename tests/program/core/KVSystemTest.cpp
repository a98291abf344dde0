// Folder and file services: paths, folder trees, write test, file names,
// file lists, resources, programs and desktop entries.
#include "program/core/KVSystem.h"

#include "platform/rtl/Exceptions.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QDateTime>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>

using kvx::test::ProgramTest;
using ui::ScriptedDialogHost;

namespace {

// Creates an empty file together with its missing parent folders and returns the path, so the call
// can stand inside an expression. An existing file is emptied.
QString Touch(const QString& file)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    return file;
}

using KVSystemTest = ProgramTest;

} // namespace

TEST(KVSystemPathsTest, JoiningAndParents)
{
    EXPECT_EQ(PathWithBackslash("/a"), "/a/");
    EXPECT_EQ(PathWithBackslash("/a/"), "/a/");
    // An empty path must stay empty; with a slash it would name the root folder.
    EXPECT_EQ(PathWithBackslash(""), "");
    // A closing slash does not count as a level: with or without it, the parent of verein is
    // /daten/adressen/. The root is its own parent, so climbing up ends there.
    struct Case { QString path, parent; } parents[] = {
        {"/daten/adressen/verein", "/daten/adressen/"}, {"/daten/adressen/verein/", "/daten/adressen/"},
        {"/daten", "/"}, {"/", "/"}};
    for (const auto& c : parents)
        EXPECT_EQ(GetParentFolder(c.path), c.parent) << c.path.toStdString();
    // Exactly one slash stands between the parts, whether both, one or neither brings it. An empty
    // part adds none.
    struct Case2 { QString a, b, joined; } joins[] = {
        {"/a/", "/b", "/a/b"}, {"/a", "b", "/a/b"}, {"/a", "", "/a"}, {"", "b", "b"}};
    for (const auto& c : joins)
        EXPECT_EQ(JoinPath(c.a, c.b), c.joined);
}

TEST(KVSystemPathsTest, CleanFileName)
{
    // Slashes of both kinds become "-", angle brackets become square ones, and characters such as
    // ":", "?", "|", "*" and "+" are dropped. In "a___b" the first two underscores shrink to one
    // and the third stays, which leaves "a__b". "x+_+_y" first loses its plus signs, giving
    // "x__y", and then becomes "x_y".
    struct Case { QString text; bool translit; QString clean; } cases[] = {
        {"a/b:c?", false, "a-bc"},
        {"Größe", true, "Groesse"},
        {"Größe", false, "Größe"},
        {" <Ä|Ö*Ü> ", true, "[AeOeUe]"},
        {"a\\b+c", false, "a-bc"},
        {"a___b", false, "a__b"},    // one pass
        {"x+_+_y", false, "x_y"},    // "+" goes before "__" is collapsed
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanFileName(c.text, c.translit), c.clean) << c.text.toStdString();
}

TEST(KVSystemPathsTest, FolderTrees)
{
    kvx::test::TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    EXPECT_FALSE(ForceFolder(""));
    EXPECT_TRUE(ForceFolder(root + "/x/y/z"));
    // Touch makes a plain file, and no folder can be created below one.
    EXPECT_FALSE(ForceFolder(Touch(root + "/file") + "/sub"));

    kvx::test::TempDir outside;
    const QString keep = Touch(QString::fromStdString(outside.file("bleibt")));
    // The link leads out of the tree. Deleting the tree must remove the link itself and leave its
    // target alone.
    QFile::link(QString::fromStdString(outside.path()), root + "/x/link");
    Touch(root + "/x/y/z/f.txt");
    // Read-only and two levels down, so MakeFolderWritable has to work through the whole tree to
    // reach it.
    QFile::setPermissions(root + "/x/y/z/f.txt", QFile::ReadOwner);
    EXPECT_TRUE(MakeFolderWritable(root + "/x"));
    EXPECT_TRUE(QFileInfo(root + "/x/y/z/f.txt").isWritable());
    EXPECT_TRUE(DeleteFolder(root + "/x"));
    EXPECT_FALSE(QFileInfo::exists(root + "/x"));
    EXPECT_TRUE(QFileInfo::exists(keep));

    // Empty and root paths are refused because deleting them would reach far beyond any intended
    // folder. A missing folder and a plain file also give false, and the file must survive the
    // attempt.
    for (const QString& bad : QStringList{"", "/", "//", root + "/fehlt", root + "/file"})
        EXPECT_FALSE(DeleteFolder(bad)) << bad.toStdString();
    EXPECT_TRUE(QFileInfo::exists(root + "/file"));
}

TEST(KVSystemPathsTest, ListFilesRecursiveOrder)
{
    kvx::test::TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    Touch(root + "/a.txt");
    Touch(root + "/b.dat");
    Touch(root + "/sub/c.txt");
    // Matches the mask but sits in a hidden folder, which the search skips; b.dat is left out by
    // the mask.
    Touch(root + "/.hidden/d.txt");
    Touch(root + "/sub/deep/e.txt");

    QStringList list;
    ListFilesRecursive(root, "*.txt", list, false, true);
    // A folder's own files stand before those of its sub-folders.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0], "a.txt");
    EXPECT_EQ(QSet<QString>(list.begin() + 1, list.end()), (QSet<QString>{"sub/c.txt", "sub/deep/e.txt"}));
    // A folder comes before its own sub-folder at the next level too.
    EXPECT_LT(list.indexOf("sub/c.txt"), list.indexOf("sub/deep/e.txt"));

    // The entry already in the list ends up last: new finds go in front of it and nothing is
    // cleared.
    QStringList absolute{"vorher"};
    // The folder part of the mask moves the start of the search to sub, so a.txt is not found.
    // With both flags reversed, the paths are absolute, and the closing slash of the root is not
    // doubled.
    ListFilesRecursive(root + "/", "sub/*.txt", absolute, true, false);
    // Extensions are stripped only in the folder asked for.
    EXPECT_EQ(absolute, (QStringList{root + "/sub/c", root + "/sub/deep/e.txt", "vorher"}));
}

TEST_F(KVSystemTest, CheckWriteAccess)
{
    kvx::test::TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    EXPECT_TRUE(CheckWriteAccess(root, true));
    // The write test works with a file of its own, which must be gone afterwards.
    EXPECT_FALSE(QFileInfo::exists(root + "/test.tmp"));
    EXPECT_FALSE(CheckWriteAccess(root + "/fehlt", true));   // missing folder: no message

    // Creating files here fails even for root, whereas a folder locked by permissions would not
    // stop that account.
    const QString locked = "/proc";   // a folder nobody can write into
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
        [&](QDialog& d) {
            auto& task = dynamic_cast<ui::TaskDialog&>(d);
            EXPECT_EQ(task.Instruction(), "Achtung");
            EXPECT_TRUE(task.Content().startsWith("Sie haben eine Funktion aufgerufen, die Dateien"));
            EXPECT_TRUE(task.Content().endsWith("</b><br><br><br>" + locked));
        },
        ScriptedDialogHost::ClickButton("btOK")));
    EXPECT_FALSE(CheckWriteAccess(locked, true));
    // No dialog is scripted, so the refusal must stay silent.
    EXPECT_FALSE(CheckWriteAccess(locked, false));
}

TEST_F(KVSystemTest, ResourcesAndPrograms)
{
    kvx::test::TempDir dir;
    EXPECT_THROW(ExtractResourceToFile("SQL_Fehlt", QString::fromStdString(dir.file("x/y.sql"))),
                 rtl::Exception);

    QStringList started;
    // Replaces the real launcher, so nothing is started. Each request is noted as program and
    // arguments joined by "|", and returning false leads into the error message.
    ui::InstallProcessLauncher([&](const QString& p, const QStringList& a) {
        started << p + "|" + a.join("|");
        return false;   // the desktop refuses to start it
    });
    const QString missing = QString::fromStdString(dir.file("fehlt"));
    host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
        [&](QDialog& d) {
            EXPECT_EQ(d.findChild<QLabel*>("qt_msgbox_label")->text(),
                      "Das ausgewählte Programm wurde nicht gefunden.\n\n" + missing);
        },
        ScriptedDialogHost::Accept()));
    // The missing file is reported before the launcher is reached; the list checked at the end
    // holds only the request for the document.
    StartProgram(missing, "");

    const QString document = Touch(QString::fromStdString(dir.file("brief.pdf")));
    host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
        [&](QDialog& d) {
            EXPECT_EQ(d.findChild<QLabel*>("qt_msgbox_label")->text(),
                      "Kann Programm : " + document + " nicht starten !!! ");
        },
        ScriptedDialogHost::Accept()));
    StartProgram(document, "");
    EXPECT_EQ(started, QStringList{"xdg-open|" + document});
    // The launcher is global and holds a reference to the local list, so it must be removed before
    // the test returns.
    ui::InstallProcessLauncher(nullptr);
}

TEST_F(KVSystemTest, DesktopShortcut)
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Blank, quotes and dollar sign all have a meaning in an Exec line and must arrive as plain
    // characters of one path.
    const QString target = "/opt/kvx/kvx \"$(id)\"";
    // The sub-folder does not exist yet, so the entry lands on the desktop itself. The slash in
    // the name becomes "-", in the file name as well as in the Name line.
    EXPECT_TRUE(CreateShortcut(target, "/", "KVX/Test", true, "Vantu Software"));
    QFile entry(desktop + "/KVX-Test.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\nName=KVX-Test\n"));
    // Two layers of escaping: quoting the argument puts a backslash before each quote and dollar
    // sign, and the string rules of desktop files then double that backslash. In the file, $
    // therefore reads \\$.
    EXPECT_TRUE(text.contains("Exec=\"/opt/kvx/kvx \\\\\"\\\\$(id)\\\\\"\"\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Path=/\n"));

    // Into the sub-folder when it exists, reported unless quiet.
    QDir().mkpath(desktop + "/Vantu Software");
    host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
        [](QDialog& d) {
            EXPECT_EQ(d.findChild<QLabel*>("qt_msgbox_label")->text(),
                      "Added shortcut \"KVX\" to the Desktop in the subfolder \"Vantu Software\"");
        },
        ScriptedDialogHost::Accept()));
    EXPECT_TRUE(CreateShortcut("/opt/kvx/kvx", "", "KVX", false, "Vantu Software"));
    EXPECT_TRUE(QFileInfo::exists(desktop + "/Vantu Software/KVX.desktop"));

    // The program's own desktop icon, confirmed with a message.
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
        [](QDialog& d) {
            EXPECT_EQ(dynamic_cast<ui::TaskDialog&>(d).Instruction(), "Programmsymbol angelegt");
        },
        ScriptedDialogHost::ClickButton("btOK")));
    // Goes into the sub-folder created above, under the program's own name.
    KVProg->CreateDesktopIcon();
    QFile own(desktop + "/Vantu Software/KVX Adressbuch.desktop");
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    // The entry names the program's picture, a file that exists and reads.
    const QStringList lines = QString::fromUtf8(own.readAll()).split('\n');
    const QStringList icons = lines.filter(QRegularExpression("^Icon="));
    // An assertion that stops the test, because front() on an empty list is not allowed.
    ASSERT_EQ(icons.size(), 1) << lines.join('|').toStdString();
    // Skips the five characters of "Icon=".
    const QString icon = icons.front().mid(5);
    EXPECT_TRUE(QFileInfo(icon).isAbsolute()) << icon.toStdString();
    EXPECT_FALSE(QImage(icon).isNull()) << icon.toStdString();
    EXPECT_FALSE(text.contains("Icon="));   // the entries of other targets have none
    // A second time the picture is the same file, left as it is.
    const QDateTime written = QFileInfo(icon).lastModified();
    EXPECT_EQ(KVProg->ProgramIconFile(), icon);
    // A new QFileInfo reads the time afresh, as an existing one may return a cached value. An
    // equal time shows that the picture was not written again.
    EXPECT_EQ(QFileInfo(icon).lastModified(), written);
}
