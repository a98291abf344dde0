// ZIP archives over libzip.
#include "platform/ui/files/ZipArchive.h"

#include "platform/rtl/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zip.h>

#include <memory>

namespace ui {

ZipReader::ZipReader(const QString& fileName)
{
    int error = 0;
    archive_ = zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &error);
}

ZipReader::~ZipReader()
{
    if (archive_)
        zip_discard(archive_);
}

QStringList ZipReader::Entries() const
{
    QStringList names;
    if (!archive_)
        return names;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name(archive_, zip_uint64_t(i), ZIP_FL_ENC_GUESS))
            names << QString::fromUtf8(name);
    return names;
}

bool SafeZipEntryName(const QString& name)
{
    QString n = name;
    n.replace('\\', '/');
    if (n.isEmpty() || n.startsWith('/') || (n.size() >= 2 && n[1] == ':'))
        return false;
    for (const QString& part : n.split('/', Qt::SkipEmptyParts))
        if (part == "..")
            return false;
    return true;
}

int ZipReader::ExtractAll(const QString& folder, ZipExisting existing)
{
    if (!archive_)
        throw rtl::Exception("Keine ZIP-Datei geöffnet");
    const QDir target(folder);
    if (!QDir().mkpath(folder))
        throw rtl::Exception(("Ordner kann nicht angelegt werden: " + folder).toStdString());
    int written = 0;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive_, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            continue;
        QString name = QString::fromUtf8(raw);
        name.replace('\\', '/');
        if (!SafeZipEntryName(name))
            continue;
        const QString path = target.filePath(name);
        if (name.endsWith('/')) {
            QDir().mkpath(path);
            continue;
        }
        if (existing == ZipExisting::Keep && QFileInfo::exists(path))
            continue;
        QDir().mkpath(QFileInfo(path).absolutePath());
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(zip_fopen_index(archive_, zip_uint64_t(i), 0),
                                                                 zip_fclose);
        if (!entry)
            throw rtl::Exception(("ZIP-Eintrag kann nicht gelesen werden: " + name).toStdString());
        // Written under a temporary name and renamed when complete.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            throw rtl::Exception(("Datei kann nicht geschrieben werden: " + path).toStdString());
        char buffer[65536];
        for (;;) {
            const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
            if (n < 0)
                throw rtl::Exception(("ZIP-Eintrag kann nicht gelesen werden: " + name).toStdString());
            if (n == 0)
                break;
            if (out.write(buffer, n) != n)
                throw rtl::Exception(("Datei kann nicht geschrieben werden: " + path).toStdString());
        }
        if (!out.commit())
            throw rtl::Exception(("Datei kann nicht geschrieben werden: " + path).toStdString());
        ++written;
    }
    return written;
}

} // namespace ui
