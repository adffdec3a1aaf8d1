#include "BaseMetadata/TLMP4AudioChannels.h"

#include <cstdint>
#include <cstring>

#include <taglib/tfile.h>

#include "Platform/MP4/MP4Box.h"
#include "Platform/MP4/MP4Esds.h"

namespace vm {
namespace {

constexpr int kMaxBoxes = 4096; // per walk, against loops over damaged sizes
constexpr int64_t kMaxEsdsSize = 4096;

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
        uint8_t bytes[16] = {};
        std::memcpy(bytes, header.data(), header.size());
        // Bytes past the end of the file read as 0: a 64-bit size cut short
        // is too small for its header or runs past end.
        const auto parsed = mp4::ParseBoxHeader(bytes, 0, static_cast<uint64_t>(end - at), true);
        if (!parsed || parsed->truncated) return false;
        box.start = at;
        box.content = at + static_cast<int64_t>(parsed->header);
        box.end = at + static_cast<int64_t>(parsed->size);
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
    if (size <= 0 || size > kMaxEsdsSize) return std::nullopt;
    const TagLib::ByteVector payload = reader.read(esds.content, static_cast<unsigned>(size));
    const auto info = mp4::ParseEsds(reinterpret_cast<const uint8_t *>(payload.data()),
                                     static_cast<size_t>(payload.size()));
    if (!info || info->channels == 0) return std::nullopt;
    return info->channels;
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
