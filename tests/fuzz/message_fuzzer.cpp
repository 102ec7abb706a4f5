// The message handler with nothing but hostile packets: one whole session per input, through
// the entry points as the host calls them.
//
// Input: a flags byte (bit 0: the trace's debugger copy too; bit 1: no input record; bit 2: the
// portable field products instead of BMI2/ADX), then
// packets, each as a 2-byte length (most significant first), the send buffer's size for its call
// (1 byte: up to 247 that many bytes; 248 to 254 the packet's own Length - 4 to + 2, which is a
// Commit's or Confirm's response length give or take a few bytes; 255 means 1500) and that many
// bytes; the length 0xFFFF means a call without a packet. The
// library's random source and clock are replayed, so a recorded conversation replays to its end
// and the fuzzer mutates around a session that gets as far as EAP-Success.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_host.h"

namespace {

constexpr size_t kLargeSendSize = 1500;
constexpr size_t kMaxPackets = 32;
constexpr uint16_t kNoPacket = 0xFFFF;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    fuzz::InputSettings settings;
    settings.randomSeed = fuzz::kMessageRandomSeed;
    settings.trace = (data[0] & 1) != 0 ? fuzz::TraceMode::LinesAndDebugger : fuzz::TraceMode::Lines;
    settings.portableProducts = (data[0] & 4) != 0;
    fuzz::BeginInput(settings);
    const bool withInput = (data[0] & 2) == 0;

    fuzz::Session session;
    if (session.Begin(fuzz::Utf16(fuzz::kPeerIdentity), fuzz::Utf16(fuzz::kPassword)) != 0) {
        return 0;
    }
    size_t at = 1;
    for (size_t count = 0; count < kMaxPackets && at + 3 <= size; ++count) {
        const uint16_t length = static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
        const uint8_t sizeCode = data[at + 2];
        at += 3;
        const size_t declared = at + 4 <= size ? static_cast<size_t>(data[at + 2]) << 8 | data[at + 3] : 0;
        size_t sendSize = sizeCode;
        if (sizeCode == 0xFF) {
            sendSize = kLargeSendSize;
        } else if (sizeCode >= 0xF8) {
            sendSize = declared + sizeCode >= 0xFC ? declared + sizeCode - 0xFC : 0;
        }
        if (length == kNoPacket) {
            session.Deliver(std::nullopt, sendSize, withInput);
            continue;
        }
        const size_t taken = length < size - at ? length : size - at;
        session.Deliver(fuzz::Bytes(data + at, data + at + taken), sendSize, withInput);
        at += taken;
    }
    session.End();
    return 0;
}
