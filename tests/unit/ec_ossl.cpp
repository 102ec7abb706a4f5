// The curve catalogue and the point arithmetic against OpenSSL's EC_GROUP and EC_POINT: scalar
// multiplication, addition, negation, point recovery from x and parity, the curve-equation
// test, and the behaviour of each operation when one of its allocations fails.
#include "tests/unit/ossl_util.h"

#include "crypto/common.h"
#include "crypto/ec.h"
#include "crypto/field.h"
#include "crypto/words.h"

#include <algorithm>
#include <functional>

namespace {

using ossl::Bn;
using ossl::FromBn;
using ossl::Hex;
using ossl::NewBn;
using ossl::Point;
using ossl::ToBn;
using ossl::Words;

constexpr uint64_t kSentinel = 0x5A5A5A5AA5A5A5A5ULL;

const EcCurve* const kCurves[5] = {&EcCurve_P192, &EcCurve_P224, &EcCurve_P256, &EcCurve_P384, &EcCurve_P521};

// An affine point of the reference: its coordinates as words, (0, 0) for infinity.
struct Affine {
    Words x, y;
};

class EcTest : public ::testing::TestWithParam<int> {
protected:
    const EcCurve* C() const { return kCurves[GetParam()]; }
    const PrimeField* F() const { return &PrimeFields[GetParam()]; }
    const ossl::ReferenceCurve& R() const { return ossl::Reference(GetParam()); }
    EC_GROUP* G() const { return R().group.get(); }
    size_t N() const { return R().n; }

    Point NewPoint() const { return Point(ossl::Must(EC_POINT_new(G()))); }

    Affine ToAffine(const EC_POINT* pt, BN_CTX* ctx) const
    {
        if (EC_POINT_is_at_infinity(G(), pt) == 1)
            return {Words(N(), 0), Words(N(), 0)};
        Bn x = NewBn(), y = NewBn();
        ossl::Must(EC_POINT_get_affine_coordinates(G(), pt, x.get(), y.get(), ctx));
        return {FromBn(x.get(), N()), FromBn(y.get(), N())};
    }

    // s * pt by OpenSSL, the scalar first reduced by the order.
    Affine Multiply(const Words& s, const EC_POINT* pt, BN_CTX* ctx) const
    {
        Bn k = ossl::Mod(ToBn(s).get(), R().order.get(), ctx);
        Point r = NewPoint();
        ossl::Must(EC_POINT_mul(G(), r.get(), nullptr, pt, k.get(), ctx));
        return ToAffine(r.get(), ctx);
    }

    // A random point k * G (k uniform in [1, order - 1]) as OpenSSL's point and as words.
    std::pair<Point, Affine> RandomPoint(ossl::Rng& rng, BN_CTX* ctx) const
    {
        Words k;
        do {
            k = rng.UpTo(R().orderw);
        } while (Words_CompareWord(static_cast<int32_t>(N()), k.data(), 0) == 0 || k == R().orderw);
        Point pt = NewPoint();
        ossl::Must(EC_POINT_mul(G(), pt.get(), ToBn(k).get(), nullptr, nullptr, ctx));
        Affine a = ToAffine(pt.get(), ctx);
        return {std::move(pt), std::move(a)};
    }

    // Coordinates in [0, p] equal to the reference's (either form of zero where it is 0).
    ::testing::AssertionResult SamePoint(const Words& x, const Words& y, const Affine& want) const
    {
        if (want.x == Words(N(), 0) && want.y == Words(N(), 0)) {
            if (x == want.x && y == want.y)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "got (" << Hex(x) << ", " << Hex(y) << "), want (0, 0)";
        }
        auto cx = ossl::FieldValueIs(x, want.x, R().pw);
        if (!cx)
            return cx << " (x)";
        auto cy = ossl::FieldValueIs(y, want.y, R().pw);
        if (!cy)
            return cy << " (y)";
        return ::testing::AssertionSuccess();
    }

    Words Negated(const Words& y) const
    {
        Bn v = NewBn();
        ossl::Must(BN_sub(v.get(), R().p.get(), ToBn(y).get()));
        return FromBn(v.get(), N());
    }
};

INSTANTIATE_TEST_SUITE_P(Curves, EcTest, ::testing::Range(0, 5), ossl::ReferenceName);

// ---- The catalogue ---------------------------------------------------------------------------

TEST_P(EcTest, CatalogueHoldsThePublishedParameters)
{
    const EcCurve* c = C();
    ASSERT_EQ(c->field, F());
    EXPECT_EQ(Hex(c->gx, N()), Hex(R().gxw));
    EXPECT_EQ(Hex(c->gy, N()), Hex(R().gyw));
    EXPECT_EQ(Hex(c->b, N()), Hex(R().bw));
    EXPECT_EQ(Hex(c->order, N()), Hex(R().orderw));
    EXPECT_EQ(Ec_IsOnCurve(c, c->gx, c->gy), 0);

    Words order(N(), kSentinel);
    ASSERT_EQ(Ec_GetOrder(c, order.data()), 0);
    EXPECT_EQ(Hex(order), Hex(R().orderw));
    EXPECT_EQ(Ec_GetOrder(c, nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(Ec_GetOrder(nullptr, order.data()), ERR_NULL_POINTER);
}

// order * G is the point at infinity: the last addition meets H = 0 with R != 0.
TEST_P(EcTest, OrderTimesBasePointIsInfinity)
{
    Words x(N(), kSentinel), y(N(), kSentinel);
    ASSERT_EQ(Ec_Multiply(F(), x.data(), y.data(), C()->order, C()->gx, C()->gy), 0);
    EXPECT_EQ(Hex(x), Hex(Words(N(), 0)));
    EXPECT_EQ(Hex(y), Hex(Words(N(), 0)));
}

// ---- Multiplication --------------------------------------------------------------------------

// Random points times full-length random scalars (every bit of the n words, 576 of them for
// P-521, including those above the order's length) and times the scalars at the edges: 0, 1,
// 2, 3, order - 3 to order - 1, order, order + 1, order + 2, all ones, and the top bit alone.
// The ladder's formulas fail for the scalars 0, 1, order - 2 and order - 1 (and those equal to
// them modulo the order), whose results it takes by mask; its neighbours run the formulas.
TEST_P(EcTest, MultiplyMatchesOpenSSL)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    std::vector<Words> edges;
    for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}}) {
        Words s(N(), 0);
        s[0] = v;
        edges.push_back(s);
    }
    for (int64_t d : {-3, -2, -1, 0, 1, 2}) {
        Bn s = ToBn(R().orderw);
        if (d < 0)
            ossl::Must(BN_sub_word(s.get(), static_cast<BN_ULONG>(-d)));
        else
            ossl::Must(BN_add_word(s.get(), static_cast<BN_ULONG>(d)));
        edges.push_back(FromBn(s.get(), N()));
    }
    edges.push_back(Words(N(), ~0ULL));
    Words top(N(), 0);
    top[N() - 1] = 1ULL << 63;
    edges.push_back(top);

    const int64_t live = Heap_LiveCount();
    const int randomCases = 16;
    for (int iter = 0; iter < randomCases + static_cast<int>(edges.size()); ++iter) {
        auto [pt, p] = RandomPoint(rng, ctx.get());
        const Words s = iter < randomCases ? rng.Uniform(N()) : edges[static_cast<size_t>(iter - randomCases)];
        SCOPED_TRACE("P = (" + Hex(p.x) + ", " + Hex(p.y) + "), s = " + Hex(s));
        const Affine want = Multiply(s, pt.get(), ctx.get());
        Words x(N(), kSentinel), y(N(), kSentinel);
        ASSERT_EQ(Ec_Multiply(F(), x.data(), y.data(), s.data(), p.x.data(), p.y.data()), 0);
        ASSERT_TRUE(SamePoint(x, y, want));
        // The outputs may be the inputs.
        if (iter % 5 == 0) {
            Words ix = p.x, iy = p.y;
            ASSERT_EQ(Ec_Multiply(F(), ix.data(), iy.data(), s.data(), ix.data(), iy.data()), 0);
            ASSERT_EQ(ix, x);
            ASSERT_EQ(iy, y);
        }
    }
    EXPECT_EQ(Heap_LiveCount(), live);

    // The point (0, 0) is infinity: any multiple of it is (0, 0).
    const Words zero(N(), 0), s = rng.Uniform(N());
    Words x(N(), kSentinel), y(N(), kSentinel);
    ASSERT_EQ(Ec_Multiply(F(), x.data(), y.data(), s.data(), zero.data(), zero.data()), 0);
    EXPECT_EQ(x, zero);
    EXPECT_EQ(y, zero);
}

// Four of the curves have points with x = 0 (b is a square): a multiplication that found its
// final Z from the point's x would fail there. They are multiplied by random and edge
// scalars; on P-224, where b is not a square, OpenSSL finds no such point.
TEST_P(EcTest, MultiplyHandlesThePointsWithXZero)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    Bn zero = NewBn();
    BN_zero(zero.get());
    for (int parity : {0, 1}) {
        Point pt = NewPoint();
        const int made = EC_POINT_set_compressed_coordinates(G(), pt.get(), zero.get(), parity, ctx.get());
        ERR_clear_error();
        if (C() == &EcCurve_P224) {
            EXPECT_EQ(made, 0);
            continue;
        }
        ASSERT_EQ(made, 1);
        const Affine p = ToAffine(pt.get(), ctx.get());
        ASSERT_EQ(p.x, Words(N(), 0));
        Words two(N(), 0), minusTwo = R().orderw;
        two[0] = 2;
        minusTwo[0] -= 2;
        for (const Words& s : {rng.Uniform(N()), rng.Uniform(N()), two, minusTwo}) {
            SCOPED_TRACE("parity " + std::to_string(parity) + ", s = " + Hex(s));
            Words x(N(), kSentinel), y(N(), kSentinel);
            ASSERT_EQ(Ec_Multiply(F(), x.data(), y.data(), s.data(), p.x.data(), p.y.data()), 0);
            EXPECT_TRUE(SamePoint(x, y, Multiply(s, pt.get(), ctx.get())));
        }
    }
}

// The descriptor the reduction below is reached through.
const PrimeField* g_wrappedField = nullptr;

void WrappedReduce(const uint64_t* wide, uint64_t* out, const PrimeField*)
{
    g_wrappedField->reduce(wide, out, g_wrappedField);
}

// A descriptor of one of the curves' primes other than the catalogue's own (here one whose
// reduction is a routine of its own) runs the same ladder through the exported field routines,
// with the same results; a prime of no catalogued curve has no order to run on.
TEST_P(EcTest, MultiplyThroughAnotherDescriptorOfThePrime)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    g_wrappedField = F();
    PrimeField other = *F();
    other.reduce = WrappedReduce;
    Words minusOne = R().orderw;
    minusOne[0] -= 1;
    for (const Words& s : {rng.Uniform(N()), rng.Uniform(N()), Words(N(), 0), minusOne}) {
        auto [pt, p] = RandomPoint(rng, ctx.get());
        SCOPED_TRACE("s = " + Hex(s));
        Words x(N(), kSentinel), y(N(), kSentinel);
        ASSERT_EQ(Ec_Multiply(&other, x.data(), y.data(), s.data(), p.x.data(), p.y.data()), 0);
        EXPECT_TRUE(SamePoint(x, y, Multiply(s, pt.get(), ctx.get())));
    }
    Words prime = R().pw;
    prime[0] ^= 2;
    other.modulus = prime.data();
    Words x(N(), kSentinel), y(N(), kSentinel);
    const Words s = rng.Uniform(N());
    EXPECT_EQ(Ec_Multiply(&other, x.data(), y.data(), s.data(), C()->gx, C()->gy), ERR_NULL_POINTER);
    EXPECT_EQ(x, Words(N(), kSentinel));
}

TEST_P(EcTest, MultiplyRefusesMissingArguments)
{
    const Words s(N(), 5);
    Words x(N(), kSentinel), y(N(), kSentinel);
    const uint64_t* gx = C()->gx;
    const uint64_t* gy = C()->gy;
    const std::pair<const char*, std::function<int32_t()>> calls[] = {
        {"field", [&] { return Ec_Multiply(nullptr, x.data(), y.data(), s.data(), gx, gy); }},
        {"outX", [&] { return Ec_Multiply(F(), nullptr, y.data(), s.data(), gx, gy); }},
        {"outY", [&] { return Ec_Multiply(F(), x.data(), nullptr, s.data(), gx, gy); }},
        {"scalar", [&] { return Ec_Multiply(F(), x.data(), y.data(), nullptr, gx, gy); }},
        {"px", [&] { return Ec_Multiply(F(), x.data(), y.data(), s.data(), nullptr, gy); }},
        {"py", [&] { return Ec_Multiply(F(), x.data(), y.data(), s.data(), gx, nullptr); }},
    };
    const uint64_t allocations = Heap_AllocationCount();
    for (const auto& [what, call] : calls) {
        EXPECT_EQ(call(), ERR_NULL_POINTER) << what;
        EXPECT_EQ(x, Words(N(), kSentinel)) << what;
        EXPECT_EQ(y, Words(N(), kSentinel)) << what;
    }
    EXPECT_EQ(Heap_AllocationCount(), allocations) << "nothing is allocated before the checks";
}

// ---- Addition and negation -------------------------------------------------------------------

TEST_P(EcTest, AddAndNegateMatchOpenSSL)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    const Words zero(N(), 0);
    const int64_t live = Heap_LiveCount();
    for (int iter = 0; iter < 60; ++iter) {
        auto [pp, p] = RandomPoint(rng, ctx.get());
        auto [pq, q] = RandomPoint(rng, ctx.get());
        SCOPED_TRACE("P = (" + Hex(p.x) + ", " + Hex(p.y) + "), Q = (" + Hex(q.x) + ", " + Hex(q.y) + ")");
        EcPoint P{p.x.data(), p.y.data(), C()};
        EcPoint Q{q.x.data(), q.y.data(), C()};
        Words rx(N(), kSentinel), ry(N(), kSentinel);
        EcPoint Rp{rx.data(), ry.data(), C()};

        // P + Q
        Point sum = NewPoint();
        ossl::Must(EC_POINT_add(G(), sum.get(), pp.get(), pq.get(), ctx.get()));
        const Affine wantSum = ToAffine(sum.get(), ctx.get());
        ASSERT_EQ(Ec_Add(&Rp, &P, &Q), 0);
        ASSERT_TRUE(SamePoint(rx, ry, wantSum)) << "P + Q";

        // P + P, from two copies and from the same record.
        Point dbl = NewPoint();
        ossl::Must(EC_POINT_dbl(G(), dbl.get(), pp.get(), ctx.get()));
        const Affine wantDbl = ToAffine(dbl.get(), ctx.get());
        Words cx = p.x, cy = p.y;
        EcPoint Pcopy{cx.data(), cy.data(), C()};
        ASSERT_EQ(Ec_Add(&Rp, &P, &Pcopy), 0);
        ASSERT_TRUE(SamePoint(rx, ry, wantDbl)) << "P + P";
        ASSERT_EQ(Ec_Add(&Rp, &P, &P), 0);
        ASSERT_TRUE(SamePoint(rx, ry, wantDbl)) << "P + P (one record)";

        // -P, and P + (-P) = (0, 0).
        Point neg = NewPoint();
        ossl::Must(EC_POINT_copy(neg.get(), pp.get()));
        ossl::Must(EC_POINT_invert(G(), neg.get(), ctx.get()));
        const Affine wantNeg = ToAffine(neg.get(), ctx.get());
        Words nx(N(), kSentinel), ny(N(), kSentinel);
        EcPoint Np{nx.data(), ny.data(), C()};
        ASSERT_EQ(Ec_Negate(&Np, &P), 0);
        ASSERT_EQ(Hex(nx), Hex(wantNeg.x)) << "-P";
        ASSERT_EQ(Hex(ny), Hex(wantNeg.y)) << "-P";
        ASSERT_EQ(Ec_Add(&Rp, &P, &Np), 0);
        ASSERT_EQ(rx, zero) << "P + (-P)";
        ASSERT_EQ(ry, zero) << "P + (-P)";

        // P + (0, 0) = P, and (0, 0) + Q = Q.
        Words ox = zero, oy = zero;
        EcPoint O{ox.data(), oy.data(), C()};
        ASSERT_EQ(Ec_Add(&Rp, &P, &O), 0);
        ASSERT_TRUE(SamePoint(rx, ry, p)) << "P + O";
        ASSERT_EQ(Ec_Add(&Rp, &O, &Q), 0);
        ASSERT_TRUE(SamePoint(rx, ry, q)) << "O + Q";

        // The result may be either operand.
        Words ax = p.x, ay = p.y;
        EcPoint A{ax.data(), ay.data(), C()};
        ASSERT_EQ(Ec_Add(&A, &A, &Q), 0);
        ASSERT_TRUE(SamePoint(ax, ay, wantSum)) << "r = p";
        Words bx = q.x, by = q.y;
        EcPoint B{bx.data(), by.data(), C()};
        ASSERT_EQ(Ec_Add(&B, &P, &B), 0);
        ASSERT_TRUE(SamePoint(bx, by, wantSum)) << "r = q";
    }
    EXPECT_EQ(Heap_LiveCount(), live);
}

// ---- Recovery and validation -----------------------------------------------------------------

// Whether the field's square-root entry computes anything (P-224's may leave out untouched).
bool HasSquareRoot(const PrimeField* f)
{
    Words a(static_cast<size_t>(f->wordCount), 0), out(static_cast<size_t>(f->wordCount), kSentinel);
    a[0] = 4;
    f->squareRoot(a.data(), out.data(), f);
    return out != Words(static_cast<size_t>(f->wordCount), kSentinel);
}

// Random x in [0, p) and both parities against the point OpenSSL decompresses from the same x
// and parity: the same point, or ERR_NO_SQUARE_ROOT with out untouched where OpenSSL finds
// none. Then the edge values of x (0, 1, 2, p - 2, p - 1, gx) and p, the second form of 0.
TEST_P(EcTest, RecoverPointMatchesDecompression)
{
    if (!HasSquareRoot(F())) {
        // A field without a square root recovers nothing, not even the base point.
        ASSERT_EQ(GetParam(), FIELD_P224);
        Words x(N(), kSentinel), y(N(), kSentinel);
        EcPoint out{x.data(), y.data(), C()};
        for (uint8_t parity : {uint8_t{0}, uint8_t{1}}) {
            EXPECT_EQ(Ec_RecoverPoint(C(), &out, C()->gx, parity), ERR_NO_SQUARE_ROOT);
            EXPECT_EQ(x, Words(N(), kSentinel));
            EXPECT_EQ(y, Words(N(), kSentinel));
        }
        return;
    }
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    std::vector<Words> xs;
    using E = ossl::Rng::Edge;
    for (E which : {E::kZero, E::kOne, E::kTwo, E::kMinusTwo, E::kMinusOne})
        xs.push_back(ossl::Rng::Extreme(R().pw, which));
    xs.push_back(R().gxw);
    for (int i = 0; i < 60; ++i) {
        Words x;
        do {
            x = rng.UpTo(R().pw);
        } while (x == R().pw);
        xs.push_back(x);
    }
    int found = 0, missing = 0;
    const int64_t live = Heap_LiveCount();
    for (size_t i = 0; i < xs.size(); ++i) {
        const Words& x = xs[i];
        for (uint8_t parity : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE("x = " + Hex(x) + ", parity = " + std::to_string(parity));
            Point pt = NewPoint();
            const bool exists =
                EC_POINT_set_compressed_coordinates(G(), pt.get(), ToBn(x).get(), parity, ctx.get()) == 1;
            ERR_clear_error();
            Words ox(N(), kSentinel), oy(N(), kSentinel);
            EcPoint out{ox.data(), oy.data(), C()};
            // Disabled, the masked form writes nothing and takes nothing, square or not.
            uint64_t taken = 1;
            ASSERT_EQ(Ec_RecoverPointMasked(C(), &out, x.data(), parity, 0, &taken), 0);
            ASSERT_EQ(taken, 0u);
            ASSERT_EQ(ox, Words(N(), kSentinel));
            ASSERT_EQ(oy, Words(N(), kSentinel));
            const int32_t status = Ec_RecoverPoint(C(), &out, x.data(), parity);
            if (!exists) {
                ASSERT_EQ(status, ERR_NO_SQUARE_ROOT);
                ASSERT_EQ(ox, Words(N(), kSentinel));
                ASSERT_EQ(oy, Words(N(), kSentinel));
                ++missing;
                continue;
            }
            ++found;
            const Affine want = ToAffine(pt.get(), ctx.get());
            ASSERT_EQ(status, 0);
            ASSERT_EQ(Hex(ox), Hex(x));
            ASSERT_EQ(Hex(oy), Hex(want.y));
            ASSERT_EQ(Ec_IsOnCurve(C(), ox.data(), oy.data()), 0);
        }
        // p is the same field value as 0: the same y where 0 has a point, out.x keeping p.
        if (i == 0) {
            for (uint8_t parity : {uint8_t{0}, uint8_t{1}}) {
                Words zx(N(), kSentinel), zy(N(), kSentinel), px(N(), kSentinel), py(N(), kSentinel);
                EcPoint zo{zx.data(), zy.data(), C()}, po{px.data(), py.data(), C()};
                const int32_t zs = Ec_RecoverPoint(C(), &zo, x.data(), parity);
                EXPECT_EQ(Ec_RecoverPoint(C(), &po, R().pw.data(), parity), zs) << "x = p";
                if (zs == 0) {
                    EXPECT_EQ(Hex(px), Hex(R().pw));
                    EXPECT_EQ(Hex(py), Hex(zy));
                    EXPECT_EQ(Ec_IsOnCurve(C(), px.data(), py.data()), 0) << "(p, y)";
                }
            }
        }
    }
    EXPECT_GT(found, 20);
    EXPECT_GT(missing, 20);
    EXPECT_EQ(Heap_LiveCount(), live);

    // The base point with each parity: (gx, gy) and (gx, p - gy).
    Words ox(N()), oy(N());
    EcPoint out{ox.data(), oy.data(), C()};
    const auto gyParity = static_cast<uint8_t>(R().gyw[0] & 1);
    ASSERT_EQ(Ec_RecoverPoint(C(), &out, C()->gx, gyParity), 0);
    EXPECT_EQ(Hex(oy), Hex(R().gyw));
    ASSERT_EQ(Ec_RecoverPoint(C(), &out, C()->gx, static_cast<uint8_t>(gyParity ^ 1)), 0);
    EXPECT_EQ(Hex(oy), Hex(Negated(R().gyw)));
}

// On the curve: random points, their negations, the base point; off it: (0, 0), points with
// y moved by one, and random pairs, each judged by the curve equation evaluated with BIGNUMs.
TEST_P(EcTest, IsOnCurveMatchesTheEquation)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    auto onCurve = [&](const Words& x, const Words& y) {
        Bn lhs = NewBn(), rhs = NewBn(), t = NewBn();
        BN_CTX* c = ctx.get();
        const BIGNUM* p = R().p.get();
        ossl::Must(BN_mod_sqr(lhs.get(), ToBn(y).get(), p, c));
        ossl::Must(BN_mod_sqr(t.get(), ToBn(x).get(), p, c));
        ossl::Must(BN_mod_mul(rhs.get(), t.get(), ToBn(x).get(), p, c));
        ossl::Must(BN_mod_mul(t.get(), ToBn(x).get(), R().a.get(), p, c));
        ossl::Must(BN_mod_add(rhs.get(), rhs.get(), t.get(), p, c));
        ossl::Must(BN_mod_add(rhs.get(), rhs.get(), R().b.get(), p, c));
        return BN_cmp(lhs.get(), rhs.get()) == 0;
    };
    const int64_t live = Heap_LiveCount();
    int on = 0;
    for (int iter = 0; iter < 300; ++iter) {
        Words x, y;
        switch (iter % 4) {
        case 0: { auto [pt, a] = RandomPoint(rng, ctx.get()); x = a.x; y = a.y; break; }
        case 1: { auto [pt, a] = RandomPoint(rng, ctx.get()); x = a.x; y = Negated(a.y); break; }
        case 2: {
            auto [pt, a] = RandomPoint(rng, ctx.get());
            x = a.x;
            y = a.y;
            Words one(N(), 0);
            one[0] = 1;
            Words_ModAdd(static_cast<int32_t>(N()), y.data(), one.data(), R().pw.data());
            break;
        }
        default: x = rng.ModOperand(R().pw); y = rng.ModOperand(R().pw); break;
        }
        const bool want = onCurve(x, y);
        on += want ? 1 : 0;
        ASSERT_EQ(Ec_IsOnCurve(C(), x.data(), y.data()), want ? 0 : ERR_POINT_NOT_ON_CURVE)
            << "x = " << Hex(x) << ", y = " << Hex(y);
    }
    EXPECT_GE(on, 150);
    EXPECT_EQ(Heap_LiveCount(), live);

    const Words zero(N(), 0);
    EXPECT_EQ(Ec_IsOnCurve(C(), zero.data(), zero.data()), ERR_POINT_NOT_ON_CURVE);
    EXPECT_EQ(Ec_IsOnCurve(C(), R().gxw.data(), Negated(R().gyw).data()), 0);
    EXPECT_EQ(Ec_IsOnCurve(nullptr, R().gxw.data(), R().gyw.data()), ERR_NULL_POINTER);
    EXPECT_EQ(Ec_IsOnCurve(C(), nullptr, R().gyw.data()), ERR_NULL_POINTER);
    EXPECT_EQ(Ec_IsOnCurve(C(), R().gxw.data(), nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(Heap_LiveCount(), live);
}

TEST_P(EcTest, RecoverPointRefusesMissingArguments)
{
    Words x(N(), kSentinel), y(N(), kSentinel);
    EcPoint out{x.data(), y.data(), C()};
    const int64_t live = Heap_LiveCount();
    EXPECT_EQ(Ec_RecoverPoint(nullptr, &out, C()->gx, 0), ERR_NULL_POINTER);
    EXPECT_EQ(Ec_RecoverPoint(C(), &out, nullptr, 0), ERR_NULL_POINTER);
    EXPECT_EQ(x, Words(N(), kSentinel));
    EXPECT_EQ(y, Words(N(), kSentinel));
    EXPECT_EQ(Heap_LiveCount(), live);
}

// ---- Allocation failures ---------------------------------------------------------------------

// One operation under test: run() calls it, outputs() reads what it may write, reset() puts the
// outputs back to a known content, and failure(k, total) is the status expected when the
// allocation at position k (of total) fails.
struct AllocationCase {
    const char* name;
    std::function<int32_t()> run;
    std::function<Words()> outputs;
    std::function<void()> reset;
    std::function<int32_t(int64_t, int64_t)> failure;
};

// Makes each allocation of the operation fail in turn: the expected status, outputs untouched,
// nothing leaked, and success again with no failure armed.
void CheckEveryAllocationFailure(const AllocationCase& c)
{
    SCOPED_TRACE(c.name);
    const int64_t live = Heap_LiveCount();
    c.reset();
    const uint64_t before = Heap_AllocationCount();
    const int32_t ok = c.run();
    const auto total = static_cast<int64_t>(Heap_AllocationCount() - before);
    ASSERT_EQ(ok, 0);
    ASSERT_GE(total, 1);
    ASSERT_EQ(Heap_LiveCount(), live);
    for (int64_t k = 0; k < total; ++k) {
        c.reset();
        const Words untouched = c.outputs();
        Heap_FailAfter(k);
        const int32_t status = c.run();
        Heap_FailAfter(-1);
        EXPECT_EQ(status, c.failure(k, total)) << "allocation " << k << " of " << total;
        EXPECT_EQ(c.outputs(), untouched) << "allocation " << k << " of " << total;
        EXPECT_EQ(Heap_LiveCount(), live) << "allocation " << k << " of " << total;
    }
    c.reset();
    EXPECT_EQ(c.run(), 0);
}

TEST_P(EcTest, EveryAllocationFailureIsReportedAndCleanedUp)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    auto [pp, p] = RandomPoint(rng, ctx.get());
    auto [pq, q] = RandomPoint(rng, ctx.get());
    const Words s = rng.Uniform(N());
    Words ox(N()), oy(N());
    EcPoint P{p.x.data(), p.y.data(), C()};
    EcPoint Q{q.x.data(), q.y.data(), C()};
    EcPoint Out{ox.data(), oy.data(), C()};
    auto outputs = [&] {
        Words w = ox;
        w.insert(w.end(), oy.begin(), oy.end());
        return w;
    };
    auto reset = [&] {
        ox.assign(N(), kSentinel);
        oy.assign(N(), kSentinel);
        Out.x = ox.data();
        Out.y = oy.data();
    };
    auto noMemory = [](int64_t, int64_t) { return ERR_NO_MEMORY; };

    std::vector<AllocationCase> cases = {
        {"Ec_Multiply", [&] { return Ec_Multiply(F(), ox.data(), oy.data(), s.data(), p.x.data(), p.y.data()); },
         outputs, reset, noMemory},
        {"Ec_Add", [&] { return Ec_Add(&Out, &P, &Q); }, outputs, reset, noMemory},
        {"Ec_Add (doubling)", [&] { return Ec_Add(&Out, &P, &P); }, outputs, reset, noMemory},
        {"Ec_IsOnCurve", [&] { return Ec_IsOnCurve(C(), p.x.data(), p.y.data()); }, outputs, reset, noMemory},
        {"Words_ModInvert",
         [&] { return Words_ModInvert(static_cast<int32_t>(N()), ox.data(), p.x.data(), R().pw.data()); }, outputs,
         reset, noMemory},
    };
    if (HasSquareRoot(F())) {
        // The allocations of the square root come last; when one of them fails no root is
        // found, which the recovery reports as no square root, leaving out untouched.
        const uint64_t before = Heap_AllocationCount();
        Words root(N());
        F()->squareRoot(p.x.data(), root.data(), F());
        const auto rootAllocations = static_cast<int64_t>(Heap_AllocationCount() - before);
        cases.push_back({"Ec_RecoverPoint", [&] { return Ec_RecoverPoint(C(), &Out, p.x.data(), 0); }, outputs, reset,
                         [rootAllocations](int64_t k, int64_t total) {
                             return k < total - rootAllocations ? ERR_NO_MEMORY : ERR_NO_SQUARE_ROOT;
                         }});
    }
    for (const AllocationCase& c : cases)
        CheckEveryAllocationFailure(c);

    // A new point is one allocation; when it fails nothing is handed out.
    const int64_t live = Heap_LiveCount();
    EcPoint* fresh = nullptr;
    Heap_FailAfter(0);
    const int32_t status = Ec_NewPoint(C(), &fresh);
    Heap_FailAfter(-1);
    EXPECT_EQ(status, ERR_NO_MEMORY);
    EXPECT_EQ(Heap_LiveCount(), live);
    ASSERT_EQ(Ec_NewPoint(C(), &fresh), 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->curve, C());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(fresh->x), reinterpret_cast<uint8_t*>(fresh) + sizeof(EcPoint));
    EXPECT_EQ(fresh->y, fresh->x + N());
    Ec_FreePoint(fresh);
    EXPECT_EQ(Heap_LiveCount(), live);
}

}  // namespace
