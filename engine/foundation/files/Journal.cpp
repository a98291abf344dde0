// The rollback journal of a table's write groups and the database journal of
// a transaction over several tables: writing, committing, rolling back and
// recovering them (format: docs/journal.md).
#include "engine/foundation/files/Journal.h"

#include "engine/foundation/crypto/Crc32.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/files/EngineFile.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/FileReaders.h"
#include "engine/foundation/os/OS.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <unistd.h>

namespace {

constexpr char JournalMagic[8] = {'K', 'V', 'X', '-', 'J', 'R', 'N', '1'};
constexpr char DatabaseJournalMagic[8] = {'K', 'V', 'X', '-', 'M', 'J', 'N', '1'};
constexpr std::uint32_t JournalVersion = 1;
// Header: magic 8 | version 4 | salt 4 | 3 x old length 8 | name length 2 |
// database journal name (at most 255 bytes) | ... | CRC-32 of bytes 0..507.
constexpr std::size_t LengthsAt = 16;
constexpr std::size_t NameLengthAt = 40;
constexpr std::size_t NameAt = 42;
constexpr std::size_t MaxNameLength = 255;
constexpr std::size_t HeaderCrcAt = TQUELDAJournal::HeaderSize - 4;
// Record: salt 4 | file id 1 | 3 zero bytes | offset 8 | length 4 | old bytes | CRC-32.
constexpr std::size_t RecordHeaderSize = 20;
constexpr std::uint32_t MaxRecordLength = 1u << 20;
// Collected records go to the disk (without a sync) past this size.
constexpr std::size_t PendingLimit = 4u << 20;
// The collecting buffer keeps its memory for the next group up to this
// size: a writer's statements each journal a few blocks, and memory given
// back to the system at every commit and taken again at the next statement
// costs more than the journal's work itself.
constexpr std::size_t PendingKeep = 1u << 20;
// A rollback reads the journal in windows of this size.
constexpr std::int64_t ApplyWindow = 1 << 20;
// A committed group's journal keeps its length up to this size (its header
// cleared): the next group writes over its blocks in place, with no cut
// that gives them back to the file system and no new length to sync. A
// longer one is cut to 0 bytes, so that a large transaction leaves no large
// file behind.
constexpr std::int64_t KeptJournalLength = 1 << 20;

// zlib's CRC-32 of the bytes.
std::uint32_t Crc(const std::uint8_t* bytes, std::size_t count) { return kvx::Crc32(bytes, count); }

std::uint32_t NewSalt()
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uint32_t salt = 0;
    while (salt == 0)
        salt = generator();
    return salt;
}

kvx::FileSystem& Files() { return kvx::ActiveFileSystem(); }

// Reads exactly count bytes at offset; false on a failure or a short read.
bool ReadExactly(kvx::OSFileHandle h, void* buffer, std::int64_t count, std::int64_t offset)
{
    return Files().ReadAt(h, buffer, count, offset) == count;
}

// A journal whose magic a commit has cleared: its first bytes are zero. It
// is not hot, whatever follows (a committed group's header and records).
bool ClearedJournal(kvx::OSFileHandle h)
{
    std::uint8_t magic[sizeof JournalMagic] = {};
    return ReadExactly(h, magic, sizeof magic, 0) &&
           std::all_of(magic, magic + sizeof magic, [](std::uint8_t b) { return b == 0; });
}

// The folder part of a name (with its delimiter), empty without one.
std::string JournalFolderOf(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string JournalLastPart(const std::string& name)
{
    return name.substr(JournalFolderOf(name).size());
}

// "kvx-<16 hex digits>.mjn": the only names the engine gives a database
// journal.
bool DatabaseJournalName(const std::string& name)
{
    if (name.size() != 4 + 16 + 4 || name.compare(0, 4, "kvx-") != 0 || name.compare(20, 4, ".mjn") != 0)
        return false;
    return std::all_of(name.begin() + 4, name.begin() + 20,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The database journal a table journal names, as the plain name of a file
// of the table journal's own folder: a name of the engine's pattern, given
// plainly or with a folder part that is that same folder (the engine
// writes the name with the folder it used). Empty when it names anything
// else: such a journal is no journal the engine wrote, and nothing it
// names is touched.
std::string DatabaseJournalOfOwnFolder(const std::string& tableJournal, const std::string& named)
{
    const std::string plain = JournalLastPart(named);
    if (!DatabaseJournalName(plain))
        return {};
    const std::string folder = JournalFolderOf(named);
    if (folder.empty())
        return plain;
    kvx::FileStatus own;
    kvx::FileStatus other;
    const kvx::FolderHandle ownFolder(Files(), JournalFolderOf(tableJournal));
    const kvx::FolderHandle namedFolder(Files(), folder);
    return ownFolder.IsOpen() && namedFolder.IsOpen() && Files().Status(ownFolder.Handle(), own) &&
                   Files().Status(namedFolder.Handle(), other) && own.Same(other)
               ? plain
               : std::string();
}

// Whether anything is under the entry `name` of the folder held open;
// nothing when the system cannot tell (the last error set). Whether a
// journal is hot is decided by such looks: a failed one is never taken for
// "missing" (a roll-back skipped) nor for "there" (a committed transaction
// rolled back).
std::optional<bool> JournalFileThere(kvx::OSFileHandle folder, const std::string& name)
{
    kvx::FileStatus status;
    if (!Files().StatusAt(folder, name, status))
        return std::nullopt;
    return status.Type != kvx::FileStatus::Kind::Missing;
}

// The status of the file `name` as its folder lists it (a link not
// followed); nothing when the system cannot tell (the last error set).
std::optional<kvx::FileStatus> JournalFileStatus(const std::string& name)
{
    kvx::FileStatus status;
    int code = 0;
    {
        const kvx::FolderHandle folder(Files(), JournalFolderOf(name));
        if (!folder.IsOpen() || !Files().StatusAt(folder.Handle(), JournalLastPart(name), status))
            code = OSLastError() != 0 ? OSLastError() : EIO;
    }
    if (code != 0) {
        kvx::SetOSLastError(code);
        return std::nullopt;
    }
    return status;
}

// The length of the journal file `name` (a regular file, or a link to one,
// which is named when it is opened); -1 when there is none, nothing when
// the system cannot tell (the last error set).
std::optional<std::int64_t> JournalFileLength(const std::string& name)
{
    const std::optional<kvx::FileStatus> found = JournalFileStatus(name);
    if (!found)
        return std::nullopt;
    const kvx::FileStatus& status = *found;
    switch (status.Type) {
    case kvx::FileStatus::Kind::Regular:
        return status.Size;
    case kvx::FileStatus::Kind::Link:
        return OSExactFileLength(name);
    default:
        return -1;
    }
}

// The database journal that the header of the table journal held open
// names (as written), empty when none or when it is no journal.
std::string JournalNamedDatabaseJournal(kvx::OSFileHandle h)
{
    constexpr std::size_t size = TQUELDAJournal::HeaderSize;
    std::uint8_t header[size];
    if (!ReadExactly(h, header, size, 0) || std::memcmp(header, JournalMagic, sizeof JournalMagic) != 0)
        return {};
    const auto nameLength = rtl::GetLE<std::uint16_t>(header, size, NameLengthAt);
    return nameLength <= MaxNameLength ? std::string(reinterpret_cast<const char*>(header) + NameAt, nameLength)
                                       : std::string();
}

} // namespace

TQUELDAJournal::~TQUELDAJournal()
{
    CloseJournal();
}

void TQUELDAJournal::SetFileName(const std::string& name)
{
    if (name != FFileName) {
        CloseJournal();
        FNotHotKnown = false;
    }
    FFileName = name;
}

void TQUELDAJournal::SetErrorNames(const std::string& databaseName, const std::string& tableName)
{
    FErrorDatabase = databaseName;
    FErrorTable = tableName;
}

void TQUELDAJournal::SetFile(std::uint8_t id, TQUELDAEngineFile* file)
{
    if (id < MaxFiles)
        FFiles[id] = file;
}

kvx::EngineErrorDetails TQUELDAJournal::ErrorContext() const
{
    return {.DatabaseName = FErrorDatabase, .TableName = FErrorTable};
}

// --- Journal file -------------------------------------------------------------------

kvx::OSFileHandle TQUELDAJournal::OpenOrCreateJournalFile()
{
    kvx::OSFileHandle h = OSFileExists(FFileName) ? Files().Open(FFileName, false, false) : kvx::InvalidOSFileHandle;
    if (h == kvx::InvalidOSFileHandle && !OSFileExists(FFileName)) {
        // Only a journal that is not there is created; other processes open
        // it shared afterwards. One that another process created since the
        // look above may already hold its old bytes (that process may have
        // died with them in it): it is opened as it is, never emptied. A new
        // file that an opening took before this creation's exclusive share
        // is this process's all the same: its folder is synced with it.
        // It gets no more readers than the table's data file: it receives
        // the table's old blocks.
        h = kvx::CreateForCopyOf(Files(), FFileName, true, DataFileStatus());
        const int code = h == kvx::InvalidOSFileHandle ? OSLastError() : 0;
        if (h != kvx::InvalidOSFileHandle || code == EBUSY) {
            if (h != kvx::InvalidOSFileHandle)
                Files().Close(h);
            FCreated = true;
            h = Files().Open(FFileName, false, false);
        } else if (code == EEXIST) {
            h = Files().Open(FFileName, false, false);
        } else {
            kvx::SetOSLastError(code);
        }
    }
    return h;
}

void TQUELDAJournal::OpenJournal()
{
    if (FHandle != kvx::InvalidOSFileHandle)
        return;
    // Someone who may write the folder can move a file of his in and out
    // under the journal's name while this opening looks: a failure is
    // judged by what is under the name then, and where nothing is (the
    // file went again) the opening is tried once more, so that the
    // refusal names what stood in the way instead of ending in a bare
    // write error.
    kvx::OSFileHandle h = kvx::InvalidOSFileHandle;
    constexpr int JournalOpenTries = 16;
    for (int tries = 1;; ++tries) {
        h = OpenOrCreateJournalFile();
        if (h != kvx::InvalidOSFileHandle)
            break;
        const int code = OSLastError();
        // A link or anything but a regular file under the journal's name
        // was put there by someone else: named, never written through.
        if (code == ELOOP || OSIsLinkOrSpecialFile(FFileName))
            GetEngineManager().RaiseError(QUELDA_FOREIGNFILE,
                                          {.DatabaseName = FErrorDatabase, .TableName = FFileName});
        const bool refused = code == EACCES || code == EPERM || code == EEXIST;
        const std::optional<kvx::FileStatus> found = refused ? JournalFileStatus(FFileName) : std::nullopt;
        // Another user's file that this user may not write (in a folder
        // where only its owner may remove it), and that nobody who may
        // write the table made, is named with its owner.
        if (found && found->Type != kvx::FileStatus::Kind::Missing) {
            const std::optional<std::string> why = Distrust(*found);
            if (why && !why->empty() && found->Owner != static_cast<std::uint32_t>(::geteuid()))
                RaiseOtherUsersJournal(found->Owner);
        }
        const bool gone = code == ENOENT || (found && found->Type == kvx::FileStatus::Kind::Missing);
        if (!gone || tries >= JournalOpenTries) {
            kvx::SetOSLastError(code);
            GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
        }
    }
    FHandle = h;
    // Unknown, the journal counts as longer than any group: its records
    // are always ended by a zero record header.
    FFileLength = Files().Size(h);
    if (FFileLength < 0)
        FFileLength = INT64_MAX;
}

void TQUELDAJournal::CloseJournal()
{
    if (FHandle != kvx::InvalidOSFileHandle)
        Files().Close(FHandle);
    FHandle = kvx::InvalidOSFileHandle;
    FReadersChecked = false;
}

kvx::FileStatus TQUELDAJournal::DataFileStatus() const
{
    kvx::FileStatus data;
    if (FFiles[0] == nullptr || !FFiles[0]->Status(data))
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
    return data;
}

void TQUELDAJournal::CheckReaders()
{
    if (FReadersChecked)
        return;
    // Both looked at through their open handles: what is checked is what
    // is written.
    const kvx::FileStatus data = DataFileStatus();
    kvx::FileStatus journal;
    if (!Files().Status(FHandle, journal))
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
    const std::optional<std::string> distrust = Distrust(journal);
    if (!distrust)
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
    if (!kvx::ReadersWithin(journal, data) || !distrust->empty()) {
        // Another user's file under the journal's name (one that user put
        // there, in a folder others may write) would hand the table's old
        // blocks to whoever may read it, or hold a group that no roll-back
        // takes from him: nothing goes into it. The user's own journal,
        // more open than the table (made under another umask, or before
        // the table's bits were narrowed), holds nothing needed: a hot one
        // was rolled back before any group. Its bits are narrowed through
        // its handle; one with a second name stays as it is.
        if (journal.Owner != static_cast<std::uint32_t>(::geteuid()))
            RaiseOtherUsersJournal(journal.Owner);
        if (journal.Links != 1)
            GetEngineManager().RaiseError(QUELDA_FOREIGNFILE,
                                          {.DatabaseName = FErrorDatabase, .TableName = FFileName});
        const std::uint32_t narrowed = journal.Mode & ~(0777 & ~kvx::ModeWithinReaders(data, journal.Group));
        if (!Files().SetMode(FHandle, narrowed))
            GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
    }
    FReadersChecked = true;
}

std::optional<std::string> TQUELDAJournal::Distrust(const kvx::FileStatus& journal) const
{
    using Kind = kvx::FileStatus::Kind;
    if (journal.Type != Kind::Regular)
        return std::string("it is a link or no regular file");
    if (journal.Links != 1)
        return std::string("it has more than one name");
    for (std::uint8_t id = 0; id < MaxFiles; ++id) {
        if (FFiles[id] == nullptr || (!FFiles[id]->IsOpen() && FFiles[id]->FileName().empty())) {
            if (id != 0)
                continue;
            kvx::SetOSLastError(ENOENT);
            return std::nullopt;
        }
        // An open file is looked at through its handle, one not open by
        // its name.
        std::optional<kvx::FileStatus> file;
        if (FFiles[id]->IsOpen()) {
            file.emplace();
            if (!FFiles[id]->Status(*file))
                file.reset();
        } else {
            file = JournalFileStatus(FFiles[id]->FileName());
        }
        if (!file)
            return std::nullopt;
        if (file->Type == Kind::Missing) {
            if (id == 0)
                return std::string("its table has no data file");
            continue;
        }
        if (!kvx::WritersWithin(journal, *file))
            return std::string(journal.Owner == static_cast<std::uint32_t>(::geteuid()) ||
                                       kvx::UserMayWrite(journal.Owner, *file)
                                   ? "someone may write it who may not write the table"
                                   : "its owner may not write the table");
    }
    return std::string();
}

void TQUELDAJournal::ReportLeftAlone(const std::string& name, const kvx::FileStatus& file,
                                     const std::string& why) const
{
    if (FLeftAloneReport)
        FLeftAloneReport("The file " + name + " of the user " + kvx::UserNameOf(file.Owner) +
                         " is no journal the database made for the table " + FErrorTable +
                         " and is left alone (" + why + ")");
}

void TQUELDAJournal::RaiseOtherUsersJournal(std::uint32_t owner) const
{
    GetEngineManager().RaiseError(QUELDA_OTHERUSERSFILE, {.UserName = kvx::UserNameOf(owner),
                                                          .DatabaseName = FErrorDatabase,
                                                          .TableName = FFileName});
}

bool TQUELDAJournal::MayBeHot() const
{
    if (FFileName.empty())
        return false;
    // The counter is loaded before the journal is looked at: a group that
    // writes the files after the look moves it. A journal that turned hot
    // with the counter unmoved holds a group that changed no file yet.
    std::uint64_t counter = 0;
    const bool counted = FLoadChangeCounter && FLoadChangeCounter(counter);
    if (counted && FNotHotKnown && counter == FNotHotAt)
        return false;
    FNotHotKnown = false;
    // A journal that cannot be looked at may be hot: the roll-back that
    // follows tells why.
    const std::optional<kvx::FileStatus> found = JournalFileStatus(FFileName);
    if (!found)
        return true;
    const bool empty = found->Type == kvx::FileStatus::Kind::Regular && found->Size == 0;
    if (found->Type != kvx::FileStatus::Kind::Missing && !empty) {
        // A file that nobody who may write the table wrote is no
        // instruction: the table is read as it is, and the file named.
        const std::optional<std::string> why = Distrust(*found);
        if (!why)
            return true;
        if (!why->empty()) {
            ReportLeftAlone(FFileName, *found, *why);
            FNotHotKnown = counted;
            FNotHotAt = counter;
            return false;
        }
        // A journal a commit has cleared is not hot; one that cannot be
        // read may be.
        const kvx::OSFileHandle h = Files().Open(FFileName, true, false);
        if (h == kvx::InvalidOSFileHandle)
            return true;
        const bool cleared = ClearedJournal(h);
        Files().Close(h);
        if (!cleared)
            return true;
    }
    FNotHotKnown = counted;
    FNotHotAt = counter;
    return false;
}

bool TQUELDAJournal::Removable() const
{
    const std::optional<kvx::FileStatus> found = JournalFileStatus(FFileName);
    if (!found)
        return false;
    if (found->Type == kvx::FileStatus::Kind::Missing)
        return true;
    if (found->Type == kvx::FileStatus::Kind::Regular && found->Links == 1 &&
        found->Owner == static_cast<std::uint32_t>(::geteuid()))
        return true;
    const std::optional<std::string> why = Distrust(*found);
    return why && why->empty();
}

void TQUELDAJournal::RemoveIfEmpty()
{
    CloseJournal();
    if (FFileName.empty() || !OSFileExists(FFileName))
        return;
    const kvx::OSFileHandle h = Files().Open(FFileName, true, false);
    if (h == kvx::InvalidOSFileHandle)
        return;
    const std::int64_t size = Files().Size(h);
    const bool cleared = size > 0 && ClearedJournal(h);
    // Another user's file under the name, which nobody who may write the
    // table made, is his: it stays.
    kvx::FileStatus status;
    const std::optional<std::string> why =
        Files().Status(h, status) ? Distrust(status) : std::optional<std::string>();
    Files().Close(h);
    if (!why || !why->empty())
        return;
    // Refused while another process has it open: it stays then.
    if (size == 0 || cleared)
        Files().Delete(FFileName);
}

// --- Groups ---------------------------------------------------------------------------

void TQUELDAJournal::StartGroup()
{
    for (std::uint8_t id = 0; id < MaxFiles; ++id) {
        FCovered[id].clear();
        FOldLengths[id] = FFiles[id] != nullptr && FFiles[id]->IsOpen() ? FFiles[id]->GetSize() : -1;
    }
    FSalt = NewSalt();
    FPending.clear();
    FJournalEnd = 0;
    FHeaderWritten = false;
    FJournalSynced = false;
    FFilesWritten = false;
    FGroupActive = true;
}

void TQUELDAJournal::EndGroup()
{
    FGroupActive = false;
    FFilesWritten = false;
    FHeaderWritten = false;
    FPending.clear();
    if (FPending.capacity() > PendingKeep)
        FPending.shrink_to_fit();
    for (auto& covered : FCovered)
        covered.clear();
    FJournalEnd = 0;
    FDatabaseJournal.clear();
    FDeferFinish = false;
    CloseJournal();
}

std::vector<TQUELDAJournal::TRange> TQUELDAJournal::Uncovered(std::uint8_t id, std::int64_t from,
                                                               std::int64_t to) const
{
    std::vector<TRange> gaps;
    const auto& covered = FCovered[id];
    auto it = covered.upper_bound(from);
    if (it != covered.begin()) {
        auto before = std::prev(it);
        if (before->second > from)
            from = before->second;
    }
    while (from < to) {
        if (it == covered.end() || it->first >= to) {
            gaps.push_back({from, to - from});
            break;
        }
        if (it->first > from)
            gaps.push_back({from, it->first - from});
        from = std::max(from, it->second);
        ++it;
    }
    return gaps;
}

void TQUELDAJournal::Cover(std::uint8_t id, std::int64_t from, std::int64_t to)
{
    auto& covered = FCovered[id];
    auto it = covered.upper_bound(from);
    if (it != covered.begin() && std::prev(it)->second >= from)
        --it;
    while (it != covered.end() && it->first <= to) {
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        it = covered.erase(it);
    }
    // The ranges before `it` start below `from`, `it`'s own above `to`.
    covered.emplace_hint(it, from, to);
}

void TQUELDAJournal::ReadOldBytes(std::uint8_t id, std::int64_t offset, std::int64_t length,
                                  std::vector<std::uint8_t>& out)
{
    TQUELDAEngineFile& file = *FFiles[id];
    // Every byte is read over (a short read raises): a buffer of the size
    // already is not cleared first.
    out.resize(static_cast<std::size_t>(length));
    file.LockFile();
    try {
        const std::int64_t keep = file.GetPos();
        file.Seek(offset, 0);
        file.Read(out.data(), static_cast<std::int32_t>(length), false);
        file.Seek(keep, 0);
    } catch (...) {
        file.UnlockFile();
        throw;
    }
    file.UnlockFile();
}

void TQUELDAJournal::AppendRecord(std::uint8_t id, std::int64_t offset, const std::uint8_t* bytes,
                                  std::uint32_t length)
{
    // The record's bytes are appended as they are, not zeroed first.
    std::uint8_t header[RecordHeaderSize] = {};
    rtl::PutLE<std::uint32_t>(header, RecordHeaderSize, 0, FSalt);
    header[4] = id;
    rtl::PutLE<std::int64_t>(header, RecordHeaderSize, 8, offset);
    rtl::PutLE<std::uint32_t>(header, RecordHeaderSize, 16, length);
    const std::size_t start = FPending.size();
    FPending.insert(FPending.end(), header, header + RecordHeaderSize);
    FPending.insert(FPending.end(), bytes, bytes + length);
    std::uint8_t crc[4] = {};
    rtl::PutLE<std::uint32_t>(crc, sizeof crc, 0, Crc(FPending.data() + start, RecordHeaderSize + length));
    FPending.insert(FPending.end(), crc, crc + sizeof crc);
}

void TQUELDAJournal::Protect(std::uint8_t id, std::int64_t offset, std::int64_t length,
                             const std::uint8_t* oldBytes)
{
    if (!Enabled() || id >= MaxFiles || FFiles[id] == nullptr)
        return;
    if (!FGroupActive)
        StartGroup();
    const std::int64_t end = std::min(offset + length, FOldLengths[id]);
    if (offset >= end)
        return;
    // Most calls find the range journalled whole already (a block queued
    // again) or not at all (a block's first change, most often between
    // ranges journalled before): one search tells both, with no list of
    // gaps made. A range partly journalled takes the general way below.
    std::map<std::int64_t, std::int64_t>& covered = FCovered[id];
    const auto next = covered.upper_bound(offset);
    const bool startCovered = next != covered.begin() && std::prev(next)->second > offset;
    if (startCovered && std::prev(next)->second >= end)
        return;
    // Journals [from, to) in records of at most MaxRecordLength bytes.
    std::vector<std::uint8_t> bytes;
    const auto append = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t at = from; at < to;) {
            const std::int64_t n = std::min<std::int64_t>(to - at, MaxRecordLength);
            const std::uint8_t* old = nullptr;
            if (oldBytes != nullptr) {
                old = oldBytes + (at - offset);
            } else {
                ReadOldBytes(id, at, n, bytes);
                old = bytes.data();
            }
            AppendRecord(id, at, old, static_cast<std::uint32_t>(n));
            at += n;
            if (FPending.size() > PendingLimit)
                WritePending();
        }
    };
    if (!startCovered && (next == covered.end() || next->first >= end)) {
        append(offset, end);
        // Noted as covered where the search above found its place, joined
        // to a range that ends where it starts or starts where it ends, as
        // Cover joins them.
        const auto before = next != covered.begin() ? std::prev(next) : covered.end();
        const bool joinsNext = next != covered.end() && next->first == end;
        if (before != covered.end() && before->second == offset) {
            before->second = joinsNext ? next->second : end;
            if (joinsNext)
                covered.erase(next);
        } else if (joinsNext) {
            const std::int64_t to = next->second;
            covered.emplace_hint(covered.erase(next), offset, to);
        } else {
            covered.emplace_hint(next, offset, end);
        }
        return;
    }
    for (const TRange& gap : Uncovered(id, offset, end)) {
        append(gap.Offset, gap.Offset + gap.Length);
        Cover(id, gap.Offset, gap.Offset + gap.Length);
    }
}

bool TQUELDAJournal::NeedsOldBytes(std::uint8_t id, std::int64_t offset, std::int64_t length) const
{
    if (!Enabled() || !FGroupActive || id >= MaxFiles || FFiles[id] == nullptr)
        return true;
    const std::int64_t end = std::min(offset + length, FOldLengths[id]);
    return offset < end && !Uncovered(id, offset, end).empty();
}

std::vector<std::uint8_t> TQUELDAJournal::PackHeader() const
{
    std::vector<std::uint8_t> header(HeaderSize, 0);
    std::memcpy(header.data(), JournalMagic, sizeof JournalMagic);
    rtl::PutLE<std::uint32_t>(header.data(), HeaderSize, 8, JournalVersion);
    rtl::PutLE<std::uint32_t>(header.data(), HeaderSize, 12, FSalt);
    for (std::uint8_t id = 0; id < MaxFiles; ++id)
        rtl::PutLE<std::int64_t>(header.data(), HeaderSize, LengthsAt + 8u * id, FOldLengths[id]);
    const std::size_t nameLength = std::min(FDatabaseJournal.size(), MaxNameLength);
    rtl::PutLE<std::uint16_t>(header.data(), HeaderSize, NameLengthAt, static_cast<std::uint16_t>(nameLength));
    std::memcpy(header.data() + NameAt, FDatabaseJournal.data(), nameLength);
    rtl::PutLE<std::uint32_t>(header.data(), HeaderSize, HeaderCrcAt, Crc(header.data(), HeaderCrcAt));
    return header;
}

void TQUELDAJournal::WritePending()
{
    OpenJournal();
    if (FHeaderWritten && FPending.empty())
        return;
    CheckReaders();
    // Header and records go out in one write, the header put in front of
    // the records in their own buffer (no copy of them elsewhere).
    std::size_t headerSize = 0;
    if (!FHeaderWritten) {
        const std::vector<std::uint8_t> header = PackHeader();
        FPending.insert(FPending.begin(), header.begin(), header.end());
        headerSize = header.size();
    }
    const std::int64_t start = FHeaderWritten ? FJournalEnd : 0;
    const std::size_t records = FPending.size();
    // A journal kept from an earlier group is written over in place. Where
    // its bytes follow this group's records, a zero record header (salt 0,
    // never a group's) ends them in the same write, so a rollback never
    // reads past them, whenever the writing stops.
    const std::int64_t end = start + static_cast<std::int64_t>(records);
    const auto tail = static_cast<std::size_t>(
        std::clamp<std::int64_t>(FFileLength - end, 0, static_cast<std::int64_t>(RecordHeaderSize + 4)));
    FPending.resize(records + tail, 0);
    const bool written = Files().WriteAt(FHandle, FPending.data(), static_cast<std::int64_t>(FPending.size()), start) ==
                         static_cast<std::int64_t>(FPending.size());
    FPending.resize(records);
    if (!written) {
        FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(headerSize));
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
    }
    FJournalEnd = end;
    FHeaderWritten = true;
    FJournalSynced = false;
    FFileLength = std::max(FFileLength, FJournalEnd);
    FPending.clear();
}

void TQUELDAJournal::SyncJournal()
{
    if (!FGroupActive || (FHeaderWritten && FPending.empty()))
        return;
    WritePending();
    if (!Files().Flush(FHandle))
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
    FJournalSynced = true;
    if (FCreated) {
        if (!OSSyncFolder(FFileName))
            GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
        FCreated = false;
    }
}

void TQUELDAJournal::BeforeWrite(std::uint8_t id, std::int64_t offset, std::int64_t length)
{
    if (!Enabled() || id >= MaxFiles || FFiles[id] == nullptr)
        return;
    if (!FGroupActive)
        StartGroup();
    // A cut loses everything from offset to the old end.
    Protect(id, offset, length == 0 ? std::max<std::int64_t>(FOldLengths[id] - offset, 0) : length);
    // Even a write past the old end needs the old lengths on the disk first.
    SyncJournal();
    if (!FFilesWritten)
        BeforeFilesChange();
    FFilesWritten = true;
}

void TQUELDAJournal::SyncFile(std::uint8_t id)
{
    // A file synced after its last write (a session that forces its
    // buffers to the disk syncs each file as it writes it) is on the disk.
    if (FFiles[id] != nullptr && FFiles[id]->IsOpen() && !FFiles[id]->SyncedSinceWrite() && !FFiles[id]->Flush())
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
}

void TQUELDAJournal::Commit()
{
    if (!FGroupActive)
        return;
    if (FFilesWritten)
        for (std::uint8_t id = 0; id < MaxFiles; ++id)
            SyncFile(id);
    if (FDeferFinish && FHeaderWritten)
        return;
    Finish();
}

void TQUELDAJournal::Finish()
{
    if (!FGroupActive) {
        FDatabaseJournal.clear();
        FDeferFinish = false;
        return;
    }
    if (FHeaderWritten && FDeferFinish && !FDatabaseJournal.empty()) {
        // The database journal it names is gone (the commit point, its
        // folder synced or the commit told as not durable): this journal is
        // no longer hot whatever the disk keeps of it, so it is only cut,
        // never synced; a failed cut leaves it as harmless.
        Files().Truncate(FHandle, 0);
    } else if (FHeaderWritten) {
        // The magic is cleared first: until that is on the disk the records
        // stay readable, so a failed sync can still be rolled back.
        const std::uint8_t cleared[sizeof JournalMagic] = {};
        FJournalSynced = false;
        if (Files().WriteAt(FHandle, cleared, sizeof cleared, 0) != static_cast<std::int64_t>(sizeof cleared) ||
            !Files().Flush(FHandle)) {
            const std::vector<std::uint8_t> header = PackHeader();
            Files().WriteAt(FHandle, header.data(), static_cast<std::int64_t>(header.size()), 0);
            GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
        }
        // A journal without its magic is never hot: it is kept for the next
        // group to write over, unless it grew long (an empty one is not even
        // looked at).
        if (FFileLength > KeptJournalLength)
            Files().Truncate(FHandle, 0);
    }
    EndGroup();
}

void TQUELDAJournal::Abandon()
{
    EndGroup();
}

void TQUELDAJournal::CutFile(std::uint8_t id, std::int64_t length)
{
    TQUELDAEngineFile& file = *FFiles[id];
    if (file.GetSize() <= length)
        return;
    file.LockFile();
    try {
        file.Seek(length, 0);
        file.TQUELDAEngineFile::Write(nullptr, 0);
    } catch (...) {
        file.UnlockFile();
        throw;
    }
    file.UnlockFile();
}

void TQUELDAJournal::ApplyRecords(std::uint32_t salt, std::int64_t journalSize,
                                  const std::array<std::int64_t, MaxFiles>& lengths)
{
    std::int64_t at = static_cast<std::int64_t>(HeaderSize);
    // The journal is read in windows of several records, not twice per
    // record; a view lasts until the next one is asked for.
    std::vector<std::uint8_t> window;
    std::int64_t windowAt = 0;
    const auto view = [&](std::int64_t from, std::int64_t count) -> const std::uint8_t* {
        if (from < windowAt || from + count > windowAt + static_cast<std::int64_t>(window.size())) {
            const std::int64_t want = std::min(std::max(count, ApplyWindow), journalSize - from);
            window.resize(static_cast<std::size_t>(std::max<std::int64_t>(want, 0)));
            windowAt = from;
            if (want < count || !ReadExactly(FHandle, window.data(), want, from)) {
                window.clear();
                GetEngineManager().RaiseError(QUELDA_READERR, ErrorContext());
            }
        }
        return window.data() + (from - windowAt);
    };
    // Records up to the first incomplete or damaged one: those after it were
    // never synced, so the blocks they describe were never overwritten.
    while (at + static_cast<std::int64_t>(RecordHeaderSize) + 4 <= journalSize) {
        const std::uint8_t* head = view(at, RecordHeaderSize);
        const auto recordSalt = rtl::GetLE<std::uint32_t>(head, RecordHeaderSize, 0);
        const std::uint8_t id = head[4];
        const auto offset = rtl::GetLE<std::int64_t>(head, RecordHeaderSize, 8);
        const auto length = rtl::GetLE<std::uint32_t>(head, RecordHeaderSize, 16);
        if (recordSalt != salt || id >= MaxFiles || length == 0 || length > MaxRecordLength || offset < 0 ||
            lengths[id] < 0 || offset > lengths[id] - static_cast<std::int64_t>(length) ||
            static_cast<std::int64_t>(length) + 4 > journalSize - at - static_cast<std::int64_t>(RecordHeaderSize))
            break;
        const std::size_t size = RecordHeaderSize + length + 4;
        const std::uint8_t* record = view(at, static_cast<std::int64_t>(size));
        if (Crc(record, RecordHeaderSize + length) != rtl::GetLE<std::uint32_t>(record, size, RecordHeaderSize + length))
            break;
        if (FFiles[id] == nullptr || !FFiles[id]->IsOpen())
            GetEngineManager().RaiseError(QUELDA_READERR, ErrorContext());
        TQUELDAEngineFile& file = *FFiles[id];
        file.LockFile();
        try {
            file.Seek(offset, 0);
            file.TQUELDAEngineFile::Write(record + RecordHeaderSize, static_cast<std::int32_t>(length));
        } catch (...) {
            file.UnlockFile();
            throw;
        }
        file.UnlockFile();
        at += static_cast<std::int64_t>(size);
    }
    for (std::uint8_t id = 0; id < MaxFiles; ++id)
        if (lengths[id] >= 0 && FFiles[id] != nullptr && FFiles[id]->IsOpen())
            CutFile(id, lengths[id]);
    for (std::uint8_t id = 0; id < MaxFiles; ++id)
        SyncFile(id);
}

void TQUELDAJournal::Rollback()
{
    if (!FGroupActive)
        return;
    FRecovering = true;
    try {
        if (FHeaderWritten || FFilesWritten)
            BeforeFilesChange();
        if (FHeaderWritten) {
            // The records go to the disk before the files change again; a
            // journal synced after its last write is there already.
            if (!FJournalSynced && !Files().Flush(FHandle))
                GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
            ApplyRecords(FSalt, FJournalEnd, FOldLengths);
            if (!Files().Truncate(FHandle, 0) || !Files().Flush(FHandle))
                GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
        } else if (FFilesWritten) {
            // Nothing was overwritten; what was added is cut off.
            for (std::uint8_t id = 0; id < MaxFiles; ++id)
                if (FOldLengths[id] >= 0 && FFiles[id] != nullptr && FFiles[id]->IsOpen())
                    CutFile(id, FOldLengths[id]);
        }
    } catch (...) {
        FRecovering = false;
        EndGroup();
        throw;
    }
    FRecovering = false;
    EndGroup();
}

bool TQUELDAJournal::RecoverHot()
{
    if (FGroupActive || FFileName.empty())
        return false;
    const std::optional<kvx::FileStatus> found = JournalFileStatus(FFileName);
    if (!found)
        GetEngineManager().RaiseFileError(QUELDA_READERR, ErrorContext());
    if (found->Type == kvx::FileStatus::Kind::Missing)
        return false;
    // A journal is taken only from someone who may write the table: what
    // anyone else put under its name is no instruction and stays. It is
    // looked at before it is opened (this user may not be able to open
    // another user's file for writing) and again through the handle that
    // is acted on.
    const auto leftAlone = [this](const kvx::FileStatus& status) {
        const std::optional<std::string> why = Distrust(status);
        if (!why)
            GetEngineManager().RaiseFileError(QUELDA_READERR, ErrorContext());
        if (!why->empty())
            ReportLeftAlone(FFileName, status, *why);
        return !why->empty();
    };
    if (leftAlone(*found))
        return false;
    OpenJournal();
    kvx::FileStatus opened;
    if (!Files().Status(FHandle, opened)) {
        CloseJournal();
        GetEngineManager().RaiseFileError(QUELDA_READERR, ErrorContext());
    }
    try {
        if (leftAlone(opened)) {
            CloseJournal();
            return false;
        }
    } catch (...) {
        CloseJournal();
        throw;
    }
    FRecovering = true;
    bool rolledBack = false;
    // The database journal named, as a plain name of the journal's folder,
    // which is held open for every look at it and its removal.
    std::string databaseJournal;
    std::unique_ptr<kvx::FolderHandle> folder;
    try {
        const std::int64_t size = Files().Size(FHandle);
        if (size < 0)
            GetEngineManager().RaiseError(QUELDA_READERR, ErrorContext());
        std::uint8_t header[HeaderSize];
        bool valid = size >= static_cast<std::int64_t>(HeaderSize) && ReadExactly(FHandle, header, HeaderSize, 0) &&
                     std::memcmp(header, JournalMagic, sizeof JournalMagic) == 0 &&
                     rtl::GetLE<std::uint32_t>(header, HeaderSize, 8) == JournalVersion &&
                     rtl::GetLE<std::uint32_t>(header, HeaderSize, HeaderCrcAt) == Crc(header, HeaderCrcAt);
        std::array<std::int64_t, MaxFiles> lengths{};
        std::string named;
        if (valid) {
            for (std::uint8_t id = 0; id < MaxFiles; ++id) {
                lengths[id] = rtl::GetLE<std::int64_t>(header, HeaderSize, LengthsAt + 8u * id);
                valid = valid && lengths[id] >= -1;
            }
            const auto nameLength = rtl::GetLE<std::uint16_t>(header, HeaderSize, NameLengthAt);
            valid = valid && nameLength <= MaxNameLength;
            if (valid)
                named.assign(reinterpret_cast<const char*>(header) + NameAt, nameLength);
        }
        if (valid && !named.empty()) {
            // A journal names only a database journal of the engine's own
            // pattern in its own folder. One that names anything else was
            // not written by the engine: nothing of it is followed, the
            // files and the journal stay as they are, and the journal is
            // named as not the database's own.
            databaseJournal = DatabaseJournalOfOwnFolder(FFileName, named);
            if (databaseJournal.empty())
                GetEngineManager().RaiseError(QUELDA_FOREIGNFILE,
                                              {.DatabaseName = FErrorDatabase, .TableName = FFileName});
            folder = std::make_unique<kvx::FolderHandle>(Files(), JournalFolderOf(FFileName));
            if (!folder->IsOpen())
                GetEngineManager().RaiseFileError(QUELDA_READERR, ErrorContext());
            // A transaction over several tables committed once its
            // database journal was removed: this journal is then only left
            // over. Where the system cannot tell, nothing is decided. A
            // file under the name that nobody who may write the table made
            // is not the transaction's (its own was there before any of
            // its groups began, and nobody else could have removed it
            // where he may not write the table): the transaction committed,
            // and that file stays.
            kvx::FileStatus databaseJournalStatus;
            if (!Files().StatusAt(folder->Handle(), databaseJournal, databaseJournalStatus))
                GetEngineManager().RaiseFileError(QUELDA_READERR, ErrorContext());
            if (databaseJournalStatus.Type != kvx::FileStatus::Kind::Missing &&
                (databaseJournalStatus.Type != kvx::FileStatus::Kind::Regular ||
                 (databaseJournalStatus.Owner != static_cast<std::uint32_t>(::geteuid()) &&
                  !kvx::UserMayWrite(databaseJournalStatus.Owner, DataFileStatus())))) {
                ReportLeftAlone(JournalFolderOf(FFileName) + databaseJournal, databaseJournalStatus,
                                "its owner may not write the table whose journal names it");
                databaseJournalStatus.Type = kvx::FileStatus::Kind::Missing;
            }
            if (databaseJournalStatus.Type == kvx::FileStatus::Kind::Missing)
                valid = false;
        }
        if (valid) {
            BeforeFilesChange();
            ApplyRecords(rtl::GetLE<std::uint32_t>(header, HeaderSize, 12), size, lengths);
            rolledBack = true;
        }
        if (size != 0 && (!Files().Truncate(FHandle, 0) || !Files().Flush(FHandle)))
            GetEngineManager().RaiseFileError(QUELDA_WRITEERR, ErrorContext());
    } catch (...) {
        FRecovering = false;
        CloseJournal();
        throw;
    }
    FRecovering = false;
    CloseJournal();
    // The journal is removed; an empty one that stays is never hot.
    Files().Delete(FFileName);
    if (rolledBack && !databaseJournal.empty()) {
        // The database journal goes once no table journal names it any
        // more. Only the table journals of the same folder are looked at;
        // one that cannot be looked at, or a database journal that cannot
        // be read, keeps it (the other tables may still need it).
        const std::optional<std::vector<std::string>> names =
            QUELDADatabaseJournal::Read(JournalFolderOf(FFileName) + databaseJournal);
        bool named = !names;
        for (const std::string& name : names ? *names : std::vector<std::string>()) {
            const std::string plain = JournalLastPart(name);
            if (plain.size() <= 4 || plain.compare(plain.size() - 4, 4, ".jnl") != 0 ||
                JournalFileThere(folder->Handle(), plain) == false)
                continue;
            // One that cannot be opened may still name it.
            const kvx::OSFileHandle h = Files().OpenAt(folder->Handle(), plain, true, false);
            if (h == kvx::InvalidOSFileHandle) {
                named = true;
                continue;
            }
            if (JournalLastPart(JournalNamedDatabaseJournal(h)) == databaseJournal)
                named = true;
            Files().Close(h);
        }
        if (!named) {
            Files().DeleteAt(folder->Handle(), databaseJournal);
            Files().SyncOpenFolder(folder->Handle());
        }
    }
    return rolledBack;
}

// --- Database journal -------------------------------------------------------------------

namespace QUELDADatabaseJournal {

std::string Write(const std::string& folder, const std::vector<std::string>& journalNames,
                  const std::string& databaseName)
{
    std::vector<std::uint8_t> image(DatabaseJournalMagic, DatabaseJournalMagic + sizeof DatabaseJournalMagic);
    const auto putU32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            image.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    putU32(static_cast<std::uint32_t>(journalNames.size()));
    for (const std::string& name : journalNames) {
        const std::size_t n = std::min<std::size_t>(name.size(), 0xFFFF);
        image.push_back(static_cast<std::uint8_t>(n));
        image.push_back(static_cast<std::uint8_t>(n >> 8));
        image.insert(image.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
    }
    putU32(Crc(image.data(), image.size()));

    static const char Hex[] = "0123456789abcdef";
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = folder + "kvx-";
        for (int i = 0; i < 2; ++i) {
            const std::uint32_t r = NewSalt();
            for (int k = 0; k < 8; ++k)
                name += Hex[(r >> (4 * k)) & 15];
        }
        name += ".mjn";
        if (OSFileExists(name))
            continue;
        // Made fresh: a file someone put under the name in between is
        // neither written nor replaced. It holds only the journals' names,
        // which anyone who may list the folder sees: its bits follow the
        // umask.
        const kvx::OSFileHandle h = Files().CreateNew(name);
        if (h == kvx::InvalidOSFileHandle && OSLastError() == EEXIST)
            continue;
        if (h == kvx::InvalidOSFileHandle)
            break;
        const bool written =
            Files().WriteAt(h, image.data(), static_cast<std::int64_t>(image.size()), 0) ==
                static_cast<std::int64_t>(image.size()) &&
            Files().Flush(h);
        Files().Close(h);
        if (!written || !OSSyncFolder(name)) {
            Files().Delete(name);
            break;
        }
        return name;
    }
    GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.DatabaseName = databaseName});
}

bool Remove(const std::string& name, const std::string& databaseName)
{
    if (!Files().Delete(name))
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.DatabaseName = databaseName});
    return OSSyncFolder(name);
}

std::optional<std::vector<std::string>> Read(const std::string& name)
{
    std::vector<std::string> names;
    const std::optional<std::int64_t> length = JournalFileLength(name);
    if (!length)
        return std::nullopt;
    if (*length < 0)
        return names;
    const kvx::OSFileHandle h = Files().Open(name, true, false);
    if (h == kvx::InvalidOSFileHandle)
        return OSLastError() == ENOENT ? std::optional(names) : std::nullopt;
    const std::int64_t size = Files().Size(h);
    std::vector<std::uint8_t> image;
    bool failed = size < 0;
    if (size >= 16 && size <= (1 << 24)) {
        image.resize(static_cast<std::size_t>(size));
        const std::int64_t got = Files().ReadAt(h, image.data(), size, 0);
        failed = got < 0;
        if (got != size)
            image.clear();
    }
    Files().Close(h);
    if (failed)
        return std::nullopt;
    if (image.size() < 16 || std::memcmp(image.data(), DatabaseJournalMagic, sizeof DatabaseJournalMagic) != 0 ||
        Crc(image.data(), image.size() - 4) != rtl::GetLE<std::uint32_t>(image.data(), image.size(), image.size() - 4))
        return names;
    const auto count = rtl::GetLE<std::uint32_t>(image.data(), image.size(), 8);
    std::size_t at = 12;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 2 > image.size() - 4)
            return {};
        const auto n = rtl::GetLE<std::uint16_t>(image.data(), image.size(), at);
        at += 2;
        if (n > image.size() - 4 - at)
            return {};
        names.emplace_back(reinterpret_cast<const char*>(image.data()) + at, n);
        at += n;
    }
    return names;
}

std::string NamedBy(const std::string& tableJournal)
{
    const std::optional<std::int64_t> length = JournalFileLength(tableJournal);
    if (!length)
        GetEngineManager().RaiseFileError(QUELDA_READERR);
    if (*length < 0)
        return {};
    const kvx::OSFileHandle h = Files().Open(tableJournal, true, false);
    if (h == kvx::InvalidOSFileHandle) {
        // A link or anything but a file is no journal the engine wrote.
        if (OSLastError() == ENOENT || OSLastError() == ELOOP)
            return {};
        GetEngineManager().RaiseFileError(QUELDA_READERR);
    }
    constexpr std::size_t size = TQUELDAJournal::HeaderSize;
    std::uint8_t header[size];
    std::string named;
    const std::int64_t got = Files().ReadAt(h, header, size, 0);
    if (got < 0) {
        const int code = OSLastError();
        Files().Close(h);
        kvx::SetOSLastError(code);
        GetEngineManager().RaiseFileError(QUELDA_READERR);
    }
    if (got == static_cast<std::int64_t>(size) && std::memcmp(header, JournalMagic, sizeof JournalMagic) == 0) {
        const auto nameLength = rtl::GetLE<std::uint16_t>(header, size, NameLengthAt);
        if (nameLength <= MaxNameLength)
            named.assign(reinterpret_cast<const char*>(header) + NameAt, nameLength);
    }
    Files().Close(h);
    return named;
}

} // namespace QUELDADatabaseJournal
