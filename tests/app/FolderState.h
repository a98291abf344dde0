// Every entry below a folder with its size and time of last write, sorted:
// two states compared tell whether anything in the folder was made,
// changed or removed.
#pragma once

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace kvx::test {

inline QStringList FolderState(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        out << f.filePath().mid(folder.size() + 1) + " " + QString::number(f.isDir() ? 0 : f.size()) + " " +
                   QString::number(f.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

} // namespace kvx::test
