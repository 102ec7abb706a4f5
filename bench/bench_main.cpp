// The benchmark program's main: runs every registered benchmark with the usual console output,
// then prints one line per operation with our time, OpenSSL's time on the same inputs in the
// same run, and the ratio ours / OpenSSL (below 1 means ours is faster); and for an operation
// measured also with its tracing hooked out, the ratio of the two. Which code formed the
// products of the P-256 and P-521 fields is printed before and after the tables;
// EAPPWD_PRODUCT_PATH=portable (or =bmi2adx) makes the whole run take that path.
//
// A benchmark named "<operation>/<curve>/<side>/<input>" instead, with the side "ours" or one
// beginning with "OpenSSL", is one of several inputs on which that side is timed; for each
// operation, curve and side a last table gives the fastest and the slowest input and the ratio
// slowest / fastest (1 when the time does not depend on the input).
//
// Last, the pairs (bench_util.h): ours and OpenSSL's timed in alternating batches, with the
// median of the per-pair ratios and its spread; the targets are stated on that median.
// --pairs=N sets the number of pairs (default 21; 0 leaves them out), --pairs_filter=TEXT
// keeps the pairs whose name contains TEXT, --pairs_only skips the other benchmarks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"
#include "crypto/words.h"

namespace {

class PairingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions the median of each benchmark stands for it; otherwise its one run.
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            const std::string name = run.run_name.str();
            if (!median && medians_.count(name) != 0)
                continue;
            if (median)
                medians_.insert(name);
            // Per-iteration real time in nanoseconds.
            times_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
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
        // An operation measured both as deployed and with a cost hooked out ("X" beside
        // "X-untraced"): our time each way and the ratio of the two.
        const std::string untraced = "-untraced";
        bool header = false;
        for (const auto& [name, ns] : times_) {
            const size_t slash = name.find('/');
            if (slash == std::string::npos || name.size() <= ours.size() ||
                name.compare(name.size() - ours.size(), ours.size(), ours) != 0)
                continue;
            const auto bare = times_.find(name.substr(0, slash) + untraced + name.substr(slash));
            if (bare == times_.end())
                continue;
            if (!header)
                std::printf("\n%-28s %14s %14s %8s\n", "ours, as deployed", "deployed (ns)", "untraced (ns)", "ratio");
            header = true;
            const std::string operation = name.substr(0, name.size() - ours.size());
            std::printf("%-28s %14.1f %14.1f %8.3f\n", operation.c_str(), ns, bare->second, ns / bare->second);
        }
        PrintSpreads();
    }

private:
    struct Spread {
        std::string fastestInput, slowestInput;
        double fastest = 0, slowest = 0;
    };

    void PrintSpreads() const
    {
        std::map<std::string, Spread> spreads;
        for (const auto& [name, ns] : times_) {
            const size_t input = name.rfind('/');
            const size_t side = input == std::string::npos || input == 0 ? std::string::npos : name.rfind('/', input - 1);
            if (side == std::string::npos)
                continue;
            const std::string sideName = name.substr(side + 1, input - side - 1);
            if (sideName != "ours" && sideName.rfind("OpenSSL", 0) != 0)
                continue;
            Spread& s = spreads[name.substr(0, input)];
            const std::string inputName = name.substr(input + 1);
            if (s.fastestInput.empty() || ns < s.fastest) {
                s.fastest = ns;
                s.fastestInput = inputName;
            }
            if (s.slowestInput.empty() || ns > s.slowest) {
                s.slowest = ns;
                s.slowestInput = inputName;
            }
        }
        if (spreads.empty())
            return;
        std::printf("\n%-44s %14s %14s %8s  %s\n", "operation over its inputs", "fastest (ns)", "slowest (ns)",
                    "ratio", "inputs (fastest, slowest)");
        for (const auto& [key, s] : spreads) {
            std::printf("%-44s %14.1f %14.1f %8.3f  %s, %s\n", key.c_str(), s.fastest, s.slowest,
                        s.slowest / s.fastest, s.fastestInput.c_str(), s.slowestInput.c_str());
        }
    }

    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace

// "products: bmi2adx path (processor: BMI2 and ADX)" and the like.
void PrintProductPath()
{
    std::printf("products: %s path (processor: %s)\n", Words_ProductPathName(Words_ActiveProductPath()),
                Words_ProcessorHasBmi2Adx() ? "BMI2 and ADX" : "no BMI2/ADX");
}

int main(int argc, char** argv)
{
    if (const char* wanted = std::getenv("EAPPWD_PRODUCT_PATH"); wanted != nullptr && *wanted != '\0' &&
                                                                 !Words_SelectProductPathNamed(wanted)) {
        std::fprintf(stderr, "EAPPWD_PRODUCT_PATH=%s: not a path this processor can take\n", wanted);
        return 2;
    }
    PrintProductPath();
    // The pairs' own options, taken out before the benchmark library reads the rest.
    int pairs = 21;
    std::string pairsFilter;
    bool pairsOnly = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("--pairs=", 0) == 0)
            pairs = std::atoi(argv[i] + 8);
        else if (arg.rfind("--pairs_filter=", 0) == 0)
            pairsFilter = argv[i] + 15;
        else if (arg == "--pairs_only")
            pairsOnly = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!pairsOnly) {
        PairingReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintSummary();
    }
    bench::RunPairs(pairs, pairsFilter);
    PrintProductPath();
    benchmark::Shutdown();
    return 0;
}
