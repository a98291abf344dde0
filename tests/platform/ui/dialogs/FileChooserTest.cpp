// File dialogs: the filters as shown (each pattern once) and the chosen
// filter handed back.
#include "platform/ui/dialogs/FileChooser.h"

#include "platform/ui/dialogs/ScriptedDialogHost.h"
#include "tests/support/TempDir.h"

#include <QFileDialog>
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
