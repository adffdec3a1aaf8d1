/*
 * Writes and walks the nested size-and-type records of MP4 data held in memory. Writing reserves a
 * size with BeginBox, appends the content, and fills the size in with EndBox. Reading rests on
 * ParseBoxHeader, which clips each box to its range; ParseBoxes and FindBox step from one box end
 * to the next, and FindChild narrows the range to a parent's payload. Positions are offsets into
 * the caller's buffer, which must outlive the walk.
 */
#include "Platform/MP4/MP4Box.h"

#include <cstring>

namespace vm::mp4 {

uint32_t FourCCOf(const char *s) {
    // The length check also keeps ReadU32 inside the string. "moov" gives 0x6D6F6F76.
    if (!s || std::strlen(s) != 4) return 0;
    return ReadU32(reinterpret_cast<const uint8_t *>(s));
}

std::string FourCCString(uint32_t code) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = char(code >> (24 - 8 * i));
    return s;
}

void AppendU8(std::vector<uint8_t> &out, uint8_t v) {
    out.push_back(v);
}
void AppendU16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void AppendU32(std::vector<uint8_t> &out, uint32_t v) {
    uint8_t b[4];
    WriteU32(b, v);
    out.insert(out.end(), b, b + 4);
}
void AppendU64(std::vector<uint8_t> &out, uint64_t v) {
    AppendU32(out, uint32_t(v >> 32));
    AppendU32(out, uint32_t(v));
}

size_t BeginBox(std::vector<uint8_t> &out, uint32_t type) {
    size_t start = out.size();
    AppendU32(out, 0);
    AppendU32(out, type);
    return start;
}

void EndBox(std::vector<uint8_t> &out, size_t start) {
    // The address is taken afresh from the offset because appends may have moved the buffer. With
    // 4 content bytes the size becomes 12, header included.
    WriteU32(out.data() + start, uint32_t(out.size() - start));
}

std::optional<Box> ParseBoxHeader(const uint8_t *data, uint64_t pos, uint64_t end, bool allowToEnd) {
    // Subtracting after the order check avoids the overflow that pos + 8 could have, and lets
    // callers pass a start beyond the end.
    if (pos > end || end - pos < 8) return std::nullopt;
    Box box;
    box.offset = pos;
    box.type = ReadU32(data + pos + 4);
    uint64_t size = ReadU32(data + pos);
    if (size == 1) {
        if (end - pos < 16) return std::nullopt;
        size = ReadU64(data + pos + 8);
        box.header = 16;
    } else if (size == 0) {
        if (!allowToEnd) return std::nullopt;
        size = end - pos;
        box.toEnd = true;
    }
    // A smaller size would make payloadSize wrap around and could keep the walking loops from
    // advancing.
    if (size < box.header) return std::nullopt;
    if (size > end - pos) {
        size = end - pos;
        box.truncated = true;
    }
    box.size = size;
    return box;
}

std::vector<Box> ParseBoxes(const uint8_t *data, uint64_t begin, uint64_t end, size_t limit) {
    std::vector<Box> boxes;
    uint64_t pos = begin;
    while (boxes.size() < limit) {
        auto box = ParseBoxHeader(data, pos, end);
        if (!box) break;
        boxes.push_back(*box);
        if (box->truncated) break;
        pos = box->end();
    }
    return boxes;
}

std::optional<Box> FindBox(const uint8_t *data, uint64_t begin, uint64_t end, uint32_t type) {
    uint64_t pos = begin;
    for (size_t n = 0; n < (1u << 20); ++n) {
        auto box = ParseBoxHeader(data, pos, end);
        if (!box) return std::nullopt;
        // Tested before the truncated check, so a clipped box can still be the match.
        if (box->type == type) return box;
        if (box->truncated) return std::nullopt;
        pos = box->end();
    }
    return std::nullopt;
}

std::optional<Box> FindChild(const uint8_t *data, const Box &parent, uint32_t type, uint32_t skip) {
    if (parent.payloadSize() < skip) return std::nullopt;
    return FindBox(data, parent.payload() + skip, parent.end(), type);
}

uint32_t MetaChildSkip(const uint8_t *data, const Box &meta) {
    // A plain container starts with a child box header: its type sits at
    // payload + 4. A full box has version and flags first.
    if (meta.payloadSize() >= 8) {
        uint32_t type = ReadU32(data + meta.payload() + 4);
        if (type == FourCC("hdlr") || type == FourCC("ilst") || type == FourCC("keys") ||
            type == FourCC("free"))
            return 0;
    }
    return 4;
}

} // namespace vm::mp4
