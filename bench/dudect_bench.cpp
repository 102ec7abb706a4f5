// A statistical test for timing leaks after dudect (Reparaz, Balasch and Verbauwhede, "Dude, is
// my code constant time?", 2017): an operation is timed on inputs of two classes, the class of
// each measurement drawn at random so that both classes meet the same machine state, and
// Welch's t-test asks whether the two classes' mean times differ. Because timing noise has a
// long upper tail, the test also runs on the measurements cropped at a hundred upper
// percentiles (dudect's thresholds 1 - 0.5^(10 (k + 1) / 100), fixed from the first
// measurements), and the largest |t| of all of them is what counts. |t| above 4.5 says that the
// classes are told apart with high confidence; below it, that these measurements found no
// difference.
//
// The cases, in every group:
//   Ec_Multiply      a fixed point times scalars of 16 set bits (below the order's top bit)
//                    against scalars uniform below the order;
//   password element the search for inputs whose first point comes at round 1 against inputs
//                    whose first point comes past round 16 (tests/session/first_hit_cases.h).
//
//   dudect_bench [--measurements=N] [--filter=TEXT]
//
// N measurements a class (default 20000); the cases whose name contains TEXT. Times are read
// from the processor's time-stamp counter between serialising fences.
#include <x86intrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"
#include "bench/library_environment.h"
#include "crypto/ec.h"
#include "crypto/words.h"
#include "host/eapcb.h"
#include "platform/platform.h"
#include "pwd/password_element.h"
#include "tests/session/first_hit_cases.h"

namespace {

// Welch's t-test, accumulated one measurement at a time (Welford's update).
class WelchTest {
public:
    void Add(int cls, double value)
    {
        Moments& m = classes_[cls];
        m.n += 1;
        const double delta = value - m.mean;
        m.mean += delta / m.n;
        m.m2 += delta * (value - m.mean);
    }
    double T() const
    {
        const Moments& a = classes_[0];
        const Moments& b = classes_[1];
        if (a.n < 2 || b.n < 2)
            return 0;
        const double va = a.m2 / (a.n - 1);
        const double vb = b.m2 / (b.n - 1);
        const double se = std::sqrt(va / a.n + vb / b.n);
        return se == 0 ? 0 : (a.mean - b.mean) / se;
    }
    double Mean(int cls) const { return classes_[cls].mean; }
    double Count(int cls) const { return classes_[cls].n; }

private:
    struct Moments {
        double n = 0, mean = 0, m2 = 0;
    };
    std::array<Moments, 2> classes_{};
};

uint64_t Cycles()
{
    _mm_lfence();
    const uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
}

// A case: prepare(cls, rng) readies an input of the class (untimed), run() does the timed work
// on it.
struct Case {
    std::string name;
    std::function<void(int, std::mt19937_64&)> prepare;
    std::function<void()> run;
};

constexpr int kCrops = 100;

struct Result {
    double uncropped = 0;
    double largest = 0;  // the largest |t| over the uncropped and the cropped tests
    double mean0 = 0, mean1 = 0;
    double count = 0;
};

Result Measure(const Case& c, int64_t measurements, std::mt19937_64& rng)
{
    // The thresholds from a first round of measurements, which are then dropped.
    const int64_t warmup = std::max<int64_t>(200, std::min<int64_t>(measurements / 10, 10000));
    std::vector<double> first;
    for (int64_t i = 0; i < warmup; ++i) {
        c.prepare(static_cast<int>(rng() & 1), rng);
        const uint64_t start = Cycles();
        c.run();
        first.push_back(static_cast<double>(Cycles() - start));
    }
    std::sort(first.begin(), first.end());
    std::array<double, kCrops> thresholds{};
    for (int k = 0; k < kCrops; ++k) {
        const double p = 1 - std::pow(0.5, 10.0 * (k + 1) / kCrops);
        thresholds[static_cast<size_t>(k)] = first[static_cast<size_t>(p * static_cast<double>(first.size() - 1))];
    }

    WelchTest all;
    std::array<WelchTest, kCrops> cropped;
    // Classes in random order, until each has its count.
    int64_t remaining[2] = {measurements, measurements};
    while (remaining[0] + remaining[1] > 0) {
        int cls = static_cast<int>(rng() & 1);
        if (remaining[cls] == 0)
            cls ^= 1;
        --remaining[cls];
        c.prepare(cls, rng);
        const uint64_t start = Cycles();
        c.run();
        const auto t = static_cast<double>(Cycles() - start);
        all.Add(cls, t);
        for (int k = 0; k < kCrops; ++k) {
            if (t < thresholds[static_cast<size_t>(k)])
                cropped[static_cast<size_t>(k)].Add(cls, t);
        }
    }
    Result r;
    r.uncropped = all.T();
    r.largest = std::fabs(r.uncropped);
    for (const WelchTest& w : cropped) {
        // A crop that left a class almost empty says nothing.
        if (w.Count(0) > 100 && w.Count(1) > 100)
            r.largest = std::max(r.largest, std::fabs(w.T()));
    }
    r.mean0 = all.Mean(0);
    r.mean1 = all.Mean(1);
    r.count = all.Count(0);
    return r;
}

// ---- The cases ---------------------------------------------------------------------------------

std::vector<Case> EcMultiplyCases()
{
    std::vector<Case> cases;
    for (const bench::Curve& curve : bench::Curves()) {
        struct State {
            const EcCurve* curve;
            int32_t n;
            int32_t bits;
            std::vector<uint64_t> px, py, scalar, x, y;
        };
        auto s = std::make_shared<State>();
        s->curve = curve.curve;
        s->n = curve.curve->field->wordCount;
        s->bits = 64 * (s->n - 1) + (64 - __builtin_clzll(curve.curve->order[s->n - 1]));
        std::mt19937_64 rng(0xdc);
        const std::vector<uint64_t> k = bench::RandomBelow(curve.curve->order, s->n, rng);
        s->px.resize(static_cast<size_t>(s->n));
        s->py.resize(static_cast<size_t>(s->n));
        s->x.resize(static_cast<size_t>(s->n));
        s->y.resize(static_cast<size_t>(s->n));
        if (Ec_Multiply(curve.curve->field, s->px.data(), s->py.data(), k.data(), curve.curve->gx, curve.curve->gy) != 0)
            std::abort();
        cases.push_back({std::string("Ec_Multiply/") + curve.name,
                         [s](int cls, std::mt19937_64& r) {
                             if (cls == 0) {
                                 // 16 set bits below the order's top bit.
                                 s->scalar.assign(static_cast<size_t>(s->n), 0);
                                 for (int i = 0; i < 16; ++i) {
                                     const auto bit = static_cast<int32_t>(r() % static_cast<uint64_t>(s->bits - 1));
                                     s->scalar[static_cast<size_t>(bit / 64)] |= uint64_t{1} << (bit % 64);
                                 }
                             } else {
                                 s->scalar = bench::RandomBelow(s->curve->order, s->n, r);
                             }
                         },
                         [s] {
                             if (Ec_Multiply(s->curve->field, s->x.data(), s->y.data(), s->scalar.data(), s->px.data(),
                                             s->py.data()) != 0)
                                 std::abort();
                         }});
    }
    return cases;
}

const char* GroupName(uint16_t group)
{
    switch (group) {
    case 19: return "P-256";
    case 20: return "P-384";
    case 21: return "P-521";
    default: return "P-192";
    }
}

// Tracing hooked out, so that only the search is timed.
void NoLine(uint32_t, uint32_t, const char*, va_list) {}
void NoDebugOutput(const char*) {}

std::vector<Case> ElementCases()
{
    std::vector<Case> cases;
    for (uint16_t group : {uint16_t{25}, uint16_t{19}, uint16_t{20}, uint16_t{21}}) {
        const session::FirstHitCase* early = nullptr;
        const session::FirstHitCase* late = nullptr;
        for (const session::FirstHitCase& c : session::kFirstHitCases) {
            if (c.group != group)
                continue;
            if (c.firstHit == 1)
                early = &c;
            if (c.firstHit > 16)
                late = &c;
        }
        if (early == nullptr || late == nullptr)
            std::abort();
        struct State {
            std::unique_ptr<EAPCB> pwb;
            const uint8_t* token;
            const session::FirstHitCase* classes[2];
        };
        auto s = std::make_shared<State>();
        s->pwb = std::make_unique<EAPCB>();
        std::memset(s->pwb.get(), 0, sizeof(EAPCB));
        std::memcpy(s->pwb->aszIdentity, session::kFirstHitPeer, sizeof(session::kFirstHitPeer));
        std::memcpy(s->pwb->aszPassword, session::kFirstHitPassword, sizeof(session::kFirstHitPassword));
        s->pwb->exchange.pCurve = session::GroupCurve(group);
        if (Ec_NewPoint(s->pwb->exchange.pCurve, &s->pwb->exchange.pPwe) != 0)
            std::abort();
        s->classes[0] = early;
        s->classes[1] = late;
        s->token = early->token.data();
        cases.push_back({std::string("password-element/") + GroupName(group),
                         [s](int cls, std::mt19937_64&) { s->token = s->classes[cls]->token.data(); },
                         [s] {
                             const auto* server = reinterpret_cast<const uint8_t*>(session::kFirstHitServer);
                             if (Compute_Password_Element(s->pwb.get(), s->token, server,
                                                          sizeof(session::kFirstHitServer) - 1) != 0)
                                 std::abort();
                         }});
    }
    return cases;
}

}  // namespace

int main(int argc, char** argv)
{
    int64_t measurements = 20000;
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("--measurements=", 0) == 0) {
            measurements = std::atoll(argv[i] + 15);
        } else if (arg.rfind("--filter=", 0) == 0) {
            filter = argv[i] + 9;
        } else {
            std::fprintf(stderr, "usage: %s [--measurements=N] [--filter=TEXT]\n", argv[0]);
            return 2;
        }
    }
    if (const char* wanted = std::getenv("EAPPWD_PRODUCT_PATH"); wanted != nullptr && *wanted != '\0' &&
                                                                 !Words_SelectProductPathNamed(wanted)) {
        std::fprintf(stderr, "EAPPWD_PRODUCT_PATH=%s: not a path this processor can take\n", wanted);
        return 2;
    }
    bench::PrepareLibraryEnvironment();
    PlatformHooks& hooks = Platform_Hooks();
    hooks.traceVprintf = NoLine;
    hooks.debugOutput = NoDebugOutput;

    std::printf("products: %s path; %lld measurements a class\n", Words_ProductPathName(Words_ActiveProductPath()),
                static_cast<long long>(measurements));
    std::printf("%-26s %10s %14s %14s %10s %10s\n", "case (class 0 / class 1)", "per class", "mean 0 (cyc)",
                "mean 1 (cyc)", "t", "max |t|");
    std::vector<Case> cases = EcMultiplyCases();
    for (Case& c : ElementCases())
        cases.push_back(std::move(c));
    std::mt19937_64 rng(std::random_device{}());
    bool leak = false;
    for (const Case& c : cases) {
        if (!filter.empty() && c.name.find(filter) == std::string::npos)
            continue;
        const Result r = Measure(c, measurements, rng);
        std::printf("%-26s %10.0f %14.0f %14.0f %10.2f %10.2f%s\n", c.name.c_str(), r.count, r.mean0, r.mean1,
                    r.uncropped, r.largest, r.largest > 4.5 ? "  LEAK" : "");
        std::fflush(stdout);
        leak = leak || r.largest > 4.5;
    }
    return leak ? 1 : 0;
}
