// E-mail senders.
#include "documents/store/KVMail.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/net/MailHandOver.h"
#include "program/core/KVMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace {

// The value of `name` in name=value lines (empty when missing).
QString ValueOf(const QStringList& list, const QString& name)
{
    for (const QString& line : list) {
        const int eq = line.indexOf('=');
        if (eq >= 0 && line.left(eq) == name)
            return line.mid(eq + 1);
    }
    return {};
}

} // namespace

int SendMail(const QString& subject, const QString& body, const QString& attachment, bool,
             const QString& recipient)
{
    ui::MailMessage m;
    m.subject = subject;
    m.body = body;
    m.to = recipient;
    if (!attachment.isEmpty())
        m.attachments << attachment;
    const int result = ui::HandOverMail(m);
    if (result != 0)
        ShowMessageBox(nullptr, QString(), "Fehler beim Sendern der E-Mail (" + QString::number(result) + ".",
                       "E");
    return result;
}

int SendMailFromList(QWidget* owner, const QStringList& list)
{
    ui::MailMessage m;
    m.to = ValueOf(list, "to");
    for (int i = 0;; ++i) {
        const QString file = ValueOf(list, "attachment" + QString::number(i));
        if (file.isEmpty())
            break;
        m.attachments << file;
    }
    m.subject = ValueOf(list, "subject");
    m.body = ValueOf(list, "body");
    // The program's other windows wait while the mail is handed over.
    QWidget* window = owner ? owner->window() : nullptr;
    if (window)
        window->setEnabled(false);
    const int result = ui::HandOverMail(m);
    if (window)
        window->setEnabled(true);
    if (result == -1) {
        QMessageBox box(QMessageBox::Critical, "Fehler", "Fehler beim Sender der E-Mail", QMessageBox::Ok, owner);
        box.setObjectName("MessageBox");
        ui::ExecDialog(box);
    }
    return result;
}
