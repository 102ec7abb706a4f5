// Structure-aware: a correct conversation with the test authenticator (OpenSSL's arithmetic), run
// live for every input, into which the input splices mutated, hostile and replayed packets. The
// authenticator answers whatever the library really sent, so the Commit, Confirm and Success
// paths are reached in every group, not only the ID request.
//
// Input: group (byte 0, modulo 4), the authenticator's seed (byte 1), flags (byte 2: bit 0 the
// trace's debugger copy, bit 1 a local allocation fails, bit 2 a heap allocation fails, at the
// position in bytes 3 and 4; bit 3 the portable field products instead of BMI2/ADX; bit 6 the
// authenticator sends its genuine requests in fragments of 9 + byte 5 bytes, byte 5 present only
// then), then commands of one byte each with their operands (see Run). When the commands run
// out the genuine conversation is carried to its end. A response that comes in fragments (the
// send buffer command makes it) is joined by the authenticator, which acknowledges each one.
//
// Besides the sanitizers and the host's checks, one property: the library reports success only
// after the authenticator accepted its Confirm, and then with the authenticator's MSK in the MPPE
// key attributes, each half in its place.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "tests/fuzz/fuzz_host.h"
#include "tests/session/authenticator.h"

namespace {

using fuzz::Bytes;

constexpr size_t kMaxCommands = 24;
constexpr size_t kStages = 4;  // ID, Commit, Confirm, Success
// Enough for every response of a conversation in fragments of 9 bytes, a few times over.
constexpr size_t kMaxAcknowledgements = 512;

// Reads the input's bytes one at a time; zeros once it is used up.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Word()
    {
        const uint16_t high = Byte();
        return static_cast<uint16_t>(high << 8 | Byte());
    }
    Bytes Take(size_t count)
    {
        const size_t n = std::min(count, size_ - std::min(at_, size_));
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The value of an MS-MPPE key attribute as the host gets it: Vendor-Id 311, Vendor-Type,
// Vendor-Length 52, a zero Salt, Key-Length 32, the key in the clear and 15 bytes of padding.
Bytes MppeAttribute(uint8_t vendorType, std::span<const uint8_t> key)
{
    Bytes value{0x00, 0x00, 0x01, 0x37, vendorType, 52, 0x00, 0x00, 32};
    value.insert(value.end(), key.begin(), key.end());
    value.resize(56, 0);
    return value;
}

class Run {
public:
    Run(Reader& in, uint16_t group, uint8_t authSeed) : in_(in), auth_(fuzz::PeerConfig(group, {0x7E, 0x57, 0x00, authSeed}), authSeed) {}

    void Go(size_t sendSize, size_t fragmentSize)
    {
        sendSize_ = sendSize;
        fragmentSize_ = fragmentSize;
        if (session_.Begin(fuzz::Utf16(fuzz::kPeerIdentity), fuzz::Utf16(fuzz::kPassword)) != 0) {
            return;
        }
        for (size_t i = 0; i < kMaxCommands && !in_.Empty() && !stopped_; ++i) {
            Command(in_.Byte());
        }
        // The rest of the genuine conversation (a refused step is not tried again for ever).
        for (size_t i = 0; i < 2 * kStages && !stopped_ && stage_ < kStages; ++i) {
            DeliverGenuine();
        }
        session_.End();
    }

private:
    // The authenticator's request of a stage, made once (each request takes a new identifier).
    const Bytes& Genuine()
    {
        const size_t stage = std::min<size_t>(stage_, 3);
        if (!genuine_[stage]) {
            switch (stage) {
            case 0: genuine_[0] = auth_.IdRequest(); break;
            case 1: genuine_[1] = auth_.CommitRequest(); break;
            case 2: genuine_[2] = auth_.ConfirmRequest(); break;
            default: genuine_[3] = auth_.Success(); break;
            }
        }
        return *genuine_[stage];
    }

    // The length of the Response the stage calls for (the ID response's room check also counts
    // a terminator and a reserve).
    size_t ResponseLength() const
    {
        switch (stage_) {
        case 0: return 15 + std::strlen(fuzz::kPeerIdentity);
        case 1: return 6 + 3 * auth_.N();
        default: return 38;
        }
    }

    // Hands a Response to the authenticator for the stage in progress. The identifier is the
    // authenticator's own, since the input may have changed the request's. A fragment of one is
    // joined; the acknowledgement then due (a bounded number of times) is returned.
    std::optional<Bytes> Answer(const fuzz::Step& step)
    {
        const bool success = step.result == 0 && step.action == EAPACTION_Done && step.authResult == 0;
        if (success && stage_ >= 3) {
            CheckSuccess(step);
        } else if (success) {
            fuzz::Fail("success reported before the authenticator accepted the Confirm (stage " +
                       std::to_string(stage_) + ")");
        }
        if (stage_ >= 3 || step.sent.size() < 2 || !genuine_[stage_]) {
            return std::nullopt;
        }
        Bytes response = step.sent;
        const bool piece = response.size() >= 6 && ((response[5] & 0xC0) != 0 || joining_);
        response[1] = fragmentSize_ != 0 || piece ? auth_.LastId() : (*genuine_[stage_])[1];
        if (piece) {
            std::optional<Bytes> whole;
            joining_ = auth_.TakeResponsePiece(response, sendSize_, &whole) && !whole;
            if (joining_ && acknowledgements_ < kMaxAcknowledgements) {
                ++acknowledgements_;
                return auth_.FragmentAck(static_cast<uint8_t>(stage_ + 1));
            }
            joining_ = false;
            if (!whole) {
                return std::nullopt;
            }
            response = *whole;
        }
        bool taken = false;
        switch (stage_) {
        case 0: taken = auth_.TakeIdResponse(response); break;
        case 1: taken = auth_.TakeCommitResponse(response); break;
        case 2: taken = auth_.TakeConfirmResponse(response); break;
        }
        if (taken) {
            ++stage_;
        }
        return std::nullopt;
    }

    // MS-MPPE-Send-Key carries the first half of the MSK, MS-MPPE-Recv-Key the second.
    void CheckSuccess(const fuzz::Step& step)
    {
        if (step.attributes.empty()) {
            return;  // attributes that could not be allocated (the host checks the cause)
        }
        const Bytes& msk = auth_.Keys().msk;
        if (msk.size() != 64 || step.attributes.size() != 2 ||
            step.attributes[0] != MppeAttribute(16, std::span(msk).first(32)) ||
            step.attributes[1] != MppeAttribute(17, std::span(msk).last(32))) {
            fuzz::Fail("success without the authenticator's MSK in the MPPE key attributes");
        }
    }

    // Delivers the packet, and each acknowledgement the response's fragments call for.
    void Deliver(std::optional<Bytes> packet)
    {
        for (;;) {
            if (packet) {
                history_.push_back(*packet);
            }
            std::optional<Bytes> acknowledgement = Answer(session_.Deliver(packet, sendSize_));
            if (!acknowledgement) {
                return;
            }
            packet = std::move(acknowledgement);
        }
    }

    void DeliverGenuine()
    {
        const size_t before = stage_;
        if (fragmentSize_ != 0 && stage_ < 3) {
            // Made once per stage, like the request: each fragment takes a new identifier.
            if (!fragments_[stage_]) {
                fragments_[stage_] = auth_.Fragment(Genuine(), fragmentSize_);
            }
            const std::vector<Bytes> fragments = *fragments_[stage_];
            for (const Bytes& fragment : fragments) {
                Deliver(fragment);
            }
        } else {
            Deliver(Genuine());
        }
        if (stage_ == 3 && before == 3) {
            stage_ = kStages;  // EAP-Success delivered: the conversation is over
        }
    }

    // Edits of a copy of the genuine request: a byte set or flipped, the packet cut, a byte
    // inserted, the Length field set, bytes appended.
    Bytes Mutated()
    {
        Bytes p = Genuine();
        const size_t edits = 1 + in_.Byte() % 4;
        for (size_t i = 0; i < edits; ++i) {
            const uint8_t kind = in_.Byte() % 6;
            const size_t pos = in_.Word() % (p.size() + 1);
            const uint8_t value = in_.Byte();
            switch (kind) {
            case 0: if (pos < p.size()) p[pos] = value; break;
            case 1: if (pos < p.size()) p[pos] ^= static_cast<uint8_t>(value | 1); break;
            case 2: p.resize(pos); break;
            case 3: p.insert(p.begin() + static_cast<ptrdiff_t>(pos), value); break;
            case 4:
                if (p.size() >= 4) {
                    p[2] = static_cast<uint8_t>(pos >> 8);
                    p[3] = static_cast<uint8_t>(pos);
                }
                break;
            default: p.insert(p.end(), value % 64, value); break;
            }
        }
        return p;
    }

    // The server's Commit payload with its scalar or element replaced by a hostile value.
    Bytes HostileCommit(uint8_t kind)
    {
        Bytes p = Genuine();
        const session::PwdParty& party = auth_.Party();
        const size_t n = party.N();
        if (p.size() != 6 + 3 * n) {
            return p;
        }
        auto scalar = [&](const Bytes& s) { std::copy(s.begin(), s.end(), p.begin() + 6 + 2 * static_cast<ptrdiff_t>(n)); };
        auto element = [&](const Bytes& e) { std::copy(e.begin(), e.end(), p.begin() + 6); };
        Bytes value(n, 0);
        switch (kind % 11) {
        case 0: scalar(value); break;
        case 1: value.back() = 1; scalar(value); break;
        case 2: scalar(party.OrderPlus(0)); break;
        case 3: scalar(party.OrderPlus(1)); break;
        case 4: scalar(party.OrderPlus(-1)); break;
        case 5: scalar(Bytes(n, 0xFF)); break;
        case 6: element(party.PointWithXEqualP()); break;
        case 7: element(party.PointWithYEqualP()); break;
        case 8: element(party.OffCurveElement()); break;
        case 9: element(party.NegatedScalarTimesPwe()); break;
        default: element(Bytes(2 * n, 0)); break;
        }
        return p;
    }

    // Packets that arrive out of turn: EAP-Success, EAP-Failure, a request of another type, a
    // damaged Confirm, a hostile Commit, a code no peer expects.
    Bytes OutOfTurn(uint8_t kind)
    {
        const uint8_t id = static_cast<uint8_t>(Genuine()[1]);
        switch (kind % 6) {
        case 0: return Bytes{session::kCodeSuccess, id, 0, 4};
        case 1: return Bytes{session::kCodeFailure, id, 0, 4};
        case 2: return Bytes{session::kCodeRequest, id, 0, 5, 1};
        case 3: {
            if (stage_ != 2) {
                return HostileCommit(in_.Byte());
            }
            Bytes p = Genuine();
            p.back() ^= 1;
            return p;
        }
        case 4: return stage_ == 1 ? HostileCommit(in_.Byte()) : Bytes{5, id, 0, 4};
        default: return Bytes{session::kCodeResponse, id, 0, 6, session::kEapTypePwd, static_cast<uint8_t>(1 + stage_)};
        }
    }

    void Command(uint8_t op)
    {
        switch (op % 8) {
        case 0: DeliverGenuine(); break;
        case 1: Deliver(Mutated()); break;
        case 2: Deliver(in_.Take(in_.Byte())); break;
        case 3:
            if (!history_.empty()) {
                Deliver(Bytes(history_[in_.Byte() % history_.size()]));
            }
            break;
        case 4: Deliver(OutOfTurn(in_.Byte())); break;
        case 5: Deliver(std::nullopt); break;
        case 6: {
            // Up to 247 bytes as given; 248 to 254 the length of the response the stage calls for
            // - 4 to + 2; 255 is 1500.
            const uint8_t b = in_.Byte();
            sendSize_ = b == 0xFF ? 1500 : b < 0xF8 ? b : std::max<size_t>(ResponseLength() + b, 0xFC) - 0xFC;
            break;
        }
        default: stopped_ = true; break;
        }
    }

    Reader& in_;
    session::Authenticator auth_;
    fuzz::Session session_;
    std::array<std::optional<Bytes>, kStages> genuine_;
    std::array<std::optional<std::vector<Bytes>>, kStages> fragments_;
    size_t fragmentSize_ = 0;
    bool joining_ = false;  // a fragmented response is being joined
    size_t acknowledgements_ = 0;
    std::vector<Bytes> history_;
    size_t stage_ = 0;
    size_t sendSize_ = 1500;
    bool stopped_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    const uint16_t group = session::kGroups[in.Byte() % session::kGroups.size()];
    const uint8_t authSeed = in.Byte();
    const uint8_t flags = in.Byte();
    const uint16_t failAt = in.Word();
    fuzz::InputSettings settings;
    settings.randomSeed = 0xFEEDFACE00000000ull | authSeed;
    settings.trace = (flags & 1) != 0 ? fuzz::TraceMode::LinesAndDebugger : fuzz::TraceMode::Lines;
    if ((flags & 2) != 0) {
        settings.failLocalAllocation = failAt % 64;
    }
    if ((flags & 4) != 0) {
        settings.failHeapAllocation = failAt % 2048;
    }
    settings.portableProducts = (flags & 8) != 0;
    const size_t fragmentSize = (flags & 0x40) != 0 ? 9 + size_t{in.Byte()} : 0;
    fuzz::BeginInput(settings);
    Run run(in, group, authSeed);
    run.Go(1500, fragmentSize);
    return 0;
}
