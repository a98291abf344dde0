// Test helper of the crash tests: a file system wrapper that counts the
// writes of the engine's files and calls `reached` before the nth one (a
// kill -9 point for a forked child; nth 0 only counts).
#pragma once

#include "engine/foundation/os/OSFile.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace kvx::test {

class WriteKillPoint : public kvx::FileSystemWrapper {
public:
    WriteKillPoint(kvx::FileSystem& inner, int nth, std::function<void()> reached)
        : FileSystemWrapper(inner), nth_(nth), reached_(std::move(reached))
    {
    }
    std::int64_t WriteAt(kvx::OSFileHandle h, const void* buffer, std::int64_t count, std::int64_t offset) override
    {
        if (++writes_ == nth_ && reached_)
            reached_();
        return inner().WriteAt(h, buffer, count, offset);
    }
    int Writes() const { return writes_; }

private:
    kvx::DiskSyncsOn syncs_; // a kill -9 test tests what reaches the disk
    int nth_;
    int writes_ = 0;
    std::function<void()> reached_;
};

} // namespace kvx::test
