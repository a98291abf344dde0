// Password prompt.
#include "program/core/KVGetKennwort.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/WidgetLook.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Builds a modal password prompt once and lets execute run it with the caller's wording. The
// constructor creates the labels with a default title and explanation, the masked edit and an OK
// button that accepts the dialog. execute then sets the texts, empties the edit and hands back
// what was typed.
TfrmKVGetKennwort::TfrmKVGetKennwort(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVGetKennwort");
    setWindowTitle("Bitte Kennwort eingeben");
    lbTitel = new QLabel("Administratorkennwort", this);
    lbTitel->setObjectName("lbTitel");
    ui::SetBold(lbTitel);
    lbText = new QLabel("Die gewünschte Funktion ist nur für Personen mit entsprechender Berechtigung "
                        "verfügbar. Bitte geben Sie das gültige Kennwort ein.", this);
    lbText->setObjectName("lbText");
    lbText->setWordWrap(true);
    ePW = new QLineEdit(this);
    ePW->setObjectName("ePW");
    ePW->setEchoMode(QLineEdit::Password);
    auto* ok = new QPushButton("&OK", this);
    ok->setObjectName("btOK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTitel);
    layout->addWidget(lbText);
    layout->addWidget(ePW);
    layout->addWidget(ok, 0, Qt::AlignRight);
    setMinimumWidth(360);
}

QString TfrmKVGetKennwort::execute(const QString& title, const QString& text)
{
    lbTitel->setText(title);
    // An empty text leaves what the label holds: the constructor's wording on a first call, an
    // earlier call's text when the same dialog is used again.
    if (!text.isEmpty())
        lbText->setText(text);
    ePW->clear();
    ePW->setFocus();
    // A cancelled prompt and OK on an empty edit both give an empty string, so the caller can't
    // tell them apart.
    return ui::ExecDialog(*this) == QDialog::Accepted ? ePW->text() : QString();
}
