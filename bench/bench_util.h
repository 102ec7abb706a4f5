// What the benchmarks share: the four curves of the method with their OpenSSL counterparts,
// conversions between our word arrays and OpenSSL's numbers, and the naming convention that
// pairs each of our measurements with OpenSSL's ("<operation>/<curve>/ours" beside
// "<operation>/<curve>/OpenSSL"), from which the summary computes the ratio ours / OpenSSL.
#pragma once

#include <openssl/bn.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crypto/ec.h"

namespace bench {

struct Curve {
    const char* name;
    const EcCurve* curve;
    int nid;
};

// The groups the method offers: P-192, P-256, P-384 and P-521.
const std::vector<Curve>& Curves();

inline std::string Name(const char* operation, const Curve& c, const char* side)
{
    return std::string(operation) + "/" + c.name + "/" + side;
}

// Our n-word array as an OpenSSL number and back.
BIGNUM* ToBignum(const uint64_t* words, int32_t n);
std::vector<uint64_t> FromBignum(const BIGNUM* value, int32_t n);

// A random value below the n-word bound (rejection sampling on the bound's bit length).
std::vector<uint64_t> RandomBelow(const uint64_t* bound, int32_t n, std::mt19937_64& rng);

// ---- Paired timing --------------------------------------------------------------------------
//
// A ratio of two times taken in separate blocks moves with whatever else the machine does
// between the blocks. A pair instead times a batch of ours and a batch of OpenSSL's back to
// back (which goes first alternates from pair to pair), and the ratio is taken within the
// pair; the summary gives the median of the pairs' ratios with its quartiles and extremes.
//
// A side is one operation that returns the nanoseconds it spent on the work to be compared
// (set-up it must do around the work is left out of its clock, see Stopwatch).
using TimedOperation = std::function<double()>;

void RegisterPair(const std::string& name, TimedOperation ours, TimedOperation theirs);

// Runs the registered pairs whose name contains filter (all for an empty one), pairs pairs
// each, and prints the table.
void RunPairs(int pairs, const std::string& filter);

// The clock of one operation, started at construction; Pause and Resume leave a stretch out.
class Stopwatch {
public:
    Stopwatch() : start_(Clock::now()) {}
    void PauseTiming() { total_ += Clock::now() - start_; }
    void ResumeTiming() { start_ = Clock::now(); }
    // Stops the clock for good and returns the nanoseconds counted.
    double Stop()
    {
        PauseTiming();
        return std::chrono::duration<double, std::nano>(total_).count();
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_;
    Clock::duration total_{};
};

}  // namespace bench
