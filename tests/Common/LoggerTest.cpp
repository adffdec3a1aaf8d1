/*
 * Checks the logger from two sides: which calls reach the sink and with what keys, and how its
 * stream operators print Core Foundation and audio values. The logging tests change the
 * process-wide threshold, mostly through LogCapture, whose destructor puts it back for the next
 * test. The formatter tests need no sink; they send a value through Print and compare the whole
 * text. Tables drive the threshold and stream description cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "Common/Logger.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "TestValues.h"

using vmtest::Str;

namespace {

// The argument's static type picks the stream operator, so callers cast null pointers or pass
// get() to reach the intended one.
template <typename T> std::string Print(const T &value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// ---- Threshold and keys -------------------------------------------------------

TEST(Logger, DefaultThresholdIsErr) {
    // Reads the live global, so it holds only while the other tests restore the level they change.
    EXPECT_EQ(logger::currentLogLevel, 3);
}

// A lower level number is more severe, and a message goes out when its level is not above the
// threshold: warning is 4, so 3 drops it and 4 sends it.
struct ThresholdCase {
    int threshold;
    logger::levels level;
    bool sent;
};

std::string Describe(const ThresholdCase &c) {
    return "threshold " + std::to_string(c.threshold) + " level " + std::to_string(c.level) +
           (c.sent ? " sent" : " dropped");
}

void PrintTo(const ThresholdCase &c, std::ostream *os) {
    *os << Describe(c);
}

class LoggerThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(LoggerThreshold, SendsOnlyAtOrBelowThreshold) {
    const ThresholdCase &c = GetParam();
    LogCapture capture(c.threshold);
    // Counts the messages built, separately from the records that arrive, so the caller's guard
    // and the check inside Log are tested apart.
    int composed = 0;
    // The calling convention: nothing is composed above the threshold.
    if (logger::currentLogLevel >= c.level) {
        ++composed;
        std::stringstream message;
        message << "value " << 42;
        logger::Log(c.level, "Corvelle", message.str().c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    // Log itself tests the threshold too.
    logger::Log(c.level, "Corvelle", "direct", nullptr, nullptr, -1);
    EXPECT_EQ(composed, c.sent ? 1 : 0);
    // A sent case yields two records, one from the guarded block and one from the direct call.
    EXPECT_EQ(capture.records.size(), c.sent ? 2u : 0u);
}

// The rows sit on both sides of the limit. With -1 even emerg, level 0, is dropped, so a negative
// threshold silences the logger.
INSTANTIATE_TEST_SUITE_P(
    Logger, LoggerThreshold,
    ::testing::Values(ThresholdCase{3, logger::warning, false}, ThresholdCase{3, logger::err, true},
                      ThresholdCase{3, logger::emerg, true}, ThresholdCase{4, logger::warning, true},
                      ThresholdCase{4, logger::notice, false}, ThresholdCase{7, logger::debug, true},
                      ThresholdCase{-1, logger::emerg, false}),
    [](const auto &info) { return vmtest::TestName(Describe(info.param)); });

TEST(Logger, RecordCarriesEveryKey) {
    LogCapture capture(logger::err);
    logger::Log(logger::err, "Corvelle.AudioMetadata", "text", "void f()", "src/a.cpp", 17);
    ASSERT_EQ(capture.records.size(), 1u);
    const logger::LogRecord &r = capture.records[0];
    EXPECT_EQ(r.level, logger::err);
    EXPECT_EQ(r.message, "text");
    EXPECT_EQ(r.facility, "Corvelle.AudioMetadata");
    EXPECT_EQ(r.function, "void f()");
    EXPECT_EQ(r.file, "src/a.cpp");
    EXPECT_EQ(r.line, "17");
}

TEST(Logger, MissingKeysForNullTextsAndNoLine) {
    LogCapture capture(logger::err);
    logger::Log(logger::err, nullptr, "text", nullptr, nullptr, -1);
    logger::Log(logger::err, "Corvelle", "text", "g", nullptr, 0);
    ASSERT_EQ(capture.records.size(), 2u);
    // These fields convert to bool, and false means the key is missing, not that it holds empty
    // text.
    EXPECT_FALSE(capture.records[0].facility);
    EXPECT_FALSE(capture.records[0].function);
    EXPECT_FALSE(capture.records[0].file);
    EXPECT_FALSE(capture.records[0].line);
    EXPECT_EQ(capture.records[1].function, "g");
    EXPECT_FALSE(capture.records[1].file);
    EXPECT_EQ(capture.records[1].line, "0"); // only -1 means no line
}

TEST(Logger, PercentSignsPassUnchanged) {
    LogCapture capture(logger::err);
    // Used as a format, this text would read arguments that were not passed, and %% would shrink
    // to a single sign; equality shows neither happened.
    const char *text = "100% done %s %n %d%%";
    logger::Log(logger::err, "Corvelle", text, nullptr, nullptr, -1);
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].message, text);
}

TEST(Logger, SystemLogBackEndTakesAnyText) {
    // No sink: goes to the journal (or nowhere when there is none); must not
    // read the text as a format or fail.
    int saved = logger::currentLogLevel;
    // LogCapture would install a sink and bypass the path under test, so the level is set and
    // restored by hand.
    logger::currentLogLevel = logger::err;
    logger::Log(logger::err, "Corvelle", "%s %n %x\nsecond line", "f", "file.cpp", 1);
    logger::Log(logger::err, nullptr, "", nullptr, nullptr, -1);
    logger::currentLogLevel = saved;
    SUCCEED();
}

// ---- Formatters ---------------------------------------------------------------

TEST(LoggerFormatters, NullValuesPrintNull) {
    EXPECT_EQ(Print(static_cast<CFStringRef>(nullptr)), "(null)");
    EXPECT_EQ(Print(static_cast<CFNumberRef>(nullptr)), "(null)");
    EXPECT_EQ(Print(static_cast<CFURLRef>(nullptr)), "(null)");
    EXPECT_EQ(Print(static_cast<CFErrorRef>(nullptr)), "(null)");
    EXPECT_EQ(Print(static_cast<CFUUIDRef>(nullptr)), "(null)");
    EXPECT_EQ(Print(static_cast<const AudioChannelLayout *>(nullptr)), "(null)");
}

TEST(LoggerFormatters, LongStringsPrintWhole) {
    // The long texts put multi-byte characters across byte 512, where a converter working in
    // blocks of that size could split one. After the leading a, the two-byte characters start at
    // odd offsets, so one covers bytes 511 and 512. Three-byte characters start at multiples of 3,
    // so one covers 510 to 512. The next two texts start a four-byte character at 511 and at 510.
    const std::string cases[] = {
        std::string(600, 'x'),
        "a" +
            [] {
                std::string s;
                for (int i = 0; i < 300; ++i)
                    s += "\xC3\xA9";
                return s;
            }(), // é across 512
        [] {
            std::string s;
            for (int i = 0; i < 400; ++i)
                s += "\xE6\x97\xA5";
            return s;
        }(),                                                 // 日
        std::string(511, 'a') + "\xF0\x9F\x8E\xB5" + "tail", // 🎵 at the boundary
        std::string(510, 'b') + "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5",
        "",
    };
    for (const std::string &text : cases) {
        CFRef<CFStringRef> s = Str(text);
        ASSERT_TRUE(s);
        EXPECT_EQ(Print(s.get()), text) << text.size();
    }
}

TEST(LoggerFormatters, UnpairedSurrogateEndsTheText) {
    // 0xD800 opens a surrogate pair that c cannot close, so the text has no valid UTF-8 form from
    // there on. The valid start is still printed, and c is lost with the rest.
    const UniChar chars[] = {'a', 'b', 0xD800, 'c'};
    CFRef<CFStringRef> s(CFStringCreateWithCharacters(kCFAllocatorDefault, chars, 4));
    ASSERT_TRUE(s);
    EXPECT_EQ(Print(s.get()), "ab");
}

TEST(LoggerFormatters, Numbers) {
    int i = 42;
    // Too large for 32 bits, so a printer that narrows the value would show another number.
    long long big = -9000000000LL;
    double d = 1.5;
    double inf = std::numeric_limits<double>::infinity();
    double nan = std::numeric_limits<double>::quiet_NaN();
    float f = 0.25f;
    CFRef<CFNumberRef> ni(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &i));
    CFRef<CFNumberRef> nb(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &big));
    CFRef<CFNumberRef> nd(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &d));
    CFRef<CFNumberRef> nf(CFNumberCreate(kCFAllocatorDefault, kCFNumberFloatType, &f));
    double negInf = -inf;
    CFRef<CFNumberRef> npi(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &inf));
    CFRef<CFNumberRef> nni(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &negInf));
    CFRef<CFNumberRef> nn(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &nan));
    EXPECT_EQ(Print(ni.get()), "42");
    EXPECT_EQ(Print(nb.get()), "-9000000000");
    EXPECT_EQ(Print(nd.get()), "1.5");
    EXPECT_EQ(Print(nf.get()), "0.25");
    // Non-finite values have fixed spellings with an explicit plus sign, unlike the inf and nan a
    // plain C++ stream usually gives.
    EXPECT_EQ(Print(npi.get()), "+Inf");
    EXPECT_EQ(Print(nni.get()), "-Inf");
    EXPECT_EQ(Print(nn.get()), "NaN");
}

TEST(LoggerFormatters, URLsAndErrors) {
    CFRef<CFURLRef> file(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, Str("/music/My Song.flac"),
                                                       kCFURLPOSIXPathStyle, false));
    ASSERT_TRUE(file);
    // A file URL is shortened to its last path component, with the space unescaped; the web URL
    // below prints in full.
    EXPECT_EQ(Print(file.get()), "My Song.flac");

    CFRef<CFURLRef> web(CFURLCreateWithString(kCFAllocatorDefault, Str("http://example.com/a.mp3"), nullptr));
    ASSERT_TRUE(web);
    EXPECT_EQ(Print(web.get()), "http://example.com/a.mp3");

    CFRef<CFStringRef> description = Str("It broke");
    const void *keys[] = {kCFErrorLocalizedDescriptionKey};
    const void *values[] = {description.get()};
    CFRef<CFDictionaryRef> info(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                   &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks));
    // The user info supplies the text, so the description is printed and the domain and code 1 do
    // not appear.
    CFRef<CFErrorRef> error(CFErrorCreate(kCFAllocatorDefault, Str("Domain"), 1, info));
    EXPECT_EQ(Print(error.get()), "It broke");
}

TEST(LoggerFormatters, Identifiers) {
    CFUUIDBytes bytes = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // Sixteen bytes in order, grouped 4-2-2-2-6 and written as upper-case hex.
    EXPECT_EQ(Print(bytes), "00112233-4455-6677-8899-AABBCCDDEEFF");

    CFRef<CFUUIDRef> uuid(CFUUIDCreate(kCFAllocatorDefault));
    ASSERT_TRUE(uuid);
    CFRef<CFStringRef> text(CFUUIDCreateString(kCFAllocatorDefault, uuid));
    EXPECT_EQ(Print(uuid.get()), vm::CFStringToStdString(text));
}

struct FormatCase {
    const char *name;
    AudioStreamBasicDescription format;
    const char *line;
};

// Fields run: rate, format, flags, bytes per packet, frames per packet, bytes per frame, channels,
// bits per channel, reserved. For PCM the flag bits select the wording: 1 float, 2 big-endian, 4
// signed integer, 8 packed, 0x10 high-aligned, 0x20 deinterleaved. So 0xe is 2 + 4 + 8, and 6
// bytes per frame over 2 channels leaves 3 bytes for 20 bits, hence the alignment note. FixedPoint
// stores 24 fraction bits from bit 7 up, which leaves 32 - 24 = 8 integer bits and prints 8.24.
const FormatCase kFormatCases[] = {
    {"Stereo16",
     {44100, kAudioFormatLinearPCM, 0xc, 4, 1, 4, 2, 16, 0},
     "2 ch, 44100 Hz, 'lpcm' (0x0000000c) 16-bit little-endian signed integer"},
    {"FloatDeinterleaved",
     {48000, kAudioFormatLinearPCM, 0x29, 4, 1, 4, 2, 32, 0},
     "2 ch, 48000 Hz, 'lpcm' (0x00000029) 32-bit little-endian float, deinterleaved"},
    {"Unpacked24",
     {96000, kAudioFormatLinearPCM, 0x14, 4, 1, 4, 1, 24, 0},
     "1 ch, 96000 Hz, 'lpcm' (0x00000014) 24-bit little-endian signed integer, unpacked in 4 bytes "
     "high-aligned"},
    {"BigEndianUnsigned8",
     {8000, kAudioFormatLinearPCM, 0xa, 1, 1, 1, 1, 8, 0},
     "1 ch, 8000 Hz, 'lpcm' (0x0000000a) 8-bit unsigned integer"},
    {"Packed20LowAligned",
     {44100, kAudioFormatLinearPCM, 0xe, 6, 1, 6, 2, 20, 0},
     "2 ch, 44100 Hz, 'lpcm' (0x0000000e) 20-bit big-endian signed integer, packed in 3 bytes low-aligned"},
    {"FixedPoint",
     {44100, kAudioFormatLinearPCM, 0xc | (24 << 7), 8, 1, 8, 2, 32, 0},
     "2 ch, 44100 Hz, 'lpcm' (0x00000c0c) 8.24-bit little-endian signed integer"},
    {"AppleLossless",
     {44100, kAudioFormatAppleLossless, 1, 0, 4096, 0, 2, 0, 0},
     "2 ch, 44100 Hz, 'alac' (0x00000001) from 16-bit source, 4096 frames/packet"},
    {"AppleLosslessUnknownDepth",
     {44100, kAudioFormatAppleLossless, 9, 0, 4096, 0, 2, 0, 0},
     "2 ch, 44100 Hz, 'alac' (0x00000009) from UNKNOWN source bit depth, 4096 frames/packet"},
    {"OtherFormat",
     {44100, 0x61616320, 0, 0, 1024, 0, 2, 0, 0},
     "2 ch, 44100 Hz, 'aac ' (0x00000000) 0 bits/channel, 0 bytes/packet, 1024 frames/packet, 0 bytes/frame"},
};

void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << c.name;
}

class StreamDescriptionFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StreamDescriptionFormat, PrintsLine) {
    EXPECT_EQ(Print(GetParam().format), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(LoggerFormatters, StreamDescriptionFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LoggerFormatters, ChannelLayouts) {
    AudioChannelLayout bitmap{kAudioChannelLayoutTag_UseChannelBitmap, 0x3, 0, {}};
    EXPECT_EQ(Print(&bitmap), "Channel bitmap: 0x00000003");

    // The low 16 bits of a tag hold the channel count: 0x650002 is layout 0x65 with 2 channels.
    AudioChannelLayout stereo{0x650002, 0, 0, {}};
    EXPECT_EQ(Print(&stereo), "kAudioChannelLayoutTag_Stereo (0x00650002)");
    AudioChannelLayout unknown{kAudioChannelLayoutTag_Unknown, 0, 0, {}};
    EXPECT_EQ(Print(&unknown), "kAudioChannelLayoutTag_Unknown (0xffff0000)");
    AudioChannelLayout ac3{0x9a0005, 0, 0, {}};
    EXPECT_EQ(Print(&ac3), "kAudioChannelLayoutTag_AC3_3_1_1 (0x009a0005)");
    AudioChannelLayout discrete{0x930000, 0, 0, {}};
    EXPECT_EQ(Print(&discrete), "kAudioChannelLayoutTag_DiscreteInOrder (0x00930000)");
    AudioChannelLayout unnamed{0x12345678, 0, 0, {}};
    // An unlisted tag has no name, so the line keeps the separating space and starts with it.
    EXPECT_EQ(Print(&unnamed), " (0x12345678)");

    // Two descriptions: the layout's storage extends past its declared tail.
    const size_t size = sizeof(AudioChannelLayout) + sizeof(AudioChannelDescription);
    auto storage = std::make_unique<unsigned char[]>(size);
    std::memset(storage.get(), 0, size);
    auto *layout = reinterpret_cast<AudioChannelLayout *>(storage.get());
    layout->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    layout->mNumberChannelDescriptions = 2;
    AudioChannelDescription *descriptions = layout->mChannelDescriptions;
    descriptions[0] = {1, 0, {0, 0, 0}};
    // This label switches the output to coordinates and flags; an ordinary label, as in entry 0,
    // prints only its number.
    descriptions[1] = {kAudioChannelLabel_UseCoordinates, 2, {1.0f, 0.5f, -1.0f}};
    EXPECT_EQ(Print(static_cast<const AudioChannelLayout *>(layout)),
              "2 channel descriptions: \n\t0. Label =  0x00000001\n\t1. Coordinates = (1, 0.5, -1), flags = "
              "0x00000002");
}

} // namespace
