// Mail hand-over through xdg-email.
#include "platform/ui/net/MailHandOver.h"

#include <QProcess>

namespace ui {

QString MailBodyLines(QString body)
{
    body.replace("\r\n", "\n");
    body.replace('\r', '\n');
    return body;
}

int HandOverMail(const MailMessage& message)
{
    QStringList args{"--utf8"};
    if (!message.subject.isEmpty())
        args << "--subject" << message.subject;
    // xdg-email ends each line of the body with CR LF itself: a body handed
    // over with CR LF would get two breaks a line.
    if (!message.body.isEmpty())
        args << "--body" << MailBodyLines(message.body);
    for (const QString& file : message.attachments)
        args << "--attach" << file;
    QString to = message.to.trimmed();
    if (to.startsWith("SMTP:", Qt::CaseInsensitive))
        to = to.mid(5);
    // An address that looks like an option would be read as one.
    if (!to.isEmpty() && !to.startsWith('-'))
        args << to;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start("xdg-email", args);
    if (!process.waitForStarted())
        return -1;
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

} // namespace ui
