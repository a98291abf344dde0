// Test helper of the mail hand-over: a stand-in xdg-email first on PATH that
// writes each argument it gets as one line into a log and ends with a
// chosen exit code (0: handed over; anything else: the mail program's
// error). PATH is restored when the stub goes.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace kvx::test {

class MailStub {
public:
    explicit MailStub(const QString& folder, int exitCode = 0)
        : log_(folder + "/xdg-email-args.txt"), path_(qgetenv("PATH"))
    {
        QDir().mkpath(folder + "/bin");
        QFile f(folder + "/bin/xdg-email");
        if (f.open(QIODevice::WriteOnly))
            f.write(("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log_ + "'; done\nexit " +
                     QString::number(exitCode) + "\n")
                        .toUtf8());
        f.close();
        QFile::setPermissions(f.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", (folder + "/bin:").toUtf8() + path_);
    }
    ~MailStub() { qputenv("PATH", path_); }
    MailStub(const MailStub&) = delete;
    MailStub& operator=(const MailStub&) = delete;

    // The arguments of every call so far, one a line; empty when none came.
    QString Arguments() const
    {
        QFile f(log_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Makes PATH hold no mail program at all.
    void RemoveMailProgram() const { qputenv("PATH", QByteArray("/nonexistent-folder")); }

private:
    QString log_;
    QByteArray path_;
};

} // namespace kvx::test
