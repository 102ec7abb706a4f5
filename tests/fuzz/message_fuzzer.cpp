// The message handler with nothing but hostile packets: one whole session per input, through
// the entry points as the host calls them.
//
// Input: a flags byte (bit 0: the trace's debugger copy too), the send buffer's size (2 bytes,
// most significant first, taken modulo 1601), then packets, each as a 2-byte length and that
// many bytes; the length 0xFFFF means a call without a packet. The library's random source and
// clock are replayed, so a recorded conversation replays to its end and the fuzzer mutates
// around a session that gets as far as EAP-Success.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_host.h"

namespace {

constexpr size_t kMaxSendSize = 1600;
constexpr size_t kMaxPackets = 32;
constexpr uint16_t kNoPacket = 0xFFFF;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    fuzz::InputSettings settings;
    settings.randomSeed = fuzz::kMessageRandomSeed;
    settings.trace = (data[0] & 1) != 0 ? fuzz::TraceMode::LinesAndDebugger : fuzz::TraceMode::Lines;
    fuzz::BeginInput(settings);
    const size_t sendSize = (static_cast<size_t>(data[1]) << 8 | data[2]) % (kMaxSendSize + 1);

    fuzz::Session session;
    if (session.Begin(fuzz::Utf16(fuzz::kPeerIdentity), fuzz::Utf16(fuzz::kPassword)) != 0) {
        return 0;
    }
    size_t at = 3;
    for (size_t count = 0; count < kMaxPackets && at + 2 <= size; ++count) {
        const uint16_t length = static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        if (length == kNoPacket) {
            session.Deliver(std::nullopt, sendSize);
            continue;
        }
        const size_t taken = length < size - at ? length : size - at;
        session.Deliver(fuzz::Bytes(data + at, data + at + taken), sendSize);
        at += taken;
    }
    session.End();
    return 0;
}
