// Hands an e-mail to the desktop's mail program through xdg-email: the
// program opens a new message with recipient, subject, body and
// attachments filled in, and the user sends it from there.
#pragma once

#include <QString>
#include <QStringList>

namespace ui {

struct MailMessage {
    QString to;            // an address, optionally with "SMTP:" in front
    QString subject;
    QString body;
    QStringList attachments;
};

// xdg-email's exit code when it finds no program to hand the mail to.
inline constexpr int kNoMailProgram = 3;

// The body as xdg-email takes it: lines ended by LF alone (CR LF and a lone
// CR become LF), which it sends as CR LF.
QString MailBodyLines(QString body);

// -1 when xdg-email cannot be started, else its exit code (0 = handed over).
// Waits until xdg-email has handed the message on.
int HandOverMail(const MailMessage& message);

} // namespace ui
