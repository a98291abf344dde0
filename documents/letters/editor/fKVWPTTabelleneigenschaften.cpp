// The table-properties dialog.
#include "documents/letters/editor/fKVWPTTabelleneigenschaften.h"

#include "documents/letters/editor/WPTDialogParts.h"
#include "platform/ui/dialogs/DialogHost.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

// Builds the form for a table's name and for its table, column and row settings, and runs it. It
// holds no link to a table: the caller fills the public controls before execute and reads them
// after it returns true. Lengths are entered in centimetres, and choices are held as combo box
// positions.
TfrmKVWPTTabelleneigenschaften::TfrmKVWPTTabelleneigenschaften(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("TfrmKVWPTTabelleneigenschaften"));
    setWindowTitle(QStringLiteral("Tabelleneigenschaften"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    eTabellenname = new QLineEdit(this);
    eTabellenname->setObjectName(QStringLiteral("eTabellenname"));
    top->addRow(QStringLiteral("Tabellenname"), eTabellenname);
    layout->addLayout(top);
    // Makes a centimetre field with two decimals and steps of 1 mm. The spin box rounds and limits
    // what it is given: 2.546 becomes 2.55, and 120 becomes 100. A caller that compares old and
    // new values must allow for this rounding.
    const auto cm = [](QWidget* parent, const char* name, const QString& hint) {
        auto* s = new QDoubleSpinBox(parent);
        s->setObjectName(QString::fromLatin1(name));
        s->setDecimals(2);
        s->setSingleStep(0.1);
        s->setRange(0, 100);
        s->setToolTip(hint);
        return s;
    };
    // The order of the items fixes their index, so new entries belong at the end if callers work
    // with positions.
    const auto combo = [](QWidget* parent, const char* name, const QStringList& items) {
        auto* c = new QComboBox(parent);
        c->setObjectName(QString::fromLatin1(name));
        c->addItems(items);
        return c;
    };
    // The controls of a section are children of its group box. Disabling the group box therefore
    // disables them all together.
    gbTabelle = new QGroupBox(QStringLiteral("Tabelle "), this);
    gbTabelle->setObjectName(QStringLiteral("gbTabelle"));
    auto* t = new QFormLayout(gbTabelle);
    seTabellenbreite = cm(gbTabelle, "seTabellenbreite", QStringLiteral("Breite der gesamten Tabelle"));
    // Index 0 is left, 1 centred and 2 right.
    cbPosition = combo(gbTabelle, "cbPosition", {QStringLiteral("links"), QStringLiteral("zentriert"), QStringLiteral("rechts")});
    t->addRow(QStringLiteral("Breite der Tabelle (cm)"), seTabellenbreite);
    t->addRow(QStringLiteral("Position der Tabelle auf Seite"), cbPosition);
    layout->addWidget(gbTabelle);
    gbSpalten = new QGroupBox(QStringLiteral("Spalten "), this);
    gbSpalten->setObjectName(QStringLiteral("gbSpalten"));
    auto* s = new QFormLayout(gbSpalten);
    seSpaltenbreite = cm(gbSpalten, "seSpaltenbreite", QStringLiteral("Breite der markierten Spalte(n)"));
    // Index 0 is top, 1 centred and 2 bottom.
    cbVertikal = combo(gbSpalten, "cbVertikal", {QStringLiteral("oben"), QStringLiteral("zentriert"), QStringLiteral("unten")});
    cbVertikal->setToolTip(QStringLiteral("vertikalte Textausrichtung in den markierten Spalten"));
    s->addRow(QStringLiteral("Spaltenbreite (cm)"), seSpaltenbreite);
    s->addRow(QStringLiteral("Vertikale Ausrichtung"), cbVertikal);
    layout->addWidget(gbSpalten);
    gbZeilen = new QGroupBox(QStringLiteral("Zeilen "), this);
    gbZeilen->setObjectName(QStringLiteral("gbZeilen"));
    auto* z = new QFormLayout(gbZeilen);
    seZeilenhoehe = cm(gbZeilen, "seZeilenhoehe", QStringLiteral("Zeilenhöhe der markierten Zeile(n)"));
    // Index 0 makes the height a minimum, index 1 makes it exact.
    cbZeilenhoeheArt = combo(gbZeilen, "cbZeilenhoeheArt", {QStringLiteral("mindestens"), QStringLiteral("genau")});
    z->addRow(QStringLiteral("Zeilenhöhe (cm)"), seZeilenhoehe);
    // The row has no label because the choice qualifies the height in the row above.
    z->addRow(QString(), cbZeilenhoeheArt);
    layout->addWidget(gbZeilen);
    const TWPTDialogButtons buttons = AddDialogButtons(this, layout);
    btnOK = buttons.btnOK;
    btnCancel = buttons.btnCancel;
}

// Neither fills nor reads the controls. Edits made before a cancel stay in them, so a caller that
// reuses the dialog has to fill it again.
bool TfrmKVWPTTabelleneigenschaften::execute()
{
    return ui::ExecDialog(*this) == QDialog::Accepted;
}
