// A bound on the memory that the requests of many connections hold at once:
// each connection's reader reserves what its receive buffer grows beyond
// its fixed block (and what inflating a body takes) and gives it back when
// the request is done. A reservation beyond the limit is refused, so that
// many large or inflating requests together cannot exhaust the process.
// Safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>

class TQUELDAMemoryBudget {
public:
    explicit TQUELDAMemoryBudget(std::int64_t Limit) : FLimit(Limit) {}

    // Reserves Bytes; false (nothing reserved) when that passes the limit.
    bool Reserve(std::int64_t Bytes)
    {
        std::int64_t used = FUsed.load();
        do {
            if (used + Bytes > FLimit.load())
                return false;
        } while (!FUsed.compare_exchange_weak(used, used + Bytes));
        return true;
    }
    // Counts Bytes whatever the limit (memory already in use).
    void Add(std::int64_t Bytes) { FUsed += Bytes; }
    void Release(std::int64_t Bytes) { FUsed -= Bytes; }
    std::int64_t Used() const { return FUsed.load(); }
    std::int64_t Limit() const { return FLimit.load(); }
    void SetLimit(std::int64_t Value) { FLimit = Value; }

private:
    std::atomic<std::int64_t> FLimit;
    std::atomic<std::int64_t> FUsed{0};
};
