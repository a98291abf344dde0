// The stream file ".tbs" on a real address book: its exact bytes, every
// value form in and out, the import that updates codes in any case, and
// damaged files, which are refused whole: nothing is written and own
// modules deleted beforehand come back; so is a file past the bound for
// text-module files that another member left in a shared folder.
#include "documents/textmodules/TBSStream.h"
#include "documents/textmodules/fDLGTBImport.h"
#include "tests/documents/textmodules/TextModuleFixture.h"
#include "tests/support/SharedBookFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>


using kvx::test::TextModuleTest;
using ui::ScriptedDialogHost;

namespace {

// Checks the text-module stream from both ends: TTBSWriter output is compared byte by byte and
// read back through TTBSReader, and files go through ImportFile against a real table. The import
// tests queue their dialogs with host.Expect before calling ImportFile, since the answers have to
// be waiting when the dialogs open, and afterwards compare Modules() with the rows they expect.
// Str6 and Le32 build expected bytes without the writer, so a mistake in the writer cannot hide in
// the expectation. The damaged and oversized files are imported with the delete flag set, so the
// tests also cover the own modules.
struct TextModuleStreamTest : TextModuleTest {
    // The import dialog, confirmed with the collection field and the
    // delete flag given.
    static ScriptedDialogHost::Answer ImportDialog(const QString& sammlung, bool deleteOwn = false)
    {
        return [=](QDialog& d) {
            auto& dlg = dynamic_cast<TfrmDLGTBImport&>(d);
            dlg.eBausteinsammlungID->setText(sammlung);
            dlg.cbDeleteEigeneBausteine->setChecked(deleteOwn);
            return int(QDialog::Accepted);
        };
    }
    // The length is one byte, so the text may be at most 255 bytes long; "MfG" gives 06 03 4D 66
    // 47.
    static QByteArray Str6(const QByteArray& ascii) { return QByteArray(1, 6) + char(ascii.size()) + ascii; }
    static QByteArray Le32(quint32 v)
    {
        QByteArray out;
        // Low byte first: 25 gives 19 00 00 00.
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xFF);
        return out;
    }
};

} // namespace

TEST_F(TextModuleStreamTest, ExportOfOneModuleWritesExactBytes)
{
    Add("MfG", "Mit freundlichen Grüßen", 1, "", 3);
    SelectForExport();
    KVTextbausteine->ExportTBS(Path("mfg.tbs"));
    // The text has 23 characters, and ü and ß take two bytes each in UTF-8, hence the length 25
    // written after tag 20.
    const QByteArray text = QString("Mit freundlichen Grüßen").toUtf8();
    ASSERT_EQ(text.size(), 25);
    // Layout: header, 1 to open the list, then the module's code, text and area, its rating 3 and
    // two zeros as one-byte integers behind tag 2, 0 to close the list, and the trailer. The empty
    // area still takes five bytes, tag 18 and a zero length. The explicit size 6 is needed because
    // the literal contains zero bytes.
    const QByteArray expected = Str6("Textbausteine - V1") + char(1) + Str6("MfG") + char(20) + Le32(25) + text +
                                char(18) + Le32(0) + QByteArray("\x02\x03\x02\x00\x02\x00", 6) + char(0) +
                                Str6("ENDE");
    EXPECT_EQ(FileBytes("mfg.tbs").toHex(' '), expected.toHex(' '));

    // An empty selection writes no file at all.
    SelectForExport(7);
    KVTextbausteine->ExportTBS(Path("leer.tbs"));
    EXPECT_FALSE(QFile::exists(Path("leer.tbs")));
}

TEST_F(TextModuleStreamTest, EveryValueFormRoundTrips)
{
    // The tags follow from the sizes. ASCII text takes tag 6 up to 255 bytes and tag 12 from 256.
    // Other text takes UTF-8 under tag 20 when that is shorter than two bytes per character:
    // "Grüße" needs 7 against 10, "Käse€" 8 against 10. The Japanese text needs 24 against 16, and
    // "a€" ties at 4, so both take tag 18.
    const struct {
        QString value;
        int tag;
    } strings[] = {{"", 18},
                   {"abc", 6},
                   {QString(255, 'x'), 6},
                   {QString(256, 'y'), 12},
                   {"Grüße", 20},
                   {QString::fromUtf8("日本語のテキスト"), 18},
                   {QString::fromUtf8("Käse€"), 20},
                   {QString::fromUtf8("a€"), 18}};
    // Limits of the one-, two- and four-byte forms: 127 still fits tag 2, 128 needs tag 3, and
    // 32768 needs tag 4.
    const std::int32_t integers[][2] = {{0, 2},        {-128, 2},       {127, 2},    {128, 3},
                                        {-32768, 3},   {32767, 3},      {32768, 4},  {INT32_MIN, 4}};
    TTBSWriter w;
    for (const auto& s : strings)
        w.WriteString(s.value);
    for (const auto& i : integers)
        w.WriteInteger(i[0]);
    TTBSReader r(w.Bytes());
    // Offset of the current value's tag in the joined bytes. The size of a value comes from
    // writing it alone to a fresh writer, so "abc" moves the offset by 5: tag, length and three
    // letters.
    qsizetype at = 0;
    for (const auto& s : strings) {
        EXPECT_EQ(int(static_cast<unsigned char>(w.Bytes()[at])), s.tag) << s.value.toStdString();
        EXPECT_EQ(r.ReadString(), s.value);
        TTBSWriter one;
        one.WriteString(s.value);
        at += one.Bytes().size();
    }
    for (const auto& i : integers) {
        EXPECT_EQ(int(w.Bytes()[at]), i[1]) << i[0];
        EXPECT_EQ(r.ReadInteger(), i[0]);
        TTBSWriter one;
        one.WriteInteger(i[0]);
        at += one.Bytes().size();
    }
    // Tags 6 and 12 are read in the 8-bit code page: 0xE4 is "ä", 0x80 "€".
    TTBSReader ansi(QByteArray("\x06\x02\xE4\x80\x0C\x01\x00\x00\x00\xDF", 10));
    EXPECT_EQ(ansi.ReadString(), QString::fromUtf8("ä€"));
    EXPECT_EQ(ansi.ReadString(), QString::fromUtf8("ß"));
    // Any other tag is refused.
    for (const char* bad : {"\x05", "\x07\x01", "\x13"}) {
        TTBSReader r2{QByteArray(bad)};
        EXPECT_THROW(r2.ReadString(), TTBSFormatError);
        // A new reader, so that ReadInteger meets the bad tag itself and not what ReadString left
        // behind.
        TTBSReader r3{QByteArray(bad)};
        EXPECT_THROW(r3.ReadInteger(), TTBSFormatError);
    }
}

TEST_F(TextModuleStreamTest, ImportUpdatesCodesInAnyCaseAndHonoursTheDialog)
{
    Add("MfG", "alt", 2, "Alt", 1);
    Add("Eigen", "bleibt", 1);
    TTBSWriter w;
    w.WriteString("Textbausteine - V1");
    w.WriteListBegin();
    for (const auto& m : {std::tuple<QString, QString, QString, int>{"mfg", "neu", "Schluss", 4},
                          {"Anrede", "Sehr geehrte", "", 0},
                          {"leer", "", "", 0}}) {
        TKVTextbaustein b;
        std::tie(b.Code, b.Text, b.Bereich, b.Wertung) = m;
        b.GruppeVon = 5;
        b.GruppeBis = 9;
        b.TBS_Save(w);
    }
    w.WriteListEnd();
    w.WriteString("anders");   // the trailer's content is not compared
    WriteFile("b.tbs", w.Bytes());

    KVTextbausteine->ASammlungID = 2;
    host.Expect("TfrmDLGTBImport", ScriptedDialogHost::Inspect(
                                       [](QDialog& d) {
                                           auto& dlg = dynamic_cast<TfrmDLGTBImport&>(d);
                                           EXPECT_EQ(dlg.eBausteinsammlungID->text(), "2");
                                           EXPECT_EQ(dlg.cbFachbereich->currentText(),
                                                     "<Angaben aus Datei übernehmen>");
                                           EXPECT_FALSE(dlg.cbDeleteEigeneBausteine->isChecked());
                                       },
                                       ScriptedDialogHost::Accept()));
    // The module without a text is not stored, and told.
    const QString told = "Aus der Datei <b>" + Path("b.tbs").toHtmlEscaped() +
                         "</b> wurden 2 Textbausteine importiert.<br><br>Nicht importiert:<br>– 1 Textbaustein ohne Text";
    host.Expect("TaskDialog", ExactMessage("Datenimport Textbausteine", told));
    KVTextbausteine->ImportFile(Path("b.tbs"), nullptr);
    EXPECT_EQ(host.Pending(), 0u);
    // The file's "mfg" replaced "MfG" of collection 2 in place: code spelling, text, area and
    // rating come from the file, so "Alt" is gone and there is no second row.
    EXPECT_EQ(Modules(), (QStringList{"1|Eigen|bleibt||0", "2|Anrede|Sehr geehrte||0", "2|mfg|neu|Schluss|4"}));
    EXPECT_EQ(KVTextbausteine->Sammlungen, (QStringList{"1", "2"}));

    // Collection 3 and an area typed into the dialog override the file.
    host.Expect("TfrmDLGTBImport", [](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmDLGTBImport&>(d);
        dlg.eBausteinsammlungID->setText("3");
        dlg.cbFachbereich->setEditText("Deutsch");
        return int(QDialog::Accepted);
    });
    host.Expect("TaskDialog", ExactMessage("Datenimport Textbausteine", told));
    KVTextbausteine->ImportFile(Path("b.tbs"), nullptr);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Textbausteine WHERE SammlungID=3 AND Fachbereich='Deutsch'"), "2");

    // A cancelled dialog imports nothing.
    host.Expect("TfrmDLGTBImport", ScriptedDialogHost::Reject());
    KVTextbausteine->ImportFile(Path("b.tbs"), nullptr);
    EXPECT_EQ(KVTextbausteine->ASammlungID, -1);
    // One module in collection 1 and two each in collections 2 and 3; the cancelled run added
    // none.
    EXPECT_EQ(Count("Textbausteine"), 5);
}

TEST_F(TextModuleStreamTest, DamagedFilesWriteNothingAndKeepOwnModules)
{
    Add("Eigen", "bleibt", 1);
    Add("Zwei", "auch", 1);
    Add("A", "x", 1);
    SelectForExport();
    KVTextbausteine->ExportTBS(Path("gut.tbs"));
    KVTextbausteine->QY()->Close();
    const QByteArray good = FileBytes("gut.tbs");
    ASSERT_GT(good.size(), 30);
    // The file still holds A while the table does not, so a partly done import would show up as an
    // extra row.
    Run("DELETE FROM Textbausteine WHERE KZ='A'");
    const QStringList before = Modules();

    std::vector<QByteArray> damaged;
    // Cut 0 is the empty file; the uncut file is left out, as it must import.
    for (qsizetype cut = 0; cut < good.size(); ++cut)   // every cut, the trailer too
        damaged.push_back(good.left(cut));
    QByteArray wrongHeader = good;
    wrongHeader[5] = 'X';
    damaged.push_back(wrongHeader);
    QByteArray hugeLength = good;
    // The header takes 20 bytes and the list mark one, so the first module starts at 21 with tag 6
    // of its code. The byte behind it is the length, and 250 reaches past the end of the file.
    hugeLength.replace(hugeLength.indexOf(char(6), 21) + 1, 1, QByteArray(1, char(250)));
    damaged.push_back(hugeLength);
    QByteArray badTag = good;
    badTag[21] = char(9);
    damaged.push_back(badTag);

    for (std::size_t i = 0; i < damaged.size(); ++i) {
        // Below good.size() the number is the cut length; the last three are header, length and
        // tag.
        SCOPED_TRACE("file " + std::to_string(i));
        WriteFile("kaputt.tbs", damaged[i]);
        host.Expect("TfrmDLGTBImport", ImportDialog("1", true));
        host.Expect("PlainMessage", ScriptedDialogHost::Accept());
        KVTextbausteine->ImportFile(Path("kaputt.tbs"), nullptr);
        // Stops at the first file whose dialogs did not both appear, since leftover answers would
        // be taken by the next file.
        ASSERT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Modules(), before);
    }

    // The whole file imports, and the own modules of collection 1 go first.
    WriteFile("gut.tbs", good);
    host.Expect("TfrmDLGTBImport", ImportDialog("1", true));
    KVTextbausteine->ImportFile(Path("gut.tbs"), nullptr);
    EXPECT_EQ(Modules(), (QStringList{"1|A|x||0", "1|Eigen|bleibt||0", "1|Zwei|auch||0"}));
}

TEST_F(TextModuleStreamTest, StoreListWritesFolderAndLeavesDeletedAreasOut)
{
    TKVTextbausteine store;
    for (const char* area : {"Gut", "*DEL*"}) {
        auto m = std::make_unique<TKVTextbaustein>();
        m->Code = area;
        m->Text = "t";
        m->Bereich = area;
        store.Items.push_back(std::move(m));
    }
    const QString file = Path("neu/unter/ordner.tbs");
    store.TBS_SaveToFile(file);
    TTBSReader r(FileBytes("neu/unter/ordner.tbs"));
    EXPECT_EQ(r.ReadString(), "Textbausteine - V1");
    r.ReadListBegin();
    TKVTextbaustein m;
    m.TBS_Load(r);
    EXPECT_EQ(m.Code, "Gut");
    // The list ends right after the first module, which shows that the "*DEL*" one was not
    // written.
    EXPECT_TRUE(r.EndOfList());
}

// Another member leaves a text-module file of a gigabyte (sparse) in the
// exchange folder a group shares. The import refuses it by name and owner
// without reading it whole, and the own modules that were to be deleted
// first stay.
TEST_F(TextModuleStreamTest, AFileOfAnotherMemberPastTheBoundIsRefusedAndKeepsOwnModules)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a file";
    Add("Eigen", "bleibt", 1);
    const QStringList before = Modules();
    kvx::test::TSharedBookFolder shared(03775);
    ASSERT_TRUE(shared.Ok());
    const std::string planted = shared.SharedFile("Austausch.tbs");
    // One gibibyte, 1073741824 bytes, far above the 16 MB bound; being sparse, it takes hardly any
    // disk space.
    ASSERT_TRUE(kvx::test::PlantSparseFileAsOtherUser(planted, off_t(1) << 30));
    host.Expect("TfrmDLGTBImport", ImportDialog("1", true));
    host.Expect("PlainMessage",
                ScriptedDialogHost::Inspect(
                    [&](QDialog& d) {
                        EXPECT_EQ(dynamic_cast<QMessageBox&>(d).text(),
                                  QString::fromUtf8("Die Datei „%1“ (Besitzer: nobody) wird nicht gelesen. Sie ist "
                                                    "größer als 16 MB, die Grenze für Textbausteindateien.")
                                      .arg(QString::fromStdString(planted)));
                    },
                    ScriptedDialogHost::Accept()));
    KVTextbausteine->ImportFile(QString::fromStdString(planted), nullptr);
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Modules(), before);
}
