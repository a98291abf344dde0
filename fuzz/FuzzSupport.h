// Shared by the fuzzers of the Qt layer: a headless application for the
// readers that need one, and a private scratch folder for readers that
// take a file name.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kvx::fuzz {

inline void StartGuiApplication()
{
    static int argc = 1;
    static char name[] = "kvx-fuzz";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static auto app = std::make_unique<QGuiApplication>(argc, argv);
}

// A folder of this process below the system's temporary folder, emptied
// before each input.
inline QString ScratchFolder()
{
    static const QString folder =
        QDir::tempPath() + QStringLiteral("/kvx-fuzz-%1").arg(QCoreApplication::applicationPid());
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

inline void WriteFile(const QString& path, const std::uint8_t* data, std::size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
        std::abort();  // the fuzzer's own folder must be writable
}

} // namespace kvx::fuzz
