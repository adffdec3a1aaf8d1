#include "Common/ReadBounds.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Common/Logger.h"

namespace vm::readbounds {

namespace {

const char *const kTooDeep = "MPEG-4 boxes nested too deep";
const char *const kTooManyFrames = "ID3v2 tag with too many frames";
const char *const kChaptersTooDeep = "ID3v2 chapter frames nested too deep";
const char *const kCompressedChapters = "ID3v2 chapter frame compressed";

// Reads of one open file through a window, for walks that go forward in
// small steps.
class Source {
public:
    explicit Source(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = uint64_t(st.st_size);
    }
    ~Source() {
        if (fd_ >= 0) ::close(fd_);
    }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    bool open() const { return fd_ >= 0 && size_ > 0; }
    uint64_t size() const { return size_; }

    // Up to n bytes at offset (fewer at the end of the file).
    size_t Read(uint64_t offset, uint8_t *out, size_t n) {
        if (offset >= size_) return 0;
        n = size_t(std::min<uint64_t>(n, size_ - offset));
        if (n > kWindow) return Direct(offset, out, n);
        if (offset < windowStart_ || offset + n > windowStart_ + window_.size()) {
            window_.resize(kWindow);
            window_.resize(Direct(offset, window_.data(), kWindow));
            windowStart_ = offset;
            if (window_.size() < n) n = window_.size();
        }
        std::memcpy(out, window_.data() + (offset - windowStart_), n);
        return n;
    }

private:
    // Small: a walk of a fragmented file jumps from one fragment header to the next.
    static constexpr size_t kWindow = 16 * 1024;
    size_t Direct(uint64_t offset, uint8_t *out, size_t n) const {
        size_t done = 0;
        while (done < n) {
            ssize_t got = ::pread(fd_, out + done, n - done, off_t(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += size_t(got);
        }
        return done;
    }

    int fd_;
    uint64_t size_ = 0;
    std::vector<uint8_t> window_;
    uint64_t windowStart_ = 0;
};

uint32_t U32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t U32LE(const uint8_t *p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// ---- MPEG-4 box nesting -----------------------------------------------------------

// The boxes TagLib reads the children of, each one level deeper.
bool IsTagLibContainer(const uint8_t *type) {
    static const char *const kContainers[] = {"moov", "udta", "mdia", "meta", "ilst", "stbl",
                                              "minf", "moof", "traf", "trak", "stsd"};
    for (const char *c : kContainers)
        if (std::memcmp(type, c, 4) == 0) return true;
    return false;
}

// Walks the boxes as TagLib's box reader does: the top level while a header
// fits, children while the position is inside their parent (a child may run
// past its parent; the parent's next sibling is read where that child ended),
// and nothing more after a box it takes as broken.
const char *CheckBoxNesting(Source &file) {
    const uint64_t fileEnd = file.size();
    std::vector<uint64_t> ends; // of the open containers, innermost last
    uint64_t pos = 0;
    for (;;) {
        const bool more = ends.empty() ? pos + 8 <= fileEnd : pos < ends.back();
        if (!more) {
            if (ends.empty()) return nullptr;
            ends.pop_back();
            continue;
        }
        uint8_t header[16];
        if (file.Read(pos, header, 8) != 8) return nullptr; // broken: TagLib stops reading
        uint64_t length = U32(header), headerSize = 8;
        if (length == 0) {
            length = fileEnd - pos;
        } else if (length == 1) {
            if (file.Read(pos + 8, header + 8, 8) != 8) return nullptr;
            length = uint64_t(U32(header + 8)) << 32 | U32(header + 12);
            headerSize = 16;
            if (length > uint64_t(INT64_MAX)) return nullptr;
        }
        if (length < 8) return nullptr;
        const uint8_t *type = header + 4;
        if (!IsTagLibContainer(type)) {
            pos += length;
            continue;
        }
        if (ends.size() + 1 > kMaxBoxDepth) return kTooDeep;
        uint64_t children = pos + headerSize;
        if (std::memcmp(type, "stsd", 4) == 0) {
            children += 8;
        } else if (std::memcmp(type, "meta", 4) == 0) {
            // A QuickTime "meta" has no version and flags: its first child follows.
            uint8_t next[8];
            const size_t got = file.Read(children, next, 8);
            static const char *const kPlainChildren[] = {"hdlr", "ilst", "mhdr", "ctry", "lang"};
            bool plain = false;
            for (const char *c : kPlainChildren)
                plain = plain || (got == 8 && std::memcmp(next + 4, c, 4) == 0);
            if (!plain) children += 4;
        }
        ends.push_back(pos + length);
        pos = children;
    }
}

// ---- ID3v2 frame counts ------------------------------------------------------------

bool IsFrameID(const uint8_t *p, size_t available, size_t length) {
    if (available < length) return false;
    for (size_t i = 0; i < length; ++i)
        if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= '0' && p[i] <= '9'))) return false;
    return true;
}

// A synch-safe number; one with a high bit set is read as a plain one, as
// TagLib does for tags written that way.
uint32_t SynchSafe(const uint8_t *p) {
    uint32_t sum = 0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] & 0x80) return U32(p);
        sum = sum << 7 | p[i];
    }
    return sum;
}

std::vector<uint8_t> RemoveUnsynchronisation(const uint8_t *p, size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0x00) ++i;
    }
    return out;
}

// The bytes of a tag's frames: in memory, or read from the file where they
// need no decoding (most tags: their frames are not read whole).
struct TagData {
    const uint8_t *memory = nullptr;
    Source *file = nullptr;
    uint64_t base = 0;
    size_t size = 0;

    size_t Read(size_t pos, uint8_t *out, size_t n) const {
        if (pos >= size) return 0;
        n = std::min(n, size - pos);
        if (memory) {
            std::memcpy(out, memory + pos, n);
            return n;
        }
        return file->Read(base + pos, out, n);
    }
};

struct FrameWalk {
    unsigned version;
    bool tagUnsynchronised;
    uint64_t limit;
    uint64_t frames = 0;
    const char *refusal = nullptr;

    size_t HeaderSize() const { return version < 3 ? 6 : 10; }

    struct Header {
        uint64_t size = 0;
        bool lengthIndicator = false, unsynchronised = false, compressed = false, encrypted = false;
        bool chapter = false; // CHAP or CTOC
        bool toc = false;
        bool padding = false; // a zero where a frame would start
    };

    bool FrameIDAt(const TagData &d, size_t pos) const {
        uint8_t id[4];
        return d.Read(pos, id, 4) == 4 && IsFrameID(id, 4, 4);
    }

    // The header TagLib's frame factory accepts at pos; none where it would stop.
    std::optional<Header> ParseHeader(const TagData &d, size_t pos) const {
        uint8_t p[10];
        const size_t available = pos < d.size ? d.size - pos : 0;
        if (d.Read(pos, p, HeaderSize()) != HeaderSize()) return std::nullopt;
        Header h;
        if (p[0] == 0) {
            h.padding = true;
            return h;
        }
        if (!IsFrameID(p, HeaderSize(), version < 3 ? 3 : 4)) return std::nullopt;
        if (version < 3) {
            h.size = uint64_t(p[3]) << 16 | uint64_t(p[4]) << 8 | p[5];
        } else if (version == 3) {
            h.size = U32(p + 4);
            h.compressed = p[9] & 0x80;
            h.encrypted = p[9] & 0x40;
        } else {
            h.size = SynchSafe(p + 4);
            // Tags written with plain sizes: the next frame tells.
            if (h.size > 127) {
                const uint64_t plain = U32(p + 4);
                if (!FrameIDAt(d, size_t(pos + h.size + 10)) && plain + 10 < available &&
                    FrameIDAt(d, size_t(pos + plain + 10)))
                    h.size = plain;
            }
            h.lengthIndicator = p[9] & 0x01;
            h.unsynchronised = p[9] & 0x02;
            h.encrypted = p[9] & 0x04;
            h.compressed = p[9] & 0x08;
        }
        if (h.size <= (h.lengthIndicator ? 4u : 0u) || h.size > available) return std::nullopt;
        h.toc = version >= 3 && std::memcmp(p, "CTOC", 4) == 0;
        h.chapter = h.toc || (version >= 3 && std::memcmp(p, "CHAP", 4) == 0);
        return h;
    }

    // One frame counted; a chapter frame's own frames too.
    bool Count(const TagData &d, size_t pos, const Header &h, size_t depth) {
        if (++frames > limit) {
            refusal = kTooManyFrames;
            return false;
        }
        if (!h.chapter) return true;
        std::vector<uint8_t> fields(size_t(h.size));
        fields.resize(d.Read(pos + HeaderSize(), fields.data(), fields.size()));
        Chapter(std::move(fields), h, depth);
        return !refusal;
    }

    // Frames of the tag's data from begin while a header fits before end, as
    // TagLib's tag reader takes them (up to padding, or a header it does not
    // accept).
    void Walk(const TagData &d, size_t begin, size_t end) {
        for (size_t pos = begin; !refusal && pos + HeaderSize() < end;) {
            auto h = ParseHeader(d, pos);
            if (!h || h->padding || !Count(d, pos, *h, 0)) return;
            pos += HeaderSize() + size_t(h->size);
        }
    }

    void Chapter(std::vector<uint8_t> fields, const Header &h, size_t depth) {
        if (h.encrypted) return; // kept as an unknown frame
        if (h.compressed) {
            refusal = kCompressedChapters;
            return;
        }
        if (depth + 1 > kMaxChapterDepth) {
            refusal = kChaptersTooDeep;
            return;
        }
        if (h.lengthIndicator)
            fields.erase(fields.begin(), fields.begin() + std::min<size_t>(4, fields.size()));
        if (version >= 4 && (tagUnsynchronised || h.unsynchronised))
            fields = RemoveUnsynchronisation(fields.data(), fields.size());
        const size_t size = fields.size();
        // A Latin-1 text up to its terminating zero; none found leaves the position.
        auto skipText = [&](size_t &pos) {
            const void *zero = pos < size ? std::memchr(fields.data() + pos, 0, size - pos) : nullptr;
            if (zero) pos = size_t(static_cast<const uint8_t *>(zero) - fields.data()) + 1;
        };
        size_t pos = 0;
        if (!h.toc) {
            if (size < 18) return;
            skipText(pos);
            pos += 16;
        } else {
            if (size < 6) return;
            skipText(pos);
            if (pos >= size) return;
            ++pos; // flags
            const unsigned entries = pos < size ? fields[pos++] : 0;
            for (unsigned i = 0; i < entries; ++i)
                skipText(pos);
        }
        if (pos > size || size - pos < HeaderSize()) return;
        const TagData embedded{fields.data(), nullptr, 0, size};
        // Embedded frames start while they are more than a header from the end.
        const size_t rest = size - pos;
        for (size_t at = 0; !refusal && at < rest - HeaderSize();) {
            auto e = ParseHeader(embedded, pos + at);
            if (!e || e->padding) return; // a zero byte is no frame ID either
            if (!Count(embedded, pos + at, *e, depth + 1)) return;
            at += HeaderSize() + size_t(e->size);
        }
    }
};

// Checks the ID3v2 tag whose header is at offset; nothing there, nothing to check.
const char *CheckID3v2At(Source &file, uint64_t offset) {
    uint8_t header[10];
    if (file.Read(offset, header, 10) != 10 || std::memcmp(header, "ID3", 3) != 0) return nullptr;
    for (int i = 6; i < 10; ++i)
        if (header[i] >= 0x80) return nullptr; // not a tag TagLib reads
    const uint32_t tagSize =
        uint32_t(header[6]) << 21 | uint32_t(header[7]) << 14 | uint32_t(header[8]) << 7 | header[9];
    if (tagSize == 0 || offset + 10 >= file.size()) return nullptr;
    const unsigned version = header[3];
    const bool unsynchronised = header[5] & 0x80, extended = header[5] & 0x40, footer = header[5] & 0x10;
    TagData data{nullptr, &file, offset + 10, size_t(std::min<uint64_t>(tagSize, file.size() - offset - 10))};
    std::vector<uint8_t> decoded;
    if (unsynchronised && version <= 3) {
        // The whole tag is encoded: decode it as TagLib does before it looks at frames.
        decoded.resize(data.size);
        decoded.resize(data.Read(0, decoded.data(), decoded.size()));
        decoded = RemoveUnsynchronisation(decoded.data(), decoded.size());
        data = TagData{decoded.data(), nullptr, 0, decoded.size()};
    }

    FrameWalk walk{version, unsynchronised, std::max(kFrameFloor, uint64_t(tagSize) / kBytesPerFrame)};
    size_t begin = 0, end = data.size;
    uint8_t extendedSize[4];
    if (extended && data.Read(0, extendedSize, 4) == 4) {
        const uint32_t size = SynchSafe(extendedSize);
        if (size <= data.size) begin = size;
    }
    if (footer && end >= 10) end -= 10;
    walk.Walk(data, begin, end);
    return walk.refusal;
}

bool HasMPEGExtension(const std::string &path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string extension = path.substr(dot + 1);
    for (char &c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == "mp3" || extension == "mp2" || extension == "aac";
}

// A frame header that a second one follows where the first one ends: where
// an MPEG reader takes the audio to begin.
bool MPEGFrameLength(const uint8_t *h, uint64_t &length) {
    if (h[0] != 0xFF || h[1] == 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    const unsigned version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
    const unsigned bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    static const unsigned kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const unsigned kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const unsigned layerIndex = 3 - layer; // 0: layer I
    const unsigned bitrate = kBitrates[mpeg1 ? 0 : 1][layerIndex][bitrateIndex] * 1000;
    const unsigned rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    if (layerIndex == 0)
        length = (12 * bitrate / rate + padding) * 4;
    else
        length = (layerIndex == 2 && !mpeg1 ? 72 : 144) * bitrate / rate + padding;
    return length >= 4;
}

// TagLib's MPEG reader takes the first ID3v2 tag before the first MPEG frame.
const char *CheckMPEG(Source &file) {
    const uint64_t size = file.size();
    std::vector<uint8_t> block(64 * 1024);
    for (uint64_t base = 0; base < size;) {
        const size_t got = file.Read(base, block.data(), block.size());
        if (got < 4) return nullptr;
        for (size_t i = 0; i + 4 <= got; ++i) {
            if (block[i] == 'I' && block[i + 1] == 'D' && block[i + 2] == '3')
                return CheckID3v2At(file, base + i);
            uint64_t length = 0;
            if (!MPEGFrameLength(block.data() + i, length)) continue;
            uint8_t next[4];
            uint64_t nextLength = 0;
            // The next header repeats the version, the layer and the sample rate.
            if (file.Read(base + i + length, next, 4) == 4 && MPEGFrameLength(next, nextLength) &&
                (U32(next) & 0xFFFE0C00) == (U32(block.data() + i) & 0xFFFE0C00))
                return nullptr;
        }
        base += got - 3;
    }
    return nullptr;
}

// The ID3v2 chunks of a RIFF (WAVE) or IFF (AIFF) file.
const char *CheckChunks(Source &file, bool bigEndian) {
    for (uint64_t pos = 12; pos + 8 <= file.size();) {
        uint8_t chunk[8];
        if (file.Read(pos, chunk, 8) != 8) return nullptr;
        const uint64_t size = bigEndian ? U32(chunk + 4) : U32LE(chunk + 4);
        if (std::memcmp(chunk, "ID3 ", 4) == 0 || std::memcmp(chunk, "id3 ", 4) == 0)
            if (const char *reason = CheckID3v2At(file, pos + 8)) return reason;
        pos += 8 + size + (size & 1);
    }
    return nullptr;
}

const char *Check(const std::string &path) {
    Source file(path);
    if (!file.open()) return nullptr;
    if (const char *reason = CheckBoxNesting(file)) return reason;
    uint8_t head[12] = {};
    file.Read(0, head, sizeof head);
    if (std::memcmp(head, "ID3", 3) == 0) return CheckID3v2At(file, 0);
    if (std::memcmp(head, "RIFF", 4) == 0) return CheckChunks(file, false);
    if (std::memcmp(head, "FORM", 4) == 0) return CheckChunks(file, true);
    if (HasMPEGExtension(path)) return CheckMPEG(file);
    return nullptr;
}

} // namespace

const char *ReadBoundExceeded(const std::string &path) {
    const char *reason = nullptr;
    try {
        reason = Check(path);
    } catch (const std::bad_alloc &) {
        reason = kTooManyFrames; // a tag too large to hold
    } catch (...) {
        reason = nullptr;
    }
    if (reason && logger::currentLogLevel >= logger::warning) {
        const std::string message = std::string("File not read: ") + reason;
        logger::Log(logger::warning, "Corvelle.AudioMetadata", message.c_str(), __PRETTY_FUNCTION__, __FILE__,
                    __LINE__);
    }
    return reason;
}

} // namespace vm::readbounds
