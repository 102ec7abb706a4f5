// A sticky-error reader over a byte span, for packets and host records.
//
// Each read takes the next bytes; a read that would pass the end takes nothing, returns zeros
// (or an empty span) and marks the reader failed, and every later read fails too. So a caller
// reads all the fields it wants and tests `failed` once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct ByteReader {
    std::span<const uint8_t> bytes;
    size_t offset;
    bool failed;
};

inline ByteReader Reader_Start(std::span<const uint8_t> bytes) { return ByteReader{bytes, 0, false}; }

// The next count bytes, or an empty span (and the reader failed) when fewer remain.
inline std::span<const uint8_t> Reader_Bytes(ByteReader& reader, size_t count)
{
    if (reader.failed || count > reader.bytes.size() - reader.offset) {
        reader.failed = true;
        return {};
    }
    const std::span<const uint8_t> taken = reader.bytes.subspan(reader.offset, count);
    reader.offset += count;
    return taken;
}

// Everything not read yet (empty, not a failure, at the end).
inline std::span<const uint8_t> Reader_Rest(ByteReader& reader)
{
    if (reader.failed)
        return {};
    return Reader_Bytes(reader, reader.bytes.size() - reader.offset);
}

inline uint8_t Reader_U8(ByteReader& reader)
{
    const std::span<const uint8_t> b = Reader_Bytes(reader, 1);
    return b.empty() ? uint8_t{0} : b[0];
}

// Two bytes, most significant first.
inline uint16_t Reader_U16(ByteReader& reader)
{
    const std::span<const uint8_t> b = Reader_Bytes(reader, 2);
    return b.empty() ? uint16_t{0} : static_cast<uint16_t>((b[0] << 8) | b[1]);
}
