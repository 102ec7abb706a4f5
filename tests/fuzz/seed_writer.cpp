// Writes the fuzz targets' seed corpora from real conversations between the library and the
// test authenticator, in each target's input format (see the targets' header comments):
//
//   message/            the server's packets of a whole successful session per group, recorded
//                       with the random source the message target replays;
//   conversation/       the genuine conversation per group, and one of each kind of splice;
//   saved_credentials/  the record a successful session saved, records as the host hands them
//                       back, identity records in each of the three fields;
//   client/             the client's conversation per group, and one of each kind of reply;
//   radius/             the RADIUS replies that carry such a conversation: Challenges (an
//                       EAP-Message split in two), an Accept with EAP-Success and MS-MPPE keys,
//                       a Reject, each signed with the shared secret.
//
// Usage: seed_writer FOLDER (the corpus folder; its four subfolders are made as needed).
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/saved_credentials.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/radius_server.h"
#include "tests/session/authenticator.h"

namespace {

using fuzz::Bytes;

std::filesystem::path g_root;

void Write(const std::string& target, const std::string& name, const Bytes& content)
{
    const std::filesystem::path folder = g_root / target;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) {
        fuzz::Fail("cannot write " + (folder / name).string());
    }
}

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

struct Recorded {
    std::vector<Bytes> serverPackets;  // ID, Commit, Confirm requests and EAP-Success
    Bytes savedRecord;
    session::PwdKeys keys;
};

// One whole session with the message target's replayed random source.
Recorded RecordSession(uint16_t group)
{
    fuzz::InputSettings settings;
    settings.randomSeed = fuzz::kMessageRandomSeed;
    fuzz::BeginInput(settings);
    session::Authenticator auth(fuzz::PeerConfig(group, {0x5E, 0xED, 0x00, static_cast<uint8_t>(group)}), group);
    fuzz::Session session;
    if (session.Begin(fuzz::Utf16(fuzz::kPeerIdentity), fuzz::Utf16(fuzz::kPassword)) != 0) {
        fuzz::Fail("RasEapBegin failed");
    }
    Recorded r;
    r.serverPackets.push_back(auth.IdRequest());
    if (!auth.TakeIdResponse(session.Deliver(r.serverPackets.back(), 1500).sent)) {
        fuzz::Fail("ID exchange: " + auth.LastError());
    }
    r.serverPackets.push_back(auth.CommitRequest());
    if (!auth.TakeCommitResponse(session.Deliver(r.serverPackets.back(), 1500).sent)) {
        fuzz::Fail("Commit exchange: " + auth.LastError());
    }
    r.serverPackets.push_back(auth.ConfirmRequest());
    if (!auth.TakeConfirmResponse(session.Deliver(r.serverPackets.back(), 1500).sent)) {
        fuzz::Fail("Confirm exchange: " + auth.LastError());
    }
    r.serverPackets.push_back(auth.Success());
    const fuzz::Step success = session.Deliver(r.serverPackets.back(), 1500);
    if (success.action != EAPACTION_Done || success.authResult != 0 || !success.savedUserData) {
        fuzz::Fail("no success");
    }
    r.savedRecord = success.userData;
    r.keys = auth.Keys();
    session.End();
    return r;
}

// One whole session in fragments both ways, with the message target's replayed random source:
// the requests in fragments of 40 bytes, each response in a 40-byte send buffer. Returns every
// packet the server sent (fragments, acknowledgements, EAP-Success), in order.
std::vector<Bytes> RecordFragmentedSession(uint16_t group)
{
    constexpr size_t kSize = 40;
    fuzz::InputSettings settings;
    settings.randomSeed = fuzz::kMessageRandomSeed;
    fuzz::BeginInput(settings);
    session::Authenticator auth(fuzz::PeerConfig(group, {0x5E, 0xED, 0x00, static_cast<uint8_t>(group)}), group);
    fuzz::Session session;
    if (session.Begin(fuzz::Utf16(fuzz::kPeerIdentity), fuzz::Utf16(fuzz::kPassword)) != 0) {
        fuzz::Fail("RasEapBegin failed");
    }
    std::vector<Bytes> packets;
    auto exchange = [&](const Bytes& request, bool (session::Authenticator::*take)(std::span<const uint8_t>)) {
        fuzz::Step step;
        for (const Bytes& fragment : auth.Fragment(request, kSize)) {
            packets.push_back(fragment);
            step = session.Deliver(fragment, kSize);
        }
        std::optional<Bytes> whole;
        while (auth.TakeResponsePiece(step.sent, kSize, &whole) && !whole) {
            packets.push_back(auth.FragmentAck(request[5]));
            step = session.Deliver(packets.back(), kSize);
        }
        if (!whole || !(auth.*take)(*whole)) {
            fuzz::Fail("exchange " + std::to_string(request[5]) + " in fragments: " + auth.LastError());
        }
    };
    exchange(auth.IdRequest(), &session::Authenticator::TakeIdResponse);
    exchange(auth.CommitRequest(), &session::Authenticator::TakeCommitResponse);
    exchange(auth.ConfirmRequest(), &session::Authenticator::TakeConfirmResponse);
    packets.push_back(auth.Success());
    const fuzz::Step success = session.Deliver(packets.back(), kSize);
    if (success.action != EAPACTION_Done || success.authResult != 0) {
        fuzz::Fail("no success in fragments");
    }
    session.End();
    return packets;
}

void MessageSeeds(uint16_t group, const Recorded& r)
{
    if (group == 19 || group == 21) {
        Bytes input{0};
        for (const Bytes& packet : RecordFragmentedSession(group)) {
            input.push_back(static_cast<uint8_t>(packet.size() >> 8));
            input.push_back(static_cast<uint8_t>(packet.size()));
            input.push_back(40);  // a send buffer of 40 bytes
            Append(input, packet);
        }
        Write("message", "group" + std::to_string(group) + "-fragmented-session", input);
    }
    // 1: the trace's debugger copy; 4: the portable products (P-256 and P-521 have BMI2/ADX ones).
    for (const int flags : {0, 1, 4}) {
        Bytes input{static_cast<uint8_t>(flags)};
        for (const Bytes& packet : r.serverPackets) {
            input.push_back(static_cast<uint8_t>(packet.size() >> 8));
            input.push_back(static_cast<uint8_t>(packet.size()));
            input.push_back(0xFF);  // a send buffer of 1500 bytes
            Append(input, packet);
        }
        const char* kind = flags == 1 ? "-traced" : flags == 4 ? "-portable-products" : "";
        if (flags == 0 || (flags == 1 && group == 19) || (flags == 4 && (group == 19 || group == 21))) {
            Write("message", "group" + std::to_string(group) + kind + "-session", input);
        }
    }
    if (group == 19) {
        // The Commit and Confirm responses in send buffers of exactly their length.
        Bytes input{0};
        for (size_t i = 0; i < r.serverPackets.size(); ++i) {
            const Bytes& packet = r.serverPackets[i];
            input.push_back(static_cast<uint8_t>(packet.size() >> 8));
            input.push_back(static_cast<uint8_t>(packet.size()));
            input.push_back(i == 0 ? 0xFF : 0xFC);
            Append(input, packet);
        }
        Write("message", "group19-exact-send-buffers", input);
    }
}

void ConversationSeeds(uint8_t groupIndex)
{
    const std::string name = "group" + std::to_string(session::kGroups[groupIndex]);
    Write("conversation", name + "-genuine", Bytes{groupIndex, 1, 0, 0, 0});
    // Requests in fragments of 9 + 31 = 40 bytes; then also the responses, in a 40-byte buffer.
    Write("conversation", name + "-fragmented-requests", Bytes{groupIndex, 1, 0x40, 0, 0, 31});
    Write("conversation", name + "-fragmented-both-ways", Bytes{groupIndex, 1, 0x40, 0, 0, 31, 6, 40});
    if (name == "group19" || name == "group21") {
        Write("conversation", name + "-portable-products", Bytes{groupIndex, 1, 8, 0, 0});
    }
    if (groupIndex != 0) {
        return;
    }
    // One splice of each kind, each followed by the rest of the genuine conversation.
    Write("conversation", name + "-mutated-commit", Bytes{groupIndex, 2, 0, 0, 0, 0, 1, 0, 0, 0, 8, 0x41});
    Write("conversation", name + "-hostile-commit", Bytes{groupIndex, 3, 0, 0, 0, 0, 4, 4, 9});
    Write("conversation", name + "-early-success", Bytes{groupIndex, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0});
    Write("conversation", name + "-replayed-id", Bytes{groupIndex, 5, 0, 0, 0, 0, 3, 0, 0, 3, 0});
    Write("conversation", name + "-exact-send-buffer", Bytes{groupIndex, 6, 0, 0, 0, 0, 6, 0xFC});
    Write("conversation", name + "-traced-heap-failure", Bytes{groupIndex, 7, 5, 0, 100});
}

// The client target's plans: the genuine conversation per group, and one of each operation on
// a reply of the group 19 conversation.
void ClientSeeds(uint8_t groupIndex)
{
    const std::string name = "group" + std::to_string(session::kGroups[groupIndex]);
    Write("client", name + "-genuine", Bytes{groupIndex, 1});
    if (groupIndex != 0) {
        return;
    }
    Write("client", name + "-edited-after-signing", Bytes{groupIndex, 2, 2, 0, 1, 0, 5, 0x55});
    Write("client", name + "-edited-and-signed", Bytes{groupIndex, 3, 0, 1, 0, 1, 0, 30, 0x01});
    Write("client", name + "-junk-datagram", Bytes{groupIndex, 4, 3, 6, 1, 2, 3, 4, 5, 6});
    Write("client", name + "-split-eap-message", Bytes{groupIndex, 5, 0, 4, 50});
    Write("client", name + "-extra-attribute", Bytes{groupIndex, 6, 5, 18, 5, 'h', 'e', 'l', 'l', 'o', 0});
    Write("client", name + "-reject-after-commit", Bytes{groupIndex, 7, 0, 0, 6});
    Write("client", name + "-early-accept", Bytes{groupIndex, 8, 0, 7});
}

void SavedCredentialsSeeds(const Recorded& r)
{
    const Bytes head{0, 0, 0, 0, 0, 0, 0, 0, 19, 0};
    // The record as the host hands it back (mode 0: the real protection service).
    Bytes saved = head;
    saved[0] = 1 << 3;
    Append(saved, r.savedRecord);
    Write("saved_credentials", "saved-record", saved);

    // A record whose blob is the password itself (mode 1) and one that the target seals (mode 2).
    Bytes record(sizeof(ENCRYPTED_USER_IDENTITY), 0);
    std::memcpy(record.data(), fuzz::kPeerIdentity, std::strlen(fuzz::kPeerIdentity));
    const uint32_t length = static_cast<uint32_t>(std::strlen(fuzz::kPassword) + 1);
    std::memcpy(record.data() + offsetof(ENCRYPTED_USER_IDENTITY, cbEncryptedPassword), &length, sizeof length);
    std::memcpy(record.data() + offsetof(ENCRYPTED_USER_IDENTITY, abEncryptedPassword), fuzz::kPassword, length);
    for (const int mode : {1, 2}) {
        Bytes input = head;
        input[0] = static_cast<uint8_t>(mode | 1 << 3);
        Append(input, record);
        Write("saved_credentials", mode == 1 ? "plain-record" : "sealed-record", input);
        if (mode == 1) {
            input[9] = 8;  // a stored length of 512: the whole field
            Write("saved_credentials", "plain-record-whole-field", input);
        }
    }

    // The identity dialog's record in user data, interactive data and connection data.
    Bytes dialog(1062, 0);
    const std::u16string identity = u"DOMAIN\\fuzz.peer";
    const std::u16string password = fuzz::Utf16(fuzz::kPassword);
    std::memcpy(dialog.data(), identity.data(), 2 * identity.size());
    std::memcpy(dialog.data() + 2 * 274, password.data(), 2 * password.size());
    for (const int field : {0, 1, 2}) {
        Bytes input = head;
        input[0] = 2 << 3;
        input[3] = static_cast<uint8_t>(field);
        Append(input, dialog);
        Write("saved_credentials", "identity-record-" + std::to_string(field), input);
    }
}

void RadiusSeeds(uint16_t group, const Recorded& r)
{
    const std::string secret = "testing123";
    radius::Authenticator requestAuthenticator{};
    for (size_t i = 0; i < requestAuthenticator.size(); ++i) {
        requestAuthenticator[i] = static_cast<uint8_t>(0x30 + 7 * i + group);
    }
    const uint8_t id = static_cast<uint8_t>(group);
    auto input = [&](const Bytes& reply) {
        Bytes in{0, id};
        in.insert(in.end(), requestAuthenticator.begin(), requestAuthenticator.end());
        in.push_back(static_cast<uint8_t>(secret.size()));
        in.insert(in.end(), secret.begin(), secret.end());
        Append(in, reply);
        return in;
    };
    const Bytes state{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90};
    const std::string name = "group" + std::to_string(group);
    for (size_t i = 0; i < 3; ++i) {
        std::vector<std::pair<uint8_t, Bytes>> attributes;
        fuzz::AddEapMessage(attributes, r.serverPackets[i], i == 1 ? 100 : radius::kMaxAttributeValue);
        attributes.emplace_back(radius::kState, state);
        Write("radius", name + "-challenge-" + std::to_string(i + 1),
              input(fuzz::SignedReply(radius::kAccessChallenge, id, attributes, requestAuthenticator, secret)));
    }
    std::vector<std::pair<uint8_t, Bytes>> accept;
    accept.emplace_back(radius::kUserName, Bytes(fuzz::kPeerIdentity, fuzz::kPeerIdentity + std::strlen(fuzz::kPeerIdentity)));
    accept.emplace_back(radius::kVendorSpecific,
                        fuzz::MppeKeyAttribute(radius::kMsMppeRecvKey, std::span(r.keys.msk).first(32), 0x11, requestAuthenticator, secret));
    accept.emplace_back(radius::kVendorSpecific,
                        fuzz::MppeKeyAttribute(radius::kMsMppeSendKey, std::span(r.keys.msk).subspan(32, 32), 0x22, requestAuthenticator, secret));
    fuzz::AddEapMessage(accept, r.serverPackets[3], radius::kMaxAttributeValue);
    Write("radius", name + "-accept", input(fuzz::SignedReply(radius::kAccessAccept, id, accept, requestAuthenticator, secret)));
    if (group == 19) {
        std::vector<std::pair<uint8_t, Bytes>> reject;
        const std::string message = "Authentication failed";
        reject.emplace_back(radius::kReplyMessage, Bytes(message.begin(), message.end()));
        fuzz::AddEapMessage(reject, Bytes{4, r.serverPackets[3][1], 0, 4}, radius::kMaxAttributeValue);
        Write("radius", name + "-reject", input(fuzz::SignedReply(radius::kAccessReject, id, reject, requestAuthenticator, secret)));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: seed_writer FOLDER\n");
        return 3;
    }
    g_root = argv[1];
    fuzz::PrepareProcess();
    for (uint8_t i = 0; i < session::kGroups.size(); ++i) {
        const uint16_t group = session::kGroups[i];
        const Recorded r = RecordSession(group);
        MessageSeeds(group, r);
        ConversationSeeds(i);
        ClientSeeds(i);
        RadiusSeeds(group, r);
        if (group == 19) {
            SavedCredentialsSeeds(r);
        }
    }
    return 0;
}
