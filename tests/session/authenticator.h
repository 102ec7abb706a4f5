// A test authenticator for EAP-pwd (RFC 5931), the server side of the conversation, written
// from the RFC with OpenSSL's libcrypto for all of its arithmetic and hashing. The session tests
// run the library against it, so that a mistake shared by the library's own cryptography and
// its use of it cannot pass unseen.
//
// Besides the well-formed conversation it can produce every malformed or hostile server input
// the tests need: other ciphersuites and groups, short packets, out-of-range scalars, bad
// elements, an element that drives the shared point to infinity, a damaged Confirm, and EAP
// packets of any code.
//
// PwdParty holds the computations that are the same for both sides (password element, commit
// values, shared secret, confirm values, keys); the benchmark uses it as the OpenSSL peer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace session {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kEapTypePwd = 52;
inline constexpr uint8_t kCodeRequest = 1;
inline constexpr uint8_t kCodeResponse = 2;
inline constexpr uint8_t kCodeSuccess = 3;
inline constexpr uint8_t kCodeFailure = 4;
inline constexpr uint8_t kExchId = 1;
inline constexpr uint8_t kExchCommit = 2;
inline constexpr uint8_t kExchConfirm = 3;

// The groups of the method: 19 (P-256), 20 (P-384), 21 (P-521), 25 (P-192).
inline constexpr std::array<uint16_t, 4> kGroups{19, 20, 21, 25};

// Byte length of the prime of a supported group (24, 32, 48, 66); 0 for any other number.
size_t PrimeBytes(uint16_t group);

// The bytes of a text, as hashed and sent.
std::span<const uint8_t> AsBytes(std::string_view text);

// Deterministic byte source for the authenticator's choices, so that a run can be replayed from
// its seed.
class TestRng {
public:
    explicit TestRng(uint64_t seed) : engine_(seed) {}
    void Fill(std::span<uint8_t> out);
    uint64_t Next() { return engine_(); }

private:
    std::mt19937_64 engine_;
};

// H(x) = HMAC-SHA-256 keyed with 32 zero bytes, over the concatenation of the parts.
Bytes PwdHash(std::initializer_list<std::span<const uint8_t>> parts);

// The RFC 5931 KDF: bits of output in counter mode, HMAC-SHA-256 under key, the last byte
// masked to the leftmost bits.
Bytes PwdKdf(std::span<const uint8_t> key, std::span<const uint8_t> label, uint16_t bits);

struct PwdKeys {
    Bytes msk;   // 64 bytes
    Bytes emsk;  // 64 bytes
    Bytes methodId;  // 32 bytes
};

// One side's arithmetic of an EAP-pwd conversation in one group. Element and commit encodings
// are the wire forms: x | y (2n bytes) and x | y | scalar (3n bytes).
class PwdParty {
public:
    explicit PwdParty(uint16_t group);
    ~PwdParty();
    PwdParty(const PwdParty&) = delete;
    PwdParty& operator=(const PwdParty&) = delete;

    uint16_t Group() const { return group_; }
    size_t N() const { return n_; }
    Bytes Prime() const;   // p, n bytes
    Bytes Order() const;   // r, n bytes

    // Hunting and pecking: counters 1, 2, ... up to 255, the first that yields a point wins.
    // Returns false when none does. Sets the password element and reports the winning counter.
    // With fixedRounds the search makes at least that many rounds, each one in full whether a
    // point was found before or not, as a peer does that hides the winning counter.
    bool DerivePwe(std::span<const uint8_t> token, std::span<const uint8_t> peerId,
                   std::span<const uint8_t> serverId, std::span<const uint8_t> password,
                   int* counterUsed = nullptr, int fixedRounds = 0);
    Bytes Pwe() const;  // x | y

    // Draws private and mask with 1 < value < r until scalar = (private + mask) mod r > 1, and
    // sets element = -(mask * PWE).
    void NewCommit(TestRng& rng);
    // Same with given values (reduced mod r); for precomputed messages.
    void SetCommit(std::span<const uint8_t> privateValue, std::span<const uint8_t> mask);
    bool HasCommit() const;
    Bytes Commit() const;   // own element | scalar
    Bytes Scalar() const;   // own scalar, n bytes
    Bytes Element() const;  // own element, x | y

    // Takes the other side's Commit payload (3n bytes): coordinates below p, point on the curve,
    // 1 < scalar < r, then K = private * (scalar_o * PWE + element_o), which must not be the
    // point at infinity. Returns false (with a reason) on any violation.
    bool TakeOtherCommit(std::span<const uint8_t> payload, std::string* why = nullptr);
    Bytes SharedSecret() const;  // k = x(K), n bytes

    // Ciphersuite = the group bytes as sent | random function | PRF.
    void SetCiphersuite(std::array<uint8_t, 4> suite) { ciphersuite_ = suite; }
    std::array<uint8_t, 4> Ciphersuite() const { return ciphersuite_; }

    // H(k | first commit | second commit | ciphersuite).
    Bytes ConfirmOf(std::span<const uint8_t> first, std::span<const uint8_t> second) const;
    Bytes OwnConfirm() const { return ConfirmOf(Commit(), otherCommit_); }
    Bytes OtherConfirm() const { return ConfirmOf(otherCommit_, Commit()); }
    const Bytes& OtherCommit() const { return otherCommit_; }

    // method-id = H(ciphersuite | scalar_peer | scalar_server), Session-ID = 52 | method-id,
    // MK = H(k | confirm_peer | confirm_server), MSK | EMSK = KDF(MK, Session-ID, 1024).
    PwdKeys Keys(bool ownIsPeer) const;

    // Hostile elements and scalars for the tests, all n or 2n bytes in wire form.
    Bytes NegatedScalarTimesPwe() const;  // -(own scalar * PWE): K becomes infinity
    Bytes OffCurveElement() const;        // own element with y + 1
    Bytes PointWithXEqualP() const;       // x = p, y of own element
    Bytes PointWithYEqualP() const;       // x of own element, y = p
    Bytes OrderPlus(int64_t delta) const; // r + delta, n bytes (delta may be negative)

    struct Impl;

private:
    uint16_t group_;
    size_t n_ = 0;
    std::array<uint8_t, 4> ciphersuite_{};
    Bytes otherCommit_;
    std::unique_ptr<Impl> impl_;
};

// What the authenticator puts into its ID request; the defaults are the well-formed request.
struct IdRequestOptions {
    std::optional<std::array<uint8_t, 2>> groupBytes;  // instead of the group's number
    uint8_t randomFunction = 1;
    uint8_t prf = 1;
    uint8_t prep = 0;
};

// Server-side Commit payloads that the peer must refuse.
enum class BadCommit {
    ScalarZero,
    ScalarOne,
    ScalarEqualOrder,
    ScalarAboveOrder,   // r + 1
    ScalarAllOnes,      // 2^(8n) - 1, far above r
    XEqualP,
    YEqualP,
    OffCurve,
    KAtInfinity,        // element = -(scalar_S * PWE)
};

struct AuthenticatorConfig {
    uint16_t group = 19;
    std::string serverIdentity = "eap-pwd.server.example";
    std::string peerIdentity;  // expected in the ID response
    std::string password;
    std::optional<std::array<uint8_t, 4>> token;  // random when absent
    IdRequestOptions idRequest;
};

// The server side of one conversation. Each Request builder returns a whole EAP packet; each
// Take* checks a whole EAP Response strictly (code, identifier, length, type, exchange byte and
// payload) and returns false with a reason in LastError() when anything is off.
class Authenticator {
public:
    Authenticator(AuthenticatorConfig config, uint64_t seed);

    Bytes IdRequest() { return IdRequestWith(config_.idRequest); }
    Bytes IdRequestWith(const IdRequestOptions& options);
    bool TakeIdResponse(std::span<const uint8_t> packet);
    Bytes CommitRequest();
    Bytes BadCommitRequest(BadCommit kind);
    bool TakeCommitResponse(std::span<const uint8_t> packet);
    Bytes ConfirmRequest();
    Bytes ConfirmRequestLastByteFlipped();
    Bytes ConfirmRequestWith(std::span<const uint8_t> confirm);
    bool TakeConfirmResponse(std::span<const uint8_t> packet);
    Bytes Success();
    Bytes Failure();
    // An EAP packet of any code with the given body after the 4-byte header.
    Bytes PacketWithCode(uint8_t code, std::span<const uint8_t> body = {});

    // Fragmentation (RFC 5931), both ways.
    // The request just built, in fragments of at most `size` bytes each (whole EAP packets,
    // size at least 9): L and the two-byte Total-Length on the first, M on all but the last;
    // the first keeps the request's Identifier, each later one takes the next. totalExtra is
    // added to the Total-Length (3 for a server that counts the EAP-pwd header and the field).
    std::vector<Bytes> Fragment(const Bytes& request, size_t size, size_t totalExtra = 0);
    // The peer's acknowledgement of `fragment`: a Response with its Identifier and exchange
    // and nothing after the EAP-pwd header.
    bool TakeFragmentAck(std::span<const uint8_t> packet, std::span<const uint8_t> fragment);
    // An empty request of the exchange: the acknowledgement of a fragment of the peer's.
    Bytes FragmentAck(uint8_t exch) { return Request(exch, {}); }
    // One packet of the peer's response, whole or a fragment, of a host whose send buffer has
    // sendSize bytes: the Identifier of the last request, Length the bytes sent; of several
    // fragments the first with L and the Total-Length, all but the last with M and each of
    // those filling the send buffer, all of the first one's exchange, together the
    // Total-Length. Once the response is complete, *whole is set to it as one unfragmented
    // packet (for the Take* above); until then it stays empty and FragmentAck is due.
    bool TakeResponsePiece(std::span<const uint8_t> packet, size_t sendSize, std::optional<Bytes>* whole);

    const std::string& LastError() const { return error_; }
    const PwdKeys& Keys() const { return keys_; }
    const PwdParty& Party() const { return *party_; }
    std::array<uint8_t, 4> Token() const { return token_; }
    uint16_t Group() const { return config_.group; }
    uint8_t LastId() const { return lastId_; }  // the Identifier of the last request made
    size_t N() const { return PrimeBytes(config_.group); }
    Bytes PeerScalar() const;   // from the peer's accepted Commit
    Bytes PeerElement() const;

private:
    Bytes Request(uint8_t exch, std::span<const uint8_t> payload);
    bool CheckResponseHeader(std::span<const uint8_t> packet, uint8_t exch, size_t minLength);

    AuthenticatorConfig config_;
    TestRng rng_;
    std::array<uint8_t, 4> token_{};
    uint8_t nextId_ = 0;
    uint8_t lastId_ = 0;
    std::unique_ptr<PwdParty> party_;
    PwdKeys keys_;
    std::string error_;
    Bytes joining_;         // the peer's response being joined: headers and payload so far
    size_t joiningTotal_ = 0;
};

// Edits a packet: sets its Length field and keeps only `delivered` bytes (both at most the size
// of the packet).
Bytes WithLength(Bytes packet, uint16_t lengthField, size_t delivered);

// Bytes as hex, upper or lower case, no separators.
std::string Hex(std::span<const uint8_t> bytes, bool upper);

// The seed of a randomized test: EAPPWD_SEED when set, else from the clock; printed once.
uint64_t TestSeed();

}  // namespace session
