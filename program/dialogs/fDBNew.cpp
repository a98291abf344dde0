// Dialog for a new address book.
#include "program/dialogs/fDBNew.h"

#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/WidgetLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <string_view>

// Asks for the name of a new address book and accepts only a usable one. A change of the name
// field, typed or pasted, runs eDBNeuNameChange, which drops what AcceptedNameChar refuses and
// then sets the OK button with the help of HiddenName. execute runs the same step once before the
// dialog shows and tests the name again after it closes. No folder or database is created here;
// the caller reads the name from eDBNeuName.
TfrmDBNew::TfrmDBNew(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmDBNew");
    setWindowTitle(" Neues Adressbuch anlegen");

    auto* heading = new QLabel("Neues Adressbuch anlegen", this);
    heading->setObjectName("lbTitel");
    ui::SetBold(heading);
    auto* info = new QLabel("Für jedes Adressbuch wird eine eigene Datenbank angelegt und unter der "
                            "angegebenen Bezeichung gespeichert. \n\n"
                            "Sie können beliebig viele Adressbücher anlegen.\n\n"
                            "Über \"Datei>Adressbuch auswählen\" können Sie jederzeit zwischen den "
                            "einzelnen Adressbüchern wechseln.",
                            this);
    info->setObjectName("lbInfo");
    info->setWordWrap(true);
    auto* label = new QLabel("Bezeichnung (max. 40 Zeichen)", this);
    label->setObjectName("lbBezeichnung");
    eDBNeuName = new QLineEdit(this);
    eDBNeuName->setObjectName("eDBNeuName");
    // The field cuts a paste to 40 characters before the filter runs, and dropped ones are not
    // made up for: 45 pasted characters with 5 refused among the first 40 leave 35.
    eDBNeuName->setMaxLength(40);
    label->setBuddy(eDBNeuName);
    // The slot uses btOK, which is created further down, so the text must not change before that.
    connect(eDBNeuName, &QLineEdit::textChanged, this, &TfrmDBNew::eDBNeuNameChange);

    btOK = new QPushButton("&OK", this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    btOK->setEnabled(false);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton("Abbrechen", this);
    cancel->setObjectName("btAbbrechen");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(info);
    layout->addSpacing(8);
    layout->addWidget(label);
    layout->addWidget(eDBNeuName);
    layout->addLayout(buttons);
    setMinimumWidth(400);
}

bool TfrmDBNew::AcceptedNameChar(QChar c)
{
    // A book name becomes a folder name and an engine text: space, "_",
    // digits, the letters Windows-1252 can hold (umlauts, ß, accented
    // letters), the two signs inside the Latin-1 letter ranges and "€".
    const char16_t u = c.unicode();
    if (u == ' ' || u == '_' || (u >= '0' && u <= '9') || u == 0x20AC || u == 0x00D7 || u == 0x00F7)
        return true;
    // This also drops characters beyond U+FFFF: they arrive as two surrogate halves, and neither
    // half is a letter.
    if (!c.isLetter())
        return false;
    const QByteArray utf8 = QString(c).toUtf8();
    // "?" is the converter's answer for a letter without a Windows-1252 code; a typed "?" cannot
    // be confused with it, as it failed the letter test above.
    return rtl::Utf8ToWin1252(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))) != "?";
}

// Must refuse at least what TfrmDBSelect::LocalDatabases skips, or a new book would never appear
// in the selection list.
bool TfrmDBNew::HiddenName(const QString& name)
{
    return name.startsWith('_') || name.compare("Backup", Qt::CaseInsensitive) == 0 ||
           name.compare("Formulare", Qt::CaseInsensitive) == 0;
}

void TfrmDBNew::eDBNeuNameChange()
{
    // Typed and pasted text alike: characters outside the rule are dropped,
    // the cursor stays behind the kept characters before it.
    const QString text = eDBNeuName->text();
    QString kept;
    // Pasting "a.b/c" leaves the cursor at 5; two characters before it are dropped, so "abc" gets
    // the cursor at 3.
    int cursor = eDBNeuName->cursorPosition();
    for (int i = 0; i < text.size(); ++i) {
        if (AcceptedNameChar(text[i]))
            kept += text[i];
        else if (i < eDBNeuName->cursorPosition())
            --cursor;
    }
    if (kept != text) {
        eDBNeuName->setText(kept);   // comes back here with nothing to drop
        eDBNeuName->setCursorPosition(cursor);
        // The nested call made by setText has already set the OK button for the kept text.
        return;
    }
    btOK->setEnabled(!text.isEmpty() && !HiddenName(text));
}

bool TfrmDBNew::execute()
{
    eDBNeuNameChange();
    eDBNeuName->setFocus();
    const bool ok = ui::ExecDialog(*this) == QDialog::Accepted;
    const QString name = eDBNeuName->text();
    return ok && !name.isEmpty() && !HiddenName(name);
}
