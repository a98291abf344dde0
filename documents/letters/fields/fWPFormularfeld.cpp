// The form-field tool window.
#include "documents/letters/fields/fWPFormularfeld.h"

#include "documents/letters/editor/WPTDialogParts.h"
#include "platform/ui/wp/editor/RichEdit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Builds a small non-modal window in which the user picks or types a field name and inserts an
// edit field of that name into the bound editor. ShowWPFormularfeld creates or reuses the one
// global instance, binds the editor, fills the names and brings the window to the front. The kind
// buttons only put a name pattern into the combo box; the insert button takes whatever text stands
// there. Closing runs through done, which releases the global reference before the window goes
// away.
TfrmWPFormularfeld::TfrmWPFormularfeld(QWidget* owner) : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("TfrmWPFormularfeld"));
    setWindowTitle(QStringLiteral(" Formularfeld einfügen"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    auto* grid = new QGridLayout(this);
    grid->setSizeConstraint(QLayout::SetMinimumSize);
    cbFeldname = new QComboBox(this);
    cbFeldname->setObjectName(QStringLiteral("cbFeldname"));
    cbFeldname->setEditable(true);
    cbFeldname->setMaxVisibleItems(20);
    cbFeldname->setMinimumContentsLength(22);
    cbFeldname->setToolTip(QStringLiteral("Feldnamen aus Liste auswählen\noder eigenen Feldnamen eingeben"));
    grid->addWidget(new QLabel(QStringLiteral("Feldname"), this), 0, 0);
    grid->addWidget(cbFeldname, 0, 1);
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(new QLabel(QStringLiteral("Feldarten"), this));
    const QString hint = QString::fromUtf8(
        "Text_XX@zeugnis = Textfeld eines Zeugnisses\nNote_XX@zeugnis = Notenfeld\nFach_XX@zeugnis = Fachname\n"
        "Kurs_XX@zeugnis = Kursname\nXX durch das Fachkürzel ersetzen");
    const auto kind = [&](const char* caption, const char* pattern) {
        auto* b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QStringLiteral("btn") + QString::fromLatin1(caption));
        b->setToolTip(hint);
        // Push buttons in a QDialog are auto-default, so without this Enter in the name box could
        // press a kind button and overwrite the typed name.
        b->setAutoDefault(false);
        b->setMaximumWidth(32);
        const QString name = QString::fromLatin1(pattern);
        connect(b, &QPushButton::clicked, this, [this, name] { cbFeldname->setEditText(name); });
        kinds->addWidget(b);
        return b;
    };
    btnT = kind("T", "Text_XX@zeugnis");
    btnN = kind("N", "Note_XX@zeugnis");
    btnF = kind("F", "Fach_XX@zeugnis");
    btnK = kind("K", "Kurs_XX@zeugnis");
    kinds->addStretch();
    grid->addLayout(kinds, 1, 0, 1, 2);
    auto* info = new QLabel(QString::fromUtf8("Formularfelder lassen sich im Formular-Modus direkt am Bildschirm "
                                              "ausfüllen, falls diese Möglichkeit im jeweiligen Programm vorgesehen "
                                              "ist."),
                            this);
    info->setWordWrap(true);
    info->setMinimumWidth(300);
    grid->addWidget(info, 2, 0, 1, 2);
    const TWPTToolButtons tool = AddToolButtons(this, grid, 3);
    btnEinfuegen = tool.btnEinfuegen;
    btnSchliessen = tool.btnSchliessen;
    connect(btnEinfuegen, &QPushButton::clicked, this, &TfrmWPFormularfeld::btnEinfuegenClick);
}

void TfrmWPFormularfeld::SetNames(const QStringList& names)
{
    cbFeldname->clear();
    cbFeldname->addItems(names);
    // Filling an empty combo box selects its first item; this takes that back, so that the first
    // name is not inserted unless the user chose it.
    cbFeldname->setCurrentIndex(-1);
    cbFeldname->setEditText(QString());
    cbFeldname->setFocus();
}

void TfrmWPFormularfeld::done(int result)
{
    // WA_DeleteOnClose deletes the window later, from the event loop. Until then the QPointer
    // would still be set, and ShowWPFormularfeld would reuse a window about to disappear.
    if (frmWPFormularfeld == this)
        frmWPFormularfeld = nullptr;
    QDialog::done(result);
}

void TfrmWPFormularfeld::btnEinfuegenClick()
{
    // aWPT becomes null by itself when the editor is destroyed while this window stays open.
    if (!aWPT || aWPT->Core().ReadOnly())
        return;
    const QString text = cbFeldname->currentText();
    aWPT->setFocus();
    if (aWPT->Core().InsertEditField(text.isEmpty() ? QStringLiteral("Feld") : text))
        aWPT->SetModified(true);
    aWPT->Reformat();
}

TfrmWPFormularfeld* ShowWPFormularfeld(QWidget* owner, wp::RichEdit* editor, const QStringList& names)
{
    // The owner counts only on creation; a reused window keeps its first parent but gets the new
    // editor and loses the name typed so far.
    if (!frmWPFormularfeld)
        frmWPFormularfeld = new TfrmWPFormularfeld(owner);
    TfrmWPFormularfeld* f = frmWPFormularfeld;
    f->aWPT = editor;
    f->SetNames(names);
    ShowInFront(f);
    return f;
}
