// Verify and repair of a table: headers, records, BLOB chains, indexes and
// counters, each finding one log line.
#include "engine/storage/cursor/CursorRemoteRequests.h"
#include "engine/storage/maintenance/Repair.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/files/EngineFile.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/files/PlantedFiles.h"
#include "engine/foundation/os/FileReaders.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/foundation/text/TextIndex.h"
#include "engine/storage/btree/IndexPage.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/IndexBulkBuild.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "engine/storage/maintenance/TableOperations.h"
#include "engine/storage/maintenance/TableSwap.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/records/FieldAccess.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/records/RecordChecks.h"
#include "engine/storage/records/RecordHash.h"
#include "engine/storage/tablefiles/BlobBlock.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "engine/storage/tablefiles/TableFileOwner.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

// Verifies a table in place, or repairs a scratch copy of it and swaps the copy in. RepairTable
// hands the work to RepairTableThroughScratch, which runs one TQUELDARepairPass over an open
// exclusive cursor. The pass takes headers, records with their BLOB chains, index trees, index
// rebuild and counters in that order, because later steps use the counts and the index verdict of
// earlier ones. A table too damaged to open is first mended file by file through
// TQUELDADamagedTableCopy. Findings go to the log callback and the accounts to the report.
constexpr std::size_t RepairKeyBufferSize = 8192;

// An error that ends the verify or repair instead of being a finding of
// one record: a failed call of the system, or the work cancelled (the
// server stops, the client went, a bound of the server). A repair ends
// with the table as it was: only its scratch copy was written.
bool RepairMustStop(const EQUELDAEngineError& e)
{
    // The per-record handlers ask this before they log and go on. Without it a failing disk or a
    // cancelled statement would be logged as damage of one record after the other.
    return QUELDAIsFileFailure(e) || QUELDAWorkCancelled();
}

std::string RepairNowText()
{
    // The stamp follows the process's format settings, so the text of the log lines varies with
    // them; nothing should parse it back.
    const rtl::TFormatSettings& f = rtl::FormatSettings();
    return rtl::FormatDateTime(f.ShortDateFormat + " " + f.LongTimeFormat, rtl::Now());
}

// The repair's cursor: the header checks write their findings to it.
class TQUELDARepairCursor : public TQUELDACursor, public TQUELDARepairLog {
public:
    // The callback is kept by reference and not copied, so the caller's function object has to
    // outlive the cursor.
    TQUELDARepairCursor(TQUELDACursorDatabase& owner, const std::function<void(const std::string&)>& log)
        : TQUELDACursor(owner), FLog(log)
    {
    }
    void LogRepairMessage(const std::string& text) override
    {
        // An empty std::function would throw when called, so a repair without a log callback drops
        // its lines here.
        if (FLog)
            FLog(text);
    }

private:
    const std::function<void(const std::string&)>& FLog;
};

// Copies an open file of the table (held exclusively, so only through its
// own opening) and syncs the copy.
void CopyRepairFile(TQUELDAEngineFile& from, const std::string& to, const std::string& tableName)
{
    // Asked before the copy starts, so that a cancelled repair does not begin another file.
    QUELDACheckCancel();
    from.CopyToFile(to, 0);
    kvx::FileSystem& fs = kvx::ActiveFileSystem();
    // The copy is opened a second time for the flush alone. A copy that cannot be reopened counts
    // as not synced and ends the repair like a failed flush.
    const kvx::OSFileHandle h = fs.Open(to, false, false);
    const bool synced = h != kvx::InvalidOSFileHandle && fs.Flush(h);
    if (h != kvx::InvalidOSFileHandle)
        fs.Close(h);
    // The handle is closed before the error is raised, so the failure path leaks none.
    if (!synced)
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = tableName});
}

// The lost records' file is no table file (".dat" would make it one for
// every listing of the folder's tables).
constexpr std::string_view RepairLostExtension = ".records";

// Writes the bytes of the records a repair could not keep to `name`: made
// under a temporary name, synced, renamed into place and the folder synced,
// so the file is whole or absent. It holds the table's records, so nobody
// may read it who may not read the table's data file `dataFile` (where that
// cannot be looked at, it is the user's alone). A failed call raises 9218
// naming the table; the temporary file is removed.
void WriteRepairLostFile(const std::string& name, const std::vector<TQUELDARepairLostRecord>& lost,
                         const std::string& tableName, const std::string& dataFile)
{
    kvx::FileSystem& fs = kvx::ActiveFileSystem();
    kvx::FileStatus data;
    // The data file's status supplies the owner and mode for the new file. When it cannot be had,
    // the fallback is the effective user with mode 0600, which gives group and others nothing.
    if (!kvx::RegularFileStatus(fs, dataFile, data)) {
        data = kvx::FileStatus{};
        data.Owner = static_cast<std::uint32_t>(::geteuid());
        data.Mode = 0600;
    }
    // The temporary name lies beside the final one, in the same folder, as a rename within one
    // file system needs.
    const std::string temporary = name + ".tmp";
    // Left by a killed repair; another user's file of the name, beside a
    // table he may not read, is named and stays.
    QUELDARefuseForeignToTable(fs, std::string(), temporary, data);
    // The result is not looked at: mostly there is no such file, and one that stays shows up in
    // the creation that follows.
    fs.Delete(temporary);
    const kvx::OSFileHandle h = kvx::CreateForCopyOf(fs, temporary, true, data);
    // From here on this flag carries the first failure through writing, flushing, closing and
    // renaming, so that a single place below raises the error.
    bool written = h != kvx::InvalidOSFileHandle;
    std::int64_t offset = 0;
    for (const TQUELDARepairLostRecord& record : lost) {
        if (!written)
            break;
        const auto size = static_cast<std::int64_t>(record.Bytes.size());
        // A short write counts as a failure. The records lie one after the other without
        // separators: two records of 120 bytes go to offsets 0 and 120.
        written = fs.WriteAt(h, record.Bytes.data(), size, offset) == size;
        offset += size;
    }
    // The order matters: the bytes are flushed before the rename gives them their final name. The
    // handle is closed after a failed write too, and a failed close also counts as a failure.
    written = written && fs.Flush(h);
    if (h != kvx::InvalidOSFileHandle)
        written = fs.Close(h) && written;
    // The short circuit keeps an incomplete file from being renamed. The folder sync comes last
    // because it is the rename that it makes lasting.
    written = written && fs.Rename(temporary, name) && fs.SyncFolder(name);
    if (!written) {
        // Saved before the delete below, which could replace the system's error code, and put back
        // for RaiseFileError to find.
        const int error = OSLastError();
        // Only the file made here goes.
        if (h != kvx::InvalidOSFileHandle)
            fs.Delete(temporary);
        kvx::SetOSLastError(error);
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = tableName});
    }
}

// A name for the lost records' file of the table file `tableFile` (without
// extension) that no file has yet.
std::string RepairLostFileFor(const std::string& tableFile)
{
    // A name counts as taken when a file of that name can be opened for reading.
    const auto exists = [](const std::string& candidate) {
        kvx::FileSystem& fs = kvx::ActiveFileSystem();
        const kvx::OSFileHandle h = fs.Open(candidate, true, false);
        if (h == kvx::InvalidOSFileHandle)
            return false;
        fs.Close(h);
        return true;
    };
    // The time is read once, so that all candidates share one stamp and differ in their number
    // alone.
    const std::string first = RepairLostFileName(tableFile, rtl::Now());
    std::string name = first;
    // The number goes in front of the extension and is built from the first name each time:
    // T.lost-S.records is followed by T.lost-S-2.records and then T.lost-S-3.records, not by a
    // name ending in -2-3.
    for (int n = 2; exists(name); ++n)
        name = first.substr(0, first.size() - RepairLostExtension.size()) + "-" + std::to_string(n) +
               std::string(RepairLostExtension);
    return name;
}

// Damage that opening a table finds in its files: a file that ends too
// soon, a header that fails its checks, a version or signature that is no
// table's. A failed call of the system is not damage.
bool IsOpeningDamage(const EQUELDAEngineError& e)
{
    // Asked before the codes, because a failed read of the system may carry the same code as a
    // file that ends too soon, and mending cannot help against it.
    if (QUELDAIsFileFailure(e) || QUELDAWorkCancelled())
        return false;
    const std::uint16_t code = e.ErrorCode();
    return code == QUELDA_READERR || code == QUELDA_HEADERCORRUPT || code == QUELDA_INDEXCORRUPT ||
           code == QUELDA_BADSIGNATURE;
}

// The plain head of each file of a table: the update stamp, then the
// version byte and the signature that the table's files share.
constexpr std::size_t RepairHeadSize = 25;
// The first 8 bytes are the stamp, which belongs to one file. Bytes 8 to 24 are shared: one
// version byte and the 16 bytes of an MD5 digest, which makes 25 in all.
constexpr std::size_t RepairSharedHeadOffset = 8;
using TRepairHead = std::array<std::uint8_t, RepairHeadSize>;

// A head counts as sound when its version is the current or another accepted one and its signature
// is the engine's own or the default one. Both halves must hold.
bool RepairHeadIsValid(const TRepairHead& head)
{
    TQUELDAFileHeaderBase base;
    kvx::UnpackFileHeaderBase(head.data(), head.size(), base);
    if (base.VersionNum != QUELDATableVersion && !QUELDAValidVersion(base.VersionNum))
        return false;
    return MD5DigestsEqual(base.FileSignature, GetEngineManager().SignatureDigest()) ||
           MD5DigestsEqual(base.FileSignature, MD5String(QUELDADefaultSignature));
}

// Reads (or with `write` writes) the head of a copied file; false when the
// file is too short to hold one. A failed call raises.
bool RepairHeadIO(const std::string& name, TRepairHead& head, bool write, const std::string& tableName)
{
    kvx::FileSystem& fs = kvx::ActiveFileSystem();
    // Opened for writing in both directions. The files are scratch copies, so this does not touch
    // the table itself.
    const kvx::OSFileHandle h = fs.Open(name, false, false);
    if (h == kvx::InvalidOSFileHandle)
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = tableName});
    kvx::TScopeGuard close([&] { fs.Close(h); });
    const auto size = static_cast<std::int64_t>(RepairHeadSize);
    // The flush belongs to the write: the mended head is on the disk before the table is opened
    // again.
    if (write) {
        if (fs.WriteAt(h, head.data(), size, 0) != size || !fs.Flush(h))
            GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = tableName});
        return true;
    }
    // A negative count is a failed call and raises; a count from 0 to 24 merely means a short file
    // and gives false.
    const std::int64_t got = fs.ReadAt(h, head.data(), size, 0);
    if (got < 0)
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = tableName});
    return got == size;
}

// A table that opening finds damaged, copied file by file into the scratch
// folder and mended there until it opens: a file whose head (version and
// signature) is no table's takes the head of a sound file of the same
// table; an index file that still does not open is dropped, so that the
// opening makes a new one and the repair fills it from the records.
class TQUELDADamagedTableCopy {
public:
    // Copies the files at once and keeps the originals open until Release. The log callback is
    // kept by reference and has to outlive this object.
    TQUELDADamagedTableCopy(TQUELDADatabaseManager& db, const std::string& tableName, const std::string& scratchFolder,
                            const std::function<void(const std::string&)>& log)
        : FTableName(tableName), FLog(log)
    {
        const TQUELDAEngineSettings& s = db.EngineManager().Settings();
        const std::string base = db.BaseTableName(tableName, false);
        // The settings give the three extensions. The data file comes first, so that its absence
        // ends the repair before anything is copied.
        for (const std::string& extension : {s.DataExtension, s.IndexExtension, s.BlobExtension}) {
            auto file = std::make_unique<TQUELDAEngineFile>();
            file->SetFileName(db.Directory() + base + extension);
            if (!file->Exists()) {
                // Without the data file there are no records to repair from. A missing index or
                // BLOB file is passed over, and the opening of the scratch copy decides what that
                // means.
                if (extension == s.DataExtension)
                    GetEngineManager().RaiseError(QUELDA_OSENOENT, {.DatabaseName = db.ProperDatabaseName(), .TableName = tableName});
                continue;
            }
            // Held exclusively until the repaired copy replaces it: nobody
            // else has the table open, and nobody opens it meanwhile.
            file->SetExclusive(true);
            file->OpenFile();
            // The swap has to replace this file at the end, so a table that can only be read is
            // refused before the work is done.
            if (file->ReadOnly())
                GetEngineManager().RaiseError(QUELDA_OSEACCES, {.DatabaseName = db.ProperDatabaseName(), .TableName = tableName});
            const std::string copy = scratchFolder + base + extension;
            CopyRepairFile(*file, copy, tableName);
            FCopies.push_back(copy);
            // Remembered for the second mend, which deletes this copy. It stays empty when the
            // table has no index file, and that mend is then skipped.
            if (extension == s.IndexExtension)
                FIndexCopy = copy;
            // The lock lives as long as the file object, so moving it into the list is what holds
            // the original after the loop.
            FHeld.push_back(std::move(file));
        }
    }

    // The next mend after an opening failed with `e`; false when none is left.
    bool MendAfter(const EQUELDAEngineError& e)
    {
        // An error that is no damage of the files, such as a cancelled statement, would come back
        // after a mend as well.
        if (!IsOpeningDamage(e))
            return false;
        // Each mend is used once, which bounds the caller's loop: a first failure may mend the
        // heads, a second drops the index, and a third finds nothing left. When no head needed
        // mending, the first failure goes straight on to the index.
        if (!FHeadsMended) {
            FHeadsMended = true;
            if (MendHeads())
                return true;
        }
        if (!FIndexCopy.empty()) {
            if (!kvx::ActiveFileSystem().Delete(FIndexCopy))
                GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = FTableName});
            // The empty name marks this mend as spent, so a further failure returns false.
            FIndexCopy.clear();
            Log("Index file unreadable ('" + std::string(e.what()) + "'), error fixed by rebuilding it from the record data");
            return true;
        }
        return false;
    }

    // The originals given up, just before the swap.
    void Release() { FHeld.clear(); }

private:
    void Log(const std::string& line)
    {
        if (FLog)
            FLog(line);
    }

    bool MendHeads()
    {
        // Heads are gathered first and judged afterwards, because the sound one may belong to a
        // file later in the list than the damaged one.
        std::vector<std::pair<std::string, TRepairHead>> heads;
        // Points into the vector above, so nothing may be added to it once this is set.
        const TRepairHead* sound = nullptr;
        for (const std::string& copy : FCopies) {
            TRepairHead head{};
            // A file shorter than a head has no version or signature to mend and can lend none, so
            // it is left out.
            if (!RepairHeadIO(copy, head, false, FTableName))
                continue;
            heads.emplace_back(copy, head);
        }
        for (const auto& [name, head] : heads)
            if (RepairHeadIsValid(head)) {
                sound = &head;
                break;
            }
        // With no sound head to copy from, the signature is not made up; the caller goes on to the
        // index file instead.
        if (sound == nullptr)
            return false;
        bool mended = false;
        for (auto& [name, head] : heads) {
            if (RepairHeadIsValid(head))
                continue;
            // Copies 17 bytes, from offset 8 to the end, and keeps the file's own update stamp in
            // bytes 0 to 7.
            std::copy(sound->begin() + RepairSharedHeadOffset, sound->end(), head.begin() + RepairSharedHeadOffset);
            RepairHeadIO(name, head, true, FTableName);
            Log("Invalid version or signature in the header of " + name.substr(name.find_last_of("/\\") + 1) +
                ", error fixed");
            mended = true;
        }
        // False when every head was already sound. Another opening would then fail in the same
        // way, so the caller needs to know that nothing changed.
        return mended;
    }

    std::string FTableName;
    const std::function<void(const std::string&)>& FLog;
    // The original files, open and exclusive. Destroying these objects gives up the hold.
    std::vector<std::unique_ptr<TQUELDAEngineFile>> FHeld;
    // Full names of the copies in the scratch folder, in the order data, index, BLOB, less those
    // the table lacks.
    std::vector<std::string> FCopies;
    std::string FIndexCopy;
    // Set before the attempt, so the heads are tried once, whether or not that mended anything.
    bool FHeadsMended = false;
};

// One verify or repair pass over the open table behind `cursor`.
class TQUELDARepairPass {
public:
    // Takes the table manager from the cursor, so the cursor has to be open before the pass is
    // made. Cursor and options are held by reference and must outlive it.
    TQUELDARepairPass(TQUELDACursor& cursor, const TQUELDARepairOptions& options, const std::string& tableName)
        : C(cursor), T(static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table()), O(options),
          FName(tableName), FRepair(!options.VerifyOnly)
    {
    }

    // Where the bytes of the records the repair cannot keep will be written.
    void SetLostFileName(const std::string& name) { FLostFileName = name; }

    // Returns true when nothing was found wrong. A repair that fixed everything still returns
    // false, since the result tells how the table was found. The order is fixed: Records counts
    // what IndexTrees compares, RebuildIndexes may drop records, and Counters has to store the
    // count that is left.
    bool Run()
    {
        Headers();
        Records();
        IndexTrees();
        RebuildIndexes();
        Counters();
        return FSound;
    }

    // The accounts of the pass: every active record found, kept, rebuilt or lost.
    void FillReport(TQUELDARepairReport& report)
    {
        // To be called after Run. The records found include those dropped later, so the three
        // other figures add up to this one.
        report.Records = FRecordsFound;
        report.Lost = static_cast<std::int32_t>(FLost.size());
        report.Rebuilt = static_cast<std::int32_t>(FRebuiltNumbers.size());
        // With 100 records found, 3 rebuilt and 2 lost, 95 were kept. This holds because
        // DropRecord takes a lost record out of the rebuilt ones.
        report.Kept = report.Records - report.Rebuilt - report.Lost;
        report.LostRecords = FLost;
        // Emptied afresh, so that a report used twice does not gather records of both passes.
        report.EmptiedRecords.clear();
        for (auto& [number, record] : FEmptied)
            report.EmptiedRecords.push_back(record);
    }

private:
    void Log(const std::string& line)
    {
        if (O.OnLog)
            O.OnLog(line);
    }
    // A finding about record n: the verify form, or the repair form with ", error fixed".
    void RecordFinding(const std::string& text, std::int32_t n, std::int32_t id, bool compact = false)
    {
        // Every finding that goes through here makes the result unsound, so callers need not clear
        // the flag themselves.
        FSound = false;
        if (FRepair)
            Log(text + std::to_string(n) + (compact ? "(logical record ID of " : " (logical record ID of ") +
                std::to_string(id) + "), error fixed");
        else
            Log(text + std::to_string(n) + " (logical record ID of " + std::to_string(id) + ")");
    }
    TQUELDAProgressRule Phase(const std::string& verifyText, const std::string& repairText)
    {
        // The chosen text is captured by value because the callback runs after this method has
        // returned. It also captures the pass, so the rule must not outlive it.
        const std::string step = FRepair ? repairText : verifyText;
        return TQUELDAProgressRule(O.ProgressStep, [this, step](std::uint16_t percent) {
            if (O.OnSteppedProgress)
                O.OnSteppedProgress(step, percent);
        });
    }
    void Report(const std::string& verifyText, const std::string& repairText, std::uint16_t percent)
    {
        if (O.OnSteppedProgress)
            O.OnSteppedProgress(FRepair ? repairText : verifyText, percent);
    }

    // --- Headers ---------------------------------------------------------------
    void Headers()
    {
        Report("Verifying headers", "Repairing headers", 0);
        bool dataValid = true, indexValid = true, blobValid = true;
        // The second argument asks for a check without changes. The cursor is handed over as the
        // log, so the header findings arrive in LogRepairMessage.
        T.RepairHeaders(&C, !FRepair, dataValid, indexValid, blobValid);
        if (!dataValid || !indexValid || !blobValid)
            FSound = false;
        // Damage in the data or BLOB header makes the table unsound but does not condemn the
        // indexes; only the index header does.
        FIndexValid = indexValid;
        try {
            C.ReadTextIndexParams();
        } catch (const EQUELDAEngineError& e) {
            if (RepairMustStop(e))
                throw;
            // The defaults replace the unreadable parameters now, because a rebuild reads the
            // parameters back before it empties the index.
            if (FRepair) {
                Log("Invalid or corrupt text indexing parameters in index, error fixed");
                std::vector<std::string> stopWords;
                TQUELDACharSet space, include;
                QUELDAGetDefaultTextIndexParams(stopWords, space, include);
                C.SetTextIndexParams(&stopWords, space, include);
            } else {
                Log("Invalid or corrupt text indexing parameters in index");
            }
            // Words indexed under unknown parameters cannot be relied on, so the index trees are
            // rebuilt even when their pages are in order.
            FIndexValid = false;
            FSound = false;
        }
        Report("Verifying headers", "Repairing headers", 100);
    }

    // --- Records -------------------------------------------------------------------
    std::int32_t SlotsInUse() { return static_cast<std::int32_t>(T.DataFile().IOBlocksUsed()); }
    // A table without BLOB fields reports 0 blocks, and its BLOB file is not touched.
    std::int32_t BlocksInUse() { return T.BlobFieldCount() > 0 ? static_cast<std::int32_t>(T.BlobFile().IOBlocksUsed()) : 0; }

    // Field positions start at 1. A negative subType matches every subtype, as for BLOB fields;
    // the auto-increment fields are asked for by their subtype.
    std::vector<const TQUELDAFieldDefinition*> FieldsOfType(std::uint8_t type, int subType = -1)
    {
        std::vector<const TQUELDAFieldDefinition*> fields;
        for (std::uint16_t i = 1; i <= T.FieldCount(); ++i) {
            const TQUELDAFieldDefinition* def = T.DataFile().GetFieldDefinitionByPos(i);
            if (def->DataType == type && (subType < 0 || def->SubType == subType))
                fields.push_back(def);
        }
        return fields;
    }

    // Fetches record n into `rec` (cached, use count raised); false when it
    // cannot be had.
    TQUELDARecord* Fetch(std::int32_t n)
    {
        TQUELDARecord* rec = nullptr;
        // A failed read is tried once more and then raises, so a caller always gets a record. The
        // caller gives it back with PutRecord.
        if (!T.GetRecord(&C, n, true, QUELDA_DIRFORWARD, rec) && !T.GetRecord(&C, n, true, QUELDA_DIRFORWARD, rec))
            GetEngineManager().RaiseError(QUELDA_READERR, C.ErrorContext());
        return rec;
    }

    // The largest record ID stored, so that IDs given by the repair lie
    // above every one of them even when the table's last ID is damaged.
    std::int32_t LargestStoredID()
    {
        std::int32_t largest = 0;
        const std::int32_t slots = SlotsInUse();
        for (std::int32_t n = 1; n <= slots; ++n) {
            QUELDACheckCancel();
            // A slot that cannot be read is passed over without a log line; the main loop in
            // Records meets it again and reports it.
            try {
                TQUELDARecord* rec = Fetch(n);
                largest = std::max(largest, rec->ID());
                T.PutRecord(rec);
            } catch (const EQUELDAEngineError& e) {
                if (RepairMustStop(e))
                    throw;
            }
        }
        return largest;
    }

    // Goes once through all slots, mends each record in place and gathers what later steps need:
    // the active count, the largest IDs and the index verdict. The checks work on a copy of the
    // record, and the cached record is changed in a repair alone.
    void Records()
    {
        // The records are read by slot number. Steps that select another index go back to this one
        // afterwards, on the error path too.
        C.SelectIndex(QUELDAPhysicalIndexPos);
        const auto blobFields = FieldsOfType(QUELDA_TYPE_BLOB);
        const auto autoIncFields = FieldsOfType(QUELDA_TYPE_INTEGER, QUELDA_SUBTYPE_AUTOINC);
        std::vector<TQUELDAFieldDefinition> stored;
        for (std::uint16_t i = 1; i <= T.FieldCount(); ++i)
            stored.push_back(*T.DataFile().GetFieldDefinitionByPos(i));
        const bool maskFields = !blobFields.empty();
        std::vector<std::uint8_t> hashRecord;
        std::vector<std::uint8_t> key(RepairKeyBufferSize);
        // New IDs count up from here. With a stored last ID of 38 and a largest ID of 40 in the
        // records, the first replacement is 41.
        FNextID = std::max(T.GetLastRecordID(), LargestStoredID());
        // The old free chain is given up and built again from the deleted slots met below, so a
        // broken or circular chain needs no check of its own.
        if (FRepair)
            T.DataFile().SetNextFreeRecordNumber(0);
        std::int32_t freeHead = 0;
        TQUELDAProgressRule progress = Phase("Verifying record, index, and BLOB data", "Repairing record, index, and BLOB data");
        std::unordered_set<std::int32_t> seenIDs;
        // When the indexes are rebuilt in any case, looking up each key would be wasted work.
        const bool checkIndexes = !O.ForceIndexRebuild && !O.RecoverDeletedRecords;
        for (std::int32_t n = 1; n <= SlotsInUse(); ++n) {
            QUELDACheckCancel();
            // Declared outside the try so that the handler can name the record. It stays 0 when
            // the slot could not even be fetched.
            std::int32_t id = 0;
            TQUELDARecord* rec = nullptr;
            bool changed = false;
            try {
                rec = Fetch(n);
                // Gives the record back at the end of the try block, on every way out, so an error
                // in one record does not leave its use count raised.
                kvx::TScopeGuard release([&] {
                    if (rec != nullptr)
                        T.PutRecord(rec);
                });
                // A private copy: verify changes nothing in the table.
                std::vector<std::uint8_t> image(rec->Buffer(), rec->Buffer() + T.RecordSize());
                id = TQUELDACursor::GetRecordID(image.data());
                // An ID must be positive and unique. The first slot with an ID keeps it and a
                // later one gets a new ID: if slots 4 and 9 both hold 17, slot 9 changes.
                if (id <= 0 || seenIDs.count(id) != 0) {
                    FSound = false;
                    const std::int32_t newID = ++FNextID;
                    if (FRepair) {
                        Log("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(n) +
                            " is invalid, error fixed");
                        rec->SetID(newID);
                    } else {
                        Log("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(n) +
                            " is invalid");
                    }
                    // A verify goes on with the new ID in its private copy, so the later checks
                    // and log lines of this record work with it.
                    id = newID;
                    TQUELDACursor::PutRecordID(image.data(), id);
                    changed = true;
                }
                seenIDs.insert(id);
                FLargestID = std::max(FLargestID, id);
                std::uint8_t status = image[0];
                // A status byte that is no status, over a record whose hash
                // still fits: the record was active and stays so.
                if (status != QUELDA_RECACTIVE && status != QUELDA_RECDELETED &&
                    MD5DigestsEqual(CalcRecordHash(image.data(), T.RecordSize(), stored, maskFields, hashRecord),
                                    TQUELDACursor::GetRecordHash(image.data()))) {
                    FSound = false;
                    const std::string text = "Invalid record status " + std::to_string(status) +
                                             " for physical record # " + std::to_string(n) +
                                             " (logical record ID of " + std::to_string(id) + ")";
                    Log(FRepair ? text + ", error fixed" : text);
                    status = QUELDA_RECACTIVE;
                    image[0] = status;
                    if (FRepair)
                        rec->SetStatus(QUELDA_RECACTIVE);
                    changed = true;
                }
                // Recovery makes every slot that is not active an active one. The next-free number
                // is cleared because the slot leaves the free chain.
                if (status != QUELDA_RECACTIVE && O.RecoverDeletedRecords) {
                    status = QUELDA_RECACTIVE;
                    image[0] = status;
                    if (FRepair) {
                        rec->SetStatus(QUELDA_RECACTIVE);
                        rec->SetNextFreeNumber(0);
                    }
                }
                if (status != QUELDA_RECACTIVE) {
                    if (FRepair) {
                        // Also settles an unknown status as deleted. Each free slot points to the
                        // one met before it: with slots 3 and 7 free, the head is 7, slot 7 points
                        // to 3 and slot 3 to 0.
                        rec->SetStatus(QUELDA_RECDELETED);
                        rec->SetNextFreeNumber(freeHead);
                        freeHead = n;
                        T.DataFile().SetNextFreeRecordNumber(n);
                    }
                } else {
                    // Fields whose bytes their type cannot hold (what a read
                    // refuses) become null; the rest of the record stays.
                    if (const TQUELDARecordCheck fault = CheckRecordBytes(image.data(), T.RecordSize(), stored);
                        fault && fault.Field != nullptr) {
                        FSound = false;
                        const std::string text = "Invalid field data (" + std::string(RecordFaultName(fault.Fault)) +
                                                 ") in field " + fault.Field->FieldName + " for physical record # " +
                                                 std::to_string(n) + " (logical record ID of " + std::to_string(id) +
                                                 ")";
                        Log(FRepair ? text + ", error fixed" : text);
                        // The names are gathered before the clearing, because a cleared field
                        // passes the check and could no longer be found.
                        std::vector<std::string> emptied;
                        for (const TQUELDAFieldDefinition& field : stored)
                            if (CheckFieldBytes(field, image.data(), T.RecordSize()) != TQUELDARecordFault::None)
                                emptied.push_back(field.FieldName);
                        ClearFaultyFields(image.data(), T.RecordSize(), stored);
                        // Comes after the clearing, so that the key text in the report shows an
                        // emptied key field as empty.
                        for (const std::string& name : emptied)
                            NoteEmptied(n, id, image, name);
                        changed = true;
                        if (FRepair) {
                            // The header is left out of the copy: ID, status and hash of the
                            // cached record are set by their own calls and must not be overwritten
                            // from the image.
                            unsigned char* bytes = rec->BufferForChange();
                            std::memcpy(bytes + QUELDARecordHeaderSize, image.data() + QUELDARecordHeaderSize,
                                        T.RecordSize() - QUELDARecordHeaderSize);
                            rec->SetIsDirty(true);
                        }
                    }
                    // Calculated after the faulty fields were cleared, so the hash stored fits the
                    // bytes that the record now has.
                    const TMD5Digest hash =
                        CalcRecordHash(image.data(), T.RecordSize(), stored, maskFields, hashRecord);
                    // The data is kept although the hash does not fit, and the record gets a new
                    // hash. The log line is then the only sign that its values may be wrong.
                    if (!MD5DigestsEqual(hash, TQUELDACursor::GetRecordHash(image.data()))) {
                        FSound = false;
                        const std::string text = "Checksum for physical record # " + std::to_string(n) +
                                                 " (logical record ID of " + std::to_string(id) + ") is invalid and " +
                                                 "the data is most likely corrupted";
                        Log(FRepair ? text + ", error fixed" : text);
                        if (FRepair)
                            rec->SetHash(hash);
                        changed = true;
                    }
                    // The two counters part later: dropping a record lowers the active count,
                    // which becomes the table's record count, but not the number found, which the
                    // report needs.
                    ++FActive;
                    ++FRecordsFound;
                    // A set of slot numbers, so a record with several findings counts once.
                    if (changed)
                        FRebuiltNumbers.insert(n);
                    if (checkIndexes && FIndexValid) {
                        // Position 0 is the primary key, hence the bound with an equals sign. The
                        // first missing key ends the search for all further records too, because
                        // one bad index already means that all are rebuilt.
                        for (std::uint8_t pos = 0; pos <= T.IndexCount() && FIndexValid; ++pos) {
                            try {
                                C.SelectIndex(pos);
                                C.GetKeyValues(image.data(), key.data());
                                if (!C.KeyExistsForRecord(key.data(), n))
                                    FIndexValid = false;
                            } catch (const EQUELDAEngineError& e) {
                                if (RepairMustStop(e))
                                    throw;
                                // An error while looking up a key speaks against the index and not
                                // against the record, so it does not reach the handler of the
                                // record.
                                FIndexValid = false;
                            }
                        }
                        C.SelectIndex(QUELDAPhysicalIndexPos);
                    }
                    for (const TQUELDAFieldDefinition* def : autoIncFields) {
                        // The byte at the field's offset is 0 for null, and the value starts one
                        // byte later: a field at offset 40 has its flag at 40 and its number in
                        // bytes 41 to 44.
                        if (image[def->Offset] == 0)
                            continue;
                        const auto value = rtl::GetLE<std::int32_t>(image.data(), image.size(), def->Offset + 1u);
                        if (value != 0)
                            FLargestAutoInc = std::max(FLargestAutoInc, value);
                    }
                }
                // Runs for deleted slots as well, so blocks they still refer to are marked as seen
                // and a later record cannot claim them unnoticed.
                if (!blobFields.empty())
                    CheckBlobFields(*rec, image, blobFields, n, id);
                // Asks the status again because the BLOB check above runs for deleted slots too,
                // and those have no words to look up.
                if (status == QUELDA_RECACTIVE && checkIndexes && FIndexValid && C.HasTextIndex()) {
                    try {
                        if (!C.VerifyRecordTextWords(image.data()))
                            FIndexValid = false;
                    } catch (const EQUELDAEngineError& e) {
                        if (RepairMustStop(e))
                            throw;
                        FIndexValid = false;
                    }
                    C.SelectIndex(QUELDAPhysicalIndexPos);
                }
            } catch (const EQUELDAEngineError& e) {
                if (RepairMustStop(e))
                    throw;
                // What reaches this point costs one record its remaining checks and not the whole
                // pass. The scope guard has already given the record back.
                FSound = false;
                Log("Unexpected error '" + e.Message() + "'" +
                    (FRepair ? " during repair for physical record # " : " during verification for physical record # ") +
                    std::to_string(n) + " (logical record ID of " + std::to_string(id) + "), " +
                    (FRepair ? "continuing with repair" : "continuing with verification"));
                C.SelectIndex(QUELDAPhysicalIndexPos);
            }
            progress.Step(n, SlotsInUse());
        }
        progress.Finish();
    }

    // --- BLOB values -------------------------------------------------------------------
    void CheckBlobFields(TQUELDARecord& rec, std::vector<std::uint8_t>& image,
                         const std::vector<const TQUELDAFieldDefinition*>& blobFields, std::int32_t n, std::int32_t id)
    {
        // Takes each BLOB field by its 9 bytes: a flag at the offset, the first block number in
        // the next 4 and the signature in the last 4. The number is written back as the checks
        // leave it.
        for (const TQUELDAFieldDefinition* def : blobFields) {
            const std::size_t at = def->Offset;
            const bool notBlank = image[at] != 0;
            std::int32_t first = rtl::GetLE<std::int32_t>(image.data(), image.size(), at + 1);
            const std::int32_t signature = rtl::GetLE<std::int32_t>(image.data(), image.size(), at + 5);
            // Block numbers run from 1 to the blocks in use; 0 stands for no value and is let
            // through to the other branches.
            if (first != 0 && (first < 0 || first > BlocksInUse())) {
                RecordFinding("Invalid BLOB offset into BLOB file for physical record # ", n, id, true);
                first = 0;
            } else if (first != 0) {
                // Passed by reference: a repair sets it to 0 when the chain cannot be kept, and
                // the field is then blanked below. A chain that was merely shortened keeps its
                // number.
                if (!CheckChain(first, signature, n, id))
                    FSound = false;
            } else if (notBlank) {
                // The flag says that there is a value but no block is named, so the field is
                // blanked and counts as emptied.
                RecordFinding("Invalid BLOB offset into BLOB file for physical record # ", n, id, true);
            }
            if (FRepair) {
                std::uint8_t* field = rec.BufferForChange() + at;
                rtl::PutLE<std::int32_t>(field, 9, 1, first);
                // Flag and signature go together with the block number, so the field reads as null
                // and not as a value without blocks.
                if (first == 0) {
                    std::memset(field, 0, 9);
                    // A value that was there is gone.
                    if (notBlank) {
                        // The image has to follow the cached record, since the key text and the
                        // text words are taken from it afterwards.
                        std::memset(image.data() + at, 0, 9);
                        NoteEmptied(n, id, image, def->FieldName);
                    }
                }
                rec.SetIsDirty(true);
            }
        }
    }

    // Checks the chain from block b; clears `b` (repair) when it cannot be kept.
    bool CheckChain(std::int32_t& b, std::int32_t signature, std::int32_t n, std::int32_t id)
    {
        TQUELDABlock* first = nullptr;
        // As in Fetch, a failed read gets one more attempt before it raises.
        if (!T.GetBlock(&C, b, false, QUELDA_DIRNONE, first) && !T.GetBlock(&C, b, false, QUELDA_DIRNONE, first))
            GetEngineManager().RaiseError(QUELDA_READERR, C.ErrorContext());
        kvx::TScopeGuard releaseFirst([&] {
            if (first != nullptr)
                T.PutBlock(first);
        });
        // The signature stored in the record must match the one in the first block, which shows
        // that the block belongs to this value. With FixBlobSignatures the record's signature is
        // taken as right and written to the block.
        if (first->Signature() != signature) {
            if (O.FixBlobSignatures) {
                if (FRepair)
                    first->SetSignature(signature);
            } else {
                RecordFinding("Invalid BLOB offset in BLOB file for physical record # ", n, id);
                if (FRepair)
                    b = 0;
                return false;
            }
        }
        // A first block that an earlier value already uses is refused. The earlier value keeps the
        // chain and this field loses its number, so no two values share blocks.
        if (FSeenBlocks.count(b) != 0) {
            RecordFinding("Invalid BLOB offset in BLOB file for physical record # ", n, id);
            if (FRepair)
                b = 0;
            return false;
        }
        FSeenBlocks.insert(b);
        // The first block has no predecessor. A repair sets this straight without a finding.
        if (FRepair && first->PrevNumber() != 0)
            first->SetPrevNumber(0);
        const std::int32_t total = first->TotalLength();
        const std::int32_t payload = T.BlobBlockBufferSize();
        bool ok = true;
        std::int64_t sum = 0;
        // A value of length 0 or less is not walked; its first block alone is marked as seen.
        if (total > 0) {
            TQUELDABlock* current = first;
            std::int32_t currentNumber = b;
            // Blocks fetched in the loop stay held until the walk ends, since the current one may
            // still be changed after its successor was looked at. The first block is not among
            // them, because its own guard releases it.
            std::vector<TQUELDABlock*> held;
            kvx::TScopeGuard releaseHeld([&] {
                for (TQUELDABlock* h : held)
                    T.PutBlock(h);
            });
            for (;;) {
                // All blocks but the last are full. With a payload of 500 and a total of 1200, the
                // lengths expected are 500, 500 and 200.
                const std::int64_t expected = std::min<std::int64_t>(payload, total - sum);
                if (sum < total && current->Length() != expected) {
                    RecordFinding("Invalid block size in BLOB file for physical record # ", n, id);
                    if (FRepair)
                        current->SetLength(static_cast<std::uint16_t>(expected));
                    ok = false;
                }
                // Read after the fix above, so a repair adds the corrected length and a verify the
                // one stored. Blocks after the total is reached add nothing, yet their links are
                // still followed and marked.
                if (sum < total)
                    sum += current->Length();
                const std::int32_t next = current->NextNumber();
                if (next == 0)
                    break;
                // A link outside the file ends the chain here; a repair makes this block the last
                // one.
                if (next < 0 || next > BlocksInUse()) {
                    RecordFinding("Invalid intra-block pointer in BLOB file for physical record # ", n, id);
                    if (FRepair)
                        current->SetNextNumber(0);
                    ok = false;
                    break;
                }
                // This also bounds the loop: each step marks a new block, so a chain that bites
                // its own tail or runs into another value's chain stops here.
                if (FSeenBlocks.count(next) != 0) {
                    RecordFinding("Recursive intra-block pointer in BLOB file for physical record # ", n, id);
                    if (FRepair)
                        current->SetNextNumber(0);
                    ok = false;
                    break;
                }
                FSeenBlocks.insert(next);
                TQUELDABlock* nextBlock = nullptr;
                if (!T.GetBlock(&C, next, false, QUELDA_DIRNONE, nextBlock) &&
                    !T.GetBlock(&C, next, false, QUELDA_DIRNONE, nextBlock))
                    GetEngineManager().RaiseError(QUELDA_READERR, C.ErrorContext());
                held.push_back(nextBlock);
                // Back links are put right from the forward links, which are the ones followed.
                // This raises no finding.
                if (FRepair && nextBlock->PrevNumber() != currentNumber)
                    nextBlock->SetPrevNumber(currentNumber);
                current = nextBlock;
                currentNumber = next;
            }
            // Happens when the chain ends early. If the link after the second block of the example
            // is cut, the sum is 1000, and a repair shortens the value from 1200 to those 1000
            // bytes.
            if (sum != total) {
                RecordFinding("BLOB size mismatch in BLOB file for physical record # ", n, id);
                if (FRepair)
                    first->SetTotalLength(static_cast<std::int32_t>(sum));
                ok = false;
            }
        }
        // False also when a repair has fixed the chain: the result says that something was found,
        // and the block number still set says that the value was kept.
        return ok;
    }

    // --- Index trees ---------------------------------------------------------------------
    void IndexTrees()
    {
        // Once a rebuild is certain, walking the trees could tell nothing new.
        if (!FIndexValid || O.ForceIndexRebuild || O.RecoverDeletedRecords)
            return;
        const std::uint8_t secondary = T.IndexCount();
        TQUELDAProgressRule progress = Phase("Verifying index data", "Repairing index data");
        for (std::uint8_t pos = 0; pos <= secondary && FIndexValid; ++pos) {
            QUELDACheckCancel();
            try {
                C.SelectIndex(pos);
                const std::int32_t root = T.IndexFile().GetRootPageNumber(pos);
                // With no active records an index may have no root page or an empty one. The
                // page's key count is read before the page is given back.
                if (FActive == 0) {
                    // No active record: any key left is a stale one.
                    if (root != 0) {
                        TQUELDAPage* page = nullptr;
                        if (!T.GetPage(&C, pos, root, page) && !T.GetPage(&C, pos, root, page))
                            GetEngineManager().RaiseError(QUELDA_READERR, C.ErrorContext());
                        const bool keys = page->NumberOfKeys() > 0;
                        T.PutPage(page);
                        if (keys)
                            FIndexValid = false;
                    }
                } else if (root == 0 || !C.VerifyIndexPage(root, nullptr, FActive)) {
                    FIndexValid = false;
                }
            } catch (const EQUELDAEngineError& e) {
                if (RepairMustStop(e))
                    throw;
                FIndexValid = false;
            }
            // Without secondary indexes the total would be 0, so there is no progress to step
            // through.
            if (secondary > 0)
                progress.Step(pos, secondary);
        }
        if (FActive == 0 && FIndexValid && C.HasTextIndex()) {
            const std::int32_t root = T.IndexFile().GetRootPageNumber(QUELDAFullTextIndexPos);
            if (root != 0) {
                TQUELDAPage* page = nullptr;
                if (T.GetPage(&C, QUELDAFullTextIndexPos, root, page)) {
                    if (page->NumberOfKeys() > 0)
                        FIndexValid = false;
                    T.PutPage(page);
                }
            }
        }
        // The loop leaves the cursor on the last index it checked; the steps after this expect it
        // on the physical order.
        C.SelectIndex(QUELDAPhysicalIndexPos);
        if (secondary > 0)
            progress.Finish();
    }

    // --- Index rebuild ------------------------------------------------------------------
    void RebuildIndexes()
    {
        // A rebuild that was asked for says nothing about the table's condition, so on this path
        // neither the log nor the result speaks of invalid indexes by itself.
        const bool force = O.ForceIndexRebuild || O.RecoverDeletedRecords;
        if (!force && FIndexValid)
            return;
        // A verify stops at the finding. All that follows writes to the table.
        if (!FRepair) {
            Log("Indexes do not match record data and are invalid");
            if (!force)
                FSound = false;
            return;
        }
        if (!force)
            Log("Indexes do not match record data and are invalid, starting to fix indexes");
        // The text parameters are read and set again before the index is emptied, so that the
        // rebuild indexes words by the same rules.
        C.GetTextIndexParams();
        C.SetTextIndexParams(&StopWordsOf(), C.TextSpaceChars(), C.TextIncludeChars());
        T.EmptyIndex();
        const auto blobFields = FieldsOfType(QUELDA_TYPE_BLOB);
        TQUELDAProgressRule progress = Phase(force ? "Rebuilding indexes" : "Repairing indexes",
                                             force ? "Rebuilding indexes" : "Repairing indexes");
        // Fixed for the whole rebuild, as it sizes the table of IDs below.
        const std::int32_t slots = SlotsInUse();
        // Every index is built in bulk from the keys of the records read in
        // slot order; a record whose key collides in a unique index with an
        // earlier record that keeps its keys loses the record, as when its
        // keys went in one record after the other. What is logged comes in
        // slot order.
        std::vector<std::uint8_t> positions;
        for (std::uint8_t pos = 0; pos <= T.IndexCount(); ++pos)
            positions.push_back(pos);
        TQUELDAIndexBulkBuild build(C, T, positions);
        std::map<std::int32_t, std::string> unexpected;
        // Slots count from 1, so entry 0 stays unused and a slot number can be the index directly.
        std::vector<std::int32_t> ids(static_cast<std::size_t>(slots) + 1, 0);
        // The slots whose keys were added without an error. Only these are candidates for the text
        // words later.
        std::vector<std::int32_t> keyed;
        for (std::int32_t n = 1; n <= slots; ++n) {
            QUELDACheckCancel();
            std::int32_t id = 0;
            try {
                TQUELDARecord* rec = Fetch(n);
                std::vector<std::uint8_t> image(rec->Buffer(), rec->Buffer() + T.RecordSize());
                T.PutRecord(rec);
                id = TQUELDACursor::GetRecordID(image.data());
                ids[n] = id;
                if (image[0] == QUELDA_RECACTIVE) {
                    build.AddRecord(image.data(), n);
                    keyed.push_back(n);
                }
            } catch (const EQUELDAEngineError& e) {
                if (RepairMustStop(e))
                    throw;
                // Kept instead of logged at once. The map orders by slot number, so these lines
                // and those of the dropped records come out in one sequence.
                unexpected[n] = UnexpectedRebuildError(e.Message(), n, id);
            }
            progress.Step(n, slots);
        }
        std::vector<std::int32_t> dropped;
        // Collisions are asked for after the last record was added, since any later record could
        // still collide with an earlier one.
        for (const auto& [n, pos] : build.Collisions())
            dropped.push_back(n);
        // The losers are named to the build before their records are deleted below, so the trees
        // written match the records that stay.
        build.Write(dropped);
        // An empty text marks a dropped record (its keys were built).
        for (const std::int32_t n : dropped)
            unexpected[n];
        for (const auto& [n, text] : unexpected) {
            // A record that lost its keys or could not be read makes the table unsound, even when
            // the rebuild was merely asked for.
            FSound = false;
            if (!text.empty()) {
                Log(text);
                continue;
            }
            Log("Error rebuilding index keys for physical record # " + std::to_string(n) + " (logical record ID of " +
                std::to_string(ids[n]) + "), " + "error fixed but physical record deleted");
            // Read again, because the images of the first loop were not kept. Both the report and
            // the freeing of the BLOB values need the bytes as they were before the drop.
            TQUELDARecord* rec = Fetch(n);
            std::vector<std::uint8_t> image(rec->Buffer(), rec->Buffer() + T.RecordSize());
            T.PutRecord(rec);
            DropRecord(n, image, blobFields);
        }
        // The full-text words of the records that kept their keys.
        if (C.HasTextIndex()) {
            for (const std::int32_t n : keyed) {
                QUELDACheckCancel();
                // The binary search relies on the dropped slots being in ascending order.
                if (std::binary_search(dropped.begin(), dropped.end(), n))
                    continue;
                // An error here costs one record its words and not its place in the table; the
                // record and its other keys stay.
                try {
                    TQUELDARecord* rec = Fetch(n);
                    std::vector<std::uint8_t> image(rec->Buffer(), rec->Buffer() + T.RecordSize());
                    T.PutRecord(rec);
                    C.AddRecordTextWords(image.data());
                } catch (const EQUELDAEngineError& e) {
                    if (RepairMustStop(e))
                        throw;
                    FSound = false;
                    Log(UnexpectedRebuildError(e.Message(), n, ids[n]));
                }
            }
        }
        C.SelectIndex(QUELDAPhysicalIndexPos);
        progress.Finish();
        if (!force) {
            Log("Invalid indexes fixed");
            FSound = false;
        }
    }

    static std::string UnexpectedRebuildError(const std::string& message, std::int32_t n, std::int32_t id)
    {
        return "Unexpected error '" + message + "'" + " during rebuild of index keys for physical record # " +
               std::to_string(n) + " (logical record ID of " + std::to_string(id) + "), " +
               "continuing with repair";
    }

    const std::vector<std::string>& StopWordsOf()
    {
        // Copies the cursor's list into a member, so the reference returned stays good after the
        // call. The next call replaces the content.
        FStopWords.clear();
        const TQUELDALocaleStringList& words = C.TextStopWords();
        for (int i = 0; i < words.Count(); ++i)
            FStopWords.push_back(words[i]);
        return FStopWords;
    }

    // Field `name` of record n was emptied by the repair.
    void NoteEmptied(std::int32_t n, std::int32_t id, const std::vector<std::uint8_t>& image, const std::string& name)
    {
        // A verify empties nothing, and a deleted slot has no values that a user could miss, so
        // neither is reported.
        if (!FRepair || image[0] != QUELDA_RECACTIVE)
            return;
        auto [it, added] = FEmptied.try_emplace(n);
        // The key text is taken when the first field of a record is noted; further fields of the
        // same record are added to that entry.
        if (added)
            it->second = {n, id, KeyText(image), {}};
        it->second.Fields.push_back(name);
    }

    // The values of the primary key's fields of a record as text, ", "
    // between them; "" for a field that is null or not text or a number.
    std::string KeyText(const std::vector<std::uint8_t>& image)
    {
        std::string text;
        try {
            // Position 0 is the primary key, whose field list is needed. The physical order is
            // selected again at the end, also after an error, because the callers go on reading by
            // slot.
            C.SelectIndex(0);
            const TQUELDAKeyInfo& info = C.KeyInfo();
            for (std::uint8_t i = 0; i < info.KeyFieldCount; ++i) {
                const TQUELDAFieldDefinition* def = info.KeyFieldDefinitions[i];
                // The bounds test covers the flag byte as well: a field at offset 40 with 10 bytes
                // of data needs 51 bytes.
                if (def == nullptr || kvx::IsPseudoField(*def) ||
                    static_cast<std::size_t>(def->Offset) + def->DataSize + 1u > image.size())
                    continue;
                std::string value;
                const std::uint8_t* bytes = image.data() + def->Offset + 1;
                if (image[def->Offset] == 0) {
                } else if (def->DataType == QUELDA_TYPE_STRING && def->SubType != QUELDA_SUBTYPE_WIDESTRING) {
                    // The length is bounded by the field's size, so a string that fills the field
                    // and has no closing zero byte is not read beyond it.
                    value.assign(reinterpret_cast<const char*>(bytes),
                                 strnlen(reinterpret_cast<const char*>(bytes), def->DataSize));
                } else if (def->DataType == QUELDA_TYPE_INTEGER) {
                    value = std::to_string(rtl::GetLE<std::int32_t>(bytes, 4, 0));
                } else if (def->DataType == QUELDA_TYPE_SMALLINT) {
                    value = std::to_string(rtl::GetLE<std::int16_t>(bytes, 2, 0));
                }
                // A null field still gets its separator, so the places stay recognizable: the keys
                // 5, null and 7 give "5, , 7".
                text += (i == 0 ? "" : ", ") + value;
            }
        } catch (const EQUELDAEngineError& e) {
            // The key text is an extra for the report. An error other than a stop leaves it short
            // and does not end the repair.
            if (RepairMustStop(e))
                throw;
        }
        C.SelectIndex(QUELDAPhysicalIndexPos);
        return text;
    }

    // A record whose keys collide: its BLOB values freed, the slot onto the free chain.
    void DropRecord(std::int32_t n, const std::vector<std::uint8_t>& image,
                    const std::vector<const TQUELDAFieldDefinition*>& blobFields)
    {
        TQUELDARecord* rec = Fetch(n);
        kvx::TScopeGuard release([&] { T.PutRecord(rec); });
        for (const TQUELDAFieldDefinition* def : blobFields) {
            // The number comes from the image while the cached record is blanked, so the order of
            // the two steps does not matter for it. Numbers of 0 or less have nothing to free.
            const std::int32_t first = rtl::GetLE<std::int32_t>(image.data(), image.size(), def->Offset + 1u);
            if (first > 0)
                T.BlobFile().FreeValue(&C, first);
            std::memset(rec->BufferForChange() + def->Offset, 0, 9);
        }
        // Keeps the whole image from before the drop, with the BLOB numbers still in it, for the
        // file of lost records.
        FLost.push_back({n, TQUELDACursor::GetRecordID(image.data()), KeyText(image), image});
        // The log names the file before it exists; it is written after the pass, ahead of the
        // swap. A pass without a file name logs no such line.
        if (!FLostFileName.empty())
            Log("Bytes of physical record # " + std::to_string(n) + " (logical record ID of " +
                std::to_string(FLost.back().ID) + ") kept in " + FLostFileName);
        // A record is either lost or rebuilt in the accounts, and an emptied field of a record
        // that is gone is of no use to anybody.
        FRebuiltNumbers.erase(n);
        FEmptied.erase(n);
        rec->SetStatus(QUELDA_RECDELETED);
        const std::int32_t head = T.DataFile().GetNextFreeRecordNumber();
        // A head one past the last slot means that no slot is free. With 10 slots, a head of 11 is
        // stored as 0, which ends the chain.
        rec->SetNextFreeNumber(head == SlotsInUse() + 1 ? 0 : head);
        T.DataFile().SetNextFreeRecordNumber(n);
        // Keeps the active count in step, since Counters writes it to the table as the record
        // count.
        --FActive;
    }

    // --- Counters ------------------------------------------------------------------------
    void Counters()
    {
        if (FRepair) {
            // The last ID must not lie below an ID in use, or new records would repeat one. With
            // 38 stored and 41 in use, 41 is written. A counter at the top of the 32-bit range is
            // put back to the largest ID met.
            if (T.GetLastRecordID() < FLargestID || FNextID == INT32_MAX) {
                Log("Invalid next available record ID of " + std::to_string(T.GetLastRecordID()) + ", error fixed");
                T.SetLastRecordID(FLargestID);
                FSound = false;
            }
        } else if (T.GetLastRecordID() < FLargestID || FNextID == INT32_MAX) {
            Log("Invalid next available record ID of " + std::to_string(T.GetLastRecordID()));
            FSound = false;
        }
        // The same rule for the auto-increment value: too low would give out a number twice, and
        // at the top of the range there is no next one.
        if (T.GetLastAutoIncID() < FLargestAutoInc || T.GetLastAutoIncID() == INT32_MAX) {
            const std::string text = "Invalid next available auto-increment value of " + std::to_string(T.GetLastAutoIncID());
            Log(FRepair ? text + ", error fixed" : text);
            if (FRepair)
                T.SetLastAutoIncID(FLargestAutoInc);
            FSound = false;
        }
        // Undeleting records changes the count on purpose, so the log line then differs. The
        // result is false in both cases.
        if (T.RecordCount() != FActive) {
            if (O.RecoverDeletedRecords) {
                Log("Record count adjusted to reflect undeleted records");
            } else {
                const std::string text = "Invalid total record count of " + std::to_string(T.RecordCount());
                Log(FRepair ? text + ", error fixed" : text);
            }
            // By now the count is without the records dropped in the rebuild, which is why this
            // step has to be the last.
            if (FRepair)
                T.SetRecordCount(FActive);
            FSound = false;
        }
    }

    TQUELDACursor& C;
    TQUELDATableManager& T;
    const TQUELDARepairOptions& O;
    std::string FName;
    bool FRepair;
    // The result of Run. It starts as true, and the steps only ever clear it.
    bool FSound = true;
    // One verdict for all indexes together, set from the index header and after that only cleared.
    // False skips the remaining index checks and leads to the rebuild.
    bool FIndexValid = true;
    // The last record ID given out or found. It is raised before each use, so its value is one
    // already taken.
    std::int32_t FNextID = 0;
    std::int32_t FLargestID = 0;
    std::int32_t FLargestAutoInc = 0;
    std::int32_t FActive = 0;
    std::int32_t FRecordsFound = 0;
    // Slot numbers and not record IDs, since an ID may itself have been replaced.
    std::unordered_set<std::int32_t> FRebuiltNumbers;
    std::vector<TQUELDARepairLostRecord> FLost;
    std::map<std::int32_t, TQUELDARepairEmptiedRecord> FEmptied;   // by physical number
    std::string FLostFileName;
    // Shared by all records of the pass, which is how a block claimed by two values is noticed.
    std::unordered_set<std::int32_t> FSeenBlocks;
    std::vector<std::string> FStopWords;
};

} // namespace

namespace {

bool RepairTableThroughScratch(TQUELDACursorDatabaseLink& database, const std::string& tableName,
                               const TQUELDARepairOptions& options);

} // namespace

bool RepairTable(TQUELDACursorDatabaseLink& database, const std::string& tableName, const TQUELDARepairOptions& options)
{
    // Errors of the scratch folder's files name the table repaired.
    try {
        return RepairTableThroughScratch(database, tableName, options);
    } catch (const EQUELDAEngineError& e) {
        // Gets the chance to raise the error anew under the real table's name; if it returns, the
        // first error goes on unchanged.
        QUELDANameTableForScratchError(e, tableName, std::string());
        throw;
    }
}

namespace {

bool RepairTableThroughScratch(TQUELDACursorDatabaseLink& database, const std::string& tableName,
                               const TQUELDARepairOptions& options)
{
    TQUELDADatabaseManager& db = database.Database();
    // A verify too: it opens the table exclusively, which would hold it in
    // the transaction. A remote session refuses here as its server does.
    db.CheckTransaction(tableName);
    // A remote table is repaired by its server, and the result is handed through. The files, the
    // scratch copy and the log lines below are for local tables.
    if (auto* remote = dynamic_cast<TQUELDACursorRemoteRequests*>(database.RemoteChannel()))
        return remote->RepairTable(tableName, options);
    // A table manager in use means that this database has the table open, and its cached blocks
    // could differ from the files that are checked.
    if (TQUELDATableManager* open = db.FindTableManager(tableName))
        if (open->UseCount() > 0)
            GetEngineManager().RaiseError(QUELDA_TABLEOPEN, {.DatabaseName = db.ProperDatabaseName(), .TableName = tableName});
    // A verify and a repair read the files as they are on the disk, never
    // the blocks a table parked in this database kept in its cache.
    db.DropParkedTable(tableName);
    const bool repair = !options.VerifyOnly;
    const auto log = [&](const std::string& line) {
        if (options.OnLog)
            options.OnLog(line);
    };
    const std::string what = repair ? "Repair of table " : "Verification of table ";
    log(what + tableName + " " + "started at " + RepairNowText());

    bool sound = false;
    TQUELDARepairReport report;
    if (!repair) {
        TQUELDARepairCursor cursor(database, options.OnLog);
        cursor.SetTableName(tableName);
        cursor.SetExclusive(true);
        cursor.SetRepairing(true);
        cursor.OpenCursor();
        // Changes are discarded before the cursor closes, on an error as well, so a verify cannot
        // write anything to the table.
        kvx::TScopeGuard close([&] {
            cursor.DiscardTableChanges();
            cursor.CloseCursor();
        });
        TQUELDARepairPass pass(cursor, options, tableName);
        sound = pass.Run();
        pass.FillReport(report);
    } else {
        // Held exclusively until the repaired copy replaces it.
        TQUELDATableManager* original = nullptr;
        bool damaged = false;
        try {
            original = db.OpenTable(tableName, tableName, true, false, false, false, false, false);
        } catch (const EQUELDAEngineError& e) {
            // A table that does not open for its damage is mended from copies
            // of its files.
            if (!IsOpeningDamage(e))
                throw;
            log("Table does not open: " + std::string(e.what()));
            damaged = true;
        }
        // Tells the guard whether there is still something to close. The guard captures it by
        // reference, so the code below can take the closing over.
        bool originalOpen = !damaged;
        kvx::TScopeGuard closeOriginal([&] {
            if (originalOpen)
                db.CloseTable(original, false, false, false, false);
        });
        if (original != nullptr && original->ReadOnly())
            GetEngineManager().RaiseError(QUELDA_OSEACCES, {.DatabaseName = db.ProperDatabaseName(), .TableName = tableName});
        // Declared after the guard of the original, so on the way out the scratch database goes
        // first and the original is held until then.
        TQUELDAScratchDatabase scratch(db.SessionManager(), db.Directory(), tableName);
        TQUELDACursorDatabaseLink scratchLink(scratch.Database());
        const TQUELDAEngineSettings& s = db.EngineManager().Settings();
        const std::string base = db.BaseTableName(tableName, false);
        std::optional<TQUELDADamagedTableCopy> damagedCopy;
        // Chosen before the pass starts, because the pass already names the file in its log lines.
        const std::string lostFile = RepairLostFileFor(db.Directory() + base);
        if (damaged) {
            // The table manager could not open this table, so the files are copied and held one by
            // one. The cursor opens the copies next.
            damagedCopy.emplace(db, tableName, scratch.Database().Directory(), options.OnLog);
        } else {
            CopyRepairFile(original->DataFile(), scratch.Database().Directory() + base + s.DataExtension, tableName);
            CopyRepairFile(original->IndexFile(), scratch.Database().Directory() + base + s.IndexExtension, tableName);
            if (original->BlobFieldCount() > 0)
                CopyRepairFile(original->BlobFile(), scratch.Database().Directory() + base + s.BlobExtension,
                               tableName);
        }
        {
            // The inner scope ends the cursor before the swap, so nothing holds the scratch files
            // when they are moved.
            TQUELDARepairCursor cursor(scratchLink, options.OnLog);
            cursor.SetTableName(base);
            cursor.SetErrorTableName(tableName);
            cursor.SetExclusive(true);
            cursor.SetRepairing(true);
            // Open, mend, open again. It ends because MendAfter runs out of mends after two, which
            // allows three openings at most.
            for (;;) {
                try {
                    cursor.OpenCursor();
                    break;
                } catch (const EQUELDAEngineError& e) {
                    // A failed opening may leave a table manager behind. It is closed before the
                    // mend writes to or deletes the files of the copy.
                    scratch.Database().CloseUnusedTables();
                    if (!damagedCopy || !damagedCopy->MendAfter(e))
                        throw;
                }
            }
            TQUELDARepairPass pass(cursor, options, tableName);
            pass.SetLostFileName(lostFile);
            try {
                // The repaired copy must be writable before it is swapped in.
                cursor.CheckNotReadOnly();
                sound = pass.Run();
                pass.FillReport(report);
            } catch (...) {
                // A pass that ended halfway must not leave its changes behind. Without an error
                // the cursor is closed without discarding, which lets the repaired state reach the
                // files.
                cursor.DiscardTableChanges();
                cursor.CloseCursor();
                throw;
            }
            cursor.CloseCursor();
        }
        // The records the repaired table no longer holds are on the disk
        // before it replaces the old one.
        if (!report.LostRecords.empty()) {
            WriteRepairLostFile(lostFile, report.LostRecords, tableName, db.Directory() + base + s.DataExtension);
            report.LostFile = lostFile;
        }
        // No other process gets in between the exclusive opening and the swap.
        TQUELDATableSwapHold hold(db, tableName);
        if (originalOpen) {
            // Cleared before the call, so that the guard does not close the table a second time
            // should the closing throw.
            originalOpen = false;
            db.CloseTable(original, false, false, false, false);
        }
        if (damagedCopy) {
            // The held originals are given up under the swap hold taken above and right before the
            // swap, which has to replace these files.
            damagedCopy->Release();
            db.CloseUnusedTables();
            // The pass saw the mended copy and may have found it in order, but a table that did
            // not open was not sound.
            sound = false;
        }
        SwapInRewrittenTable(db, tableName, scratch.Database(), base, true);
    }
    log(what + tableName + " " + "completed at " + RepairNowText());
    // Reached only when everything went well, the swap included. After an error the caller's
    // report is left as it was.
    if (options.Report != nullptr)
        *options.Report = std::move(report);
    return sound;
}

} // namespace

std::string RepairLostFileName(const std::string& tableFile, double dateTime)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeDate(dateTime, year, month, day);
    rtl::DecodeTime(dateTime, hour, minute, second, msec);
    char stamp[32];
    // Fixed widths with leading zeros make the names of one table sort by time. The stamp has 15
    // characters and fits the buffer. Milliseconds are left out, so two names made within one
    // second are equal, which RepairLostFileFor resolves with a number.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", year, month, day, hour, minute, second);
    return tableFile + ".lost-" + stamp + std::string(RepairLostExtension);
}
