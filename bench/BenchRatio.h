// The closing lines of the benchmarks that run each workload on the engine
// and on SQLite: engine time / SQLite time per workload. A workload's time
// is the median of its repetitions when the run repeats
// (--benchmark_repetitions), else its one run; the single repetitions, the
// mean and the deviations never enter a ratio. Each side whose name begins
// with "Engine" gets its own line against SQLite's time of the same
// workload ("Search" for Engine, "Search [EngineData]" for EngineData);
// other sides are shown but not paired. The lines name the SQLite library
// the program compares against.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kvxbench {

// Workload and side of a registered name: "BM_<Group>_<Side>/<Workload>"
// or "BM_<Workload>_<Side>".
inline std::pair<std::string, std::string> WorkloadAndSide(const std::string& name)
{
    const std::size_t slash = name.find('/');
    const std::string head = name.substr(0, slash);
    const std::size_t cut = head.rfind('_');
    const std::string side = cut == std::string::npos ? head : head.substr(cut + 1);
    if (slash != std::string::npos)
        return {name.substr(slash + 1, name.find('/', slash + 1) - slash - 1), side};
    std::string workload = cut == std::string::npos ? head : head.substr(0, cut);
    if (workload.rfind("BM_", 0) == 0)
        workload.erase(0, 3);
    return {workload, side};
}

class TBenchRatioReporter : public benchmark::ConsoleReporter {
public:
    explicit TBenchRatioReporter(std::string sqlite) : FSQLite(std::move(sqlite)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (run.error_occurred || (aggregate && run.aggregate_name != "median"))
                continue;
            const auto [workload, side] = WorkloadAndSide(run.run_name.function_name);
            TSlot& slot = FTimes[workload][side];
            if (aggregate || !slot.Median)
                slot = {run.GetAdjustedRealTime(), aggregate};
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nRatio engine/SQLite (real time, the median where runs repeat; lower is better for the "
                    "engine). SQLite: %s\n",
                    FSQLite.c_str());
        // Every engine side ("Engine", and sides named "Engine..." that
        // measure a part of the same workload) against SQLite's.
        for (const auto& [workload, times] : FTimes) {
            const auto s = times.find("SQLite");
            if (s == times.end() || s->second.Time <= 0)
                continue;
            for (const auto& [side, slot] : times) {
                if (side.rfind("Engine", 0) != 0)
                    continue;
                const std::string label = side == "Engine" ? workload : workload + " [" + side + "]";
                std::printf("  %-32s %8.2f\n", label.c_str(), slot.Time / s->second.Time);
            }
        }
    }

private:
    struct TSlot {
        double Time = 0;
        bool Median = false;
    };
    std::string FSQLite;
    std::map<std::string, std::map<std::string, TSlot>> FTimes;
};

} // namespace kvxbench
