// Shared by the fuzzers of the Qt layer: a headless application for the
// readers that need one, and a private scratch folder for readers that
// take a file name, removed when the fuzzer exits.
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
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kvx::fuzz {

inline void StartGuiApplication()
{
    static int argc = 1;
    static char name[] = "kvx-fuzz";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static auto app = std::make_unique<QGuiApplication>(argc, argv);
}

// This run's own folder: made with mkdtemp in the temporary folder
// (scripts/run-fuzzers.sh gives each run one of its own), mode 0700, so
// that no one else can put anything into it, and removed when the fuzzer
// exits. Everything a fuzzer writes lies below it.
inline QString RunFolder()
{
    // Trivially destructible, so that the removal at exit still finds it.
    static char made[4096] = {};
    static pid_t owner = 0;
    if (made[0] == '\0') {
        const QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/kvx-fuzz-XXXXXX";
        if (static_cast<std::size_t>(pattern.size()) >= sizeof made)
            std::abort();
        std::memcpy(made, pattern.constData(), static_cast<std::size_t>(pattern.size()) + 1);
        if (::mkdtemp(made) == nullptr)
            std::abort();  // the fuzzer needs a folder of its own
        owner = ::getpid();
        std::atexit([] {
            if (owner == ::getpid()) {
                std::error_code ignored;
                std::filesystem::remove_all(made, ignored);
            }
        });
    }
    return QFile::decodeName(made);
}

// A folder inside RunFolder(), made anew (empty) for each input. The run
// folder is this process's alone, so the name cannot be taken meanwhile.
inline QString ScratchFolder()
{
    const QString folder = RunFolder() + QStringLiteral("/input");
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(folder).toStdString(), ignored);
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        std::abort();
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
