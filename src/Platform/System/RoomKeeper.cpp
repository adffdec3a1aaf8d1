/*
 * Grows a tag block to a wanted size by adding padding its format allows. ID3v2Size measures a
 * leading ID3v2 tag, and PadHeadToRoom uses that to choose the way: a tag that fills the head is
 * padded itself, otherwise the FLAC blocks after it are. Both ways check the structure and the
 * limits of the length field before they change a byte.
 */
#include "Platform/System/RoomKeeper.h"

#include <cstdint>

namespace vm {

namespace {

constexpr size_t kID3v2HeaderSize = 10;
// Four bytes of 7 bits each hold 28 bits, so the largest size is 268435455.
constexpr uint32_t kMaxSyncSafe = (1u << 28) - 1;
constexpr size_t kFlacBlockHeader = 4;
constexpr unsigned char kFlacPadding = 1;
constexpr unsigned char kFlacLast = 0x80;

unsigned char Byte(const std::string &s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// The whole size (header included) of the ID3v2 tag at the start of bytes,
// or 0 when there is none this code can pad: a footer, an extended header
// (which counts the padding) or v2.2 compression make it leave the tag be.
size_t ID3v2Size(const std::string &bytes) {
    if (bytes.size() < kID3v2HeaderSize || bytes.compare(0, 3, "ID3") != 0) return 0;
    const unsigned char version = Byte(bytes, 3);
    const unsigned char flags = Byte(bytes, 5);
    if (version < 2 || version > 4 || Byte(bytes, 4) == 0xff) return 0;
    if (flags & 0x40) return 0;                   // extended header (v2.3, v2.4) or compression (v2.2)
    if (version == 4 && (flags & 0x10)) return 0; // footer
    uint32_t size = 0;
    for (size_t i = 6; i < 10; ++i) {
        // Size bytes carry 7 bits each, so a set high bit means this is no valid size. Bytes 00 00
        // 02 01 give 2 * 128 + 1 = 257, and 267 with the header.
        if (Byte(bytes, i) & 0x80) return 0;
        size = (size << 7) | Byte(bytes, i);
    }
    return kID3v2HeaderSize + size;
}

bool PadID3v2(std::string &head, size_t room) {
    if (ID3v2Size(head) != head.size() || room - kID3v2HeaderSize > kMaxSyncSafe) return false;
    uint32_t size = static_cast<uint32_t>(room - kID3v2HeaderSize);
    head.resize(room, '\0');
    // Written from the last byte to the first, 7 bits at a time. Room 1034 leaves 1024 after the
    // header, stored as 00 00 08 00.
    for (size_t i = 9; i >= 6; --i) {
        head[i] = static_cast<char>(size & 0x7f);
        size >>= 7;
    }
    return true;
}

// FLAC's marker and metadata blocks from start to the end of head.
bool PadFlac(std::string &head, size_t start, size_t room) {
    if (head.size() < start + 4 || head.compare(start, 4, "fLaC") != 0) return false;
    size_t at = start + 4;
    size_t last = 0;
    bool sawLast = false;
    while (at < head.size()) {
        // The block flagged as last must end exactly where head ends; bytes after it or a cut
        // header mean this is not a whole set of blocks.
        if (sawLast || head.size() - at < kFlacBlockHeader) return false;
        const uint32_t length =
            (uint32_t(Byte(head, at + 1)) << 16) | (uint32_t(Byte(head, at + 2)) << 8) | Byte(head, at + 3);
        // The header is known to fit, so the subtraction cannot wrap.
        if (head.size() - at - kFlacBlockHeader < length) return false;
        last = at;
        sawLast = (Byte(head, at) & kFlacLast) != 0;
        at += kFlacBlockHeader + length;
    }
    if (!sawLast) return false;
    const size_t gap = room - head.size();
    if ((Byte(head, last) & 0x7f) == kFlacPadding) {
        const uint32_t length = (uint32_t(Byte(head, last + 1)) << 16) |
                                (uint32_t(Byte(head, last + 2)) << 8) | Byte(head, last + 3);
        if (kMaxFLACBlockSize - length < gap) return false;
        // The block stays the last one, and only its length changes: 1000 with a gap of 3096
        // becomes 4096, stored as 00 10 00.
        const uint32_t grown = length + static_cast<uint32_t>(gap);
        head[last + 1] = static_cast<char>(grown >> 16);
        head[last + 2] = static_cast<char>(grown >> 8);
        head[last + 3] = static_cast<char>(grown);
        head.resize(room, '\0');
        return true;
    }
    // A new block needs 4 bytes for its header, so a gap of 1 to 3 cannot be filled. A gap of 4
    // gives a padding block with an empty body.
    if (gap < kFlacBlockHeader || gap - kFlacBlockHeader > kMaxFLACBlockSize) return false;
    const uint32_t length = static_cast<uint32_t>(gap - kFlacBlockHeader);
    // Only one block may carry the last flag, so it moves to the new one. A gap of 100 adds the
    // header 81 00 00 60 and 96 zero bytes.
    head[last] = static_cast<char>(Byte(head, last) & ~kFlacLast);
    head.push_back(static_cast<char>(kFlacLast | kFlacPadding));
    head.push_back(static_cast<char>(length >> 16));
    head.push_back(static_cast<char>(length >> 8));
    head.push_back(static_cast<char>(length));
    head.resize(room, '\0');
    return true;
}

} // namespace

bool PadHeadToRoom(std::string &head, size_t room) {
    if (room < head.size()) return false;
    if (room == head.size()) return true;
    const std::string before = head;
    const size_t tag = ID3v2Size(head);
    bool padded = false;
    // With a tag of 267 bytes in a longer head, the FLAC marker is looked for at 267; without a
    // tag, at 0.
    if (tag == head.size())
        padded = PadID3v2(head, room);
    else
        padded = PadFlac(head, tag, room);
    if (!padded) head = before;
    return padded;
}

} // namespace vm
