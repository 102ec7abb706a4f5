#include "tests/session/authenticator.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace session {
namespace {

[[noreturn]] void Fail(const char* what)
{
    ERR_clear_error();
    throw std::runtime_error(std::string("authenticator: ") + what);
}

void Check(int ok, const char* what)
{
    if (ok != 1) {
        Fail(what);
    }
}

int CurveNid(uint16_t group)
{
    switch (group) {
    case 19: return NID_X9_62_prime256v1;
    case 20: return NID_secp384r1;
    case 21: return NID_secp521r1;
    case 25: return NID_X9_62_prime192v1;
    default: return NID_undef;
    }
}

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

Bn NewBn()
{
    BIGNUM* b = BN_new();
    if (b == nullptr) {
        Fail("BN_new");
    }
    return Bn(b);
}

Bn BnFromBytes(std::span<const uint8_t> bytes)
{
    BIGNUM* b = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    if (b == nullptr) {
        Fail("BN_bin2bn");
    }
    return Bn(b);
}

Bytes BnToBytes(const BIGNUM* b, size_t n)
{
    Bytes out(n);
    if (BN_bn2binpad(b, out.data(), static_cast<int>(n)) != static_cast<int>(n)) {
        Fail("BN_bn2binpad");
    }
    return out;
}

void Append(Bytes& out, std::span<const uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// One HMAC-SHA-256 context per thread, rekeyed for every computation.
HMAC_CTX* ThreadHmac()
{
    struct Holder {
        HMAC_CTX* ctx = HMAC_CTX_new();
        ~Holder() { HMAC_CTX_free(ctx); }
    };
    thread_local Holder holder;
    if (holder.ctx == nullptr) {
        Fail("HMAC_CTX_new");
    }
    return holder.ctx;
}

}  // namespace

std::span<const uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

size_t PrimeBytes(uint16_t group)
{
    switch (group) {
    case 19: return 32;
    case 20: return 48;
    case 21: return 66;
    case 25: return 24;
    default: return 0;
    }
}

void TestRng::Fill(std::span<uint8_t> out)
{
    for (uint8_t& b : out) {
        b = static_cast<uint8_t>(engine_() >> 56);
    }
}

Bytes PwdHash(std::initializer_list<std::span<const uint8_t>> parts)
{
    static const uint8_t zeroKey[32] = {};
    HMAC_CTX* ctx = ThreadHmac();
    Check(HMAC_Init_ex(ctx, zeroKey, sizeof zeroKey, EVP_sha256(), nullptr), "HMAC_Init_ex");
    for (std::span<const uint8_t> part : parts) {
        Check(HMAC_Update(ctx, part.data(), part.size()), "HMAC_Update");
    }
    Bytes out(32);
    unsigned int length = 0;
    Check(HMAC_Final(ctx, out.data(), &length), "HMAC_Final");
    return out;
}

Bytes PwdKdf(std::span<const uint8_t> key, std::span<const uint8_t> label, uint16_t bits)
{
    const size_t length = (static_cast<size_t>(bits) + 7) / 8;
    const uint8_t bitsBytes[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    HMAC_CTX* ctx = ThreadHmac();
    Bytes out;
    uint8_t block[32];
    for (uint16_t i = 1; out.size() < length; ++i) {
        const uint8_t counter[2] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        Check(HMAC_Init_ex(ctx, key.data(), static_cast<int>(key.size()), EVP_sha256(), nullptr),
              "HMAC_Init_ex");
        if (i > 1) {
            Check(HMAC_Update(ctx, block, sizeof block), "HMAC_Update");
        }
        Check(HMAC_Update(ctx, counter, 2), "HMAC_Update");
        Check(HMAC_Update(ctx, label.data(), label.size()), "HMAC_Update");
        Check(HMAC_Update(ctx, bitsBytes, 2), "HMAC_Update");
        unsigned int blockLength = 0;
        Check(HMAC_Final(ctx, block, &blockLength), "HMAC_Final");
        const size_t take = std::min<size_t>(32, length - out.size());
        out.insert(out.end(), block, block + take);
    }
    if (bits % 8 != 0) {
        out.back() = static_cast<uint8_t>(out.back() & (0xFF << (8 - bits % 8)));
    }
    return out;
}

struct PwdParty::Impl {
    EC_GROUP* group = nullptr;
    BN_CTX* ctx = nullptr;
    Bn p = NewBn(), a = NewBn(), b = NewBn(), r = NewBn();
    int bits = 0;
    Point pwe, element, k, otherElement;
    Bn privateValue = NewBn(), mask = NewBn(), scalar = NewBn(), otherScalar = NewBn();
    bool hasPwe = false, hasCommit = false, hasK = false;

    ~Impl()
    {
        BN_CTX_free(ctx);
        EC_GROUP_free(group);
    }

    Point NewPoint() const
    {
        EC_POINT* pt = EC_POINT_new(group);
        if (pt == nullptr) {
            Fail("EC_POINT_new");
        }
        return Point(pt);
    }

    Bytes Encode(const EC_POINT* pt, size_t n) const
    {
        Bn x = NewBn(), y = NewBn();
        Check(EC_POINT_get_affine_coordinates(group, pt, x.get(), y.get(), ctx), "coordinates");
        Bytes out = BnToBytes(x.get(), n);
        Append(out, BnToBytes(y.get(), n));
        return out;
    }

    // Draws a value with 1 < v < r from n random bytes reduced mod r.
    Bn Draw(TestRng& rng, size_t n) const
    {
        Bytes bytes(n);
        for (;;) {
            rng.Fill(bytes);
            Bn v = BnFromBytes(bytes);
            Check(BN_nnmod(v.get(), v.get(), r.get(), ctx), "BN_nnmod");
            if (BN_cmp(v.get(), BN_value_one()) > 0) {
                return v;
            }
        }
    }
};

PwdParty::PwdParty(uint16_t group) : group_(group), n_(PrimeBytes(group)), impl_(new Impl)
{
    const int nid = CurveNid(group);
    if (nid == NID_undef) {
        Fail("unsupported group");
    }
    impl_->group = EC_GROUP_new_by_curve_name(nid);
    impl_->ctx = BN_CTX_new();
    if (impl_->group == nullptr || impl_->ctx == nullptr) {
        Fail("EC_GROUP_new_by_curve_name");
    }
    Check(EC_GROUP_get_curve(impl_->group, impl_->p.get(), impl_->a.get(), impl_->b.get(),
                             impl_->ctx), "EC_GROUP_get_curve");
    if (BN_copy(impl_->r.get(), EC_GROUP_get0_order(impl_->group)) == nullptr) {
        Fail("order");
    }
    impl_->bits = BN_num_bits(impl_->p.get());
    impl_->pwe = impl_->NewPoint();
    impl_->element = impl_->NewPoint();
    impl_->k = impl_->NewPoint();
    impl_->otherElement = impl_->NewPoint();
    ciphersuite_ = {static_cast<uint8_t>(group >> 8), static_cast<uint8_t>(group), 1, 1};
}

PwdParty::~PwdParty() = default;

Bytes PwdParty::Prime() const { return BnToBytes(impl_->p.get(), n_); }
Bytes PwdParty::Order() const { return BnToBytes(impl_->r.get(), n_); }

bool PwdParty::DerivePwe(std::span<const uint8_t> token, std::span<const uint8_t> peerId,
                         std::span<const uint8_t> serverId, std::span<const uint8_t> password,
                         int* counterUsed, int fixedRounds)
{
    static const char kLabel[] = "EAP-pwd Hunting And Pecking";
    const std::span<const uint8_t> label(reinterpret_cast<const uint8_t*>(kLabel),
                                         sizeof kLabel - 1);
    Impl& s = *impl_;
    Bn x = NewBn(), y = NewBn(), rhs = NewBn(), t = NewBn();
    s.hasPwe = false;
    for (int counter = 1; counter <= 255 && (!s.hasPwe || counter <= fixedRounds); ++counter) {
        const uint8_t c = static_cast<uint8_t>(counter);
        const Bytes seed = PwdHash({token, peerId, serverId, password, {&c, 1}});
        const Bytes value = PwdKdf(seed, label, static_cast<uint16_t>(s.bits));
        if (BN_bin2bn(value.data(), static_cast<int>(value.size()), x.get()) == nullptr) {
            Fail("BN_bin2bn");
        }
        // The KDF delivers the leftmost len(p) bits; as a number they are the n bytes shifted
        // right by the unused low bits of the last byte (7 for P-521, none elsewhere).
        if (s.bits % 8 != 0) {
            Check(BN_rshift(x.get(), x.get(), 8 - s.bits % 8), "BN_rshift");
        }
        if (BN_cmp(x.get(), s.p.get()) >= 0) {
            continue;
        }
        // rhs = x^3 + a*x + b mod p
        Check(BN_mod_sqr(t.get(), x.get(), s.p.get(), s.ctx), "sqr");
        Check(BN_mod_add(t.get(), t.get(), s.a.get(), s.p.get(), s.ctx), "add");
        Check(BN_mod_mul(t.get(), t.get(), x.get(), s.p.get(), s.ctx), "mul");
        Check(BN_mod_add(rhs.get(), t.get(), s.b.get(), s.p.get(), s.ctx), "add");
        if (BN_mod_sqrt(y.get(), rhs.get(), s.p.get(), s.ctx) == nullptr) {
            ERR_clear_error();
            continue;
        }
        Check(BN_mod_sqr(t.get(), y.get(), s.p.get(), s.ctx), "sqr");
        if (BN_cmp(t.get(), rhs.get()) != 0 || s.hasPwe) {
            continue;
        }
        const int parity = seed.back() & 1;
        if (BN_is_odd(y.get()) != parity) {
            Check(BN_sub(y.get(), s.p.get(), y.get()), "sub");
        }
        if (EC_POINT_set_affine_coordinates(s.group, s.pwe.get(), x.get(), y.get(), s.ctx) != 1 ||
            EC_POINT_is_on_curve(s.group, s.pwe.get(), s.ctx) != 1) {
            ERR_clear_error();
            continue;
        }
        s.hasPwe = true;
        if (counterUsed != nullptr) {
            *counterUsed = counter;
        }
    }
    return s.hasPwe;
}

bool PwdParty::HasCommit() const { return impl_->hasCommit; }

Bytes PwdParty::Pwe() const
{
    if (!impl_->hasPwe) {
        Fail("no password element");
    }
    return impl_->Encode(impl_->pwe.get(), n_);
}

void PwdParty::NewCommit(TestRng& rng)
{
    Impl& s = *impl_;
    for (;;) {
        s.privateValue = s.Draw(rng, n_);
        s.mask = s.Draw(rng, n_);
        Check(BN_mod_add(s.scalar.get(), s.privateValue.get(), s.mask.get(), s.r.get(), s.ctx),
              "scalar");
        if (BN_cmp(s.scalar.get(), BN_value_one()) > 0) {
            break;
        }
    }
    Check(EC_POINT_mul(s.group, s.element.get(), nullptr, s.pwe.get(), s.mask.get(), s.ctx),
          "mask * PWE");
    Check(EC_POINT_invert(s.group, s.element.get(), s.ctx), "invert");
    s.hasCommit = true;
}

void PwdParty::SetCommit(std::span<const uint8_t> privateValue, std::span<const uint8_t> mask)
{
    Impl& s = *impl_;
    s.privateValue = BnFromBytes(privateValue);
    s.mask = BnFromBytes(mask);
    Check(BN_nnmod(s.privateValue.get(), s.privateValue.get(), s.r.get(), s.ctx), "mod");
    Check(BN_nnmod(s.mask.get(), s.mask.get(), s.r.get(), s.ctx), "mod");
    Check(BN_mod_add(s.scalar.get(), s.privateValue.get(), s.mask.get(), s.r.get(), s.ctx),
          "scalar");
    Check(EC_POINT_mul(s.group, s.element.get(), nullptr, s.pwe.get(), s.mask.get(), s.ctx),
          "mask * PWE");
    Check(EC_POINT_invert(s.group, s.element.get(), s.ctx), "invert");
    s.hasCommit = true;
}

Bytes PwdParty::Element() const
{
    if (!impl_->hasCommit) {
        Fail("no commit");
    }
    return impl_->Encode(impl_->element.get(), n_);
}

Bytes PwdParty::Scalar() const
{
    if (!impl_->hasCommit) {
        Fail("no commit");
    }
    return BnToBytes(impl_->scalar.get(), n_);
}

Bytes PwdParty::Commit() const
{
    Bytes out = Element();
    Append(out, Scalar());
    return out;
}

bool PwdParty::TakeOtherCommit(std::span<const uint8_t> payload, std::string* why)
{
    Impl& s = *impl_;
    auto refuse = [why](const char* reason) {
        ERR_clear_error();
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    };
    s.hasK = false;
    if (payload.size() != 3 * n_) {
        return refuse("commit payload of the wrong size");
    }
    Bn x = BnFromBytes(payload.subspan(0, n_));
    Bn y = BnFromBytes(payload.subspan(n_, n_));
    s.otherScalar = BnFromBytes(payload.subspan(2 * n_, n_));
    if (BN_cmp(x.get(), s.p.get()) >= 0 || BN_cmp(y.get(), s.p.get()) >= 0) {
        return refuse("element coordinate not below p");
    }
    if (EC_POINT_set_affine_coordinates(s.group, s.otherElement.get(), x.get(), y.get(), s.ctx) !=
            1 ||
        EC_POINT_is_on_curve(s.group, s.otherElement.get(), s.ctx) != 1) {
        return refuse("element not on the curve");
    }
    if (BN_cmp(s.otherScalar.get(), BN_value_one()) <= 0 ||
        BN_cmp(s.otherScalar.get(), s.r.get()) >= 0) {
        return refuse("scalar not in 2 .. r-1");
    }
    Point t = s.NewPoint();
    Check(EC_POINT_mul(s.group, t.get(), nullptr, s.pwe.get(), s.otherScalar.get(), s.ctx),
          "scalar * PWE");
    Check(EC_POINT_add(s.group, t.get(), t.get(), s.otherElement.get(), s.ctx), "add");
    Check(EC_POINT_mul(s.group, s.k.get(), nullptr, t.get(), s.privateValue.get(), s.ctx),
          "private * (...)");
    if (EC_POINT_is_at_infinity(s.group, s.k.get()) == 1) {
        return refuse("K is the point at infinity");
    }
    otherCommit_.assign(payload.begin(), payload.end());
    s.hasK = true;
    return true;
}

Bytes PwdParty::SharedSecret() const
{
    if (!impl_->hasK) {
        Fail("no shared secret");
    }
    Bn x = NewBn();
    Check(EC_POINT_get_affine_coordinates(impl_->group, impl_->k.get(), x.get(), nullptr,
                                          impl_->ctx), "coordinates");
    return BnToBytes(x.get(), n_);
}

Bytes PwdParty::ConfirmOf(std::span<const uint8_t> first, std::span<const uint8_t> second) const
{
    const Bytes k = SharedSecret();
    return PwdHash({k, first, second, ciphersuite_});
}

PwdKeys PwdParty::Keys(bool ownIsPeer) const
{
    const Bytes own = Scalar();
    const Bytes other(otherCommit_.begin() + static_cast<ptrdiff_t>(2 * n_), otherCommit_.end());
    const Bytes& peerScalar = ownIsPeer ? own : other;
    const Bytes& serverScalar = ownIsPeer ? other : own;
    const Bytes ownConfirm = OwnConfirm();
    const Bytes otherConfirm = OtherConfirm();
    const Bytes& peerConfirm = ownIsPeer ? ownConfirm : otherConfirm;
    const Bytes& serverConfirm = ownIsPeer ? otherConfirm : ownConfirm;

    PwdKeys keys;
    keys.methodId = PwdHash({ciphersuite_, peerScalar, serverScalar});
    Bytes sessionId{kEapTypePwd};
    Append(sessionId, keys.methodId);
    const Bytes k = SharedSecret();
    const Bytes mk = PwdHash({k, peerConfirm, serverConfirm});
    const Bytes out = PwdKdf(mk, sessionId, 1024);
    keys.msk.assign(out.begin(), out.begin() + 64);
    keys.emsk.assign(out.begin() + 64, out.end());
    return keys;
}

Bytes PwdParty::NegatedScalarTimesPwe() const
{
    Impl& s = *impl_;
    Point t = s.NewPoint();
    Check(EC_POINT_mul(s.group, t.get(), nullptr, s.pwe.get(), s.scalar.get(), s.ctx),
          "scalar * PWE");
    Check(EC_POINT_invert(s.group, t.get(), s.ctx), "invert");
    return s.Encode(t.get(), n_);
}

Bytes PwdParty::OffCurveElement() const
{
    Impl& s = *impl_;
    Bytes out = Element();
    Bn y = BnFromBytes(std::span<const uint8_t>(out).subspan(n_, n_));
    Check(BN_add_word(y.get(), 1), "add");
    Check(BN_nnmod(y.get(), y.get(), s.p.get(), s.ctx), "mod");
    const Bytes yBytes = BnToBytes(y.get(), n_);
    std::copy(yBytes.begin(), yBytes.end(), out.begin() + static_cast<ptrdiff_t>(n_));
    return out;
}

Bytes PwdParty::PointWithXEqualP() const
{
    Bytes out = Element();
    const Bytes p = Prime();
    std::copy(p.begin(), p.end(), out.begin());
    return out;
}

Bytes PwdParty::PointWithYEqualP() const
{
    Bytes out = Element();
    const Bytes p = Prime();
    std::copy(p.begin(), p.end(), out.begin() + static_cast<ptrdiff_t>(n_));
    return out;
}

Bytes PwdParty::OrderPlus(int64_t delta) const
{
    Bn v = NewBn();
    if (BN_copy(v.get(), impl_->r.get()) == nullptr) {
        Fail("copy");
    }
    if (delta >= 0) {
        Check(BN_add_word(v.get(), static_cast<BN_ULONG>(delta)), "add");
    } else {
        Check(BN_sub_word(v.get(), static_cast<BN_ULONG>(-delta)), "sub");
    }
    return BnToBytes(v.get(), n_);
}

// ---------------------------------------------------------------------------------------------

Authenticator::Authenticator(AuthenticatorConfig config, uint64_t seed)
    : config_(std::move(config)), rng_(seed), party_(new PwdParty(config_.group))
{
    if (config_.token) {
        token_ = *config_.token;
    } else {
        rng_.Fill(token_);
    }
    nextId_ = static_cast<uint8_t>(rng_.Next());
}

Bytes Authenticator::Request(uint8_t exch, std::span<const uint8_t> payload)
{
    lastId_ = nextId_++;
    const size_t length = 6 + payload.size();
    Bytes packet(length);
    packet[0] = kCodeRequest;
    packet[1] = lastId_;
    packet[2] = static_cast<uint8_t>(length >> 8);
    packet[3] = static_cast<uint8_t>(length);
    packet[4] = kEapTypePwd;
    packet[5] = exch;
    std::copy(payload.begin(), payload.end(), packet.begin() + 6);
    return packet;
}

bool Authenticator::CheckResponseHeader(std::span<const uint8_t> packet, uint8_t exch,
                                        size_t minLength)
{
    auto refuse = [this](std::string why) {
        error_ = std::move(why);
        return false;
    };
    if (packet.size() < 6) {
        return refuse("response shorter than the EAP-pwd header");
    }
    const size_t length = static_cast<size_t>(packet[2]) << 8 | packet[3];
    if (packet[0] != kCodeResponse) {
        return refuse("code " + std::to_string(packet[0]) + ", not Response");
    }
    if (packet[1] != lastId_) {
        return refuse("identifier " + std::to_string(packet[1]) + ", request had " +
                      std::to_string(lastId_));
    }
    if (length != packet.size()) {
        return refuse("Length field " + std::to_string(length) + " but " +
                      std::to_string(packet.size()) + " bytes sent");
    }
    if (length < minLength) {
        return refuse("response too short: " + std::to_string(length));
    }
    if (packet[4] != kEapTypePwd) {
        return refuse("type " + std::to_string(packet[4]));
    }
    if (packet[5] != exch) {
        return refuse("EAP-pwd header byte " + std::to_string(packet[5]) + ", expected " +
                      std::to_string(exch));
    }
    return true;
}

Bytes Authenticator::IdRequestWith(const IdRequestOptions& o)
{
    const std::array<uint8_t, 2> groupBytes =
        o.groupBytes.value_or(std::array<uint8_t, 2>{static_cast<uint8_t>(config_.group >> 8),
                                                     static_cast<uint8_t>(config_.group)});
    Bytes payload{groupBytes[0], groupBytes[1], o.randomFunction, o.prf};
    Append(payload, token_);
    payload.push_back(o.prep);
    Append(payload, AsBytes(config_.serverIdentity));
    party_->SetCiphersuite({groupBytes[0], groupBytes[1], o.randomFunction, o.prf});
    return Request(kExchId, payload);
}

bool Authenticator::TakeIdResponse(std::span<const uint8_t> packet)
{
    if (!CheckResponseHeader(packet, kExchId, 15)) {
        return false;
    }
    const std::span<const uint8_t> p = packet.subspan(6);
    const std::array<uint8_t, 4> suite = party_->Ciphersuite();
    if (p[0] != suite[0] || p[1] != suite[1]) {
        error_ = "group bytes not those of the request";
        return false;
    }
    if (p[2] != 1 || p[3] != 1) {
        error_ = "random function or PRF not 1";
        return false;
    }
    if (!std::equal(token_.begin(), token_.end(), p.begin() + 4)) {
        error_ = "token not that of the request";
        return false;
    }
    if (p[8] != 0) {
        error_ = "prep not 0";
        return false;
    }
    const std::span<const uint8_t> identity = p.subspan(9);
    if (!std::ranges::equal(identity, AsBytes(config_.peerIdentity))) {
        error_ = "peer identity '" + std::string(identity.begin(), identity.end()) +
                 "', expected '" + config_.peerIdentity + "'";
        return false;
    }
    if (!party_->DerivePwe(token_, identity, AsBytes(config_.serverIdentity),
                           AsBytes(config_.password))) {
        error_ = "no password element within 255 counters";
        return false;
    }
    return true;
}

Bytes Authenticator::CommitRequest()
{
    if (!party_->HasCommit()) {
        party_->NewCommit(rng_);
    }
    return Request(kExchCommit, party_->Commit());
}

Bytes Authenticator::BadCommitRequest(BadCommit kind)
{
    Bytes good = CommitRequest();
    nextId_ = lastId_;  // the bad request takes the place of the good one
    const size_t n = N();
    Bytes payload(good.begin() + 6, good.end());
    auto setScalar = [&](const Bytes& s) {
        std::copy(s.begin(), s.end(), payload.begin() + static_cast<ptrdiff_t>(2 * n));
    };
    auto setElement = [&](const Bytes& e) { std::copy(e.begin(), e.end(), payload.begin()); };
    switch (kind) {
    case BadCommit::ScalarZero: setScalar(Bytes(n, 0)); break;
    case BadCommit::ScalarOne: {
        Bytes one(n, 0);
        one.back() = 1;
        setScalar(one);
        break;
    }
    case BadCommit::ScalarEqualOrder: setScalar(party_->OrderPlus(0)); break;
    case BadCommit::ScalarAboveOrder: setScalar(party_->OrderPlus(1)); break;
    case BadCommit::ScalarAllOnes: setScalar(Bytes(n, 0xFF)); break;
    case BadCommit::XEqualP: setElement(party_->PointWithXEqualP()); break;
    case BadCommit::YEqualP: setElement(party_->PointWithYEqualP()); break;
    case BadCommit::OffCurve: setElement(party_->OffCurveElement()); break;
    case BadCommit::KAtInfinity: setElement(party_->NegatedScalarTimesPwe()); break;
    }
    return Request(kExchCommit, payload);
}

bool Authenticator::TakeCommitResponse(std::span<const uint8_t> packet)
{
    const size_t n = N();
    if (!CheckResponseHeader(packet, kExchCommit, 6 + 3 * n)) {
        return false;
    }
    if (packet.size() != 6 + 3 * n) {
        error_ = "commit response of length " + std::to_string(packet.size());
        return false;
    }
    const std::span<const uint8_t> payload = packet.subspan(6);
    if (std::ranges::equal(payload, party_->Commit())) {
        error_ = "peer reflected the server's commit";
        return false;
    }
    std::string why;
    if (!party_->TakeOtherCommit(payload, &why)) {
        error_ = "peer commit refused: " + why;
        return false;
    }
    return true;
}

Bytes Authenticator::ConfirmRequest()
{
    return Request(kExchConfirm, party_->OwnConfirm());
}

Bytes Authenticator::ConfirmRequestLastByteFlipped()
{
    Bytes confirm = party_->OwnConfirm();
    confirm.back() ^= 0x01;
    return Request(kExchConfirm, confirm);
}

Bytes Authenticator::ConfirmRequestWith(std::span<const uint8_t> confirm)
{
    return Request(kExchConfirm, confirm);
}

bool Authenticator::TakeConfirmResponse(std::span<const uint8_t> packet)
{
    if (!CheckResponseHeader(packet, kExchConfirm, 38)) {
        return false;
    }
    if (packet.size() != 38) {
        error_ = "confirm response of length " + std::to_string(packet.size());
        return false;
    }
    if (!std::ranges::equal(packet.subspan(6), party_->OtherConfirm())) {
        error_ = "peer confirm wrong";
        return false;
    }
    keys_ = party_->Keys(false);
    return true;
}

Bytes Authenticator::PacketWithCode(uint8_t code, std::span<const uint8_t> body)
{
    const size_t length = 4 + body.size();
    Bytes packet(length);
    packet[0] = code;
    packet[1] = lastId_;
    packet[2] = static_cast<uint8_t>(length >> 8);
    packet[3] = static_cast<uint8_t>(length);
    std::copy(body.begin(), body.end(), packet.begin() + 4);
    return packet;
}

std::vector<Bytes> Authenticator::Fragment(const Bytes& request, size_t size, size_t totalExtra)
{
    const std::span<const uint8_t> payload = std::span<const uint8_t>(request).subspan(6);
    const size_t total = payload.size() + totalExtra;
    std::vector<Bytes> fragments;
    size_t done = 0;
    do {
        const bool first = fragments.empty();
        const size_t headers = first ? 8 : 6;
        const size_t piece = std::min(size - headers, payload.size() - done);
        const bool more = done + piece < payload.size();
        Bytes packet(request.begin(), request.begin() + 6);
        if (!first) {
            lastId_ = nextId_++;
            packet[1] = lastId_;
        }
        packet[5] = static_cast<uint8_t>((request[5] & 0x3F) | (first ? 0x80 : 0) | (more ? 0x40 : 0));
        if (first) {
            packet.push_back(static_cast<uint8_t>(total >> 8));
            packet.push_back(static_cast<uint8_t>(total));
        }
        packet.insert(packet.end(), payload.begin() + static_cast<ptrdiff_t>(done),
                      payload.begin() + static_cast<ptrdiff_t>(done + piece));
        packet[2] = static_cast<uint8_t>(packet.size() >> 8);
        packet[3] = static_cast<uint8_t>(packet.size());
        done += piece;
        fragments.push_back(std::move(packet));
    } while (done < payload.size());
    return fragments;
}

bool Authenticator::TakeFragmentAck(std::span<const uint8_t> packet, std::span<const uint8_t> fragment)
{
    const Bytes expected{kCodeResponse, fragment[1], 0, 6, kEapTypePwd, static_cast<uint8_t>(fragment[5] & 0x3F)};
    if (!std::ranges::equal(packet, expected)) {
        error_ = "acknowledgement " + Hex(packet, true) + ", expected " + Hex(expected, true);
        return false;
    }
    return true;
}

bool Authenticator::TakeResponsePiece(std::span<const uint8_t> packet, size_t sendSize, std::optional<Bytes>* whole)
{
    whole->reset();
    auto refuse = [this](std::string why) {
        error_ = std::move(why);
        joining_.clear();
        return false;
    };
    if (packet.size() < 6 || packet.size() > sendSize) {
        return refuse("response of " + std::to_string(packet.size()) + " bytes for a send buffer of " +
                      std::to_string(sendSize));
    }
    if (packet[1] != lastId_) {
        return refuse("identifier " + std::to_string(packet[1]) + ", request had " + std::to_string(lastId_));
    }
    if ((static_cast<size_t>(packet[2]) << 8 | packet[3]) != packet.size()) {
        return refuse("Length field not the " + std::to_string(packet.size()) + " bytes sent");
    }
    const bool first = (packet[5] & 0x80) != 0;
    const bool more = (packet[5] & 0x40) != 0;
    const uint8_t exch = packet[5] & 0x3F;
    if (joining_.empty()) {
        if (!first && !more) {
            *whole = Bytes(packet.begin(), packet.end());
            return true;
        }
        if (!first || !more || packet.size() < 8) {
            return refuse("a fragmented response must begin with L, M and the Total-Length");
        }
        joiningTotal_ = static_cast<size_t>(packet[6]) << 8 | packet[7];
        joining_.assign(packet.begin(), packet.begin() + 6);
        joining_[5] = exch;
        joining_.insert(joining_.end(), packet.begin() + 8, packet.end());
    } else {
        if (first) {
            return refuse("L on a fragment after the first");
        }
        if (exch != joining_[5]) {
            return refuse("fragment of exchange " + std::to_string(exch) + " while joining " +
                          std::to_string(joining_[5]));
        }
        joining_.insert(joining_.end(), packet.begin() + 6, packet.end());
    }
    const size_t joined = joining_.size() - 6;
    if (more && packet.size() != sendSize) {
        return refuse("fragment of " + std::to_string(packet.size()) + " bytes with M does not fill the " +
                      std::to_string(sendSize) + "-byte send buffer");
    }
    if (more ? joined >= joiningTotal_ : joined != joiningTotal_) {
        return refuse(std::to_string(joined) + " bytes joined of a Total-Length of " +
                      std::to_string(joiningTotal_) + (more ? " and more to come" : " at the last fragment"));
    }
    if (more) {
        return true;
    }
    joining_[1] = packet[1];
    joining_[2] = static_cast<uint8_t>(joining_.size() >> 8);
    joining_[3] = static_cast<uint8_t>(joining_.size());
    *whole = std::move(joining_);
    joining_.clear();
    return true;
}

Bytes Authenticator::Success() { return PacketWithCode(kCodeSuccess); }
Bytes Authenticator::Failure() { return PacketWithCode(kCodeFailure); }

Bytes Authenticator::PeerScalar() const
{
    const Bytes& c = party_->OtherCommit();
    return Bytes(c.begin() + static_cast<ptrdiff_t>(2 * N()), c.end());
}

Bytes Authenticator::PeerElement() const
{
    const Bytes& c = party_->OtherCommit();
    return Bytes(c.begin(), c.begin() + static_cast<ptrdiff_t>(2 * N()));
}

Bytes WithLength(Bytes packet, uint16_t lengthField, size_t delivered)
{
    packet[2] = static_cast<uint8_t>(lengthField >> 8);
    packet[3] = static_cast<uint8_t>(lengthField);
    packet.resize(std::min(delivered, packet.size()));
    return packet;
}

std::string Hex(std::span<const uint8_t> bytes, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

uint64_t TestSeed()
{
    static const uint64_t seed = [] {
        uint64_t s = 0;
        if (const char* env = std::getenv("EAPPWD_SEED"); env != nullptr && *env != '\0') {
            s = std::strtoull(env, nullptr, 0);
        } else {
            s = static_cast<uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count()) ^
                std::random_device{}();
        }
        std::printf("session tests: seed %" PRIu64 " (replay with EAPPWD_SEED=%" PRIu64 ")\n", s, s);
        return s;
    }();
    return seed;
}

}  // namespace session
