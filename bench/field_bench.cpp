// Field multiplication, squaring and square root, ours beside OpenSSL's general modular
// arithmetic (BN_mod_mul, BN_mod_sqr, BN_mod_sqrt with a BN_CTX) on the same operands.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "bench/bench_util.h"
#include "crypto/field.h"

namespace {

// Cycling through a few operand pairs keeps the measurements from seeing one value only.
constexpr size_t OPERANDS = 64;

struct Operands {
    const PrimeField* field;
    int32_t n;
    std::vector<std::vector<uint64_t>> a, b, squares;
    BIGNUM* p;
    std::vector<BIGNUM*> bnA, bnB, bnSquares;
};

Operands MakeOperands(const bench::Curve& c)
{
    std::mt19937_64 rng(0x5eed);
    Operands o;
    o.field = c.curve->field;
    o.n = o.field->wordCount;
    o.p = bench::ToBignum(o.field->modulus, o.n);
    std::vector<uint64_t> scratch(2 * static_cast<size_t>(o.n));
    for (size_t i = 0; i < OPERANDS; ++i) {
        o.a.push_back(bench::RandomBelow(o.field->modulus, o.n, rng));
        o.b.push_back(bench::RandomBelow(o.field->modulus, o.n, rng));
        // Squares, so that OpenSSL's root finds a root (ours does the same work either way).
        std::vector<uint64_t> square(static_cast<size_t>(o.n));
        if (Field_Square(o.field, square.data(), o.b.back().data(), scratch.data()) != 0)
            std::abort();
        o.squares.push_back(square);
        o.bnA.push_back(bench::ToBignum(o.a.back().data(), o.n));
        o.bnB.push_back(bench::ToBignum(o.b.back().data(), o.n));
        o.bnSquares.push_back(bench::ToBignum(square.data(), o.n));
    }
    return o;
}

const Operands& OperandsFor(const bench::Curve& c)
{
    static std::map<const PrimeField*, Operands> all;
    auto found = all.find(c.curve->field);
    if (found == all.end())
        found = all.emplace(c.curve->field, MakeOperands(c)).first;
    return found->second;
}

void OursMultiply(benchmark::State& state, const bench::Curve* c)
{
    const Operands& o = OperandsFor(*c);
    std::vector<uint64_t> r(static_cast<size_t>(o.n)), scratch(2 * static_cast<size_t>(o.n));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Field_Multiply(o.field, r.data(), o.a[i].data(), o.b[i].data(), scratch.data()));
        benchmark::ClobberMemory();
        i = (i + 1) % OPERANDS;
    }
}

void OpenSslMultiply(benchmark::State& state, const bench::Curve* c)
{
    const Operands& o = OperandsFor(*c);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BN_mod_mul(r, o.bnA[i], o.bnB[i], o.p, ctx));
        i = (i + 1) % OPERANDS;
    }
    BN_free(r);
    BN_CTX_free(ctx);
}

void OursSquare(benchmark::State& state, const bench::Curve* c)
{
    const Operands& o = OperandsFor(*c);
    std::vector<uint64_t> r(static_cast<size_t>(o.n)), scratch(2 * static_cast<size_t>(o.n));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Field_Square(o.field, r.data(), o.a[i].data(), scratch.data()));
        benchmark::ClobberMemory();
        i = (i + 1) % OPERANDS;
    }
}

void OpenSslSquare(benchmark::State& state, const bench::Curve* c)
{
    const Operands& o = OperandsFor(*c);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BN_mod_sqr(r, o.bnA[i], o.p, ctx));
        i = (i + 1) % OPERANDS;
    }
    BN_free(r);
    BN_CTX_free(ctx);
}

void OursSquareRoot(benchmark::State& state, const bench::Curve* c)
{
    const Operands& o = OperandsFor(*c);
    std::vector<uint64_t> r(static_cast<size_t>(o.n));
    size_t i = 0;
    for (auto _ : state) {
        o.field->squareRoot(o.squares[i].data(), r.data(), o.field);
        benchmark::ClobberMemory();
        i = (i + 1) % OPERANDS;
    }
}

void OpenSslSquareRoot(benchmark::State& state, const bench::Curve* c)
{
    const Operands& o = OperandsFor(*c);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    size_t i = 0;
    for (auto _ : state) {
        if (BN_mod_sqrt(r, o.bnSquares[i], o.p, ctx) == nullptr) {
            state.SkipWithError("BN_mod_sqrt found no root");
            break;
        }
        i = (i + 1) % OPERANDS;
    }
    BN_free(r);
    BN_CTX_free(ctx);
}

const bool registered = [] {
    for (const bench::Curve& c : bench::Curves()) {
        benchmark::RegisterBenchmark(bench::Name("FieldMultiply", c, "ours").c_str(), OursMultiply, &c);
        benchmark::RegisterBenchmark(bench::Name("FieldMultiply", c, "OpenSSL").c_str(), OpenSslMultiply, &c);
        benchmark::RegisterBenchmark(bench::Name("FieldSquare", c, "ours").c_str(), OursSquare, &c);
        benchmark::RegisterBenchmark(bench::Name("FieldSquare", c, "OpenSSL").c_str(), OpenSslSquare, &c);
        benchmark::RegisterBenchmark(bench::Name("SquareRoot", c, "ours").c_str(), OursSquareRoot, &c);
        benchmark::RegisterBenchmark(bench::Name("SquareRoot", c, "OpenSSL").c_str(), OpenSslSquareRoot, &c);
    }
    return true;
}();

}  // namespace
