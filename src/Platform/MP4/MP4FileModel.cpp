#include "Platform/MP4/MP4FileModel.h"

#include "Platform/MP4/MP4Esds.h"
#include "Platform/System/FileCommit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vm::mp4 {

namespace {

constexpr uint64_t kMaxMoovSize = 512ull << 20;
constexpr size_t kMaxTopLevelBoxes = 1u << 16;
constexpr size_t kMaxItems = 1u << 16;
constexpr uint64_t kPadding = 2048; // left after a rewritten movie box for later edits

bool ReadAt(int fd, uint64_t offset, void *buffer, size_t size) {
    auto *p = static_cast<uint8_t *>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool WriteAllAt(int fd, uint64_t offset, const uint8_t *p, size_t size) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// Top-level boxes of a file, read header by header. Bytes after the last box
// that parses become one opaque entry of type 0.
std::vector<Box> ScanTopLevel(int fd, uint64_t fileSize) {
    std::vector<Box> boxes;
    uint64_t pos = 0;
    while (pos < fileSize && boxes.size() < kMaxTopLevelBoxes) {
        uint8_t header[16];
        size_t want = size_t(std::min<uint64_t>(16, fileSize - pos));
        std::optional<Box> box;
        if (want >= 8 && ReadAt(fd, pos, header, want)) {
            box = ParseBoxHeader(header, 0, want, true);
            if (box) {
                // Re-evaluate the size against the whole file, not the header buffer.
                uint64_t declared = ReadU32(header);
                if (declared == 1)
                    declared = ReadU64(header + 8);
                else if (declared == 0)
                    declared = fileSize - pos;
                box->offset = pos;
                box->truncated = declared > fileSize - pos;
                box->size = box->truncated ? fileSize - pos : declared;
                if (box->size < box->header) box.reset();
            }
        }
        if (!box) {
            Box opaque;
            opaque.type = 0;
            opaque.offset = pos;
            opaque.size = fileSize - pos;
            opaque.header = 0;
            boxes.push_back(opaque);
            break;
        }
        boxes.push_back(*box);
        pos = box->end();
    }
    if (pos < fileSize && !boxes.empty() && boxes.back().end() < fileSize) {
        Box opaque;
        opaque.offset = boxes.back().end();
        opaque.size = fileSize - opaque.offset;
        opaque.header = 0;
        boxes.push_back(opaque);
    }
    return boxes;
}

bool IsAudioEntryName(uint32_t name) {
    static const char *const names[] = {"mp4a", "alac", "enca", "ac-3", "ec-3", "Opus", "fLaC",
                                        "samr", "sawb", "lpcm", "sowt", "twos", "ulaw", "alaw",
                                        "ima4", "mp3 ", ".mp3", "drms", "raw ", "in24", "in32",
                                        "fl32", "fl64", "mha1", "mhm1", "dtsc"};
    for (const char *n : names)
        if (FourCCOf(n) == name) return true;
    return false;
}

bool IsVideoEntryName(uint32_t name) {
    static const char *const names[] = {"avc1", "avc3", "hvc1", "hev1", "mp4v", "encv", "jpeg", "av01",
                                        "vp08", "vp09", "drmi", "s263", "mjpa", "mjpb", "apcn", "apch",
                                        "apcs", "apco", "ap4h", "dvh1", "dvhe", "png "};
    for (const char *n : names)
        if (FourCCOf(n) == name) return true;
    return false;
}

uint64_t SampleBytes(const uint8_t *d, const Box &stbl, bool &found) {
    found = false;
    if (auto stsz = FindChild(d, stbl, FourCC("stsz"))) {
        if (stsz->payloadSize() < 12) return 0;
        uint64_t p = stsz->payload();
        uint32_t size = ReadU32(d + p + 4), count = ReadU32(d + p + 8);
        found = true;
        if (size != 0) return uint64_t(size) * count;
        uint64_t available = (stsz->end() - (p + 12)) / 4;
        uint64_t n = std::min<uint64_t>(count, available), total = 0;
        for (uint64_t i = 0; i < n; ++i)
            total += ReadU32(d + p + 12 + 4 * i);
        return total;
    }
    if (auto stz2 = FindChild(d, stbl, FourCC("stz2"))) {
        if (stz2->payloadSize() < 12) return 0;
        uint64_t p = stz2->payload();
        uint8_t field = d[p + 7];
        uint32_t count = ReadU32(d + p + 8);
        if (field != 4 && field != 8 && field != 16) return 0;
        found = true;
        uint64_t bytes = stz2->end() - (p + 12), total = 0;
        uint64_t n = std::min<uint64_t>(count, bytes * 8 / field);
        const uint8_t *e = d + p + 12;
        for (uint64_t i = 0; i < n; ++i) {
            if (field == 16)
                total += ReadU16(e + 2 * i);
            else if (field == 8)
                total += e[i];
            else
                total += (i % 2 == 0) ? (e[i / 2] >> 4) : (e[i / 2] & 0x0f);
        }
        return total;
    }
    return 0;
}

std::string TextOf(const uint8_t *d, uint64_t begin, uint64_t end) {
    return begin < end ? std::string(reinterpret_cast<const char *>(d + begin), size_t(end - begin))
                       : std::string();
}

// Adds delta to the size of a box whose header lies at box.offset in buf.
bool GrowBox(std::vector<uint8_t> &buf, const Box &box, int64_t delta) {
    uint8_t *h = buf.data() + box.offset;
    if (box.header == 16) {
        WriteU64(h + 8, uint64_t(int64_t(ReadU64(h + 8)) + delta));
        return true;
    }
    uint32_t declared = ReadU32(h);
    if (declared == 0) return true; // still runs to the end of its parent
    int64_t size = int64_t(declared) + delta;
    if (size < 8 || size > int64_t(UINT32_MAX)) return false;
    WriteU32(h, uint32_t(size));
    return true;
}

// End of the last well-formed child of a container, where new children go
// (before a trailing zero terminator or junk).
uint64_t ChildrenEnd(std::vector<uint8_t> &buf, const Box &parent, uint32_t skip) {
    uint64_t begin = parent.payload() + skip;
    auto children = ParseBoxes(buf.data(), begin, parent.end());
    if (children.empty()) return std::min(begin, parent.end());
    return children.back().end();
}

void AppendFullBoxHeader(std::vector<uint8_t> &out) {
    AppendU32(out, 0);
}

void AppendMetaHandler(std::vector<uint8_t> &out) {
    size_t h = BeginBox(out, FourCC("hdlr"));
    AppendFullBoxHeader(out);
    AppendU32(out, 0);
    AppendU32(out, FourCC("mdir"));
    AppendU32(out, FourCC("appl"));
    AppendU32(out, 0);
    AppendU32(out, 0);
    AppendU8(out, 0);
    EndBox(out, h);
}

std::vector<uint8_t> RenderItems(const std::vector<Item> &items) {
    std::vector<uint8_t> out;
    size_t ilst = BeginBox(out, FourCC("ilst"));
    for (const Item &item : items) {
        if (!item.raw.empty()) {
            out.insert(out.end(), item.raw.begin(), item.raw.end());
            continue;
        }
        size_t box = BeginBox(out, item.code);
        if (item.code == FourCC("----")) {
            size_t mean = BeginBox(out, FourCC("mean"));
            AppendFullBoxHeader(out);
            out.insert(out.end(), item.mean.begin(), item.mean.end());
            EndBox(out, mean);
            size_t name = BeginBox(out, FourCC("name"));
            AppendFullBoxHeader(out);
            out.insert(out.end(), item.name.begin(), item.name.end());
            EndBox(out, name);
        }
        for (const DataElement &e : item.data) {
            size_t data = BeginBox(out, FourCC("data"));
            AppendU8(out, e.typeSet);
            AppendU8(out, uint8_t(e.typeCode >> 16));
            AppendU16(out, uint16_t(e.typeCode));
            AppendU32(out, e.locale);
            out.insert(out.end(), e.value.begin(), e.value.end());
            EndBox(out, data);
        }
        EndBox(out, box);
    }
    EndBox(out, ilst);
    return out;
}

// Old-to-new positions of the top-level boxes that a rewrite moves.
struct Move {
    uint64_t oldStart, oldEnd, newStart;
};

// The new position of an old offset; nullopt when no moved box holds it
// (media data cut short, or an offset into the movie box itself).
std::optional<uint64_t> MapOffset(const std::vector<Move> &moves, uint64_t o) {
    for (const Move &m : moves)
        if (o >= m.oldStart && o < m.oldEnd) return o - m.oldStart + m.newStart;
    // The end of a box: a chunk of empty samples after the last data.
    for (const Move &m : moves)
        if (o == m.oldEnd) return o - m.oldStart + m.newStart;
    return std::nullopt;
}

// Rewrites every "stco" and "co64" entry of a movie box through the moves.
// False when a 32-bit table cannot hold a moved offset, or an offset points
// where no moved box holds data.
bool AdjustChunkOffsets(std::vector<uint8_t> &moov, const std::vector<Move> &moves) {
    uint8_t *d = moov.data();
    auto moovBox = ParseBoxHeader(d, 0, moov.size());
    if (!moovBox) return false;
    for (const Box &trak : ParseBoxes(d, moovBox->payload(), moovBox->end())) {
        if (trak.type != FourCC("trak")) continue;
        auto mdia = FindChild(d, trak, FourCC("mdia"));
        auto minf = mdia ? FindChild(d, *mdia, FourCC("minf")) : std::nullopt;
        auto stbl = minf ? FindChild(d, *minf, FourCC("stbl")) : std::nullopt;
        if (!stbl) continue;
        for (const Box &table : ParseBoxes(d, stbl->payload(), stbl->end())) {
            bool wide = table.type == FourCC("co64");
            if ((table.type != FourCC("stco") && !wide) || table.payloadSize() < 8) continue;
            uint64_t p = table.payload() + 8;
            uint64_t width = wide ? 8 : 4;
            uint64_t count = std::min<uint64_t>(ReadU32(d + table.payload() + 4), (table.end() - p) / width);
            for (uint64_t i = 0; i < count; ++i, p += width) {
                auto o = MapOffset(moves, wide ? ReadU64(d + p) : ReadU32(d + p));
                if (!o) return false;
                if (wide) {
                    WriteU64(d + p, *o);
                } else {
                    if (*o > UINT32_MAX) return false;
                    WriteU32(d + p, uint32_t(*o));
                }
            }
        }
    }
    return true;
}

// What a rewritten file is made of: bytes of our own, or a range of the source.
struct Piece {
    const std::vector<uint8_t> *bytes = nullptr;
    uint64_t offset = 0, size = 0;
};

// Writes the pieces as the new content of target through the commit step
// that keeps the file's identity (Platform/System/FileCommit.h): when target
// is the source file, a new file renamed over it where that keeps its owner,
// group, mode and attributes, else in place; another target gets a new file
// with the source's mode bits. On failure target is left as it was and errno
// tells why.
bool WriteReplacing(int srcFd, const std::vector<Piece> &pieces, const std::string &target) {
    struct stat src {};
    if (::fstat(srcFd, &src) != 0) return false;
    uint64_t length = 0;
    uint64_t sameUpTo = UINT64_MAX;
    for (const Piece &piece : pieces) {
        if (sameUpTo == UINT64_MAX && (piece.bytes || piece.offset != length)) sameUpTo = length;
        length += piece.bytes ? piece.bytes->size() : piece.size;
    }
    if (sameUpTo == UINT64_MAX) sameUpTo = length;
    vm::NewContent content;
    content.length = length;
    content.sameUpTo = std::min<uint64_t>(sameUpTo, uint64_t(src.st_size));
    content.write = [&pieces, sameUpTo](int to, const vm::OriginalBytes &from, bool fresh) {
        uint64_t pos = 0;
        for (const Piece &piece : pieces) {
            const uint64_t size = piece.bytes ? piece.bytes->size() : piece.size;
            // In place, bytes that stay where they are need no write.
            const bool there = !fresh && (pos + size <= sameUpTo || (!piece.bytes && piece.offset == pos));
            if (!there && piece.bytes) {
                if (!WriteAllAt(to, pos, piece.bytes->data(), piece.bytes->size()))
                    return errno ? errno : EIO;
            } else if (!there) {
                if (const int code = from.copyTo(to, pos, piece.offset, piece.size, fresh)) return code;
            }
            pos += size;
        }
        return 0;
    };

    struct stat named {};
    const bool same =
        ::stat(target.c_str(), &named) == 0 && named.st_dev == src.st_dev && named.st_ino == src.st_ino;
    int code = 0;
    if (same) {
        // The file is read through a descriptor of its own, which an
        // in-place write cannot use.
        int fd;
        do {
            fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return false;
        {
            // Locked through the descriptor the file was read by, which a
            // caller may hold locked already.
            const vm::CommitLock lock(srcFd);
            // Another save that replaced the file since it was read wins.
            struct stat now {};
            if (::fstat(fd, &now) != 0 || now.st_ino != src.st_ino || now.st_dev != src.st_dev ||
                ::stat(target.c_str(), &now) != 0 || now.st_ino != src.st_ino || now.st_dev != src.st_dev) {
                code = ESTALE;
            } else {
                const vm::CommitResult result = vm::CommitContent(fd, target, content);
                code = result.code;
                if (result.newFd >= 0) ::close(result.newFd);
            }
        }
        ::close(fd);
    } else {
        code = vm::WriteNewFile(target, src.st_mode, srcFd, content);
    }
    errno = code;
    return code == 0;
}

bool IsFragmentBox(uint32_t type) {
    return type == FourCC("moof") || type == FourCC("mfra") || type == FourCC("sidx") ||
           type == FourCC("ssix") || type == FourCC("styp") || type == FourCC("emsg");
}

bool IsFreeBox(uint32_t type) {
    return type == FourCC("free") || type == FourCC("skip") || type == FourCC("wide");
}

void AppendFreeBox(std::vector<uint8_t> &out, uint64_t size) {
    if (size == 0) return;
    if (size <= UINT32_MAX) {
        AppendU32(out, uint32_t(size));
        AppendU32(out, FourCC("free"));
        out.resize(out.size() + size_t(size - 8), 0);
    } else {
        AppendU32(out, 1);
        AppendU32(out, FourCC("free"));
        AppendU64(out, size);
        out.resize(out.size() + size_t(size - 16), 0);
    }
}

} // namespace

std::unique_ptr<File> File::Open(const std::string &path, bool writable) {
    static std::atomic<uint64_t> serials{0};
    std::unique_ptr<File> file(new File());
    file->serial_ = ++serials;
    // Rewrites replace the file by renaming: work on the file a symbolic
    // link points to, not on the link.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    file->path_ = real ? std::string(real.get()) : path;
    file->writable_ = writable;
    if (writable) {
        int rw = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (rw < 0) return nullptr;
        ::close(rw);
    }
    if (!file->Load()) return nullptr;
    return file;
}

std::optional<std::vector<uint8_t>> File::ReadBytes(uint64_t offset, size_t size) const {
    if (fd_ < 0 || offset > fileSize_ || size > fileSize_ - offset) return std::nullopt;
    std::vector<uint8_t> bytes(size);
    if (!ReadAt(fd_, offset, bytes.data(), size)) return std::nullopt;
    return bytes;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

bool File::Load() {
    // Until the load succeeds the object holds nothing: no movie box, no
    // tracks, no items.
    loaded_ = false;
    top_.clear();
    moov_ = std::make_shared<const std::vector<uint8_t>>();
    tracks_.clear();
    items_.clear();
    itemsComplete_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    fileSize_ = uint64_t(st.st_size);
    top_ = ScanTopLevel(fd_, fileSize_);
    fragmented_ = compressed_ = false;
    bool found = false;
    for (size_t i = 0; i < top_.size(); ++i) {
        if (top_[i].type == FourCC("moov") && !found) {
            moovIndex_ = i;
            found = true;
        }
        if (IsFragmentBox(top_[i].type)) fragmented_ = true;
    }
    if (!found || top_[moovIndex_].size > kMaxMoovSize) return false;
    const Box &m = top_[moovIndex_];
    auto buffer = std::make_shared<std::vector<uint8_t>>(size_t(m.size));
    if (!ReadAt(fd_, m.offset, buffer->data(), buffer->size())) return false;
    // Inside the buffer the movie box starts at 0 and ends with the buffer.
    if (m.header == 16)
        WriteU64(buffer->data() + 8, m.size);
    else
        WriteU32(buffer->data(), uint32_t(m.size));
    moov_ = std::move(buffer);
    const uint8_t *d = moov_->data();
    auto box = ParseBoxHeader(d, 0, moov_->size());
    if (!box) return false;
    if (FindChild(d, *box, FourCC("mvex"))) fragmented_ = true;
    if (FindChild(d, *box, FourCC("cmov"))) compressed_ = true;
    dirty = false;
    ParseTracks();
    if (fragmented_) AddFragmentDurations();
    ParseItems();
    loaded_ = true;
    return true;
}

void File::ParseTracks() {
    const uint8_t *d = moov_->data();
    auto moov = ParseBoxHeader(d, 0, moov_->size());
    for (const Box &trak : ParseBoxes(d, moov->payload(), moov->end(), 4096)) {
        if (trak.type != FourCC("trak")) continue;
        Track t;
        t.trak = trak;
        if (auto tkhd = FindChild(d, trak, FourCC("tkhd")); tkhd && tkhd->payloadSize() >= 4) {
            uint64_t p = tkhd->payload();
            uint64_t at = p + (d[p] == 1 ? 20 : 12);
            if (at + 4 <= tkhd->end()) t.id = ReadU32(d + at);
        }
        auto mdia = FindChild(d, trak, FourCC("mdia"));
        if (mdia) {
            if (auto mdhd = FindChild(d, *mdia, FourCC("mdhd")); mdhd && mdhd->payloadSize() >= 4) {
                uint64_t p = mdhd->payload();
                if (d[p] == 1 && mdhd->payloadSize() >= 32) {
                    t.timescale = ReadU32(d + p + 20);
                    t.duration = ReadU64(d + p + 24);
                } else if (d[p] != 1 && mdhd->payloadSize() >= 20) {
                    t.timescale = ReadU32(d + p + 12);
                    t.duration = ReadU32(d + p + 16);
                }
            }
            if (auto hdlr = FindChild(d, *mdia, FourCC("hdlr")); hdlr && hdlr->payloadSize() >= 12) {
                t.handler = ReadU32(d + hdlr->payload() + 8);
                t.handlerName = FourCCString(t.handler);
            }
        }
        auto minf = mdia ? FindChild(d, *mdia, FourCC("minf")) : std::nullopt;
        auto stbl = minf ? FindChild(d, *minf, FourCC("stbl")) : std::nullopt;
        if (stbl) {
            t.sampleBytes = SampleBytes(d, *stbl, t.haveSampleBytes);
            auto stsd = FindChild(d, *stbl, FourCC("stsd"));
            if (stsd && stsd->payloadSize() >= 8 && ReadU32(d + stsd->payload() + 4) > 0)
                t.entry = ParseBoxHeader(d, stsd->payload() + 8, stsd->end());
        }
        if (t.entry) {
            const Box &e = *t.entry;
            t.entryName = FourCCString(e.type);
            uint64_t p = e.payload();
            bool audio =
                t.handler == FourCC("soun") || (t.handler != FourCC("vide") && IsAudioEntryName(e.type));
            bool video = !audio && (t.handler == FourCC("vide") || IsVideoEntryName(e.type));
            t.entryChildStart = std::min(e.end(), p + 8);
            if (audio && e.payloadSize() >= 28) {
                t.audio = true;
                uint16_t version = ReadU16(d + p + 8);
                t.channels = ReadU16(d + p + 16);
                t.sampleSize = ReadU16(d + p + 18);
                t.entrySampleRate = ReadU32(d + p + 24) >> 16;
                uint64_t extra = version == 1 ? 16 : version == 2 ? 36 : 0;
                t.entryChildStart = std::min(e.end(), p + 28 + extra);
                if (version == 2 && e.payloadSize() >= 64) {
                    t.channels = int(ReadU32(d + p + 40));
                    t.sampleSize = uint16_t(ReadU32(d + p + 48));
                }
            } else if (video) {
                t.entryChildStart = std::min(e.end(), p + 78);
            }
            auto esds = FindBox(d, t.entryChildStart, e.end(), FourCC("esds"));
            auto wave = FindBox(d, t.entryChildStart, e.end(), FourCC("wave"));
            if (!esds && wave) esds = FindChild(d, *wave, FourCC("esds"));
            if (auto info =
                    esds ? ParseEsds(d + esds->payload(), size_t(esds->payloadSize())) : std::nullopt) {
                t.hasEsds = true;
                t.objectType = info->objectType;
                t.avgBitrate = info->avgBitrate;
                t.audioType = info->audioType;
                t.ascChannels = info->channels;
                t.sbrSampleRate = info->sbrSampleRate;
            }
            if (!t.hasEsds || t.avgBitrate == 0) {
                auto btrt = FindBox(d, t.entryChildStart, e.end(), FourCC("btrt"));
                if (btrt && btrt->payloadSize() >= 12) t.declaredBitrate = ReadU32(d + btrt->payload() + 8);
            } else {
                t.declaredBitrate = t.avgBitrate;
            }
            // The sample entry's channel count is a fixed 2 in many MPEG-4
            // files; the decoder configuration knows better.
            if (t.audio && t.ascChannels > 0) t.channels = t.ascChannels;
            if (t.audio && e.type == FourCC("alac")) {
                auto alac = FindBox(d, t.entryChildStart, e.end(), FourCC("alac"));
                if (!alac && wave) alac = FindChild(d, *wave, FourCC("alac"));
                if (alac && alac->payloadSize() >= kAlacConfigSize &&
                    d[alac->payload() + kAlacChannelsOffset] > 0)
                    t.channels = d[alac->payload() + kAlacChannelsOffset];
            }
            t.isProtected = FindBox(d, t.entryChildStart, e.end(), FourCC("sinf")).has_value();
        }
        tracks_.push_back(std::move(t));
    }
}

// A fragmented file's movie box gives its tracks no duration: the sample
// durations of the fragments ("moof/traf/trun", with the defaults of "tfhd"
// and "mvex/trex") add up to it.
void File::AddFragmentDurations() {
    const uint8_t *d = moov_->data();
    auto moov = ParseBoxHeader(d, 0, moov_->size());
    std::vector<std::pair<uint32_t, uint32_t>> trexDefaults; // track, default duration
    if (auto mvex = FindChild(d, *moov, FourCC("mvex")))
        for (const Box &trex : ParseBoxes(d, mvex->payload(), mvex->end()))
            if (trex.type == FourCC("trex") && trex.payloadSize() >= 16)
                trexDefaults.emplace_back(ReadU32(d + trex.payload() + 4), ReadU32(d + trex.payload() + 12));
    std::vector<std::pair<uint32_t, uint64_t>> sums;
    auto add = [&sums](uint32_t track, uint64_t duration) {
        for (auto &[id, sum] : sums)
            if (id == track) return void(sum += duration);
        sums.emplace_back(track, duration);
    };
    for (const Box &top : top_) {
        if (top.type != FourCC("moof") || top.truncated || top.size > (64u << 20)) continue;
        std::vector<uint8_t> moof(size_t(top.size));
        if (!ReadAt(fd_, top.offset, moof.data(), moof.size())) continue;
        const uint8_t *m = moof.data();
        for (const Box &traf : ParseBoxes(m, top.header, moof.size())) {
            if (traf.type != FourCC("traf")) continue;
            auto tfhd = FindChild(m, traf, FourCC("tfhd"));
            if (!tfhd || tfhd->payloadSize() < 8) continue;
            const uint32_t tfhdFlags = ReadU24(m + tfhd->payload() + 1);
            const uint32_t track = ReadU32(m + tfhd->payload() + 4);
            uint32_t defaultDuration = 0;
            for (const auto &[id, duration] : trexDefaults)
                if (id == track) defaultDuration = duration;
            uint64_t at = tfhd->payload() + 8 + (tfhdFlags & 0x01 ? 8 : 0) + (tfhdFlags & 0x02 ? 4 : 0);
            if ((tfhdFlags & 0x08) && at + 4 <= tfhd->end()) defaultDuration = ReadU32(m + at);
            for (const Box &trun : ParseBoxes(m, traf.payload(), traf.end())) {
                if (trun.type != FourCC("trun") || trun.payloadSize() < 8) continue;
                const uint32_t flags = ReadU24(m + trun.payload() + 1);
                const uint32_t count = ReadU32(m + trun.payload() + 4);
                if (!(flags & 0x100)) {
                    add(track, uint64_t(count) * defaultDuration);
                    continue;
                }
                uint64_t p = trun.payload() + 8 + (flags & 0x01 ? 4 : 0) + (flags & 0x04 ? 4 : 0);
                const uint64_t stride =
                    4 + (flags & 0x200 ? 4 : 0) + (flags & 0x400 ? 4 : 0) + (flags & 0x800 ? 4 : 0);
                uint64_t sum = 0;
                for (uint32_t i = 0; i < count && p + 4 <= trun.end(); ++i, p += stride)
                    sum += ReadU32(m + p);
                add(track, sum);
            }
        }
    }
    for (Track &t : tracks_)
        if (t.duration == 0)
            for (const auto &[id, sum] : sums)
                if (id == t.id) t.duration = sum;
}

void File::ParseItems() {
    const uint8_t *d = moov_->data();
    auto moov = ParseBoxHeader(d, 0, moov_->size());
    auto udta = FindChild(d, *moov, FourCC("udta"));
    auto meta = udta ? FindChild(d, *udta, FourCC("meta")) : std::nullopt;
    auto ilst = meta ? FindChild(d, *meta, FourCC("ilst"), MetaChildSkip(d, *meta)) : std::nullopt;
    if (!ilst) return;
    const auto boxes = ParseBoxes(d, ilst->payload(), ilst->end(), kMaxItems);
    // The boxes must cover the list up to its end (a zero-filled tail aside).
    uint64_t covered = boxes.empty() ? ilst->payload() : boxes.back().end();
    bool complete = !ilst->truncated;
    for (const Box &box : boxes)
        if (box.truncated) complete = false;
    for (uint64_t p = covered; complete && p < ilst->end(); ++p)
        if (d[p] != 0) complete = false;
    itemsComplete_ = complete;
    for (const Box &box : boxes) {
        Item item;
        item.id = NewItemId();
        item.code = box.type;
        if (!box.truncated) item.raw = Bytes(moov_, box.offset, box.end());
        for (const Box &child : ParseBoxes(d, box.payload(), box.end(), 1u << 16)) {
            if (child.type == FourCC("mean") && child.payloadSize() >= 4)
                item.mean = TextOf(d, child.payload() + 4, child.end());
            else if (child.type == FourCC("name") && child.payloadSize() >= 4)
                item.name = TextOf(d, child.payload() + 4, child.end());
            else if (child.type == FourCC("data") && child.payloadSize() >= 8) {
                DataElement e;
                uint64_t p = child.payload();
                e.typeSet = d[p];
                e.typeCode = ReadU24(d + p + 1);
                e.locale = ReadU32(d + p + 4);
                e.value = Bytes(moov_, p + 8, child.end());
                item.data.push_back(std::move(e));
            }
        }
        items_.push_back(std::move(item));
    }
}

const Track *File::FindTrack(uint32_t id) const {
    if (id == 0) return nullptr;
    for (const Track &t : tracks_)
        if (t.id == id) return &t;
    return nullptr;
}

std::optional<std::vector<uint8_t>> File::BuildMoov() const {
    std::vector<uint8_t> buf = *moov_;
    const uint8_t *d = buf.data();
    auto moov = ParseBoxHeader(d, 0, buf.size());
    auto udta = FindChild(d, *moov, FourCC("udta"));
    auto meta = udta ? FindChild(d, *udta, FourCC("meta")) : std::nullopt;
    uint32_t skip = meta ? MetaChildSkip(d, *meta) : 4;
    auto ilst = meta ? FindChild(d, *meta, FourCC("ilst"), skip) : std::nullopt;

    // Boxes that run past their parent cannot be rewritten without losing
    // or inventing data.
    for (const auto &box : {udta, meta, ilst})
        if (box && box->truncated) return std::nullopt;
    if (!itemsComplete_) return std::nullopt;
    std::vector<uint8_t> insert = RenderItems(items_);
    uint64_t at = 0, removed = 0;
    std::vector<Box> ancestors{*moov};
    if (ilst) {
        at = ilst->offset;
        removed = ilst->size;
        ancestors.push_back(*udta);
        ancestors.push_back(*meta);
        // Padding right after the items absorbs a change of their size, so
        // that the movie box keeps its size and nothing else moves.
        auto next = ParseBoxHeader(d, ilst->end(), meta->end());
        if (next && IsFreeBox(next->type) && !next->truncated) {
            uint64_t room = ilst->size + next->size;
            if (insert.size() == room || insert.size() + 8 <= room) {
                AppendFreeBox(insert, room - insert.size());
                removed = room;
            }
        }
    } else if (meta) {
        if (!FindChild(d, *meta, FourCC("hdlr"), skip)) {
            std::vector<uint8_t> withHandler;
            AppendMetaHandler(withHandler);
            insert.insert(insert.begin(), withHandler.begin(), withHandler.end());
        }
        at = ChildrenEnd(buf, *meta, skip);
        ancestors.push_back(*udta);
        ancestors.push_back(*meta);
    } else {
        std::vector<uint8_t> wrapped;
        size_t m = BeginBox(wrapped, FourCC("meta"));
        AppendFullBoxHeader(wrapped);
        AppendMetaHandler(wrapped);
        wrapped.insert(wrapped.end(), insert.begin(), insert.end());
        EndBox(wrapped, m);
        if (udta) {
            at = ChildrenEnd(buf, *udta, 0);
            ancestors.push_back(*udta);
        } else {
            std::vector<uint8_t> u;
            size_t ub = BeginBox(u, FourCC("udta"));
            u.insert(u.end(), wrapped.begin(), wrapped.end());
            EndBox(u, ub);
            wrapped.swap(u);
            at = ChildrenEnd(buf, *moov, 0);
        }
        insert.swap(wrapped);
    }
    int64_t delta = int64_t(insert.size()) - int64_t(removed);
    for (const Box &a : ancestors)
        if (!GrowBox(buf, a, delta)) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(size_t(int64_t(buf.size()) + delta));
    out.insert(out.end(), buf.begin(), buf.begin() + ptrdiff_t(at));
    out.insert(out.end(), insert.begin(), insert.end());
    out.insert(out.end(), buf.begin() + ptrdiff_t(at + removed), buf.end());
    return out;
}

bool File::WriteItems() {
    auto moov = loaded_ && writable_ && !compressed_ ? BuildMoov() : std::nullopt;
    // Saves of one file commit one after the other; one that finds the file
    // changed since it was read fails rather than undo the other's edit.
    const vm::CommitLock lock(fd_);
    if (moov && !UnchangedSinceLoad()) {
        errno = ESTALE;
        moov.reset();
    }
    // The whole-file rewrite does this itself; the roads that write in place
    // would leave a killed commit's new file beside this one.
    if (moov) vm::RemoveCommitLeftover(path_);
    if (moov && Commit(std::move(*moov))) return true;
    // The changes did not reach the file: drop them, so that the handle
    // shows the file as it is and a close does not try again. The caller
    // learns from errno why the write failed.
    const int code = errno;
    Reload();
    errno = code;
    return false;
}

bool File::UnchangedSinceLoad() const {
    struct stat open {
    }, named{};
    if (::fstat(fd_, &open) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
    if (open.st_ino != named.st_ino || open.st_dev != named.st_dev || uint64_t(open.st_size) != fileSize_)
        return false;
    // The movie box holds the items: another save changed it or moved it.
    // (Its size field may have been rewritten in the copy.)
    const Box &m = top_[moovIndex_];
    constexpr size_t kHeader = 16;
    if (m.size <= kHeader) return true;
    std::vector<uint8_t> now(size_t(m.size - kHeader));
    return ReadAt(fd_, m.offset + kHeader, now.data(), now.size()) &&
           std::equal(now.begin(), now.end(), moov_->begin() + kHeader);
}

bool File::Commit(std::vector<uint8_t> moov) {
    const Box &m = top_[moovIndex_];
    if (m.truncated) return false;
    // Space the movie box may take without moving anything: its own and that
    // of free boxes right after it.
    uint64_t avail = m.size;
    size_t next = moovIndex_ + 1;
    while (next < top_.size() && IsFreeBox(top_[next].type) && !top_[next].truncated)
        avail += top_[next++].size;
    uint64_t n = moov.size();
    // A write limit below the region's end would cut the write short in
    // the middle of the movie box: leave such a case to the full rewrite,
    // which fails without touching the file.
    struct rlimit limit {};
    bool limited = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                   uint64_t(limit.rlim_cur) < m.offset + avail;
    size_t firstMdat = top_.size();
    for (size_t i = 0; i < top_.size() && firstMdat == top_.size(); ++i)
        if (top_[i].type == FourCC("mdat")) firstMdat = i;
    const bool hoist = moovFirst && firstMdat < moovIndex_;
    const bool fits = n == avail || n + 8 <= avail;
    if (!limited && !hoist && fits) {
        std::vector<uint8_t> region = std::move(moov);
        AppendFreeBox(region, avail - n);
        int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat a {
        }, b{};
        bool same =
            ::fstat(fd, &a) == 0 && ::fstat(fd_, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
        bool ok = same && WriteAllAt(fd, m.offset, region.data(), region.size()) && ::fdatasync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        // Even a failed write may have changed the file: read it again either way.
        bool reloaded = Reload();
        return ok && reloaded;
    }

    // A movie box that ends the file (free boxes aside) grows behind itself:
    // nothing else moves.
    if (!hoist && !fits && next == top_.size()) {
        bool declaredToEnd = false;
        for (size_t i = moovIndex_; i < top_.size(); ++i)
            declaredToEnd = declaredToEnd || top_[i].toEnd;
        if (!declaredToEnd) return CommitAfterLastBox(std::move(moov));
    }

    // Rewrite the whole file with the new movie box and some padding after it.
    std::vector<uint8_t> padding;
    AppendFreeBox(padding, kPadding);
    std::vector<size_t> order;
    for (size_t i = 0; i < top_.size(); ++i) {
        if (hoist && i == firstMdat) order.push_back(moovIndex_);
        if (i == moovIndex_) {
            if (!hoist) order.push_back(i);
            i = next - 1; // free boxes after the movie box give way to the new padding
            continue;
        }
        order.push_back(i);
    }
    std::vector<Move> moves;
    std::vector<Piece> pieces;
    uint64_t pos = 0;
    for (size_t i : order) {
        const Box &b = top_[i];
        if (i == moovIndex_) {
            pieces.push_back({&moov, 0, moov.size()});
            pieces.push_back({&padding, 0, padding.size()});
            pos += moov.size() + padding.size();
            continue;
        }
        if (b.offset != pos && fragmented_)
            return false; // fragment tables hold offsets this writer does not rewrite
        moves.push_back({b.offset, b.end(), pos});
        pieces.push_back({nullptr, b.offset, b.size});
        pos += b.size;
    }
    if (!AdjustChunkOffsets(moov, moves)) return false;
    if (!WriteReplacing(fd_, pieces, path_)) {
        return false;
    }
    return Reload();
}

// Writes the new movie box (and padding) after the end of the file while the
// old one still stands first, then retires the old one with one small write
// that makes it a free box. Every state on the way reads as the old file or
// the new one; a failure cuts the file back to its old length.
bool File::CommitAfterLastBox(std::vector<uint8_t> moov) {
    const Box &m = top_[moovIndex_];
    // Every chunk must lie in a box that stays where it is.
    std::vector<Move> stay;
    for (size_t i = 0; i < top_.size(); ++i)
        if (i != moovIndex_) stay.push_back({top_[i].offset, top_[i].end(), top_[i].offset});
    if (!AdjustChunkOffsets(moov, stay)) return false;

    std::vector<uint8_t> region = std::move(moov);
    AppendFreeBox(region, kPadding);
    // Written as a free box first: a save stopped halfway leaves a box that
    // readers skip.
    WriteU32(region.data() + 4, FourCC("free"));
    const uint64_t start = fileSize_, end = start + region.size();

    // What can be foreseen fails before anything is written.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        uint64_t(limit.rlim_cur) < end) {
        errno = EFBIG;
        return false;
    }
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat a {
    }, b{};
    if (::fstat(fd, &a) != 0 || ::fstat(fd_, &b) != 0 || a.st_ino != b.st_ino || a.st_dev != b.st_dev ||
        uint64_t(a.st_size) != start) {
        ::close(fd);
        errno = EAGAIN;
        return false;
    }
    // The room is taken before the first byte goes in, so that a full disk
    // stops the save here; the file then ends in zeros, which read as one
    // box to its end.
    bool ok = ::fallocate(fd, 0, off_t(start), off_t(region.size())) == 0;
    if (!ok && (errno == EOPNOTSUPP || errno == ENOSYS)) {
        struct statvfs fs {};
        ok = ::fstatvfs(fd, &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize >= region.size() + fs.f_frsize;
        if (!ok) errno = ENOSPC;
        ok = ok && ::ftruncate(fd, off_t(end)) == 0;
    }
    static const uint8_t kMoov[4] = {'m', 'o', 'o', 'v'}, kFree[4] = {'f', 'r', 'e', 'e'};
    bool retired = false;
    ok = ok && WriteAllAt(fd, start, region.data(), region.size()) && ::fdatasync(fd) == 0;
    // Two movie boxes now: readers take the first, the old one.
    ok = ok && WriteAllAt(fd, start + 4, kMoov, 4) && ::fdatasync(fd) == 0;
    if (ok) {
        retired = true;
        ok = WriteAllAt(fd, m.offset + 4, kFree, 4) && ::fdatasync(fd) == 0;
    }
    if (!ok) {
        const int code = errno;
        if (retired) WriteAllAt(fd, m.offset + 4, kMoov, 4);
        if (::ftruncate(fd, off_t(start)) == 0) ::fdatasync(fd);
        errno = code;
    }
    ok = ::close(fd) == 0 && ok;
    const int code = errno;
    bool reloaded = Reload();
    if (!ok) errno = code;
    return ok && reloaded;
}

bool File::Reload() {
    // Items listed before the write keep standing for the same items after.
    std::vector<uint64_t> ids;
    for (const Item &item : items_)
        ids.push_back(item.id);
    uint64_t last = lastItemId_;
    if (!Load()) return false;
    if (items_.size() == ids.size()) {
        for (size_t i = 0; i < ids.size(); ++i)
            items_[i].id = ids[i];
        lastItemId_ = last;
    }
    return true;
}

bool Optimize(const std::string &path, const std::string &target) {
    auto file = File::Open(path, false);
    if (!file) return false;
    const std::string dest = target == path ? file->path_ : target;
    const auto &top = file->top_;
    size_t firstMdat = top.size();
    for (size_t i = 0; i < top.size(); ++i)
        if (top[i].type == FourCC("mdat")) {
            firstMdat = i;
            break;
        }
    if (firstMdat == top.size() || file->moovIndex_ < firstMdat) {
        if (dest == file->path_) return true;
        return WriteReplacing(file->fd_, {Piece{nullptr, 0, file->fileSize_}}, dest);
    }
    const Box &m = top[file->moovIndex_];
    if (m.truncated || file->fragmented_) return false;
    std::vector<uint8_t> moov = *file->moov_;
    std::vector<size_t> order;
    for (size_t i = 0; i < firstMdat; ++i)
        order.push_back(i);
    order.push_back(file->moovIndex_);
    for (size_t i = firstMdat; i < top.size(); ++i)
        if (i != file->moovIndex_) order.push_back(i);
    std::vector<Move> moves;
    std::vector<Piece> pieces;
    uint64_t pos = 0;
    for (size_t i : order) {
        const Box &b = top[i];
        if (i == file->moovIndex_)
            pieces.push_back({&moov, 0, moov.size()});
        else {
            moves.push_back({b.offset, b.end(), pos});
            pieces.push_back({nullptr, b.offset, b.size});
        }
        pos += b.size;
    }
    if (!AdjustChunkOffsets(moov, moves)) return false;
    return WriteReplacing(file->fd_, pieces, dest);
}

} // namespace vm::mp4
