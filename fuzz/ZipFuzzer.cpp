// Coverage-guided fuzzer of the ZIP reader as a restore uses it: entries,
// their check, the read-back test and the unpacking. Whatever the archive
// names, nothing may be written outside the target folder.
#include "fuzz/FuzzSupport.h"
#include "platform/ui/files/ZipArchive.h"

#include <QDirIterator>

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvx::fuzz::StartGuiApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString folder = kvx::fuzz::ScratchFolder();
    const QString archive = folder + "/backup.zip";
    const QString target = folder + "/out";
    kvx::fuzz::WriteFile(archive, data, size);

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
    // Only the archive and the target folder may exist beside each other.
    const QStringList top = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : top)
        if (name != "backup.zip" && name != "out")
            std::abort();
    return 0;
}
