// Linked into every test program: its cases do not wait for the disk on
// every commit. A power cut is the one thing no case makes, so what the
// disk keeps after a sync cannot change any outcome; the crash and fault
// tests (the fault-injecting file system, the killed children) turn the
// syncs on again for their run. KVX_TEST_DISK_SYNCS=on keeps them on for
// the whole program.
#include "engine/foundation/os/OSFile.h"

#include <cstdlib>
#include <string_view>

namespace {

const bool kvxTestDiskSyncsChosen = [] {
    const char* setting = std::getenv("KVX_TEST_DISK_SYNCS");
    kvx::SetDiskSyncs(setting != nullptr && std::string_view(setting) == "on");
    return true;
}();

} // namespace
