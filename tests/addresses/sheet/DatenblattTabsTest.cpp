// The data sheet's tabs on a real book: the stored picture's normalisation,
// dropped files by tab and book, the picture menu, the camera dialog with a
// made-up camera, the documents tab, the groups list, and the commands that
// hand the address on (clipboard, e-mail, web page, postcode help).
#include "addresses/sheet/fDatenblatt.h"
#include "addresses/sheet/fKVVideoCapture.h"
#include "documents/store/KVDokument.h"
#include "platform/rtl/DateTime.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/imaging/Camera.h"
#include "platform/ui/imaging/ImageView.h"
#include "platform/ui/system/ShellOpen.h"
#include "tests/addresses/sheet/DatenblattFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>

#include <tuple>
#include <vector>

using kvx::test::DatenblattTest;
using ui::ScriptedDialogHost;

namespace {

// A made-up camera: two devices with two formats each; Start delivers one
// blue frame of the connected format's size.
class FakeCamera : public ui::CameraSource {
public:
    // Keeps the caller's list by reference, so the calls the dialog made can still be read from
    // cameraCalls after the dialog has destroyed the camera.
    explicit FakeCamera(QStringList& calls) : log(calls) {}
    QStringList& log;   // outlives the dialog that owns the camera
    QList<ui::CameraFormat> formats{{"YUYV", 640, 480, 30, 147456000}, {"YUYV", 1280, 720, 10, 147456000}};
    QList<ui::CameraDevice> devices{{"cam0", "Testkamera"}, {"cam1", "Zweite Kamera"}};
    QList<ui::CameraDevice> Devices() override { return devices; }
    // cam0 has both formats and every other id only the first. Changing the camera in the dialog
    // therefore has to change the list from two rows to one, and back.
    QList<ui::CameraFormat> Formats(const QString& id) override { return id == "cam0" ? formats : formats.mid(0, 1); }
    // Looks the format up by width and height alone and falls back to the first one when none
    // matches. A default format of width 0 is logged as "connect cam0 0" but leaves 640 x 480
    // current, so the next Start still delivers a real frame.
    bool Connect(const QString& id, const ui::CameraFormat& format) override
    {
        log << "connect " + id + " " + QString::number(format.width);
        current_ = formats[0];
        for (const ui::CameraFormat& f : formats)
            if (f.width == format.width && f.height == format.height)
                current_ = f;
        connected_ = true;
        return true;
    }
    // Logs only when a connection was open, so repeated calls leave one entry.
    void Disconnect() override
    {
        if (connected_)
            log << "disconnect";
        connected_ = false;
    }
    bool Connected() const override { return connected_; }
    ui::CameraFormat CurrentFormat() const override { return current_; }
    // Needs a Connect before it, since the frame takes its size from current_. The frame is
    // emitted inside the call: a directly connected receiver has it before Start returns, which
    // lets the test read the video image straight after the click.
    bool Start() override
    {
        log << "start";
        QImage frame(current_.width, current_.height, QImage::Format_RGB32);
        frame.fill(Qt::blue);
        emit FrameArrived(frame);
        return true;
    }
    void Stop() override { log << "stop"; }

private:
    bool connected_ = false;
    ui::CameraFormat current_;
};

// Puts a made-up camera behind the data sheet and adds helpers that act on the sheet as a user
// would, but read the result from the table. Except for the listeners a test installs itself,
// everything put in place here is taken back in TearDown.
struct DatenblattTabsTest : DatenblattTest {
    QStringList cameraCalls;
    // The factory that was installed before this test; TearDown puts it back.
    ui::CameraSourceFactory before;
    void SetUp() override
    {
        DatenblattTest::SetUp();
        // Each call makes a fresh camera, and all of them write to the one cameraCalls list. The
        // factory holds this fixture's address, so it must not stay installed after the test.
        before = ui::InstallCameraSourceFactory([this] { return std::make_unique<FakeCamera>(cameraCalls); });
    }
    void TearDown() override
    {
        // Both hooks go before the base class ends the test. The factory refers to this fixture,
        // and the launcher of the web page test refers to a local list that is already gone by
        // now.
        ui::InstallCameraSourceFactory(before);
        ui::InstallProcessLauncher(nullptr);
        DatenblattTest::TearDown();
    }
    QString Folder() const { return QString::fromStdString(data.path()); }
    // A picture file: red, with a green band on the left and a blue band on
    // the right edge of `band` pixels when asked.
    QString Picture(const QString& name, int width, int height, QColor colour = Qt::red, int band = 0) const
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        if (band > 0) {
            QPainter p(&image);
            p.fillRect(0, 0, band, height, Qt::green);
            p.fillRect(width - band, 0, band, height, Qt::blue);
        }
        const QString file = Folder() + "/" + name;
        // The file format follows from the ending of the name. EXPECT is used because ASSERT does
        // not compile in a function that returns a value; the path is returned even if saving
        // failed.
        EXPECT_TRUE(image.save(file));
        return file;
    }
    // Files dropped on the sheet as the shell drops them: the drag enters,
    // then drops.
    void Drop(const QStringList& files)
    {
        // Both events only point to this object, so it has to live until the drop has been
        // delivered.
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& f : files)
            urls << QUrl::fromLocalFile(f);
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers at once and returns when the sheet has finished. A dialog the drop
        // brings up therefore runs inside Drop, and its answer must be scripted before the call.
        QApplication::sendEvent(sheet.get(), &enter);
        // This holds for every caller, including the drops on "Zusatzdaten" and on a read-only
        // book: the drag is accepted there too, and only the drop itself is ignored.
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(sheet.get(), &drop);
    }
    // Reads the picture with a query of its own, so it shows what the table holds and not what the
    // sheet keeps in FBild. Bytes that give no picture come back as a null image, which the tests
    // use to tell whether one is stored.
    QImage Stored(int pid) const
    {
        TQUELDAQuery q;
        Bind(q);
        KVQuerySetSQL(q, "SELECT Bild FROM Adressen WHERE AID=" + QString::number(pid));
        q.Open();
        const std::string bytes = KVFieldBytes(q.FieldByName("Bild"));
        // The length is passed along because picture data contains zero bytes; from the pointer
        // alone the array would end at the first of them.
        return QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "JPG");
    }
    // Opens the picture menu as a click on the picture does; it stays open
    // for the test to read.
    QMenu& PictureMenu()
    {
        // The click has to return while the menu is still open, so the menu may not run a loop of
        // its own. Callers hide it before they go on.
        QTest::mouseClick(sheet->imBild, Qt::LeftButton);
        return *sheet->pmnuBild;
    }
    void SelectTab(QWidget* tab)
    {
        sheet->pgcDaten->setCurrentWidget(tab);
        // Lets the pages take their new visibility and layout before a test clicks on them or asks
        // what is visible.
        QApplication::processEvents();
    }
    // An address with the fields of the clipboard and mail checks.
    int Muster(const QString& strasse, const QString& plz)
    {
        // The last two arguments are further columns and their values and must stay in the same
        // order. The values are pasted into the SQL text, so neither may contain a single quote.
        return AddAddress("Muster", "Max Muster", ", Anrede, Strasse, PLZ, Ort",
                          ", 'Herr', '" + strasse + "', '" + plz + "', 'Musterstadt'");
    }
};

enum class Tone { White, Red, Green, Blue };
// The limits are wide because JPEG changes colours slightly: (250, 4, 2) still counts as red. A
// value between the tones, such as (128, 128, 128), fails the test; White is then returned only so
// that the caller can carry on.
Tone ToneOf(QRgb c)
{
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    if (r > 200 && g > 200 && b > 200)
        return Tone::White;
    if (r > 160 && g < 90 && b < 90)
        return Tone::Red;
    if (g > 160 && r < 90 && b < 90)
        return Tone::Green;
    if (b > 160 && r < 90 && g < 90)
        return Tone::Blue;
    ADD_FAILURE() << "mixed colour " << r << "," << g << "," << b;
    return Tone::White;
}

} // namespace

TEST_F(DatenblattTabsTest, DroppedPictureIsStoredAsPassportJpeg)
{
    const int aid = AddAddress("Bild", "B");
    Show(aid);
    // The first case fits the width: 800 * 413 / 1000 gives 330 rows, and (531 - 330) / 2 leaves
    // 100 white rows above. The second fits the height: 800 * 531 / 1000 gives 425 columns, 12 too
    // many. Its green band then covers columns 0 to 46 and its blue one 366 to 412. The points
    // keep a few pixels away from each edge, where scaling and JPEG mix the colours.
    struct {
        int width, height;
        int storedWidth, storedHeight;
        // Points of the stored picture and the tone each must have.
        std::vector<std::tuple<int, int, Tone>> points;
    } cases[] = {
        // Scaled to 413 × 330 and centred: white rows 0..99 and 430..530.
        {1000, 800, 413, 531,
         {{206, 96, Tone::White}, {206, 104, Tone::Red}, {206, 425, Tone::Red}, {206, 434, Tone::White},
          {2, 265, Tone::Green}, {410, 265, Tone::Blue}}},
        // Scaled to 425 × 531 and cut by 6 on each side: the 53 pixels of
        // each band keep 47.
        {800, 1000, 413, 531,
         {{44, 265, Tone::Green}, {51, 265, Tone::Red}, {361, 265, Tone::Red}, {368, 265, Tone::Blue},
          {206, 2, Tone::Red}, {206, 528, Tone::Red}}},
        // 413 wide: stored as it is.
        {413, 600, 413, 600, {{206, 2, Tone::Red}, {206, 597, Tone::Red}, {2, 300, Tone::Green}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1 x %2").arg(c.width).arg(c.height).toStdString());
        // Every case replaces the picture of the same address. A picture left over from the case
        // before would be noticed: the first two have equal sizes, but (206, 2) is white in the
        // first and must be red in the second.
        Drop({Picture(QString("p%1.png").arg(++n), c.width, c.height, Qt::red, 100)});
        const QImage stored = Stored(aid);
        // Stops here because a null image has no pixels to read below.
        ASSERT_FALSE(stored.isNull());
        EXPECT_EQ(stored.size(), QSize(c.storedWidth, c.storedHeight));
        // Qt counts dots per metre: 300 / 0.0254 = 11811.
        EXPECT_EQ(stored.dotsPerMeterX(), 11811);   // 300 dpi
        EXPECT_EQ(stored.dotsPerMeterY(), 11811);
        for (const auto& [x, y, tone] : c.points)
            EXPECT_EQ(ToneOf(stored.pixel(x, y)), tone) << x << "," << y;
        EXPECT_FALSE(sheet->imBild->pixmap().isNull());
    }
    // The sheet reads the stored picture back on loading.
    sheet->LoadAddress();
    // The size is that of the last case, the only one that was not brought to 531 rows.
    EXPECT_EQ(sheet->FBild.size(), QSize(413, 600));
}

TEST_F(DatenblattTabsTest, DropsTakeTheFirstFileOnTheirTabOnly)
{
    const int aid = AddAddress("Drop", "D");
    // Two plain colours, so one pixel tells which file was stored. The pixel read below, (206,
    // 265), is the centre of a 413 x 531 picture and lies in the coloured part whatever margin is
    // added.
    const QString red = Picture("rot.png", 300, 200, Qt::red);
    const QString blue = Picture("blau.png", 300, 200, Qt::blue);
    Show(aid);
    // Three files on "Hauptdaten": the first is the picture.
    Drop({red, blue, blue});
    EXPECT_EQ(ToneOf(Stored(aid).pixel(206, 265)), Tone::Red);
    // The two further files are dropped silently; they do not end up among the documents instead.
    EXPECT_EQ(Count("Dokumente"), 0);

    // "Zusatzdaten" takes nothing.
    SelectTab(sheet->tsZusatzdaten);
    // The file is blue while the stored picture is red, so a drop that was wrongly taken would
    // show in the colour.
    Drop({blue});
    EXPECT_EQ(ToneOf(Stored(aid).pixel(206, 265)), Tone::Red);
    EXPECT_EQ(Count("Dokumente"), 0);

    // A path that is no file.
    SelectTab(sheet->tsHauptdaten);
    host.Expect("PlainMessage", Box({"Keine gültige Datei"}));
    // The valid second file does not stand in for the missing first one: the message comes and
    // nothing is stored.
    Drop({Folder() + "/fehlt.png", red});
    host.Expect("PlainMessage", Box({"Keine gültige Datei"}));
    // A folder exists but is no file, so it gets the same message as a missing path.
    Drop({Folder()});
    EXPECT_EQ(host.Pending(), 0u);

    // "Dokumente" stores the first file in the document collection.
    SelectTab(sheet->tsDokumente);
    host.Expect("TfrmDokumenteEintrag", ScriptedDialogHost::ClickButton("btnOK"));
    Drop({blue, red});
    // The designation comes from the file name without its ending: blau.png becomes "blau".
    EXPECT_EQ(Value("SELECT Bezeichnung FROM Dokumente WHERE PID=" + QString::number(aid)), "blau");
    EXPECT_EQ(sheet->sgDokumente->rowCount(), 1);

    // A read-only book takes nothing on any tab.
    KVProg->ReadOnly = true;
    // The sheet copied the flag to FReadOnly when it was shown, before it was set here, so the
    // drop has to ask KVProg itself. No message is scripted for the missing file either: the
    // read-only check must come before the check of the path.
    for (QWidget* tab : {sheet->tsDokumente, sheet->tsHauptdaten}) {
        SelectTab(tab);
        Drop({blue});
        Drop({Folder() + "/fehlt.png"});
    }
    KVProg->ReadOnly = false;
    EXPECT_EQ(ToneOf(Stored(aid).pixel(206, 265)), Tone::Red);
    EXPECT_EQ(Count("Dokumente"), 1);
}

TEST_F(DatenblattTabsTest, WithoutAStoredRecordThePictureTakesNothing)
{
    // A stored address that is not the one on the sheet. With it in the table, the count of
    // pictures below would also notice one written to the wrong record.
    AddAddress("Da", "D");
    const QString red = Picture("rot.png", 300, 200);
    // A new record, and the sheet of an empty list (key 0).
    for (int opening : {-1, 0}) {
        Show(opening);
        sheet->imBild->setVisible(true);   // the view of a new record is hidden: the menu is what counts
        QMenu& menu = PictureMenu();
        EXPECT_FALSE(sheet->pmnuBildEinfuegen->isEnabled());
        EXPECT_FALSE(sheet->pmnuBildKamera->isEnabled());
        EXPECT_FALSE(sheet->pmnuBildLoeschen->isEnabled());
        menu.hide();
        // Even with a designation typed in, the record has no row in the table yet, so the picture
        // still has nowhere to go.
        sheet->dbBezeichnung->setText("Neu");
        Drop({red});
        sheet->pmnuBildKamera->trigger();   // no camera dialog
        EXPECT_TRUE(sheet->FBild.isNull());
        EXPECT_EQ(Value("SELECT COUNT(*) FROM Adressen WHERE Bild IS NOT NULL"), "0");
        // The typed designation counts as a change; clearing the mark lets the sheet be replaced
        // without a question about saving.
        sheet->SetDataChanged(false);
    }
}

TEST_F(DatenblattTabsTest, PictureMenuInsertsSavesAndDeletes)
{
    const int aid = AddAddress("Menu", "M");
    const QString tif = Folder() + "/bild.tif";
    {
        QImage image(600, 400, QImage::Format_ARGB32);
        image.fill(Qt::transparent);   // transparent parts become white
        QPainter(&image).fillRect(0, 0, 600, 200, Qt::red);
        ASSERT_TRUE(image.save(tif, "TIFF")) << "TIFF plugin missing";
    }
    Show(aid);
    QMenu& menu = PictureMenu();
    EXPECT_TRUE(menu.isVisible());
    // Below the picture's corner (the screen's edge may push it sideways).
    EXPECT_EQ(menu.pos().y(), sheet->imBild->mapToGlobal(QPoint(-30, 40)).y());
    // Collects text and state in one list, with " (aus)" for a disabled entry, so a single
    // comparison checks the order, the wording and what can be chosen.
    QStringList items;
    for (QAction* a : menu.actions())
        if (!a->isSeparator())
            items << a->text() + (a->isEnabled() ? "" : " (aus)");
    EXPECT_EQ(items, (QStringList{"Bild einfügen", "Bild von Kamera aufnehmen...", "Bild löschen (aus)",
                                  "Bild speichern unter... (aus)",
                                  "-->  Grafikdatei per Drag and Drop in das Bildfeld ziehen (aus)"}));
    menu.hide();

    // The first function looks at the dialog, the second answers it. The script is set up before
    // the trigger because the dialog opens and closes inside that call.
    host.Expect(ui::kOpenFileDialogName, ScriptedDialogHost::Inspect(
                                              [](QDialog& d) {
                                                  EXPECT_EQ(d.windowTitle(), "Bilddatei auswählen");
                                                  const QString all = dynamic_cast<QFileDialog&>(d).selectedNameFilter();
                                                  EXPECT_TRUE(all.startsWith("Alle (")) << all.toStdString();
                                                  // The first filter offers every format the sheet reads.
                                                  const QStringList patterns =
                                                      all.mid(all.lastIndexOf('(') + 1).chopped(1).split(' ');
                                                  for (const char* file : {"a.jpg", "a.jpeg", "a.png", "a.bmp", "a.tif", "a.tiff"})
                                                      EXPECT_TRUE(QDir::match(patterns, file)) << file << " in " << all.toStdString();
                                              },
                                              [tif](QDialog& d) { return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), tif); }));
    sheet->pmnuBildEinfuegen->trigger();
    QImage stored = Stored(aid);
    ASSERT_EQ(stored.size(), QSize(413, 531));
    // 600 x 400 becomes 413 x 275 and starts at row (531 - 275) / 2 = 128, so the halves meet near
    // row 265. Row 200 is in the red half; row 330 is in the transparent half and not in the
    // margin, which begins near row 403.
    EXPECT_EQ(ToneOf(stored.pixel(206, 200)), Tone::Red);     // the upper half
    EXPECT_EQ(ToneOf(stored.pixel(206, 330)), Tone::White);   // transparent below

    // "Bild speichern unter..." proposes the key with six digits.
    PictureMenu();
    EXPECT_TRUE(sheet->pmnuBildLoeschen->isEnabled());
    EXPECT_TRUE(sheet->pmnuBildSpeichern->isEnabled());
    sheet->pmnuBild->hide();
    const QString saved = Folder() + "/kopie.jpg";
    host.Expect(ui::kSaveFileDialogName,
                ScriptedDialogHost::Inspect(
                    [aid](QDialog& d) {
                        auto& f = dynamic_cast<QFileDialog&>(d);
                        EXPECT_EQ(f.windowTitle(), "Bilddatei speichern unter");
                        // The key is filled up with zeros to six digits: key 1 gives
                        // "Adresse-000001.jpg".
                        EXPECT_TRUE(f.selectedFiles().value(0).endsWith(QString("Adresse-%1.jpg").arg(aid, 6, 10, QChar('0'))))
                            << f.selectedFiles().value(0).toStdString();
                    },
                    [saved](QDialog& d) { return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), saved); }));
    sheet->pmnuBildSpeichern->trigger();
    EXPECT_EQ(QImageReader(saved).size(), QSize(413, 531));
    // The reader recognises the format by the content, so another format under a .jpg name would
    // not pass.
    EXPECT_EQ(QImageReader(saved).format(), "jpeg");

    // Deleting: "Abbrechen" keeps it, "Bild löschen" removes it.
    host.Expect("TaskDialog", Question("Bild löschen", 2));
    // The number in the scripted question picks the button: 2 is "Abbrechen" here and 1 below is
    // "Bild löschen".
    sheet->pmnuBildLoeschen->trigger();
    EXPECT_FALSE(Stored(aid).isNull());
    host.Expect("TaskDialog", Question("Bild löschen", 1));
    sheet->pmnuBildLoeschen->trigger();
    // The field must be NULL and not merely empty, because other queries find pictures with "Bild
    // IS NOT NULL".
    EXPECT_EQ(Value("SELECT Bild FROM Adressen WHERE AID=" + QString::number(aid)), "<null>");
    EXPECT_TRUE(sheet->FBild.isNull());
    // Nothing to save any more.
    host.Expect("PlainMessage", Box({"Kein Bild vorhanden"}));
    // Called directly, as the menu entry is disabled without a picture; this reaches the check
    // inside the method.
    sheet->pmnuBildSpeichernClick();
}

TEST_F(DatenblattTabsTest, CameraSnapshotBecomesThePicture)
{
    const int aid = AddAddress("Kamera", "K");
    Show(aid);
    QString snapshot;
    // Runs in place of the dialog's modal loop and plays the user. The variables it takes by
    // reference stay valid because it runs inside the trigger call further down.
    host.Expect("TfrmKVVideoCapture", [&](QDialog& d) {
        auto& c = As<TfrmKVVideoCapture>(d);
        EXPECT_EQ(c.windowTitle(), " " + KVProg->PName);
        EXPECT_EQ(c.size(), QSize(678, 506));
        EXPECT_EQ(c.cbKamera->count(), 2);
        EXPECT_EQ(c.cbKamera->currentText(), "Testkamera");
        EXPECT_EQ(c.lbFormate->count(), 2);
        // The rate in the text is 147456000 / 1048576 = 140.6, rounded to 141.
        EXPECT_EQ(c.lbFormate->item(0)->text(), "YUYV 640x480 141 MB/s");
        EXPECT_EQ(c.lbFormate->currentRow(), 0);
        EXPECT_FALSE(c.btSave->isEnabled());
        EXPECT_FALSE(c.btDisplay->isVisible());
        // Another camera lists its own formats.
        c.cbKamera->setCurrentIndex(1);
        EXPECT_EQ(c.lbFormate->count(), 1);
        c.cbKamera->setCurrentIndex(0);
        EXPECT_EQ(c.lbFormate->count(), 2);

        c.btStart->click();
        EXPECT_EQ(c.btStart->text(), "Kamera stoppen");
        // Start has already delivered its frame during the click, so there is something to save
        // without waiting for events.
        EXPECT_TRUE(c.btSave->isEnabled());
        EXPECT_TRUE(c.btZoomIn->isVisible());
        EXPECT_EQ(c.lbInfo->text(), "Aufnahme 640 x 480 x YUYV");
        EXPECT_EQ(c.imVideo->Image().size(), QSize(640, 480));
        // The format dialog switches the running camera to 1280 × 720.
        host.Expect("TfrmKVVideoFormat", [](QDialog& f) {
            auto& dialog = dynamic_cast<TfrmKVVideoFormat&>(f);
            EXPECT_EQ(dialog.sgFormate->rowCount(), 2);
            EXPECT_EQ(dialog.sgFormate->item(1, 1)->text(), "1280 x 720");
            dialog.sgFormate->selectRow(1);
            return QDialog::Accepted;
        });
        // This dialog opens while the camera dialog is still running, which is why its answer is
        // scripted from inside the outer handler. The text and the image size below show that the
        // camera was connected again with the chosen format and started.
        c.btFormat->click();
        EXPECT_EQ(c.lbInfo->text(), "Aufnahme 1280 x 720 x YUYV");
        EXPECT_EQ(c.imVideo->Image().size(), QSize(1280, 720));
        // Taken only after the change of format, because the fitting zoom depends on the size of
        // the image.
        const double fit = c.imVideo->Zoom();
        c.btZoomIn->click();
        EXPECT_GT(c.imVideo->Zoom(), fit);
        c.btZoomFit->click();
        EXPECT_DOUBLE_EQ(c.imVideo->Zoom(), fit);

        c.btSave->click();
        // Copied out because the dialog is gone by the time the test checks that the file was
        // deleted.
        snapshot = c.ABildFile;
        // The private temporary folder, never the shared one.
        EXPECT_EQ(snapshot, KVProg->TMPDir + "/KVXCBild.tif");
        EXPECT_NE(QFileInfo(snapshot).absolutePath(), QDir::tempPath());
        EXPECT_EQ(QImageReader(snapshot).format(), "tiff");
        // Hands back the result btSave has set instead of a fixed value, so the sheet acts on the
        // dialog's own outcome.
        return c.result();
    });
    sheet->pmnuBildKamera->trigger();
    EXPECT_EQ(host.Pending(), 0u);
    // The snapshot is only a carrier: once the picture is in the table, the file is removed.
    EXPECT_FALSE(QFile::exists(snapshot));
    const QImage stored = Stored(aid);
    EXPECT_EQ(stored.size(), QSize(413, 531));
    EXPECT_EQ(ToneOf(stored.pixel(206, 265)), Tone::Blue);
    // The 1280 x 720 frame becomes 413 x 232 and begins near row 149, so row 20 is white margin
    // and row 265 is blue.
    EXPECT_EQ(ToneOf(stored.pixel(206, 20)), Tone::White);
    ASSERT_FALSE(cameraCalls.isEmpty());
    EXPECT_EQ(cameraCalls.first(), "connect cam0 0");   // the first listing has no format chosen yet
    EXPECT_TRUE(cameraCalls.contains("connect cam0 1280"));

    // Without a camera the dialog says so and offers nothing to start.
    ui::InstallCameraSourceFactory([this] {
        // The list of devices is emptied before the dialog gets the camera, so its first look
        // already finds none.
        auto none = std::make_unique<FakeCamera>(cameraCalls);
        none->devices.clear();
        return none;
    });
    host.Expect("TfrmKVVideoCapture", ScriptedDialogHost::Inspect(
                                          [](QDialog& d) {
                                              auto& c = dynamic_cast<TfrmKVVideoCapture&>(d);
                                              EXPECT_EQ(c.cbKamera->count(), 0);
                                              EXPECT_FALSE(c.btStart->isEnabled());
                                              EXPECT_EQ(c.lbInfo->text(), "Keine Kamera gefunden");
                                          },
                                          ScriptedDialogHost::ClickButton("btClose")));
    sheet->pmnuBildKamera->trigger();
    ui::InstallCameraSourceFactory([this] { return std::make_unique<FakeCamera>(cameraCalls); });

    // "Schließen" leaves the picture as it is.
    host.Expect("TfrmKVVideoCapture", ScriptedDialogHost::ClickButton("btClose"));
    sheet->pmnuBildKamera->trigger();
    EXPECT_EQ(ToneOf(Stored(aid).pixel(206, 265)), Tone::Blue);
}

TEST_F(DatenblattTabsTest, DocumentsTabListsAndOpensByType)
{
    const int aid = AddAddress("Doku", "D");
    const int other = AddAddress("Andere", "A");
    const int note = KVDokumente->SaveNotiz(-1, aid, "Notiz", "Anruf", "", rtl::EncodeDate(2024, 5, 2), 0, 0);
    const int pdf = KVDokumente->SaveNotiz(-1, aid, "Vertrag", "", "", rtl::EncodeDate(2024, 6, 1), 0, 0);
    // Belongs to the other address and must never show up in the list below.
    KVDokumente->SaveNotiz(-1, other, "Fremd", "", "", rtl::EncodeDate(2024, 6, 1), 0, 0);
    // SaveNotiz stores a note; the type is changed in the table before the sheet is shown, so that
    // the sheet loads it as a PDF.
    Run("UPDATE Dokumente SET Typ='PDF' WHERE ID=" + QString::number(pdf));
    Show(aid);
    SelectTab(sheet->tsDokumente);
    QStringList rows;
    for (int r = 0; r < sheet->sgDokumente->rowCount(); ++r)
        for (int c = 2; c < 5; ++c)
            rows << sheet->sgDokumente->item(r, c)->text();
    // The newest date comes first, although the note was stored before the PDF. In the column
    // where the PDF shows its designation, the note shows its text "Anruf".
    EXPECT_EQ(rows, (QStringList{"01.06.2024", "Vertrag", "", "02.05.2024", "Anruf", ""}));
    EXPECT_EQ(sheet->lbDokNr->text(), "D " + QString::number(pdf) + " PDF");
    sheet->sgDokumente->setCurrentCell(1, 3);
    EXPECT_EQ(sheet->lbDokNr->text(), "D " + QString::number(note) + " NOTIZ");
    EXPECT_TRUE(sheet->btAnzeigen->isVisible());
    EXPECT_FALSE(sheet->btBildDok->isVisible());

    // A note opens in the note editor; a text in the word processor.
    host.Expect("TfrmNotiz", ScriptedDialogHost::Inspect(
                                 [](QDialog& d) {
                                     EXPECT_EQ(d.findChild<QPlainTextEdit*>("eMemo")->toPlainText(), "Anruf");
                                 },
                                 ScriptedDialogHost::Reject()));
    sheet->btAnzeigen->click();
    QList<std::tuple<int, int, bool>> letters;
    // The hook is global and refers to local variables of this test, so it has to be cleared again
    // before they go out of scope. It records the calls instead of opening the word processor.
    DatenblattShowWPDBText = [&](QWidget* owner, int pid, int did, bool single, const QString& file) {
        EXPECT_EQ(owner, sheet.get());
        EXPECT_TRUE(file.isEmpty());
        letters << std::tuple{pid, did, single};
    };
    Run("UPDATE Dokumente SET Typ='PMD' WHERE ID=" + QString::number(note));
    // The type was changed behind the sheet's back; the list has to be read again, and the row
    // chosen again, before the button can act on the new type.
    sheet->UpdateSheetState();
    sheet->sgDokumente->setCurrentCell(1, 3);
    sheet->btAnzeigen->click();
    sheet->btBrief->click();
    DatenblattShowWPDBText = nullptr;
    // The first entry opens the stored text by its key; the -1 of the second, from btBrief, stands
    // for a letter that has no document yet.
    EXPECT_EQ(letters, (QList<std::tuple<int, int, bool>>{{aid, note, true}, {aid, -1, true}}));

    // A new note and a new file.
    host.Expect("TfrmNotiz", [](QDialog& d) {
        d.findChild<QPlainTextEdit*>("eMemo")->setPlainText("Rückruf erbeten");
        // The text must be in place before the click, since the click is what stores it; the
        // returned value only ends the dialog.
        d.findChild<QPushButton*>("btSave")->click();
        return QDialog::Accepted;
    });
    sheet->btNotiz->click();
    EXPECT_EQ(sheet->sgDokumente->rowCount(), 3);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Dokumente WHERE PID=" + QString::number(aid) +
                    " AND Typ='NOTIZ' AND Bemerkung='Rückruf erbeten'"),
              "1");
    const QString file = Folder() + "/Angebot.txt";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Angebot");
    }
    host.Expect(ui::kOpenFileDialogName, [file](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Datei auswählen");
        return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), file);
    });
    host.Expect("TfrmDokumenteEintrag", ScriptedDialogHost::ClickButton("btnOK"));
    sheet->btDatei->click();
    EXPECT_EQ(sheet->sgDokumente->rowCount(), 4);
    // The type is the ending of the file name in capitals.
    EXPECT_EQ(Value("SELECT Typ FROM Dokumente WHERE Bezeichnung='Angebot'"), "TXT");

    // The menu of a row, and delete after asking.
    sheet->PreparePopupDokumente();
    EXPECT_TRUE(sheet->pmnuDokEigenschaften->isEnabled());
    EXPECT_FALSE(sheet->pmnuDokAktualisieren->isEnabled());   // no temporary file of it
    const int rowsBefore = sheet->sgDokumente->rowCount();
    host.Expect("TaskDialog", Question("Eintrag aus Dokumentensammlung löschen?", 1));
    sheet->btDokDelete->click();
    EXPECT_EQ(sheet->sgDokumente->rowCount(), rowsBefore - 1);
    // Three documents at the start, one of them the other address's, plus the new note and the
    // file make five; one was deleted. Only the row of this sheet may have gone.
    EXPECT_EQ(Count("Dokumente"), 4);
}

TEST_F(DatenblattTabsTest, GroupsListAddsRemovesAndDoubleClicks)
{
    const int aid = AddAddress("Gruppe", "G");
    // "Verein" is stored before "Chor", so the order of the keys differs from the order of the
    // names, and the list can show which one it follows.
    Run("INSERT INTO PGruppen (Bezeichnung) VALUES ('Verein')");
    Run("INSERT INTO PGruppen (Bezeichnung) VALUES ('Chor')");
    const int verein = Value("SELECT ID FROM PGruppen WHERE Bezeichnung='Verein'").toInt();
    const int chor = Value("SELECT ID FROM PGruppen WHERE Bezeichnung='Chor'").toInt();
    Show(aid);
    SelectTab(sheet->tsZusatzdaten);
    EXPECT_EQ(sheet->lbGruppen->count(), 0);
    // Makes the answer to the group dialog: it selects the group of that name and accepts. The
    // name is copied into the handler because that runs later.
    const auto choose = [](const QString& name) {
        return [name](QDialog& d) {
            auto* list = d.findChild<QListWidget*>("lbGruppenliste");
            const auto found = list->findItems(name, Qt::MatchExactly);
            EXPECT_EQ(found.size(), 1);
            // A failed EXPECT does not leave the function, so the empty result has to be kept away
            // from first().
            if (!found.isEmpty())
                list->setCurrentItem(found.first());
            return QDialog::Accepted;
        };
    };
    host.Expect("TfrmGruppen_Auswahl", choose("Verein"));
    sheet->btGruppeAdd->click();
    // A double click with nothing selected adds as well.
    host.Expect("TfrmGruppen_Auswahl", choose("Chor"));
    // Item views get their mouse events on the viewport. The point lies below the one row in the
    // list, so the double click hits no group.
    QTest::mouseDClick(sheet->lbGruppen->viewport(), Qt::LeftButton, {}, QPoint(5, 200));
    ASSERT_EQ(sheet->lbGruppen->count(), 2);
    EXPECT_EQ(sheet->lbGruppen->item(0)->text(), "Chor");   // by name
    EXPECT_EQ(sheet->lbGruppen->item(0)->data(Qt::UserRole).toInt(), chor);
    EXPECT_EQ(sheet->lbGruppen->item(1)->data(Qt::UserRole).toInt(), verein);

    // Removing asks first.
    sheet->lbGruppen->setCurrentRow(1);
    host.Expect("TaskDialog", Question("Eintrag löschen", 1));
    sheet->pmnuGruppeRemove->trigger();
    EXPECT_EQ(sheet->lbGruppen->count(), 1);
    EXPECT_EQ(Value("SELECT GID FROM PGruppen_MB WHERE PID=" + QString::number(aid)), QString::number(chor));
    // The menu follows the selection.
    sheet->lbGruppen->clearSelection();
    // Qt keeps the current item apart from the selection, so both have to be cleared before the
    // list counts as having nothing chosen.
    sheet->lbGruppen->setCurrentItem(nullptr);
    // Sends the signal the menu gives before opening, which updates its entries without showing
    // it.
    emit sheet->pmnuGruppen->aboutToShow();
    EXPECT_FALSE(sheet->pmnuGruppeRemove->isEnabled());
    EXPECT_FALSE(sheet->pmnuGruppenliste->isEnabled());
}

TEST_F(DatenblattTabsTest, ClipboardTakesTheAddressBlock)
{
    // An empty street leaves out its whole line, while an empty postcode leaves the line of the
    // place standing, with the blank that separates the two.
    struct {
        const char* strasse;
        const char* plz;
        const char* expected;
    } cases[] = {
        {"", "12345", "Herr\r\nMax Muster\r\n12345 Musterstadt\r\n"},
        {"Hauptstr.", "", "Herr\r\nMax Muster\r\nHauptstr.\r\n Musterstadt\r\n"},
    };
    for (const auto& c : cases) {
        // Both cases add an address with the designation "Muster", so the one of the case before
        // is removed first.
        Run("DELETE FROM Adressen");
        Show(Muster(c.strasse, c.plz));
        QApplication::clipboard()->clear();
        EXPECT_FALSE(sheet->lbClipboard->isVisible());
        sheet->btClipboard->click();
        EXPECT_EQ(QApplication::clipboard()->text(), c.expected);
        EXPECT_TRUE(sheet->lbClipboard->isVisible());
        EXPECT_EQ(sheet->lbClipboard->text(), "Anschrift in Zwischenablage kopiert");
        sheet->UpdateSheetState();
        EXPECT_FALSE(sheet->lbClipboard->isVisible());
    }
}

TEST_F(DatenblattTabsTest, EMailHandsTheAddressToTheMailProgram)
{
    const QString log = Folder() + "/args.txt";
    const QString stub = Folder() + "/bin/xdg-email";
    QDir().mkpath(Folder() + "/bin");
    {
        // The block closes the file before it is used: the script must be fully written, and Linux
        // refuses to run a file that is still open for writing.
        QFile f(stub);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '" + log + "'; done\nexit 0\n").toUtf8());
    }
    QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The folder goes to the front of PATH so that the stub is found before an installed
    // xdg-email.
    qputenv("PATH", (Folder() + "/bin:").toUtf8() + path);

    const int aid = Muster("Hauptstr.", "12345");
    Run("UPDATE Adressen SET HausNr='5' WHERE AID=" + QString::number(aid));
    Show(aid);
    EXPECT_FALSE(sheet->btEMail->isVisible());
    host.Expect("TaskDialog", Message("Keine E-Mail-Adresse vorhanden", "<i>E-Mail</i>"));
    // The button is hidden without an address, so its method is called directly to reach the
    // message.
    sheet->btEMailClick();
    EXPECT_FALSE(QFile::exists(log));

    Run("UPDATE Adressen SET EMail='max@example.org' WHERE AID=" + QString::number(aid));
    sheet->LoadAddress();
    EXPECT_TRUE(sheet->btEMail->isVisible());
    sheet->btEMail->click();
    // Put back before the next ASSERT, which could leave the test and pass the changed PATH on to
    // the tests after it.
    qputenv("PATH", path);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // One LF a line: xdg-email makes each a CR LF of the mailto text.
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              "--utf8|--body|Herr\nMax Muster\nHauptstr. 5\n12345 Musterstadt\n\nHallo,\n\n|"
              "max@example.org|");
}

TEST_F(DatenblattTabsTest, WebButtonOpensOnlyWebPages)
{
    struct {
        const char* cell;
        const char* opened;   // empty: nothing is opened
    } cases[] = {
        {"www.example.de", "http://www.example.de"},
        {"https://example.de/a?b=1", "https://example.de/a?b=1"},
        {"HTTP://example.de", "http://example.de"},
        {"example.de:8080/x", "http://example.de:8080/x"},
        {"file:///etc/passwd", ""},
        {"/etc/passwd", ""},
        {"../datei.txt", ""},
        {"~/bin/x", ""},
        {"javascript:alert(1)", ""},
        {"ftp://example.de", ""},
        {"mailto:a@b.de", ""},
        {"C:\\Windows\\x.exe", ""},
        {"smb://server/share", ""},
    };
    QStringList opened;
    // Notes the command instead of starting it and reports success. The list is local to this
    // test, which is why TearDown removes the launcher.
    ui::InstallProcessLauncher([&opened](const QString& program, const QStringList& args) {
        opened << program + " " + args.join(' ');
        return true;
    });
    const int aid = AddAddress("Web", "W");
    Show(aid);
    for (const auto& c : cases) {
        opened.clear();
        sheet->SetKontaktCell(5, c.cell);
        sheet->SetDataChanged(false);   // as loaded: nothing to ask about
        sheet->btInternetClick();
        // Looks at the first character: an empty text marks a case in which no program may be
        // started.
        if (*c.opened)
            EXPECT_EQ(opened, QStringList{QString("xdg-open ") + c.opened}) << c.cell;
        else
            EXPECT_TRUE(opened.isEmpty()) << c.cell << ": " << opened.join(';').toStdString();
    }
}

TEST_F(DatenblattTabsTest, PostcodeHelpFillsAnEmptyPlace)
{
    Show(AddAddress("PLZ", "P"));
    for (const auto& p : kDatenblattPostcodes) {
        // The place has to be cleared in each round, because only an empty one is filled and the
        // round before has left its town there.
        sheet->dbOrt->clear();
        sheet->dbPLZ->clear();
        QTest::keyClicks(sheet->dbPLZ, p.plz);
        EXPECT_TRUE(sheet->dbOrt->text().isEmpty());   // the key after the last digit fills it
        // The End key changes no text; it only supplies the key press at which the complete
        // postcode is looked up.
        QTest::keyClick(sheet->dbPLZ, Qt::Key_End);
        EXPECT_EQ(sheet->dbOrt->text(), QString::fromUtf8(p.ort));
    }
    // A place already there stays; an unknown postcode fills nothing.
    sheet->dbOrt->setText("Potsdam");
    // setText sends no key press, so the look-up happens only at the End key that follows.
    sheet->dbPLZ->setText("10115");
    QTest::keyClick(sheet->dbPLZ, Qt::Key_End);
    EXPECT_EQ(sheet->dbOrt->text(), "Potsdam");
    sheet->dbOrt->clear();
    sheet->dbPLZ->setText("99999");
    QTest::keyClick(sheet->dbPLZ, Qt::Key_End);
    EXPECT_TRUE(sheet->dbOrt->text().isEmpty());
    sheet->SetDataChanged(false);
}

TEST_F(DatenblattTabsTest, CardAndLabelSaveFirstAndPrintTheAddress)
{
    const int aid = Muster("Hauptstr.", "12345");
    Show(aid);
    sheet->dbOrt->setText("Neustadt");
    // The scripts follow the order of the dialogs: the question about saving comes before the
    // preview, so the card is made from the stored data.
    host.Expect("TaskDialog", Question("Daten speichern?", 1));
    host.Expect("TfrmPreviewFR", ScriptedDialogHost::Reject());
    sheet->btKarteikarte->click();
    EXPECT_EQ(Value("SELECT Ort FROM Adressen WHERE AID=" + QString::number(aid)), "Neustadt");
    host.Expect("TfrmPreviewFR", ScriptedDialogHost::Reject());
    // Nothing has changed since the card, so no question is scripted this time and the label goes
    // straight to its preview.
    sheet->btEtikett->click();
    EXPECT_EQ(host.Pending(), 0u);
}
