// The engine manager's disk and memory file registries.
#include "engine/foundation/files/FileRegistry.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSPath.h"
#include "engine/foundation/files/PhysicalFile.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

// Errors are negated engine codes, so one return value serves both: above 0 it is a handle, below
// 0 a refusal.
constexpr std::int32_t InUse = -static_cast<std::int32_t>(QUELDA_OSEACCES);
constexpr std::int32_t NotFound = -static_cast<std::int32_t>(QUELDA_OSENOENT);

std::string_view Trimmed(std::string_view s)
{
    // The cast matters where char is signed: a letter such as 0xE9 would be negative there,
    // compare below the space and be cut off. Control characters go along with spaces.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

bool IsDelimiter(char c)
{
    return c == '/' || c == '\\';
}

// Splits "path/name.ext" into path (with delimiter), name and extension.
void SplitName(const std::string& full, std::string& path, std::string& name, std::string& ext)
{
    std::size_t slash = full.find_last_of("/\\");
    path = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    std::string rest = slash == std::string::npos ? full : full.substr(slash + 1);
    // The dot is looked for only behind the last delimiter, so one in a folder name does not
    // count: "dir.x/tab.idx" gives "dir.x/", "tab" and ".idx". The extension keeps its dot.
    std::size_t dot = rest.find_last_of('.');
    name = dot == std::string::npos ? rest : rest.substr(0, dot);
    ext = dot == std::string::npos ? std::string() : rest.substr(dot);
}

bool MaskMatches(const std::string& mask, const std::string& name)
{
    return kvx::MatchesFileMask(name, mask);
}

} // namespace

int QUELDACompareFileName(const std::string& a, const std::string& b)
{
    return rtl::CompareText(Trimmed(a), Trimmed(b));
}

// Names that compare as 0 are one key for the map: " Tab.dat" finds the entry registered as
// "tab.DAT".
bool TQUELDAFileRegistry::TNameOrder::operator()(const std::string& a, const std::string& b) const
{
    return QUELDACompareFileName(a, b) < 0;
}

// The caller holds the list's lock exclusively and has made sure that no entry has an equal name.
// Replacing an entry here would destroy its file while Members still held the old pointer.
void TQUELDAFileRegistry::TList::Insert(std::unique_ptr<TQUELDAFile> File)
{
    Members.insert(File.get());
    // The name is copied first, because the file that owns it is moved away in the next call.
    std::string name = File->FileName();
    Files.insert_or_assign(std::move(name), std::move(File));
}

std::unique_ptr<TQUELDAFile> TQUELDAFileRegistry::TList::Erase(TIterator At)
{
    // The file is moved out before its entry goes, as erasing the entry would destroy it. A caller
    // that ignores the result destroys the file at that point.
    std::unique_ptr<TQUELDAFile> taken = std::move(At->second);
    Members.erase(taken.get());
    Files.erase(At);
    return taken;
}

TQUELDAFileRegistry::TList::TIterator TQUELDAFileRegistry::TList::Find(const TQUELDAFile* File)
{
    // Until Members confirms the pointer it is only compared, not followed, so a pointer to a file
    // already destroyed can be asked about.
    if (File == nullptr || Members.count(File) == 0)
        return Files.end();
    // The quick way by name holds while the entry's key still equals the file's current name. The
    // pointer is compared too, since another object may be registered under that name.
    const auto it = Files.find(File->FileName());
    if (it != Files.end() && it->second.get() == File)
        return it;
    // The file is registered, but under a key that its present name does not lead to: every entry
    // is looked through.
    return std::find_if(Files.begin(), Files.end(), [&](const auto& entry) { return entry.second.get() == File; });
}

std::unique_ptr<TQUELDAFile> TQUELDAFileRegistry::NewFile(const std::string& value, bool isMemory,
                                                          const std::shared_ptr<TQUELDASpillBudget>& spillBudget)
{
    // The memory registry comes first, so a budget given along with isMemory has no effect. The
    // new object is neither created on disk nor registered yet; the caller does both.
    if (isMemory)
        return std::make_unique<TQUELDAMemoryFile>(value);
    if (spillBudget)
        return std::make_unique<TQUELDASpillFile>(value, spillBudget);
    return std::make_unique<TQUELDAPhysicalFile>(value);
}

namespace {

// A temporary table's file that lives in memory only.
bool HeldInMemory(TQUELDAFile& file)
{
    auto* spill = dynamic_cast<TQUELDASpillFile*>(&file);
    return spill != nullptr && spill->HeldInMemory();
}

} // namespace

bool TQUELDAFileRegistry::FileExists(const std::string& value, bool isMemory, bool)
{
    // A status of -1, where the system cannot tell, counts as not there; callers that must know
    // the difference use FileStatus.
    return FileStatus(value, isMemory) > 0;
}

int TQUELDAFileRegistry::FileStatus(const std::string& value, bool isMemory)
{
    if (!isMemory) {
        {
            // The lock is held for the registry look only and released before the system is asked,
            // so a slow disk does not hold up other openings.
            std::shared_lock g(FPhysicalFileList.Lock);
            const auto it = FPhysicalFileList.Files.find(value);
            if (it != FPhysicalFileList.Files.end() && HeldInMemory(*it->second))
                return 1;
        }
        return OSFileStatus(value);
    }
    std::shared_lock g(FMemoryFileList.Lock);
    return FMemoryFileList.Files.count(value) != 0 ? 1 : 0;
}

bool TQUELDAFileRegistry::AnyFileExists(std::span<const std::string> values, bool isMemory)
{
    // The folder is taken from the first name further down, so there must be one.
    if (values.empty())
        return false;
    {
        TList& list = ListOf(isMemory);
        std::shared_lock g(list.Lock);
        for (const std::string& value : values) {
            // A registered disk file counts here only while it is held in memory; one that is on
            // the disk is left to the folder look below.
            const auto it = list.Files.find(value);
            if (it != list.Files.end() && (isMemory || HeldInMemory(*it->second)))
                return true;
        }
    }
    if (isMemory)
        return false;
    // One look at the folder for all the names: its kept listing while it
    // did not change (a file-status call), where each name alone took three,
    // and each name looked up in the listing's set of names.
    const std::string firstNative = kvx::NativePath(values.front());
    std::vector<std::string_view> names;
    names.reserve(values.size());
    for (const std::string& value : values) {
        const std::size_t delimiter = value.find_last_of("/\\");
        // The views point into the caller's strings, which outlive this call; only the part behind
        // the last delimiter is compared with the listing.
        names.push_back(delimiter == std::string::npos ? std::string_view(value)
                                                       : std::string_view(value).substr(delimiter + 1));
    }
    const std::optional<bool> found = kvx::FolderHasAnyName(kvx::NativeFolderOf(firstNative), names);
    // Without a usable listing each name is asked for by itself, until one is found.
    if (!found)
        return std::any_of(values.begin(), values.end(), [](const std::string& value) { return OSFileExists(value); });
    return *found;
}

void TQUELDAFileRegistry::GetFileNames(bool isMemory, const std::string& dirMask, bool includePath,
                                       bool includeExtensions, std::vector<std::string>& list)
{
    list.clear();
    if (isMemory) {
        std::shared_lock g(FMemoryFileList.Lock);
        for (const auto& [registered, f] : FMemoryFileList.Files) {
            // The mask is matched against the whole registered name, its path included, whatever
            // parts the caller wants back.
            if (!MaskMatches(dirMask, f->FileName()))
                continue;
            std::string path, name, ext;
            SplitName(f->FileName(), path, name, ext);
            list.push_back((includePath ? path : std::string()) + name + (includeExtensions ? ext : std::string()));
        }
        return;
    }
    OSGetFileNames(list, dirMask, includeExtensions);
}

std::string TQUELDAFileRegistry::GetTempFileName(const std::string& tempDirectory, const std::string& extension,
                                                 bool isHidden, bool isMemory)
{
    std::string prefix = tempDirectory;
    if (prefix.empty() || !IsDelimiter(prefix.back()))
        prefix += '/';
    // With the directory "tmp", thread id 1234567 and extension ".dat" the names tried are
    // "tmp/123450.dat", "tmp/123451.dat" and so on. A shorter id gives fewer digits.
    prefix += std::to_string(static_cast<unsigned long>(CurrentThreadID())).substr(0, 5);
    for (unsigned long counter = 0;; ++counter) {
        std::string name = prefix + std::to_string(counter) + extension;
        // FileExists takes the registry lock itself, so the caller must not hold it. The name
        // found is not registered by this.
        if (!FileExists(name, isMemory, isHidden))
            return name;
    }
}

std::int32_t TQUELDAFileRegistry::CreateFile(const std::string& value, bool isMemory, TQUELDAFile*& newFile,
                                             bool isTemporary, bool isHidden,
                                             const std::shared_ptr<TQUELDASpillBudget>& spillBudget,
                                             const std::optional<kvx::FileStatus>& readersOf)
{
    TList& list = ListOf(isMemory);
    // Held until the new file is registered, so that two threads cannot both find the name free
    // and create it.
    std::unique_lock g(list.Lock);
    newFile = nullptr;
    const auto found = list.Files.find(value);
    const bool registered = found != list.Files.end();
    std::unique_ptr<TQUELDAFile> created;
    TQUELDAFile* file = nullptr;
    if (registered) {
        file = found->second.get();
        // Any opening refuses the creation, a shared one too, because creating replaces the
        // contents.
        if (file->UseCount() > 0)
            return InUse;
        // A file of another kind than the one asked for is replaced.
        if (!isMemory && (spillBudget != nullptr) != (dynamic_cast<TQUELDASpillFile*>(file) != nullptr)) {
            // The old object stays registered until the new one has been created; a failure then
            // leaves the entry as it was.
            created = NewFile(value, isMemory, spillBudget);
            file = created.get();
        }
    } else {
        created = NewFile(value, isMemory, spillBudget);
        file = created.get();
    }
    // CreateNew takes no arguments, so its settings are put on the object first. On a reused
    // object they replace those of its earlier opening.
    file->SetExclusive(true);
    file->SetTemporary(isTemporary);
    file->SetHidden(isHidden);
    file->SetReadersOf(readersOf);
    std::int32_t rc = file->CreateNew();
    if (rc < 0)
        return rc;
    // The old entry must go before the new one comes, as both have the same name. The iterator
    // still holds: the lock was kept and nothing was erased since the search. A reused object
    // needs neither step.
    if (created && registered)
        list.Erase(found);
    if (created)
        list.Insert(std::move(created));
    newFile = file;
    return rc;
}

std::int32_t TQUELDAFileRegistry::CreateFileIfAbsent(const std::string& value, bool isMemory, TQUELDAFile*& newFile,
                                                     bool isHidden)
{
    TList& list = ListOf(isMemory);
    std::unique_lock g(list.Lock);
    newFile = nullptr;
    // A registered name exists: a memory file lives as long as its entry,
    // a disk file's entry as long as the file is open here.
    if (list.Files.count(value) != 0) {
        // The system was not asked here, so its last error is set by hand for a caller that reads
        // it beside the code.
        kvx::SetOSLastError(EEXIST);
        return InUse;
    }
    std::unique_ptr<TQUELDAFile> created = NewFile(value, isMemory);
    created->SetExclusive(true);
    created->SetHidden(isHidden);
    // A disk file without a spill budget is a physical file.
    const std::int32_t rc =
        isMemory ? created->CreateNew() : static_cast<TQUELDAPhysicalFile&>(*created).CreateIfAbsent();
    // The unregistered object is destroyed on this return, and the name stays free in the
    // registry.
    if (rc < 0)
        return rc;
    // The pointer is taken before the move, which leaves created empty.
    newFile = created.get();
    list.Insert(std::move(created));
    return rc;
}

std::int32_t TQUELDAFileRegistry::OpenFile(const std::string& value, bool isMemory, TQUELDAFile*& newFile,
                                           bool& isMarkedReadOnly, bool& isReadOnly, bool isExclusive,
                                           bool isTemporary, bool isHidden)
{
    TList& list = ListOf(isMemory);
    std::unique_lock g(list.Lock);
    newFile = nullptr;
    std::unique_ptr<TQUELDAFile> created;
    TQUELDAFile* file = nullptr;
    if (const auto found = list.Files.find(value); found != list.Files.end()) {
        file = found->second.get();
        if (file->UseCount() > 0) {
            // Sharing needs both sides to agree: a file open exclusively admits nobody, and a
            // shared one admits no exclusive opening.
            if (file->Exclusive() || isExclusive)
                return InUse;
        } else {
            // An entry without openings, such as a memory file closed earlier, takes the settings
            // of this opening as a new object would.
            file->SetExclusive(isExclusive);
            file->SetTemporary(isTemporary);
            file->SetHidden(isHidden);
        }
    } else {
        if (isMemory)
            return NotFound;
        created = NewFile(value, false);
        file = created.get();
        file->SetExclusive(isExclusive);
        file->SetTemporary(isTemporary);
        file->SetHidden(isHidden);
    }
    // Only the first opening decides on read-only. A later one shares the object as it is and
    // learns its state through isReadOnly below.
    if (file->UseCount() == 0)
        file->SetReadOnly(isReadOnly);
    std::int32_t rc = file->Open();
    if (rc < 0)
        return rc;
    if (created)
        list.Insert(std::move(created));
    // The results are set on success alone; after a refusal the caller's two flags are unchanged
    // and newFile is null.
    isMarkedReadOnly = file->MarkedReadOnly();
    isReadOnly = file->ReadOnly();
    newFile = file;
    return rc;
}

std::int32_t TQUELDAFileRegistry::CloseFile(TQUELDAFile* existingFile, bool isMemory, std::uint32_t fileHandle)
{
    TList& list = ListOf(isMemory);
    std::unique_lock g(list.Lock);
    if (!existingFile)
        return NotFound;
    const auto it = list.Find(existingFile);
    // The order of the tests matters: the use count is read only once the pointer is known to be
    // registered.
    if (it == list.Files.end() || existingFile->UseCount() == 0)
        return NotFound;
    // Close ignores an unknown handle, so the use count then stays above 0 and the call still
    // returns 0.
    existingFile->Close(fileHandle);
    if (existingFile->UseCount() > 0)
        return 0;
    if (isMemory) {
        // A memory file that is not temporary keeps its entry, and with it its contents, for the
        // next opening by name.
        if (existingFile->Temporary())
            list.Erase(it);
    } else {
        // The file is deleted while its object still exists, since Erase destroys that. The result
        // of the deletion is not passed on.
        if (existingFile->Temporary())
            existingFile->Delete();
        else if (HeldInMemory(*existingFile))
            return 0;
        list.Erase(it);
    }
    return 0;
}

std::unique_ptr<TQUELDAFile> TQUELDAFileRegistry::Park(TQUELDAFile* existingFile)
{
    TList& list = ListOf(false);
    std::unique_lock g(list.Lock);
    const auto it = list.Find(existingFile);
    // ParkOpening is called only on a registered file, and the entry is taken out only after it
    // succeeded.
    if (it == list.Files.end() || !existingFile->ParkOpening())
        return nullptr;
    return list.Erase(it);
}

bool TQUELDAFileRegistry::Resume(std::unique_ptr<TQUELDAFile>& parkedFile)
{
    TList& list = ListOf(false);
    std::unique_lock g(list.Lock);
    // Opened afresh meanwhile in this process: that opening is the file's.
    if (list.Files.count(parkedFile->FileName()) != 0 || !parkedFile->ResumeOpening())
        return false;
    // The caller's pointer is empty after this move; on the refusal above it still owns the file.
    list.Insert(std::move(parkedFile));
    return true;
}

std::int32_t TQUELDAFileRegistry::RenameFile(const std::string& value, bool isMemory, const std::string& newName)
{
    TList& list = ListOf(isMemory);
    std::unique_lock g(list.Lock);
    // The new name is looked up first, ignoring case, so renaming a registered "a.dat" to "A.DAT"
    // is refused as in use.
    if (list.Files.count(newName) != 0)
        return InUse;
    if (const auto found = list.Files.find(value); found != list.Files.end()) {
        if (found->second->UseCount() > 0)
            return InUse;
        std::int32_t rc = found->second->Rename(newName);
        if (rc < 0)
            return rc;
        // The entry is still under the old name: it is taken out and put back, so that Insert
        // files it under the name the object has now.
        list.Insert(list.Erase(found));
        return 0;
    }
    if (isMemory)
        return NotFound;
    // A disk file not registered here is renamed through a passing object. The registry lock is
    // still held, so no opening of either name through this registry can start meanwhile.
    TQUELDAPhysicalFile temp(value);
    return temp.Rename(newName);
}

std::int32_t TQUELDAFileRegistry::DeleteFile(const std::string& value, bool isMemory)
{
    TList& list = ListOf(isMemory);
    std::unique_lock g(list.Lock);
    if (const auto found = list.Files.find(value); found != list.Files.end()) {
        if (found->second->UseCount() > 0)
            return InUse;
        // The code is kept in a variable because the object is destroyed next. The entry goes even
        // when the deletion failed, and the failure is returned.
        std::int32_t rc = found->second->Delete();
        list.Erase(found);
        return rc;
    }
    if (isMemory)
        return NotFound;
    TQUELDAPhysicalFile temp(value);
    return temp.Delete();
}

void TQUELDAFileRegistry::Clear()
{
    // The two locks are taken one after the other, not together.
    for (TList* list : {&FPhysicalFileList, &FMemoryFileList}) {
        std::unique_lock g(list->Lock);
        // Use counts are not looked at: files still open are destroyed too, and pointers to them
        // must not be followed afterwards. Members is emptied along with Files, so that Find does
        // not take such a pointer for a registered file.
        list->Members.clear();
        list->Files.clear();
    }
}
