// Coverage-guided fuzzer of the ZIP reader as a restore uses it: entries,
// their check, the read-back test and both ways of unpacking. Whatever the archive
// names, nothing may be written outside the target folder.
#include "fuzz/FuzzSupport.h"
#include "platform/ui/files/ZipArchive.h"

#include <QDirIterator>

#include <cstdlib>
#include <exception>

namespace {

// Each input is unpacked from an empty working folder of its own, so that
// an entry written relative to the working folder is seen too: a folder in
// the run's own folder, made once.
QString WorkingFolder()
{
    return kvx::fuzz::RunFolder() + QStringLiteral("/cwd");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvx::fuzz::StartGuiApplication();
    if (::mkdir(QFile::encodeName(WorkingFolder()).constData(), 0700) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString folder = kvx::fuzz::ScratchFolder();
    const QString archive = folder + "/backup.zip";
    const QString target = folder + "/out";
    const QString staged = folder + "/staged";
    kvx::fuzz::WriteFile(archive, data, size);

    // The fuzzer's own inputs may be named relative to where it started.
    const QString started = QDir::currentPath();
    if (!QDir::setCurrent(WorkingFolder()))
        std::abort();
    struct Back {
        QString folder;
        ~Back() { QDir::setCurrent(folder); }
    } back{started};

    ui::ZipReader reader(archive);
    if (!reader.IsOpen())
        return 0;
    reader.Entries();
    reader.Comment();
    reader.FirstFolder();
    reader.CheckEntries(QStringLiteral("Daten"));
    reader.TestEntries();
    try {
        reader.ExtractAll(target, ui::ZipExisting::Replace);
    } catch (const std::exception&) {
        // an entry that cannot be read: the restore reports it
    }
    try {
        reader.ExtractStaged(staged, {});
    } catch (const std::exception&) {
        // refused or unreadable: the restore reports it
    }
    // Only the archive and the target folders may exist beside each other.
    const QStringList top = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : top)
        if (name != "backup.zip" && name != "out" && name != "staged")
            std::abort();
    if (!QDir(WorkingFolder()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        std::abort();
    return 0;
}
