// The form-background dialog.
#include "documents/letters/editor/fKVWPTWatermark.h"

#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/editor/WPTDialogParts.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/KVProg.h"
#include "program/core/KVText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Edits two document variables that hold semicolon-separated lists. HG is "file;X;Y;B;H" for the
// background picture, and RM4 is "left;top;right;bottom" for the page frame, with numbers in 1/10
// mm. Execute lists the picture files, splits both variables into the controls, runs the dialog
// and joins the controls into new values after OK. This constant is the first entry of the picture
// list and stands for no picture, so real files start at index 1.
const QString kKeinBild = QStringLiteral("<kein>");

// A whole number of a text; 0 when it is none.
int WatermarkNumber(const QString& text)
{
    // " 120 " gives 120, while "12,5" and an empty text give 0. Negative numbers pass through
    // unchanged.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace

// Builds both groups with an empty picture list; Execute fills that list, since the folder is
// known only then.
TfrmKVWPTWatermark::TfrmKVWPTWatermark(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("TfrmKVWPTWatermark"));
    setWindowTitle(QStringLiteral(" Formularhintergrund"));
    auto* layout = new QVBoxLayout(this);

    auto* picture = new QGroupBox(QStringLiteral("Hintergrundbild (Wasserzeichen) "), this);
    auto* pg = new QGridLayout(picture);
    cbBild = new QComboBox(picture);
    cbBild->setObjectName(QStringLiteral("cbBild"));
    cbBild->setToolTip(QStringLiteral("Grafikdatei für Hintergrundbild auswählen"));
    cbBild->setMinimumContentsLength(28);
    pg->addWidget(new QLabel(QStringLiteral("Grafikdatei"), picture), 0, 0);
    pg->addWidget(cbBild, 0, 1, 1, 4);
    // A plain text field without a validator, so anything can be typed. Execute converts the text
    // with WatermarkNumber, which turns unreadable input into 0.
    const auto edit = [&](const char* name, const QString& hint) {
        auto* e = new QLineEdit(picture);
        e->setObjectName(QString::fromLatin1(name));
        e->setToolTip(hint);
        e->setMaximumWidth(70);
        return e;
    };
    eX = edit("eX", QStringLiteral("X = Abstand vom linken Seitenrand (1/10mm)"));
    eY = edit("eY", QStringLiteral("Y = Abstand vom oberen Seitenrand in 1/10mm"));
    eB = edit("eB", QStringLiteral("B = Breite in 1/10mm"));
    eH = edit("eH", QStringLiteral("H = Höhe in 1/10mm"));
    pg->addWidget(new QLabel(QStringLiteral("Position"), picture), 1, 0);
    pg->addWidget(new QLabel(QStringLiteral("X"), picture), 1, 1);
    pg->addWidget(eX, 1, 2);
    pg->addWidget(new QLabel(QStringLiteral("Y"), picture), 1, 3);
    pg->addWidget(eY, 1, 4);
    pg->addWidget(new QLabel(QStringLiteral("Größe"), picture), 2, 0);
    pg->addWidget(new QLabel(QStringLiteral("B"), picture), 2, 1);
    pg->addWidget(eB, 2, 2);
    pg->addWidget(new QLabel(QStringLiteral("H"), picture), 2, 3);
    pg->addWidget(eH, 2, 4);
    pg->addWidget(new QLabel(QStringLiteral("1/10 mm"), picture), 2, 5);
    cbBildschirm = new QCheckBox(QStringLiteral(" Hintergrundbild auch am Bildschirm anzeigen"), picture);
    cbBildschirm->setObjectName(QStringLiteral("cbBildschirm"));
    cbBildschirm->setChecked(true);
    cbBildschirm->setEnabled(false);
    cbBildschirm->setToolTip(QStringLiteral("Sonst wird das Hintergrundbild nur gedruckt"));
    pg->addWidget(cbBildschirm, 3, 0, 1, 6);
    auto* note = new QLabel(QString::fromUtf8("Das ausgewählte Bild wird als Hintergrund hinter dem Formular gedruckt. "
                                              "Die Grafikdatei (WMF, JPG, PNG, BMP) muss innerhalb des Formularordners "
                                              "im Unterordner \"Bilder\" gespeichert werden."),
                            picture);
    note->setWordWrap(true);
    pg->addWidget(note, 4, 0, 1, 6);
    layout->addWidget(picture);

    auto* frame = new QGroupBox(QStringLiteral("Rahmen um Seite "), this);
    auto* fg = new QGridLayout(frame);
    // Adds a labelled distance field in the given grid row. The range ends at 10000, which is 1 m,
    // and the spin box raises a negative stored value to 0.
    const auto spin = [&](const char* name, const QString& caption, int row) {
        auto* s = new QSpinBox(frame);
        s->setObjectName(QString::fromLatin1(name));
        s->setRange(0, 10000);
        s->setSingleStep(10);
        s->setToolTip(QStringLiteral("Abstand vom Seitenrand in 1/10mm"));
        fg->addWidget(new QLabel(caption, frame), row, 0);
        fg->addWidget(s, row, 1);
        return s;
    };
    seLinks = spin("seLinks", QStringLiteral("Abstand vom linken Seitenrand"), 0);
    seOben = spin("seOben", QStringLiteral("Abstand vom oberen Seitenrand"), 1);
    seRechts = spin("seRechts", QStringLiteral("Abstand vom rechten Seitenrand"), 2);
    seUnten = spin("seUnten", QStringLiteral("Abstand vom unteren Seitenrand"), 3);
    seRahmenbreite = new QSpinBox(frame);
    seRahmenbreite->setObjectName(QStringLiteral("seRahmenbreite"));
    seRahmenbreite->setRange(1, 6);
    seRahmenbreite->setEnabled(false);
    seRahmenbreite->setToolTip(QStringLiteral("Rahmenbreite von dünn (1) bis dick (6)"));
    fg->addWidget(new QLabel(QStringLiteral("Rahmenbreite"), frame), 4, 0);
    fg->addWidget(seRahmenbreite, 4, 1);
    layout->addWidget(frame);

    const TWPTDialogButtons buttons = AddDialogButtons(this, layout);
    btnOK = buttons.btnOK;
    btnCancel = buttons.btnCancel;
}

// Works in three stages: fill the picture list, show the stored values, and write after OK. The
// list must come first because the stored file is looked up in it.
bool TfrmKVWPTWatermark::Execute(wp::RichEdit& aWPT, const QString& aImageDir)
{
    // The condition covers both tests: the program's folder is used only if no folder was passed
    // and KVProg exists. Otherwise aImageDir is taken, even when it is empty.
    FImageDir = aImageDir.isEmpty() && KVProg ? KVProg->TemplateImageDir() : aImageDir;
    cbBild->clear();
    cbBild->addItem(kKeinBild);
    const QDir dir(FImageDir);
    // An empty path must be excluded separately, because QDir treats it as the current directory
    // and would list unrelated files. Without a folder the list holds only "<kein>". The files are
    // grouped by type in the order of the patterns.
    if (!FImageDir.isEmpty() && dir.exists())
        for (const char* pattern : {"*.bmp", "*.wmf", "*.jpg", "*.png"})
            cbBild->addItems(dir.entryList({QString::fromLatin1(pattern)}, QDir::Files, QDir::NoSort));

    const QString hg = GetRTFVariable(aWPT, QStringLiteral("HG"));
    // Tokens count from 1, so this is the file name in front of the first semicolon.
    const QString file = GetToken(hg, QLatin1Char(';'), 1).trimmed();
    int index = 0;
    // The search skips entry 0 and ignores case, so a stored "Logo.PNG" finds "logo.png". With no
    // stored file or no match, "<kein>" stays selected.
    for (int i = 1; i < cbBild->count() && !file.isEmpty(); ++i)
        if (cbBild->itemText(i).compare(file, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    cbBild->setCurrentIndex(index);
    // This order is the order of the numbers in HG. It is used for reading here and for writing
    // below, so both must stay the same.
    QLineEdit* const edits[] = {eX, eY, eB, eH};
    // The numbers start at token 2, behind the file. "logo.png;100;50;800;600" puts 100 in eX, 50
    // in eY, 800 in eB and 600 in eH. Missing tokens show as 0.
    for (int i = 0; i < 4; ++i)
        edits[i]->setText(QString::number(WatermarkNumber(GetToken(hg, QLatin1Char(';'), i + 2))));
    const QString rm4 = GetRTFVariable(aWPT, QStringLiteral("RM4"));
    // The same array serves reading and writing, which keeps the side order of RM4 stable.
    QSpinBox* const spins[] = {seLinks, seOben, seRechts, seUnten};
    // RM4 has no file in front, so its numbers start at token 1.
    for (int i = 0; i < 4; ++i)
        spins[i]->setValue(WatermarkNumber(GetToken(rm4, QLatin1Char(';'), i + 1)));

    // Nothing in the document has been changed up to here, so a cancel needs no undoing.
    if (ui::ExecDialog(*this) != QDialog::Accepted)
        return false;

    // Stays empty when no picture is chosen, which removes HG. Position and size are then dropped
    // as well.
    QString newHG;
    if (cbBild->currentIndex() > 0 && cbBild->currentText() != kKeinBild) {
        newHG = cbBild->currentText().trimmed();
        // Each number goes through WatermarkNumber again, so HG gets whole numbers only: "abc" for
        // X is written as 0.
        for (QLineEdit* e : edits)
            newHG += QLatin1Char(';') + QString::number(WatermarkNumber(e->text()));
    }
    wp::Document& doc = aWPT.Core().Doc();
    doc.SetVariable(QStringLiteral("HG"), newHG);
    // The frame needs a distance above 0 on all four sides. "100;100;100;100" is stored, but a
    // single 0 among them clears RM4 and so removes the whole frame.
    bool frame = true;
    QStringList sides;
    for (QSpinBox* s : spins) {
        frame = frame && s->value() > 0;
        sides << QString::number(s->value());
    }
    doc.SetVariable(QStringLiteral("RM4"), frame ? sides.join(QLatin1Char(';')) : QString());
    return true;
}
