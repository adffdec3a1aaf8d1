#include "BaseMetadata/TLMP4AudioChannels.h"

#include <cstdint>
#include <cstring>

#include <taglib/tfile.h>

namespace vm {
namespace {

constexpr int kMaxBoxes = 4096; // per walk, against loops over damaged sizes

struct Box {
    int64_t start = 0;   // of the header
    int64_t content = 0; // first byte after the header
    int64_t end = 0;
    char type[5] = {};
};

class Reader {
public:
    explicit Reader(TagLib::File &file) : _file(file), _length(file.length()) {}

    TagLib::ByteVector read(int64_t at, unsigned size) {
        if (at < 0 || at >= _length) return {};
        _file.seek(static_cast<long>(at));
        return _file.readBlock(size);
    }

    // The next box in [at, end); false at the end or on a damaged header.
    bool next(int64_t at, int64_t end, Box &box) {
        if (++_boxes > kMaxBoxes || at + 8 > end) return false;
        const TagLib::ByteVector header = read(at, 16);
        if (header.size() < 8) return false;
        int64_t size = header.toUInt(0U, true);
        int64_t headerSize = 8;
        if (size == 1) {
            if (header.size() < 16) return false;
            size = static_cast<int64_t>(header.toLongLong(8U, true));
            headerSize = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < headerSize || at + size > end) return false;
        box.start = at;
        box.content = at + headerSize;
        box.end = at + size;
        std::memcpy(box.type, header.data() + 4, 4);
        return true;
    }

    // The first child of the given type in [from, end).
    bool find(int64_t from, int64_t end, const char *type, Box &found) {
        Box box;
        for (int64_t at = from; next(at, end, box); at = box.end)
            if (std::memcmp(box.type, type, 4) == 0) {
                found = box;
                return true;
            }
        return false;
    }

    int64_t length() const { return _length; }

private:
    TagLib::File &_file;
    int64_t _length;
    int _boxes = 0;
};

// A descriptor's length: up to four bytes of seven bits each.
bool DescriptorLength(const TagLib::ByteVector &data, unsigned &pos, unsigned &length) {
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= data.size()) return false;
        const auto byte = static_cast<unsigned char>(data[pos++]);
        length = (length << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) return true;
    }
    return true;
}

// The channel configuration of an "esds" box's AudioSpecificConfig.
std::optional<int> ChannelsOfESDS(const TagLib::ByteVector &esds) {
    unsigned pos = 4; // version and flags
    unsigned length = 0;
    if (pos >= esds.size() || esds[pos++] != 0x03 || !DescriptorLength(esds, pos, length))
        return std::nullopt;
    if (pos + 3 > esds.size()) return std::nullopt;
    const auto flags = static_cast<unsigned char>(esds[pos + 2]);
    pos += 3;
    if (flags & 0x80) pos += 2;
    if (flags & 0x40) {
        if (pos >= esds.size()) return std::nullopt;
        pos += 1 + static_cast<unsigned char>(esds[pos]);
    }
    if (flags & 0x20) pos += 2;
    if (pos >= esds.size() || esds[pos++] != 0x04 || !DescriptorLength(esds, pos, length))
        return std::nullopt;
    pos += 13;
    if (pos >= esds.size() || esds[pos++] != 0x05 || !DescriptorLength(esds, pos, length))
        return std::nullopt;
    if (length < 2 || pos + 2 > esds.size()) return std::nullopt;
    // audioObjectType (5 bits, 6 more when 31), frequency index (4 bits, 24
    // more when 15), channel configuration (4 bits).
    uint64_t bits = 0;
    for (unsigned i = 0; i < 8; ++i)
        bits = (bits << 8) | (pos + i < esds.size() ? static_cast<unsigned char>(esds[pos + i]) : 0);
    int used = 5;
    if ((bits >> 59) == 31) used += 6;
    const unsigned frequencyIndex = static_cast<unsigned>((bits >> (60 - used)) & 0xF);
    used += 4;
    if (frequencyIndex == 15) used += 24;
    if (used + 4 > 64) return std::nullopt;
    const unsigned configuration = static_cast<unsigned>((bits >> (60 - used)) & 0xF);
    if (configuration >= 1 && configuration <= 6) return static_cast<int>(configuration);
    if (configuration == 7) return 8;
    return std::nullopt;
}

} // namespace

namespace {

// The channel count of a sound track's first sample entry, when it is AAC.
std::optional<int> AACChannelsOfTrack(Reader &reader, const Box &mdia) {
    Box minf, stbl, stsd, entry;
    if (!reader.find(mdia.content, mdia.end, "minf", minf) ||
        !reader.find(minf.content, minf.end, "stbl", stbl) ||
        !reader.find(stbl.content, stbl.end, "stsd", stsd))
        return std::nullopt;
    if (!reader.next(stsd.content + 8, stsd.end, entry) || std::memcmp(entry.type, "mp4a", 4) != 0)
        return std::nullopt;
    // A sound sample entry of version 0, 1 or 2: 28, 44 or 64 bytes before its boxes.
    const TagLib::ByteVector version = reader.read(entry.content + 8, 2);
    if (version.size() < 2) return std::nullopt;
    const unsigned v = version.toUShort(true);
    if (v > 2) return std::nullopt;
    const int64_t boxes = entry.content + (v == 0 ? 28 : v == 1 ? 44 : 64);
    Box esds, wave;
    if (!reader.find(boxes, entry.end, "esds", esds)) {
        // QuickTime files keep it one box deeper.
        if (!reader.find(boxes, entry.end, "wave", wave) ||
            !reader.find(wave.content, wave.end, "esds", esds))
            return std::nullopt;
    }
    const int64_t size = esds.end - esds.content;
    if (size <= 0 || size > 4096) return std::nullopt;
    return ChannelsOfESDS(reader.read(esds.content, static_cast<unsigned>(size)));
}

} // namespace

MP4Tracks ReadMP4Tracks(TagLib::File &file) {
    MP4Tracks tracks;
    try {
        Reader reader(file);
        Box moov;
        if (!reader.find(0, reader.length(), "moov", moov)) return tracks;
        bool onlySound = true, soundSeen = false;
        Box trak;
        int64_t at = moov.content;
        for (; reader.next(at, moov.end, trak); at = trak.end) {
            if (std::memcmp(trak.type, "trak", 4) != 0) continue;
            Box mdia, hdlr;
            const bool sound = reader.find(trak.content, trak.end, "mdia", mdia) &&
                               reader.find(mdia.content, mdia.end, "hdlr", hdlr) &&
                               reader.read(hdlr.content + 8, 4) == TagLib::ByteVector("soun", 4);
            if (!sound) {
                onlySound = false;
                continue;
            }
            // The first sound track decides, as it does for TagLib's other values.
            if (!soundSeen) tracks.aacChannels = AACChannelsOfTrack(reader, mdia);
            soundSeen = true;
        }
        // The walk must have reached the end of the movie box.
        tracks.onlySound = onlySound && at == moov.end;
    } catch (...) {
        tracks.onlySound = false;
    }
    return tracks;
}

} // namespace vm
