// Test helper: a file system wrapper whose renames of a folder's entry
// through the folder's descriptor (a scratch folder taking its name once
// its owner's mark is in it) fail with EIO, the nth of them from now (0:
// every one). Everything else passes through.
#pragma once

#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"

#include <cerrno>
#include <string>

namespace kvx::test {

class FolderEntryRenameFailure : public kvx::FileSystemWrapper {
public:
    explicit FolderEntryRenameFailure(kvx::FileSystem& inner, int nth = 0) : FileSystemWrapper(inner), nth_(nth) {}
    bool RenameEntryAt(int folder, const std::string& from, const std::string& to) override
    {
        if (nth_ == 0 || ++calls_ == nth_) {
            kvx::SetOSLastError(EIO);
            return false;
        }
        return inner().RenameEntryAt(folder, from, to);
    }

private:
    int nth_;
    int calls_ = 0;
};

} // namespace kvx::test
