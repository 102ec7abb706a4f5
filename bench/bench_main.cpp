// The benchmark program's main: runs every registered benchmark with the usual console output,
// then prints one line per operation with our time, OpenSSL's time on the same inputs in the
// same run, and the ratio ours / OpenSSL (below 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

class PairingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            // Per-iteration real time in nanoseconds.
            const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            times_[run.benchmark_name()] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintSummary() const
    {
        const std::string ours = "/ours";
        std::printf("\n%-28s %14s %14s %8s\n", "operation", "ours (ns)", "OpenSSL (ns)", "ratio");
        for (const auto& [name, ns] : times_) {
            if (name.size() <= ours.size() || name.compare(name.size() - ours.size(), ours.size(), ours) != 0)
                continue;
            const std::string operation = name.substr(0, name.size() - ours.size());
            const auto theirs = times_.find(operation + "/OpenSSL");
            if (theirs == times_.end())
                continue;
            std::printf("%-28s %14.1f %14.1f %8.3f\n", operation.c_str(), ns, theirs->second, ns / theirs->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    PairingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
