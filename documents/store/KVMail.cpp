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
    // The first line with a matching name wins, and the name is compared with its case.
    for (const QString& line : list) {
        const int eq = line.indexOf('=');
        // Only the first "=" divides name and value, so "subject=a=b" gives "a=b" for "subject". A
        // line without "=" is passed over.
        if (eq >= 0 && line.left(eq) == name)
            return line.mid(eq + 1);
    }
    return {};
}

// Without a mail program on the computer the hand-over cannot happen: the
// user is told so in words, with the address to write to by hand.
bool ToldNoMailProgram(QWidget* owner, int result, const QString& recipient)
{
    // Success and every other code return false, which leaves the caller to show its own error
    // text.
    if (result != -1 && result != ui::kNoMailProgram)
        return false;
    QString to = recipient.trimmed();
    // The prefix goes, in either case, because the address is shown for writing by hand:
    // "smtp:name" becomes "name".
    if (to.startsWith("SMTP:", Qt::CaseInsensitive))
        to = to.mid(5);
    QString text = "Es konnte kein E-Mail-Programm gestartet werden, das die E-Mail übernimmt.<br><br>"
                   "Bitte richten Sie ein Standard-E-Mail-Programm ein";
    // The message is HTML, so the recipient is escaped before it goes between the tags.
    text += to.isEmpty() ? QString(".") : ", oder schreiben Sie die E-Mail von Hand an:<br><br><b>" + to.toHtmlEscaped() + "</b>";
    ShowMessageBox(owner, "E-Mail kann nicht übergeben werden", text, "W");
    return true;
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
    // ToldNoMailProgram shows its own message and returns true, so the user gets one message for a
    // failure, not two.
    if (result != 0 && !ToldNoMailProgram(nullptr, result, recipient))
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
    // The window is disabled only around the hand-over. It has to be enabled again before the
    // error messages below, which are shown over the same owner.
    if (window)
        window->setEnabled(false);
    const int result = ui::HandOverMail(m);
    if (window)
        window->setEnabled(true);
    if (result != 0 && !ToldNoMailProgram(owner, result, m.to)) {
        QMessageBox box(QMessageBox::Critical, "Fehler", "Fehler beim Sender der E-Mail", QMessageBox::Ok, owner);
        box.setObjectName("MessageBox");
        ui::ExecDialog(box);
    }
    return result;
}
