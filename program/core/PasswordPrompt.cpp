/*
 * Builds the widgets of a password prompt inside a dialog the caller supplies, and hands back the
 * two the caller still needs: the label for the name and the password edit. The buttons are wired
 * to the dialog's accept and reject, so the caller only runs the dialog and reads the edit
 * afterwards. All widgets belong to the dialog and are deleted with it.
 */
#include "program/core/PasswordPrompt.h"

#include "platform/ui/widgets/WidgetLook.h"

#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PasswordPromptParts LayOutPasswordPrompt(QDialog* dialog, const QString& title, const QString& info,
                                         const QString& frameCaption, const char* frameName,
                                         const char* nameLabelName)
{
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* titleLabel = new QLabel(title, dialog);
    titleLabel->setObjectName("lbTitel");
    ui::SetBold(titleLabel);
    auto* infoLabel = new QLabel(info, dialog);
    infoLabel->setObjectName("lbInfo");
    infoLabel->setWordWrap(true);

    PasswordPromptParts parts;
    auto* frame = new QGroupBox(frameCaption, dialog);
    // The names of the frame and its label come from the caller, so each prompt can keep its own
    // object names.
    frame->setObjectName(frameName);
    parts.Name = new QLabel(frame);
    parts.Name->setObjectName(nameLabelName);
    parts.Password = new QLineEdit(frame);
    parts.Password->setObjectName("edPassword");
    parts.Password->setEchoMode(QLineEdit::Password);
    auto* inner = new QVBoxLayout(frame);
    inner->addWidget(parts.Name);
    inner->addWidget(parts.Password);

    auto* next = new QPushButton("Weiter", dialog);
    next->setObjectName("btWeiter");
    next->setDefault(true);
    QObject::connect(next, &QPushButton::clicked, dialog, &QDialog::accept);
    auto* cancel = new QPushButton("Abbrechen", dialog);
    cancel->setObjectName("btAbbrechen");
    // Without this, "Abbrechen" would become the default button on getting the focus, and Enter
    // would no longer mean "Weiter".
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(next);
    buttons->addWidget(cancel);

    // The dialog must not have a layout yet, because Qt refuses a second one.
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(titleLabel);
    layout->addWidget(infoLabel);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    dialog->setMinimumWidth(380);
    return parts;
}
