// The byte positions at which the lock file and a table's data file are
// locked: regions at the top of the 64-bit file address space, far beyond
// any real content. Computed once when the engine initialises.
#pragma once

#include <cstdint>

struct TQUELDALockBytes {
    std::int64_t FileLockByte = 0;
    std::int64_t RecordLockByte = 0;
    std::int64_t FileLockRange = 0;
    std::int64_t TransLockRange = 0;
    std::int64_t ReadLockRange = 0;
    std::int64_t WriteLockRange = 0;
    std::int64_t TransWriteLockRange = 0;
    std::int64_t RecordLockRange = 0;
    std::int64_t TransLockByte = 0;
    std::int64_t ReadLockByte = 0;
    std::int64_t WriteLockByte = 0;
    std::int64_t TransWriteLockByte = 0;
    std::int64_t SemaphoreLockByte = 0;
    std::int64_t SemaphoreLockRange = 0;

    // The layout for a data file that holds at most `maximumNumRecords`.
    static constexpr TQUELDALockBytes Compute(std::int64_t maximumNumRecords)
    {
        TQUELDALockBytes b;
        b.FileLockByte = INT64_MAX;
        b.RecordLockByte = INT64_MAX;
        b.FileLockRange = 65535;
        b.TransLockRange = 4096;
        b.ReadLockRange = 65535;
        b.WriteLockRange = 65535;
        b.TransWriteLockRange = 4096 * b.WriteLockRange;
        b.RecordLockRange = maximumNumRecords;
        b.TransLockByte = b.FileLockByte - b.FileLockRange;
        b.ReadLockByte = b.TransLockByte - b.TransLockRange;
        b.WriteLockByte = b.ReadLockByte;
        b.TransWriteLockByte = b.ReadLockByte;
        b.SemaphoreLockByte = b.RecordLockByte - b.RecordLockRange;
        b.SemaphoreLockRange = 1024;
        return b;
    }
};

// A byte outside every engine range, locked by each opening of a disk file
// (shared) or by an exclusive opening (exclusive): the engine's emulation of
// exclusive opens between processes.
inline constexpr std::int64_t QUELDAOpenModeLockByte = INT64_MAX;
