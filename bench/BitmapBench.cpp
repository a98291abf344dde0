// Record bitmaps over a table of a million records: filling a filter, walking
// it forwards and backwards as a filtered cursor does, moving by many records
// at once, and combining two filters. The dense bitmap walk is the reference
// for what a single step may cost.
#include "engine/foundation/objects/Bitmap.h"
#include "engine/foundation/objects/SparseBitmap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr std::int32_t Records = 1000000;

// Record numbers passing a filter that keeps about one record in Every.
std::vector<std::int32_t> FilterResult(std::int32_t Every, unsigned Seed) {
    std::vector<std::int32_t> result;
    if (Every == 1) {
        result.reserve(Records);
        for (std::int32_t p = 1; p <= Records; ++p) result.push_back(p);
        return result;
    }
    std::mt19937 random(Seed);
    for (std::int32_t p = 1; p <= Records; ++p)
        if (random() % static_cast<unsigned>(Every) == 0) result.push_back(p);
    return result;
}

std::unique_ptr<TQUELDASparseBitmap> MakeFilter(std::int32_t Every, unsigned Seed) {
    auto bitmap = std::make_unique<TQUELDASparseBitmap>(true);
    bitmap->SetBitCount(Records);
    for (std::int32_t p : FilterResult(Every, Seed)) bitmap->SetBit(p);
    return bitmap;
}

// Arguments: one record in Every passes the filter.
void Densities(benchmark::internal::Benchmark* Bench) {
    for (int every : {1, 2, 100, 10000}) Bench->Arg(every);
}

void BM_SparseSetBits(benchmark::State& State) {
    std::vector<std::int32_t> positions = FilterResult(static_cast<std::int32_t>(State.range(0)), 1);
    for (auto _ : State) {
        TQUELDASparseBitmap bitmap(true);
        bitmap.SetBitCount(Records);
        for (std::int32_t p : positions) bitmap.SetBit(p);
        benchmark::DoNotOptimize(bitmap);
    }
    State.SetItemsProcessed(State.iterations() * static_cast<std::int64_t>(positions.size()));
}
BENCHMARK(BM_SparseSetBits)->Apply(Densities)->Unit(benchmark::kMillisecond);

// Single steps over the whole filter, as a filtered cursor moves.
void BM_SparseWalk(benchmark::State& State, bool Forwards) {
    auto bitmap = MakeFilter(static_cast<std::int32_t>(State.range(0)), 1);
    std::int64_t steps = 0;
    for (auto _ : State) {
        if (Forwards) {
            for (std::int32_t p = 0; bitmap->NextBitSet(p);) ++steps;
        } else {
            for (std::int32_t p = Records + 1; bitmap->PriorBitSet(p);) ++steps;
        }
    }
    State.SetItemsProcessed(steps);
}
BENCHMARK_CAPTURE(BM_SparseWalk, Forward, true)->Apply(Densities)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SparseWalk, Backward, false)->Apply(Densities)->Unit(benchmark::kMillisecond);

// Moves of 100 records at a time from the first to the last record.
void BM_SparseMoveBy100(benchmark::State& State) {
    auto bitmap = MakeFilter(static_cast<std::int32_t>(State.range(0)), 1);
    std::int64_t moved = 0;
    for (auto _ : State) {
        std::int32_t p = 0;
        for (;;) {
            std::int32_t count = 0;
            bool reached = bitmap->NextBitsSet(p, count, 100);
            moved += count;
            if (!reached) break;
        }
    }
    State.SetItemsProcessed(moved);
}
BENCHMARK(BM_SparseMoveBy100)->Apply(Densities)->Unit(benchmark::kMillisecond);

void BM_SparseTotalBitsSet(benchmark::State& State) {
    auto bitmap = MakeFilter(static_cast<std::int32_t>(State.range(0)), 1);
    for (auto _ : State) benchmark::DoNotOptimize(bitmap->TotalBitsSet());
}
BENCHMARK(BM_SparseTotalBitsSet)->Apply(Densities)->Unit(benchmark::kMicrosecond);

// Two filter conditions of the same density combined with AND or OR.
void BM_SparseCombine(benchmark::State& State,
                      void (TQUELDASparseBitmap::*Combine)(const TQUELDASparseBitmap&)) {
    auto left = MakeFilter(static_cast<std::int32_t>(State.range(0)), 1);
    auto right = MakeFilter(static_cast<std::int32_t>(State.range(0)), 2);
    TQUELDASparseBitmap result(true);
    for (auto _ : State) {
        result.Assign(*left);
        (result.*Combine)(*right);
    }
    State.SetItemsProcessed(State.iterations() * Records);
}
BENCHMARK_CAPTURE(BM_SparseCombine, And, &TQUELDASparseBitmap::AndBits)
    ->Apply(Densities)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SparseCombine, Or, &TQUELDASparseBitmap::OrBits)
    ->Apply(Densities)
    ->Unit(benchmark::kMillisecond);

void BM_SparseNot(benchmark::State& State) {
    auto bitmap = MakeFilter(static_cast<std::int32_t>(State.range(0)), 1);
    for (auto _ : State) bitmap->NotBits();
    State.SetItemsProcessed(State.iterations() * Records);
}
BENCHMARK(BM_SparseNot)->Apply(Densities)->Unit(benchmark::kMillisecond);

void BM_DenseWalkForward(benchmark::State& State) {
    TQUELDABitmap bitmap;
    bitmap.SetBitCount(Records);
    for (std::int32_t p : FilterResult(static_cast<std::int32_t>(State.range(0)), 1)) bitmap.SetBit(p);
    std::int64_t steps = 0;
    for (auto _ : State) {
        for (std::int32_t p = 0; bitmap.NextBitSet(p);) ++steps;
    }
    State.SetItemsProcessed(steps);
}
BENCHMARK(BM_DenseWalkForward)->Apply(Densities)->Unit(benchmark::kMillisecond);

} // namespace
