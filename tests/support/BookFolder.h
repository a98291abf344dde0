// Test helper of the program's crash tests: a fresh book folder made as a
// copy of a prepared one, so that each kill or failure point starts from
// the same files.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

namespace kvx::test {

// Copies the files of the folder `from` into `to` (created when missing).
inline void CopyFolderFiles(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QString& f : QDir(from).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(from + f, to + f)) << f.toStdString();
}

} // namespace kvx::test
