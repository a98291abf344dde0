// The engine's own file names in a database folder.
#include "engine/storage/managers/EngineFileNames.h"

#include "engine/foundation/manager/EngineSettings.h"
#include "engine/storage/managers/ChangeCounter.h"
#include "platform/rtl/Win1252.h"

#include <string>

// Classifies a file name by its text alone, without touching the disk. IsEngineFileName cuts out
// the extension and asks IsTableFileExtension first, then tries the remaining fixed extensions,
// the prefix and the whole names. The first match settles it.
bool IsTableFileExtension(const TQUELDAEngineSettings& Settings, std::string_view Extension)
{
    const std::string* const engineExtensions[] = {
        &Settings.DataExtension,        &Settings.IndexExtension,        &Settings.BlobExtension,
        &Settings.DataTempExtension,    &Settings.IndexTempExtension,    &Settings.BlobTempExtension,
        &Settings.DataUpgradeExtension, &Settings.IndexUpgradeExtension, &Settings.BlobUpgradeExtension,
        &Settings.DataBackupExtension,  &Settings.IndexBackupExtension,  &Settings.BlobBackupExtension,
    };
    // An extension left empty in the settings is skipped, or it would match a name without a dot.
    for (const std::string* engine : engineExtensions)
        if (!engine->empty() && rtl::SameText(*engine, Extension))
            return true;
    return rtl::SameText(Extension, ".jnl");
}

bool IsEngineFileName(const TQUELDAEngineSettings& Settings, std::string_view Name)
{
    const std::size_t dot = Name.find_last_of('.');
    // The dot stays on: "orders.old.jnl" yields ".jnl", which the table check accepts, while
    // "orders" yields an empty extension.
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : Name.substr(dot);
    if (IsTableFileExtension(Settings, extension))
        return true;
    // The transactions' journals (".mjn") and swap notes (".swn"), whose
    // names start "kvx-" like the change counters' file; the lock file.
    for (const std::string_view other : {std::string_view(".mjn"), std::string_view(".swn")})
        if (rtl::SameText(extension, other))
            return true;
    // For a name shorter than four characters substr just returns what there is; "kvx-a.txt"
    // matches by its prefix, whatever the extension.
    return rtl::SameText(Name.substr(0, 4), "kvx-") || rtl::SameText(Name, Settings.LockFileName) ||
           rtl::SameText(Name, TQUELDAChangeCounter::FileName);
}
