// Engine-wide settings of the engine manager: table-file extensions, buffer
// limits of the cache, lock time-outs, the lock-file name and the file-size
// limits with the lock-byte layout. Changed only while the engine is inactive.
#pragma once

#include "engine/foundation/locks/LockBytes.h"

#include <cstdint>
#include <string>

struct TQUELDAEngineSettings {
    std::string DataExtension = ".dat";
    std::string IndexExtension = ".idx";
    std::string BlobExtension = ".blb";
    std::string DataBackupExtension = ".dbk";
    std::string IndexBackupExtension = ".ibk";
    std::string BlobBackupExtension = ".bbk";
    std::string DataUpgradeExtension = ".dup";
    std::string IndexUpgradeExtension = ".iup";
    std::string BlobUpgradeExtension = ".bup";
    std::string DataTempExtension = ".dat";
    std::string IndexTempExtension = ".idx";
    std::string BlobTempExtension = ".blb";

    bool TempTablesInDatabase = false;

    // Memory (bytes) that the files of one temporary table created as such
    // (a statement's canned result, its sort or group) hold together before
    // they move to the disk; 0 keeps them on the disk from the start. Not
    // durable data: such files are never synced. A statement's result keys
    // are sorted a quarter of this at a time. The default keeps a program
    // that reads a large table through a canned result within a few MiB
    // (docs/engine-files-and-locks.md, "Memory bounds").
    std::int64_t TempTableMemory = 4LL * 1024 * 1024;
    // Buffer memory (bytes) of the data cache of such a table, at least: its
    // records go to the disk in runs of what the cache holds, so a large
    // result that moved to the disk is written this much per call.
    std::int32_t TempTableWriteRun = 1024 * 1024;

    // Buffer memory (bytes) and buffer count per file kind; the cache of a
    // file holds at most min(memory / buffer size, count) buffers.
    std::int32_t MaxDataBufferSize = 32768;
    std::int32_t MaxDataBufferCount = 8192;
    std::int32_t MaxIndexBufferSize = 65536;
    std::int32_t MaxIndexBufferCount = 8192;
    std::int32_t MaxBlobBufferSize = 32768;
    std::int32_t MaxBlobBufferCount = 8192;

    // Most bytes one read of a table's records takes while a statement or a
    // cursor reads them one after the other (a whole-table scan): the
    // reads grow from the cache's read-ahead to this, and the records read
    // past those the cache takes wait in a scan area of the data file until
    // the scan reaches them. 0: no read beyond the cache's read-ahead.
    std::uint32_t ScanReadSize = 512 * 1024;

    // Memory (bytes) a table's index cache may fill during a transaction of
    // a journalled table before it reuses pages it read: the pages a large
    // change reads stay cached for its next keys, and fewer spills write
    // pages changed again. 0: the index cache's own limit. The memory is
    // given back when the transaction ends. Pages count by their size on
    // the disk; a cached page takes about twice that in memory (its entries
    // and the copy of its bytes kept for the journal).
    std::int64_t TransactionIndexMemory = 4LL * 1024 * 1024;

    // Most bytes one write of a file's changed blocks takes (adjacent
    // blocks go out together up to this), and so the memory of a file's
    // write area; 0: a run of adjacent blocks is written whole.
    std::uint32_t WriteRunSize = 1024 * 1024;

    // Memory (bytes) the keys of the indexes built together in bulk (CREATE
    // INDEX, repair, alter, upgrade) hold, shared out among the indexes: up
    // to this they are sorted in memory, beyond it in sorted runs in a
    // scratch file of the table's folder, merged as the index is written.
    std::int64_t IndexBuildMemory = 64LL * 1024 * 1024;

    std::uint8_t FilterIndexThreshhold = 1;

    // Change detection trusts the shared change counters of a database
    // folder ("kvx-changes.shm", engine/storage/managers/ChangeCounter.h);
    // false: every check reads the data header's stamp, as on folders that
    // cannot have the counters. Writers bump the counters either way.
    bool SharedChangeCounter = true;

    // Lock time-outs in seconds.
    std::uint16_t ReadLockTimeout = 90;
    std::uint16_t WriteLockTimeout = 90;
    std::uint16_t TransLockTimeout = 90;
    std::uint16_t MaxReadLockCount = 100;

    std::string LockFileName = "quelda.lck";

    // Set when the engine initialises.
    std::int64_t MaximumFileSize = 0;
    std::int32_t MaximumNumRecords = 0;
    TQUELDALockBytes LockBytes;

    // The limits and lock bytes of an initialised engine.
    void ApplyInitialLimits()
    {
        MaximumFileSize = 128000000000LL;
        MaximumNumRecords = 1000000000;
        LockBytes = TQUELDALockBytes::Compute(MaximumNumRecords);
    }
};

// Buffers a file's cache may hold: memory / bufferSize (the count when the
// buffer size is 0), capped by the count, at least 1.
std::int32_t QUELDACacheBufferLimit(std::int32_t maxMemory, std::int32_t maxCount, std::int32_t bufferSize);

// Table versions: a table header's version byte is valid below 7.
bool QUELDAValidVersion(std::uint8_t versionByte);
// "1.00" ... "4.00" for the bytes 0 to 6, empty for any other byte.
std::string QUELDAVersionToStr(std::uint8_t versionByte);
