#include "bench/bench_util.h"

#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bench {

const std::vector<Curve>& Curves()
{
    static const std::vector<Curve> curves = {
        {"P-192", &EcCurve_P192, NID_X9_62_prime192v1},
        {"P-256", &EcCurve_P256, NID_X9_62_prime256v1},
        {"P-384", &EcCurve_P384, NID_secp384r1},
        {"P-521", &EcCurve_P521, NID_secp521r1},
    };
    return curves;
}

BIGNUM* ToBignum(const uint64_t* words, int32_t n)
{
    std::vector<uint8_t> bytes(8 * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = 0; k < 8; ++k)
            bytes[static_cast<size_t>(8 * (n - 1 - i) + 7 - k)] = static_cast<uint8_t>(words[i] >> (8 * k));
    }
    BIGNUM* value = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    if (value == nullptr)
        std::abort();
    return value;
}

std::vector<uint64_t> FromBignum(const BIGNUM* value, int32_t n)
{
    std::vector<uint8_t> bytes(8 * static_cast<size_t>(n));
    if (BN_bn2binpad(value, bytes.data(), static_cast<int>(bytes.size())) < 0)
        std::abort();
    std::vector<uint64_t> words(static_cast<size_t>(n));
    Words_FromBytes(n, words.data(), bytes.data(), static_cast<int32_t>(bytes.size()));
    return words;
}

std::vector<uint64_t> RandomBelow(const uint64_t* bound, int32_t n, std::mt19937_64& rng)
{
    int32_t top = 64;
    while (top > 0 && (bound[n - 1] >> (top - 1)) == 0)
        --top;
    std::vector<uint64_t> value(static_cast<size_t>(n));
    do {
        for (auto& w : value)
            w = rng();
        if (top < 64)
            value.back() &= (uint64_t{1} << top) - 1;
    } while (Words_Compare(n, value.data(), bound) >= 0);
    return value;
}

namespace {

struct Pair {
    std::string name;
    TimedOperation ours, theirs;
};

std::vector<Pair>& Pairs()
{
    static std::vector<Pair> pairs;
    return pairs;
}

// The value at fraction q of the sorted values (linear between neighbours).
double Quantile(const std::vector<double>& sorted, double q)
{
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto low = static_cast<size_t>(at);
    const size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
}

double RunBatch(const TimedOperation& operation, int count)
{
    double ns = 0;
    for (int i = 0; i < count; ++i)
        ns += operation();
    return ns;
}

}  // namespace

void RegisterPair(const std::string& name, TimedOperation ours, TimedOperation theirs)
{
    Pairs().push_back({name, std::move(ours), std::move(theirs)});
}

void RunPairs(int pairs, const std::string& filter)
{
    if (pairs <= 0)
        return;
    bool header = false;
    for (const Pair& p : Pairs()) {
        if (!filter.empty() && p.name.find(filter) == std::string::npos)
            continue;
        if (!header)
            std::printf("\n%-30s %6s %12s %12s %8s %8s %8s %8s %8s\n", "paired, ours / OpenSSL", "pairs", "ours (ns)",
                        "OpenSSL (ns)", "median", "q1", "q3", "min", "max");
        header = true;
        // A warm-up of each, then batches of about 2 ms of the slower side.
        RunBatch(p.ours, 2);
        RunBatch(p.theirs, 2);
        const double slower = std::max(RunBatch(p.ours, 3), RunBatch(p.theirs, 3)) / 3;
        const int batch = std::max(1, static_cast<int>(2e6 / std::max(slower, 1.0)));
        std::vector<double> ratios, ours, theirs;
        for (int i = 0; i < pairs; ++i) {
            double a = 0;
            double b = 0;
            if (i % 2 == 0) {
                a = RunBatch(p.ours, batch);
                b = RunBatch(p.theirs, batch);
            } else {
                b = RunBatch(p.theirs, batch);
                a = RunBatch(p.ours, batch);
            }
            ratios.push_back(a / b);
            ours.push_back(a / batch);
            theirs.push_back(b / batch);
        }
        std::sort(ratios.begin(), ratios.end());
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        std::printf("%-30s %6d %12.1f %12.1f %8.3f %8.3f %8.3f %8.3f %8.3f\n", p.name.c_str(), pairs,
                    Quantile(ours, 0.5), Quantile(theirs, 0.5), Quantile(ratios, 0.5), Quantile(ratios, 0.25),
                    Quantile(ratios, 0.75), ratios.front(), ratios.back());
        std::fflush(stdout);
    }
}

}  // namespace bench
