// The engine's memory settings from the environment, so that a run at other
// bounds can be set beside one at the defaults: KVX_BENCH_TEMP_TABLE_MEMORY,
// KVX_BENCH_TRANSACTION_INDEX_MEMORY, KVX_BENCH_WRITE_RUN_SIZE (bytes).
#pragma once

#include "engine/foundation/manager/EngineManager.h"

#include <cstdio>
#include <cstdlib>

namespace kvxbench {

// `print`: the settings in force go to the standard output (a child process
// whose output its parent reads passes false).
inline void EngineSettingsFromEnvironment(bool print = true)
{
    TQUELDAEngineSettings& s = GetEngineManager().Settings();
    if (const char* v = std::getenv("KVX_BENCH_TEMP_TABLE_MEMORY"))
        s.TempTableMemory = std::atoll(v);
    if (const char* v = std::getenv("KVX_BENCH_TRANSACTION_INDEX_MEMORY"))
        s.TransactionIndexMemory = std::atoll(v);
    if (const char* v = std::getenv("KVX_BENCH_WRITE_RUN_SIZE"))
        s.WriteRunSize = static_cast<std::uint32_t>(std::atoll(v));
    if (print)
        std::printf("TempTableMemory %lld, TransactionIndexMemory %lld, WriteRunSize %u\n",
                    static_cast<long long>(s.TempTableMemory), static_cast<long long>(s.TransactionIndexMemory),
                    s.WriteRunSize);
}

} // namespace kvxbench
