// Point multiplication of an arbitrary point (a random multiple of the base point, computed
// once) by a random full-length scalar: ours (Ec_Multiply, affine in and out) beside OpenSSL's
// EC_POINT_mul(group, r, NULL, point, scalar, ctx) on the same point and scalar. The two results
// are compared once before timing.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "bench/bench_util.h"
#include "crypto/ec.h"

namespace {

struct Inputs {
    const EcCurve* curve;
    int32_t n;
    std::vector<uint64_t> px, py, scalar;
    EC_GROUP* group;
    EC_POINT* point;
    BIGNUM* bnScalar;
};

Inputs MakeInputs(const bench::Curve& c)
{
    std::mt19937_64 rng(0xec);
    Inputs in;
    in.curve = c.curve;
    in.n = c.curve->field->wordCount;
    const PrimeField* field = c.curve->field;
    // The point: a random multiple of G.
    const std::vector<uint64_t> k = bench::RandomBelow(c.curve->order, in.n, rng);
    in.px.resize(static_cast<size_t>(in.n));
    in.py.resize(static_cast<size_t>(in.n));
    if (Ec_Multiply(field, in.px.data(), in.py.data(), k.data(), c.curve->gx, c.curve->gy) != 0)
        std::abort();
    // A scalar of the order's full bit length: below the order, with the order's top bit set.
    const int32_t top = 64 * (in.n - 1) + (63 - __builtin_clzll(c.curve->order[in.n - 1]));
    do {
        in.scalar = bench::RandomBelow(c.curve->order, in.n, rng);
    } while (((in.scalar[static_cast<size_t>(top / 64)] >> (top % 64)) & 1) == 0);

    in.group = EC_GROUP_new_by_curve_name(c.nid);
    in.point = EC_POINT_new(in.group);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* x = bench::ToBignum(in.px.data(), in.n);
    BIGNUM* y = bench::ToBignum(in.py.data(), in.n);
    in.bnScalar = bench::ToBignum(in.scalar.data(), in.n);
    if (in.group == nullptr || EC_POINT_set_affine_coordinates(in.group, in.point, x, y, ctx) != 1)
        std::abort();

    // Same inputs, same answer.
    std::vector<uint64_t> ourX(static_cast<size_t>(in.n)), ourY(static_cast<size_t>(in.n));
    if (Ec_Multiply(field, ourX.data(), ourY.data(), in.scalar.data(), in.px.data(), in.py.data()) != 0)
        std::abort();
    EC_POINT* r = EC_POINT_new(in.group);
    BIGNUM* rx = BN_new();
    BIGNUM* ry = BN_new();
    if (EC_POINT_mul(in.group, r, nullptr, in.point, in.bnScalar, ctx) != 1 ||
        EC_POINT_get_affine_coordinates(in.group, r, rx, ry, ctx) != 1 ||
        bench::FromBignum(rx, in.n) != ourX || bench::FromBignum(ry, in.n) != ourY) {
        std::fprintf(stderr, "%s: our product differs from OpenSSL's\n", c.name);
        std::abort();
    }
    BN_free(rx);
    BN_free(ry);
    EC_POINT_free(r);
    BN_free(x);
    BN_free(y);
    BN_CTX_free(ctx);
    return in;
}

const Inputs& InputsFor(const bench::Curve& c)
{
    static std::map<const EcCurve*, Inputs> all;
    auto found = all.find(c.curve);
    if (found == all.end())
        found = all.emplace(c.curve, MakeInputs(c)).first;
    return found->second;
}

void OursMultiply(benchmark::State& state, const bench::Curve* c)
{
    const Inputs& in = InputsFor(*c);
    std::vector<uint64_t> x(static_cast<size_t>(in.n)), y(static_cast<size_t>(in.n));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Ec_Multiply(c->curve->field, x.data(), y.data(), in.scalar.data(), in.px.data(), in.py.data()));
        benchmark::ClobberMemory();
    }
}

void OpenSslMultiply(benchmark::State& state, const bench::Curve* c)
{
    const Inputs& in = InputsFor(*c);
    BN_CTX* ctx = BN_CTX_new();
    EC_POINT* r = EC_POINT_new(in.group);
    for (auto _ : state)
        benchmark::DoNotOptimize(EC_POINT_mul(in.group, r, nullptr, in.point, in.bnScalar, ctx));
    EC_POINT_free(r);
    BN_CTX_free(ctx);
}

const bool registered = [] {
    for (const bench::Curve& c : bench::Curves()) {
        benchmark::RegisterBenchmark(bench::Name("EcMultiply", c, "ours").c_str(), OursMultiply, &c)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(bench::Name("EcMultiply", c, "OpenSSL").c_str(), OpenSslMultiply, &c)->Unit(benchmark::kMicrosecond);
        const bench::Curve* curve = &c;
        bench::RegisterPair(std::string("EcMultiply/") + c.name,
                            [curve] {
                                const Inputs& in = InputsFor(*curve);
                                uint64_t x[FIELD_MAX_WORDS], y[FIELD_MAX_WORDS];
                                bench::Stopwatch clock;
                                benchmark::DoNotOptimize(Ec_Multiply(curve->curve->field, x, y, in.scalar.data(),
                                                                     in.px.data(), in.py.data()));
                                benchmark::ClobberMemory();
                                return clock.Stop();
                            },
                            [curve, ctx = BN_CTX_new(), r = static_cast<EC_POINT*>(nullptr)]() mutable {
                                const Inputs& in = InputsFor(*curve);
                                if (r == nullptr)
                                    r = EC_POINT_new(in.group);
                                bench::Stopwatch clock;
                                benchmark::DoNotOptimize(EC_POINT_mul(in.group, r, nullptr, in.point, in.bnScalar, ctx));
                                return clock.Stop();
                            });
    }
    return true;
}();

}  // namespace
