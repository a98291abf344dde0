// E-mail senders of the program: a text, a letter attachment or a PDF from
// the word processor (SendMail), and a mail put together as name=value lines
// by the data sheet (SendMailFromList). Both hand the mail to the desktop's
// mail program, where the user sees and sends it.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// 0 when handed over; -1 when the mail program cannot be started, else its
// error code. Without a mail program on the computer the user is told so
// (with the recipient to write to by hand); any other result but 0 shows
// "Fehler beim Sendern der E-Mail (...".
int SendMail(const QString& subject, const QString& body, const QString& attachment, bool showDialog,
             const QString& recipient);

// Keys "to", "subject", "body" and "attachment0", "attachment1", ... (read
// until the first missing or empty one). Returns the hand-over's result;
// without a mail program the user is told so, any other failure shows
// "Fehler beim Sender der E-Mail".
int SendMailFromList(QWidget* owner, const QStringList& list);
