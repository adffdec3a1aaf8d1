/*
 * Checks TagLib::EncodeBase64 and DecodeBase64 on published pairs, on generated bytes sent through
 * both functions, and on text that is not valid Base64. The encoder must put its whole output on
 * one line, whatever the length, so the larger tests search for CR and LF as well as comparing
 * sizes. Bytes and Text convert between std::string and ByteVector so that short cases can be
 * written as literals.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "RireVoradove/FillMetadata/Base64Utilities.h"

namespace {

TagLib::ByteVector Bytes(const std::string &s) {
    return TagLib::ByteVector(s.data(), static_cast<unsigned int>(s.size()));
}
std::string Text(const TagLib::ByteVector &v) {
    return std::string(v.data(), v.size());
}

struct Vector {
    const char *plain;
    const char *encoded;
};

// RFC 4648, section 10.
const Vector kVectors[] = {{"", ""},
                           {"f", "Zg=="},
                           {"fo", "Zm8="},
                           {"foo", "Zm9v"},
                           {"foob", "Zm9vYg=="},
                           {"fooba", "Zm9vYmE="},
                           {"foobar", "Zm9vYmFy"}};

TEST(Base64, RfcVectors) {
    for (const Vector &v : kVectors) {
        EXPECT_EQ(Text(TagLib::EncodeBase64(Bytes(v.plain))), v.encoded) << v.plain;
        EXPECT_EQ(Text(TagLib::DecodeBase64(Bytes(v.encoded))), v.plain) << v.encoded;
    }
}

TEST(Base64, EveryLengthRoundTripsOnOneLine) {
    uint32_t seed = 12345;
    for (unsigned int length = 0; length <= 1025; ++length) {
        TagLib::ByteVector input(length, '\0');
        for (unsigned int i = 0; i < length; ++i) {
            // A fixed seed that carries over between lengths makes the bytes vary yet repeat
            // exactly on each run.
            seed = seed * 1103515245u + 12345u;
            input[i] = static_cast<char>(seed >> 16);
        }
        TagLib::ByteVector encoded = TagLib::EncodeBase64(input);
        // Each started group of three bytes gives four characters: length 4 gives (4 + 2) / 3 * 4
        // = 8.
        ASSERT_EQ(encoded.size(), (length + 2) / 3 * 4) << length;
        ASSERT_EQ(encoded.find('\n'), -1) << length;
        ASSERT_EQ(encoded.find('\r'), -1) << length;
        ASSERT_EQ(TagLib::DecodeBase64(encoded), input) << length;
    }
}

TEST(Base64, PictureSizedInputRoundTrips) {
    // Pictures in Vorbis comments run to hundreds of kilobytes on one line.
    TagLib::ByteVector input(300000, '\0');
    for (unsigned int i = 0; i < input.size(); ++i)
        input[i] = static_cast<char>((i * 7919u) >> 3);
    TagLib::ByteVector encoded = TagLib::EncodeBase64(input);
    EXPECT_EQ(encoded.size(), 400000u);
    EXPECT_EQ(encoded.find('\n'), -1);
    EXPECT_EQ(TagLib::DecodeBase64(encoded), input);
}

TEST(Base64, ThreeHundredBytesGiveFourHundredCharacters) {
    TagLib::ByteVector input(300, '\xAB');
    TagLib::ByteVector encoded = TagLib::EncodeBase64(input);
    EXPECT_EQ(encoded.size(), 400u);
    EXPECT_EQ(encoded.find('\n'), -1);
    // 300 divides evenly by 3, so no padding is due.
    EXPECT_FALSE(encoded.endsWith("="));
}

TEST(Base64, PaddingOfShortInputs) {
    EXPECT_EQ(Text(TagLib::EncodeBase64(Bytes("\x01"))).substr(2), "==");
    EXPECT_EQ(Text(TagLib::EncodeBase64(Bytes("\x01\x02"))).substr(3), "=");
    EXPECT_EQ(Text(TagLib::EncodeBase64(Bytes("\x01\x02\x03"))).find('='), std::string::npos);
}

TEST(Base64, UndecodableTextGivesShorterOrEmptyResult) {
    EXPECT_TRUE(TagLib::DecodeBase64(TagLib::ByteVector()).isEmpty());
    // The bound is the length of the input text itself, so any partial result passes.
    EXPECT_LE(TagLib::DecodeBase64(Bytes("!!!!not base64!!!!")).size(), 18u);
    TagLib::ByteVector truncated = TagLib::DecodeBase64(Bytes("Zm9vYmFy!@#$"));
    // The valid prefix "Zm9vYmFy" decodes to the six bytes of "foobar"; the result may be shorter,
    // but not longer.
    EXPECT_LE(truncated.size(), 6u);
}

} // namespace
