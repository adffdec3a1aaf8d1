#include "Platform/MP4/MP4Esds.h"

#include <algorithm>
#include <iterator>

#include "Platform/MP4/MP4Box.h"

namespace vm::mp4 {

namespace {

constexpr uint8_t kESDescriptorTag = 0x03;
constexpr uint8_t kDecoderConfigTag = 0x04;
constexpr uint8_t kDecoderSpecificInfoTag = 0x05;
// Object type, stream type, buffer size, maximum and average bit rates.
constexpr uint64_t kDecoderConfigFixedSize = 13;
constexpr uint64_t kAverageBitrateOffset = 9;
constexpr int kMaxDescriptors = 16; // looked at per level

// Descriptor header at pos: tag and length with up to four 7-bit length
// bytes. False when it does not fit before end.
bool ReadDescriptor(const uint8_t *d, uint64_t pos, uint64_t end, uint8_t &tag, uint64_t &bodyStart,
                    uint64_t &bodyEnd) {
    if (pos >= end) return false;
    tag = d[pos++];
    uint64_t length = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end) return false;
        uint8_t b = d[pos++];
        length = length << 7 | (b & 0x7f);
        if (!(b & 0x80)) break;
    }
    bodyStart = pos;
    bodyEnd = std::min(end, pos + length);
    return true;
}

// The AudioSpecificConfig in [begin, end) of d: object type (with its
// escape), sampling frequency index (with its escape), channel configuration,
// and the signalling of spectral band replication.
void ParseAudioSpecificConfig(const uint8_t *d, uint64_t begin, uint64_t end, EsdsInfo &info) {
    uint64_t bit = 0, bits = (end - begin) * 8;
    auto read = [&](unsigned n) -> std::optional<uint32_t> {
        if (bit + n > bits) return std::nullopt;
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++bit)
            v = v << 1 | ((d[begin + bit / 8] >> (7 - bit % 8)) & 1);
        return v;
    };
    auto objectType = [&]() -> std::optional<uint32_t> {
        auto aot = read(5);
        if (aot && *aot == 31) {
            auto ext = read(6);
            aot = ext ? std::optional<uint32_t>(32 + *ext) : std::nullopt;
        }
        return aot;
    };
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    auto rate = [&]() -> std::optional<uint32_t> {
        auto index = read(4);
        if (!index) return std::nullopt;
        if (*index == 15) return read(24);
        return *index < std::size(kRates) ? kRates[*index] : 0;
    };
    auto aot = objectType();
    if (!aot) return;
    info.audioType = uint8_t(*aot);
    auto frequency = rate();
    auto channels = frequency ? read(4) : std::nullopt;
    if (channels && *channels > 0 && *channels < 8) info.channels = int(*channels == 7 ? 8 : *channels);
    if (!channels) return;
    // Spectral band replication doubles the output rate: signalled
    // explicitly (object type 5 or 29 first) or by the sync extension after
    // the AAC configuration.
    if (*aot == 5 || *aot == 29) {
        if (auto sbrRate = rate()) info.sbrSampleRate = *sbrRate;
        return;
    }
    if (*aot != 2 || *channels == 0) return; // other configurations are not walked
    auto frameLength = read(1), dependsOnCore = read(1);
    if (!frameLength || !dependsOnCore || (*dependsOnCore && !read(14))) return;
    auto extension = read(1);
    if (!extension || *extension) return;
    if (read(11) != std::optional<uint32_t>(0x2b7)) return;
    if (objectType() != std::optional<uint32_t>(5)) return;
    if (read(1) != std::optional<uint32_t>(1)) return;
    if (auto sbrRate = rate()) info.sbrSampleRate = *sbrRate;
}

} // namespace

std::optional<EsdsInfo> ParseEsds(const uint8_t *d, size_t size) {
    const uint64_t end = size;
    uint64_t pos = 4; // version and flags
    if (pos > end) return std::nullopt;
    uint8_t tag;
    uint64_t bs, be;
    if (!ReadDescriptor(d, pos, end, tag, bs, be)) return std::nullopt;
    uint64_t dcPos = 0, dcEnd = 0;
    if (tag == kESDescriptorTag) {
        uint64_t p = bs + 3;
        if (p > be) return std::nullopt;
        uint8_t flags = d[bs + 2];
        if (flags & 0x80) p += 2; // depends on another stream
        if (flags & 0x40) {       // a URL
            if (p >= be) return std::nullopt;
            p += 1 + d[p];
        }
        if (flags & 0x20) p += 2; // an OCR stream
        // Look for the decoder configuration among the nested descriptors.
        for (int guard = 0; p < be && guard < kMaxDescriptors; ++guard) {
            uint8_t t2;
            uint64_t s2, e2;
            if (!ReadDescriptor(d, p, be, t2, s2, e2)) return std::nullopt;
            if (t2 == kDecoderConfigTag) {
                dcPos = s2;
                dcEnd = e2;
                break;
            }
            p = e2;
        }
    } else if (tag == kDecoderConfigTag) {
        dcPos = bs;
        dcEnd = be;
    }
    if (dcEnd < dcPos + kDecoderConfigFixedSize) return std::nullopt;
    EsdsInfo info;
    info.objectType = d[dcPos];
    info.avgBitrate = ReadU32(d + dcPos + kAverageBitrateOffset);
    uint64_t p = dcPos + kDecoderConfigFixedSize;
    for (int guard = 0; p < dcEnd && guard < kMaxDescriptors; ++guard) {
        uint8_t t3;
        uint64_t s3, e3;
        if (!ReadDescriptor(d, p, dcEnd, t3, s3, e3)) return info;
        if (t3 == kDecoderSpecificInfoTag) {
            ParseAudioSpecificConfig(d, s3, e3, info);
            return info;
        }
        p = e3;
    }
    return info;
}

} // namespace vm::mp4
