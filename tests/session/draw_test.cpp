// The private value, the mask and the scalar of the peer's Commit must lie strictly between 1
// and the group order r. The generator's output is replaced through the seam by chosen draws:
// n bytes each, the private value first and then the mask, as the exchange takes them. Each
// case puts values at the edges of that range where the exchange would take them (0, 1, r, r + 1,
// the largest multiple of r that n bytes hold and one more, a mask that makes the scalar 0 or 1)
// and in-range values after them; the peer must throw away what is out of range, with
// everything drawn with it, and take the in-range values that follow, which the authenticator
// then finds in the peer's Commit (scalar and element, computed with OpenSSL from the expected
// private value and mask) and in the keys of the completed authentication.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/entry_points.h"
#include "platform/platform.h"
#include "tests/session/conversation.h"

namespace session {
namespace {

// The draws handed out in order; zero bytes once they are used up.
struct ScriptedDraws {
    std::vector<Bytes> draws;
    size_t next = 0;
    size_t wrongLength = 0;
} g_script;

void ScriptedOutput(uint8_t* buffer, size_t length)
{
    std::memset(buffer, 0, length);
    if (g_script.next < g_script.draws.size()) {
        const Bytes& draw = g_script.draws[g_script.next];
        if (draw.size() == length)
            std::memcpy(buffer, draw.data(), length);
        else
            ++g_script.wrongLength;
    }
    ++g_script.next;
}

// A draw as a base value plus a small delta.
enum class Base {
    Zero,
    Order,
    TopMultiple,   // the largest multiple of r below 2^(8n)
    AllOnes,       // 2^(8n) - 1
    Quarter,       // r / 4, r / 8 and r / 16: three distinct values in range
    Eighth,
    Sixteenth,
    MinusFirst,    // r minus the case's first draw: as a mask, the scalar becomes 0 (mod r)
};

struct Draw {
    Base base;
    int delta = 0;
};

struct DrawCase {
    const char* name;
    std::vector<Draw> draws;
    int privateDraw;  // which draws the peer must end up with; -1: none, the exchange fails
    int maskDraw;
};

const Draw kP{Base::Quarter};
const Draw kM{Base::Eighth};

const DrawCase kDrawCases[] = {
    {"PrivateZero", {{Base::Zero}, kP, kM}, 1, 2},
    {"PrivateOne", {{Base::Zero, 1}, kP, kM}, 1, 2},
    {"PrivateOrder", {{Base::Order}, kP, kM}, 1, 2},
    {"PrivateOrderPlusOne", {{Base::Order, 1}, kP, kM}, 1, 2},
    {"PrivateTopMultiple", {{Base::TopMultiple}, kP, kM}, 1, 2},
    {"PrivateTopMultiplePlusOne", {{Base::TopMultiple, 1}, kP, kM}, 1, 2},
    // A bad mask throws away the private value drawn before it.
    {"MaskZero", {{Base::Sixteenth}, {Base::Zero}, kP, kM}, 2, 3},
    {"MaskOne", {{Base::Sixteenth}, {Base::Zero, 1}, kP, kM}, 2, 3},
    {"MaskOrder", {{Base::Sixteenth}, {Base::Order}, kP, kM}, 2, 3},
    {"MaskOrderPlusOne", {{Base::Sixteenth}, {Base::Order, 1}, kP, kM}, 2, 3},
    {"ScalarZero", {{Base::Sixteenth}, {Base::MinusFirst}, kP, kM}, 2, 3},
    {"ScalarOne", {{Base::Sixteenth}, {Base::MinusFirst, 1}, kP, kM}, 2, 3},
    // The edges inside the range are taken as they come.
    {"SmallestInRange", {{Base::Zero, 2}, {Base::Zero, 2}}, 0, 1},
    {"LargestInRange", {{Base::Order, -1}, {Base::Order, -1}}, 0, 1},
    {"AllOnes", {{Base::AllOnes}, {Base::AllOnes}}, 0, 1},
    // A generator that only ever gives zeros makes the exchange fail, after some draws.
    {"NeverInRange", {}, -1, -1},
};

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BnPtr NewBn(const Bytes& bytes = {})
{
    return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), &BN_free);
}

Bytes ToBytes(const BIGNUM* value, size_t n)
{
    Bytes out(n);
    if (BN_bn2binpad(value, out.data(), static_cast<int>(n)) < 0)
        ADD_FAILURE() << "value longer than " << n << " bytes";
    return out;
}

// The n-byte string of each draw of the case, with r the group order.
std::vector<Bytes> DrawBytes(const std::vector<Draw>& draws, const Bytes& order)
{
    const size_t n = order.size();
    BnPtr r = NewBn(order);
    BnPtr top = NewBn(Bytes(n, 0xFF));
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    std::vector<Bytes> out;
    for (const Draw& d : draws) {
        BnPtr v = NewBn();
        switch (d.base) {
        case Base::Zero: BN_zero(v.get()); break;
        case Base::Order: BN_copy(v.get(), r.get()); break;
        case Base::TopMultiple: {
            BnPtr remainder = NewBn();
            BN_mod(remainder.get(), top.get(), r.get(), ctx.get());
            BN_sub(v.get(), top.get(), remainder.get());
            break;
        }
        case Base::AllOnes: BN_copy(v.get(), top.get()); break;
        case Base::Quarter: BN_rshift(v.get(), r.get(), 2); break;
        case Base::Eighth: BN_rshift(v.get(), r.get(), 3); break;
        case Base::Sixteenth: BN_rshift(v.get(), r.get(), 4); break;
        case Base::MinusFirst: {
            BnPtr first = NewBn(out.at(0));
            BN_sub(v.get(), r.get(), first.get());
            break;
        }
        }
        if (d.delta >= 0)
            BN_add_word(v.get(), static_cast<BN_ULONG>(d.delta));
        else
            BN_sub_word(v.get(), static_cast<BN_ULONG>(-d.delta));
        out.push_back(ToBytes(v.get(), n));
    }
    return out;
}

using DrawParam = std::tuple<DrawCase, uint16_t>;

class CommitDrawTest : public ::testing::TestWithParam<DrawParam> {
protected:
    void SetUp() override
    {
        PrepareProcessEnvironment();
        SetTraceSwitches(0, 0);
        g_script = ScriptedDraws{};
        Platform_Hooks().generatorOutput = ScriptedOutput;
    }
    void TearDown() override { Platform_Hooks().generatorOutput = nullptr; }
};

TEST_P(CommitDrawTest, OnlyValuesBetweenOneAndTheOrderAreTaken)
{
    const auto& [drawCase, group] = GetParam();
    AuthenticatorConfig config;
    config.group = group;
    config.peerIdentity = "draws@example.org";
    config.password = "edge values";
    config.token = std::array<uint8_t, 4>{0xD4, 0xA3, 0x00, 0x01};
    Conversation c(config, MethodEntryPoints{&RasEapGetInfo, &RasEapFreeMemory}, 0xD4A3);
    const Bytes order = c.auth.Party().Order();
    g_script.draws = DrawBytes(drawCase.draws, order);

    ASSERT_TRUE(c.Reach(kStateCommit));
    if (drawCase.privateDraw < 0) {
        EXPECT_FALSE(c.Commit());
        EXPECT_GT(g_script.next, 1u) << "the exchange never drew again";
        EXPECT_EQ(g_script.wrongLength, 0u);
        return;
    }
    ASSERT_TRUE(c.Commit());
    EXPECT_EQ(g_script.next, g_script.draws.size()) << "draws taken";
    EXPECT_EQ(g_script.wrongLength, 0u);

    PwdParty expected(group);
    ASSERT_TRUE(expected.DerivePwe(*config.token, AsBytes(config.peerIdentity),
                                   AsBytes(config.serverIdentity), AsBytes(config.password)));
    expected.SetCommit(g_script.draws.at(static_cast<size_t>(drawCase.privateDraw)),
                       g_script.draws.at(static_cast<size_t>(drawCase.maskDraw)));
    EXPECT_EQ(Hex(c.auth.PeerScalar(), true), Hex(expected.Scalar(), true));
    EXPECT_EQ(Hex(c.auth.PeerElement(), true), Hex(expected.Element(), true));
    ASSERT_TRUE(c.Confirm());
    ASSERT_TRUE(c.Succeed());
}

INSTANTIATE_TEST_SUITE_P(Edges, CommitDrawTest,
                         ::testing::Combine(::testing::ValuesIn(kDrawCases), ::testing::ValuesIn(kGroups)),
                         [](const ::testing::TestParamInfo<DrawParam>& p) {
                             return std::string(std::get<0>(p.param).name) + "_Group" +
                                    std::to_string(std::get<1>(p.param));
                         });

}  // namespace
}  // namespace session
