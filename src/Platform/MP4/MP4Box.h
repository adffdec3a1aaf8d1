#pragma once

// Box (atom) parsing over byte buffers: headers with 32- and 64-bit sizes,
// size 0 (to the end of the parent), clipping of boxes that run past their
// parent, big-endian field access.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vm::mp4 {

constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
uint32_t FourCCOf(const char *s); // 0 unless s has exactly four bytes
std::string FourCCString(uint32_t code);

inline uint16_t ReadU16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t ReadU24(const uint8_t *p) {
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
inline uint32_t ReadU32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t ReadU64(const uint8_t *p) {
    return uint64_t(ReadU32(p)) << 32 | ReadU32(p + 4);
}
inline void WriteU32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void WriteU64(uint8_t *p, uint64_t v) {
    WriteU32(p, uint32_t(v >> 32));
    WriteU32(p + 4, uint32_t(v));
}
void AppendU8(std::vector<uint8_t> &out, uint8_t v);
void AppendU16(std::vector<uint8_t> &out, uint16_t v);
void AppendU32(std::vector<uint8_t> &out, uint32_t v);
void AppendU64(std::vector<uint8_t> &out, uint64_t v);
// Appends a box header (32-bit size) and answers its offset, for PatchBoxSize.
size_t BeginBox(std::vector<uint8_t> &out, uint32_t type);
void EndBox(std::vector<uint8_t> &out, size_t start);

// The payload of an "alac" configuration box: version and flags, then the
// decoder's configuration, whose fields sit at these offsets.
constexpr uint32_t kAlacConfigSize = 28;
constexpr uint32_t kAlacBitDepthOffset = 9;
constexpr uint32_t kAlacChannelsOffset = 13;
constexpr uint32_t kAlacAverageBitrateOffset = 20;

struct Box {
    uint32_t type = 0;
    uint64_t offset = 0;    // of the header
    uint64_t size = 0;      // header included; clipped to the parent
    uint32_t header = 8;    // 8, or 16 with a 64-bit size
    bool truncated = false; // the declared size ran past the parent
    bool toEnd = false;     // declared size 0
    uint64_t payload() const { return offset + header; }
    uint64_t end() const { return offset + size; }
    uint64_t payloadSize() const { return size - header; }
};

// Reads one box header at pos within [pos, end) of data; nullopt when no
// well-formed header fits. Size 0 ("to the end") is taken only when
// allowToEnd is set: inside a container it is malformed.
std::optional<Box> ParseBoxHeader(const uint8_t *data, uint64_t pos, uint64_t end, bool allowToEnd = false);
// Boxes laid out in [begin, end) of data, in order. Stops at the first
// malformed header or after a clipped box, and after limit boxes.
std::vector<Box> ParseBoxes(const uint8_t *data, uint64_t begin, uint64_t end, size_t limit = 1u << 20);
// The first box of the type in [begin, end).
std::optional<Box> FindBox(const uint8_t *data, uint64_t begin, uint64_t end, uint32_t type);
// The first child of the type; children start skip bytes into the payload.
std::optional<Box> FindChild(const uint8_t *data, const Box &parent, uint32_t type, uint32_t skip = 0);
// Children of a "meta" box start after its version and flags, except in
// QuickTime files that write it as a plain container.
uint32_t MetaChildSkip(const uint8_t *data, const Box &meta);

} // namespace vm::mp4
