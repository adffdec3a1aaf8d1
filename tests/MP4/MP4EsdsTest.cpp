// The "esds" reader of the MPEG-4 layer, which the layer's track parse and the
// quick path's channel count share, over hand-built descriptors.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/MP4/MP4Esds.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string &hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A descriptor with its length in the four-byte form encoders write.
Bytes Descriptor(uint8_t tag, const Bytes &body, size_t declared) {
    return Cat({{tag, uint8_t(0x80 | (declared >> 21 & 0x7F)), uint8_t(0x80 | (declared >> 14 & 0x7F)),
                 uint8_t(0x80 | (declared >> 7 & 0x7F)), uint8_t(declared & 0x7F)},
                body});
}
Bytes Descriptor(uint8_t tag, const Bytes &body) {
    return Descriptor(tag, body, body.size());
}

// Decoder configuration: object type 0x40, audio stream, 48000 bit/s on
// average, then the AudioSpecificConfig (hex) unless it is null.
Bytes DecoderConfig(const char *asc, uint8_t objectType = 0x40) {
    Bytes fixed = {objectType, 0x15, 0, 0, 0, 0, 0, 0xBB, 0x80, 0, 0, 0xBB, 0x80};
    return Descriptor(0x04, asc ? Cat({fixed, Descriptor(0x05, FromHex(asc))}) : fixed);
}

// Version and flags, then an ES descriptor (ES_ID 1, no flags) around the
// decoder configuration and an SL configuration.
Bytes Esds(const Bytes &decoderConfig) {
    return Cat({{0, 0, 0, 0}, Descriptor(0x03, Cat({{0, 1, 0}, decoderConfig, Descriptor(0x06, {2})}))});
}

struct EsdsCase {
    const char *name;
    Bytes payload;
    bool found;
    uint8_t objectType; // of the decoder configuration
    uint8_t audioType;
    int channels;
    uint32_t sbrSampleRate;
};

const EsdsCase kCases[] = {
    {"AACStereo", Esds(DecoderConfig("1210")), true, 0x40, 2, 2, 0},
    {"AACMono", Esds(DecoderConfig("1388")), true, 0x40, 2, 1, 0},
    // ffmpeg's: the sync extension after the AAC configuration, SBR off.
    {"SyncExtensionWithoutSBR", Esds(DecoderConfig("121056e500")), true, 0x40, 2, 2, 0},
    {"SyncExtensionWithSBR", Esds(DecoderConfig("131056e598")), true, 0x40, 2, 2, 48000},
    {"ExplicitHEAAC", Esds(DecoderConfig("2b118800")), true, 0x40, 5, 2, 48000},
    {"EscapedObjectType", Esds(DecoderConfig("f94840")), true, 0x40, 42, 2, 0},
    {"ExplicitSampleRate", Esds(DecoderConfig("1780562208")), true, 0x40, 2, 1, 0},
    {"ConfigurationSevenIsEightChannels", Esds(DecoderConfig("1238")), true, 0x40, 2, 8, 0},
    {"ConfigurationZeroNamesNoCount", Esds(DecoderConfig("1200")), true, 0x40, 2, 0, 0},
    {"DecoderConfigurationWithoutAudioConfig", Esds(DecoderConfig(nullptr, 0x6B)), true, 0x6B, 0, 0, 0},
    // Too short for the channel configuration: the object type only.
    {"AudioConfigCutShort", Esds(DecoderConfig("12")), true, 0x40, 2, 0, 0},
    {"DecoderConfigurationFirst", Cat({{0, 0, 0, 0}, DecoderConfig("1210")}), true, 0x40, 2, 2, 0},
    // A descriptor the reader does not know before the decoder configuration.
    {"OtherDescriptorFirst",
     Cat({{0, 0, 0, 0}, Descriptor(0x03, Cat({{0, 1, 0}, Descriptor(0x0A, {1, 2}), DecoderConfig("1388")}))}),
     true, 0x40, 2, 1, 0},
    // Dependency, URL and OCR stream fields before the nested descriptors.
    {"AllOptionalFields",
     Cat({{0, 0, 0, 0},
          Descriptor(0x03, Cat({{0, 1, 0xE0, 0, 2, 3, 'a', 'b', 'c', 0, 3}, DecoderConfig("1210")}))}),
     true, 0x40, 2, 2, 0},
    {"NoDecoderConfiguration", Esds(Descriptor(0x06, {2})), false, 0, 0, 0, 0},
    {"DecoderConfigurationTooShort", Esds(Descriptor(0x04, {0x40, 0x15, 0, 0})), false, 0, 0, 0, 0},
    {"OnlyVersionAndFlags", Bytes{0, 0, 0, 0}, false, 0, 0, 0, 0},
    {"ShorterThanVersionAndFlags", Bytes{0, 0}, false, 0, 0, 0, 0},
    // Declared lengths past the end of the payload are cut to it.
    {"LengthsPastTheEnd",
     Cat({{0, 0, 0, 0},
          Descriptor(0x03,
                     Cat({{0, 1, 0},
                          Descriptor(0x04,
                                     Cat({{0x40, 0x15, 0, 0, 0, 0, 0, 0xBB, 0x80, 0, 0, 0xBB, 0x80},
                                          Descriptor(0x05, FromHex("1388"), 400)}),
                                     500)}),
                     600)}),
     true, 0x40, 2, 1, 0},
};

void PrintTo(const EsdsCase &c, std::ostream *os) {
    *os << c.name;
}

class MP4EsdsTest : public ::testing::TestWithParam<EsdsCase> {};

TEST_P(MP4EsdsTest, ReadsTheAudioConfiguration) {
    const EsdsCase &c = GetParam();
    const auto info = vm::mp4::ParseEsds(c.payload.data(), c.payload.size());
    ASSERT_EQ(info.has_value(), c.found);
    if (!info) return;
    EXPECT_EQ(info->objectType, c.objectType);
    EXPECT_EQ(info->avgBitrate, 48000u);
    EXPECT_EQ(info->audioType, c.audioType);
    EXPECT_EQ(info->channels, c.channels);
    EXPECT_EQ(info->sbrSampleRate, c.sbrSampleRate);
}

INSTANTIATE_TEST_SUITE_P(Cases, MP4EsdsTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
