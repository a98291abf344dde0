// File dialogs: the filters as shown (each pattern once), the chosen filter
// handed back, German sizes and dates in columns that hold them.
#include "platform/ui/dialogs/FileChooser.h"

#include "platform/ui/dialogs/ScriptedDialogHost.h"
#include "tests/support/FileDialogChecks.h"
#include "tests/support/GermanQtTexts.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QTreeView>
#include <QtTest/QTest>
#include <clocale>
#include <gtest/gtest.h>

TEST(FileChooserTest, FiltersShowTheirPatternOnce)
{
    const struct {
        const char* filter;
        QStringList shown;
    } cases[] = {
        {"PDF-Datei|*.pdf", {"PDF-Datei (*.pdf)"}},
        {"PDF-Datei (*.pdf)|*.pdf", {"PDF-Datei (*.pdf)"}},
        {"KVX Formularsammlung (*.zip)|*.zip", {"KVX Formularsammlung (*.zip)"}},
        // The description's own list with ";" or "," is replaced by Qt's form.
        {"Alle (*.jpg;*.jpeg;*.bmp;*.tif)|*.jpg;*.jpeg;*.bmp;*.tif|JPEG-Grafikdatei (*.jpg)|*.jpg;*.jpeg",
         {"Alle (*.jpg *.jpeg *.bmp *.tif)", "JPEG-Grafikdatei (*.jpg *.jpeg)"}},
        {"Webseite (*.htm, *.html)|*.htm;*.html", {"Webseite (*.htm *.html)"}},
        {"Alle Dateien (*.*)|*.*", {"Alle Dateien (*.*)"}},
        // Words in parentheses that are no pattern stay.
        {"Sicherung (alt)|*.bkp", {"Sicherung (alt) (*.bkp)"}},
        {"Bilder|*.png;*.jpg|Alle Dateien|*", {"Bilder (*.png *.jpg)", "Alle Dateien (*)"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::FileChooserFilters(QString::fromUtf8(c.filter)), c.shown) << c.filter;
}

TEST(FileChooserTest, DialogShowsTheFiltersAndReturnsTheChosenOne)
{
    kvx::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    ui::ScriptedDialogHost host{[](const std::string& m) { ADD_FAILURE() << m; }};
    host.Expect(ui::kSaveFileDialogName, [&](QDialog& d) {
        auto& dialog = dynamic_cast<QFileDialog&>(d);
        EXPECT_EQ(dialog.nameFilters(), (QStringList{"PDF-Datei (*.pdf)", "Text (*.txt *.text)"}));
        EXPECT_EQ(dialog.selectedNameFilter(), "PDF-Datei (*.pdf)");
        return ui::AnswerFileDialog(dialog, folder + "/brief.txt", 2);
    });
    ui::FileChooserOptions options;
    options.folder = folder;
    options.filter = "PDF-Datei (*.pdf)|*.pdf|Text (*.txt, *.text)|*.txt;*.text";
    int chosen = 0;
    EXPECT_EQ(ui::ChooseSaveFile(nullptr, options, &chosen), folder + "/brief.txt");
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(host.Pending(), 0u);
}

// The file dialog speaks German whatever the system's locale (the program
// sets its locale before the application, as the test program does): sizes
// in "Bytes", dates as Germans write them, and columns wide enough for both.
TEST(FileChooserTest, DetailViewShowsGermanSizesAndDatesWhole)
{
    kvx::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    const QString file = folder + "/Brief an Erika.pdf";
    kvx::test::writeFile(file.toStdString(), std::string(918, 'x'));
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString date = german.toString(QFileInfo(file).lastModified(), QLocale::ShortFormat);
    ui::ScriptedDialogHost host{[](const std::string& m) { ADD_FAILURE() << m; }};
    host.Expect(ui::kOpenFileDialogName, [&](QDialog& d) {
        auto& dialog = dynamic_cast<QFileDialog&>(d);
        auto* model = dialog.findChild<QFileSystemModel*>();
        auto* view = dialog.findChild<QTreeView*>("treeView");
        EXPECT_TRUE(model && view);
        if (!model || !view)
            return int(QDialog::Rejected);
        // The model reads the folder in a thread of its own.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->index(file).isValid() && !model->index(file, 3).data().toString().isEmpty(); }, 60000));
        const QModelIndex name = model->index(file);
        const QString size = model->index(name.row(), 1, name.parent()).data().toString();
        const QString modified = model->index(name.row(), 3, name.parent()).data().toString();
        EXPECT_EQ(size, "918 Bytes");
        EXPECT_EQ(modified, date);
        EXPECT_EQ(modified, german.toString(QFileInfo(file).lastModified(), "dd.MM.yy HH:mm"));
        const QFontMetrics fm(view->font());
        const QStringList shown{"Brief an Erika.pdf", size, "", modified};
        for (int column : {0, 1, 3})
            EXPECT_GT(view->header()->sectionSize(column), fm.horizontalAdvance(shown[column]) + 8)
                << shown[column].toStdString();
        EXPECT_GE(dialog.width(), 800);
        kvx::test::ScreenshotIfAsked(dialog, "file-dialog-german");
        return int(QDialog::Rejected);
    });
    ui::FileChooserOptions options;
    options.folder = folder;
    EXPECT_EQ(ui::ChooseOpenFile(nullptr, options), "");
    EXPECT_EQ(host.Pending(), 0u);
    // The C library's locale is not the program's business: it stays the
    // user's (the engine reads numbers without it).
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)).find("de_DE"), std::string::npos);
}

// A start folder that does not exist (a documents folder the desktop never
// made): the dialog starts in the nearest folder above it and proposes no
// file name; the headings of the detail view show whole.
TEST(FileChooserTest, AMissingStartFolderIsNoFileNameAndTheHeadingsShowWhole)
{
    kvx::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    ui::ScriptedDialogHost host{[](const std::string& m) { ADD_FAILURE() << m; }};
    const kvx::test::ScopedGermanQtTexts german;   // as the program shows Qt's texts
    for (const QString& start : {folder + "/Documents", folder + "/Dokumente/Briefe/2026"}) {
        SCOPED_TRACE(start.toStdString());
        host.Expect(ui::kOpenFileDialogName, [&](QDialog& d) {
            auto& dialog = dynamic_cast<QFileDialog&>(d);
            auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
            EXPECT_TRUE(name != nullptr && name->text().isEmpty()) << (name ? name->text().toStdString() : "");
            EXPECT_TRUE(dialog.selectedFiles().isEmpty() || QFileInfo(dialog.selectedFiles().front()).isDir());
            EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(folder).canonicalPath());
            EXPECT_EQ(dialog.findChild<QTreeView*>("treeView")->model()->headerData(3, Qt::Horizontal).toString(),
                      german.Installed() ? "Änderungsdatum" : "Date Modified");
            kvx::test::ExpectFileDialogHeadingsWhole(dialog);
            return int(QDialog::Rejected);
        });
        ui::FileChooserOptions options;
        options.folder = start;
        EXPECT_EQ(ui::ChooseOpenFile(nullptr, options), "");
    }
    EXPECT_EQ(host.Pending(), 0u);
}

// Files from cameras and other systems carry their extensions in capitals:
// the open dialog's filters list them as they list lower-case ones.
TEST(FileChooserTest, FiltersListNamesInAnyCase)
{
    kvx::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    for (const char* name : {"FOTO.JPG", "bild.jpeg", "Scan.Tif", "ADRESSEN.DBF", "notiz.txt"})
        kvx::test::writeFile((folder + "/" + name).toStdString(), "x");
    const struct {
        const char* filter;
        QStringList listed;
    } cases[] = {
        {"Bilder|*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff|Alle Dateien|*", {"FOTO.JPG", "Scan.Tif", "bild.jpeg"}},
        {"dBase-Datei|*.dbf", {"ADRESSEN.DBF"}},
        {"Text|*.TXT", {"notiz.txt"}},
    };
    ui::ScriptedDialogHost host{[](const std::string& m) { ADD_FAILURE() << m; }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        QStringList listed;
        host.Expect(ui::kOpenFileDialogName, [&](QDialog& d) {
            listed = kvx::test::FileDialogListing(dynamic_cast<QFileDialog&>(d), c.listed);
            return int(QDialog::Rejected);
        });
        ui::FileChooserOptions options;
        options.folder = folder;
        options.filter = c.filter;
        EXPECT_EQ(ui::ChooseOpenFile(nullptr, options), "");
        EXPECT_EQ(listed.join(", ").toStdString(), c.listed.join(", ").toStdString());
    }
    EXPECT_EQ(host.Pending(), 0u);
}
