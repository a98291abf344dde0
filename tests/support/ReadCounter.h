// A file system around the engine's that counts the bytes read through it:
// tests check that an operation reads a few pages and not a whole table.
#pragma once

#include "engine/foundation/os/OSFile.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kvx::test {

class ReadCounter : public FileSystemWrapper {
public:
    explicit ReadCounter(FileSystem& inner) : FileSystemWrapper(inner) {}
    std::int64_t ReadAt(OSFileHandle h, void* buffer, std::int64_t count, std::int64_t offset) override
    {
        const std::int64_t got = inner().ReadAt(h, buffer, count, offset);
        if (got > 0)
            bytes += got;
        return got;
    }
    std::atomic<std::int64_t> bytes{0};
};

// A file system around the engine's that records the names of the files
// opened or created through it, and the folders it lists: tests check that a
// repeated operation opens no file of a folder again, and lists no folder.
class OpenRecorder : public FileSystemWrapper {
public:
    explicit OpenRecorder(FileSystem& inner) : FileSystemWrapper(inner) {}
    OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override
    {
        Note(name);
        return inner().Open(name, readOnly, exclusive);
    }
    OSFileHandle Create(const std::string& name) override
    {
        Note(name);
        return inner().Create(name);
    }
    OSFileHandle CreateNew(const std::string& name) override
    {
        Note(name);
        return inner().CreateNew(name);
    }
    bool ListFolder(const std::string& nativeFolder, std::vector<FolderEntry>& entries) override
    {
        {
            std::lock_guard lock(mutex_);
            listed_.push_back(nativeFolder);
        }
        return inner().ListFolder(nativeFolder, entries);
    }
    // The folders listed (native paths), in order.
    std::vector<std::string> Listed() const
    {
        std::lock_guard lock(mutex_);
        return listed_;
    }
    // The names recorded that lie in folder (an engine path with its "/").
    std::vector<std::string> In(const std::string& folder) const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const std::string& name : names_)
            if (name.compare(0, folder.size(), folder) == 0)
                found.push_back(name);
        return found;
    }

private:
    void Note(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        names_.push_back(name);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<std::string> listed_;
};
// The bytes read from the files while `run` runs.
template <typename F>
std::int64_t BytesReadBy(F&& run)
{
    ReadCounter counting(DefaultFileSystem());
    ScopedFileSystem scope(counting);
    run();
    return counting.bytes;
}

} // namespace kvx::test
