/*
 * Tests how a file URL becomes a metadata object: the scheme is checked, then the file's
 * existence, then the extension picks the classes to try, and their reading of the content settles
 * the result. The failure tests separate the cases that hand back an error from those that leave
 * the caller's pointer alone. The success tests copy fixtures under new names, so that name and
 * content can be varied apart from each other. References from Create and Copy calls are owned and
 * are held in CFRef or released by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "LogCapture.h"
#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/CoreMetadata/MP3Metadata.h"
#include "RireVoradove/CoreMetadata/MP4Metadata.h"
#include "RireVoradove/CoreMetadata/OggFLACMetadata.h"
#include "RireVoradove/CoreMetadata/OggVorbisMetadata.h"
#include "TestSupport.h"
#include "TestValues.h"

using vmtest::FixturePath;
using vmtest::TempDir;
using vmtest::Text;
namespace fs = std::filesystem;

namespace {

// Builds the URL from a plain path, escaping it as needed; use URLFromText where the scheme itself
// is under test.
CFRef<CFURLRef> FileURL(const fs::path &path) {
    const std::string text = path.string();
    return CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(text.data()), static_cast<CFIndex>(text.size()),
        false));
}

// Parses the text as it stands, with no base URL, so a relative text stays without a scheme. Text
// that is not a valid URL gives null, which callers check where it matters.
CFRef<CFURLRef> URLFromText(const std::string &text) {
    CFRef<CFStringRef> s = CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(text));
    return CFRef<CFURLRef>::adopt(CFURLCreateWithString(kCFAllocatorDefault, s, nullptr));
}

std::vector<std::string> Texts(CFArrayRef array) {
    std::vector<std::string> out;
    // The null test sits in the loop condition, so a null array gives an empty list.
    for (CFIndex i = 0; array && i < CFArrayGetCount(array); ++i)
        out.push_back(Text(CFArrayGetValueAtIndex(array, i)));
    return out;
}

// A stand-in error that a failed call must leave where it is.
CFErrorRef Sentinel() {
    // Static, so that repeated calls return the same pointer and a plain comparison shows whether
    // it was overwritten. Tests hold it in a raw CFErrorRef, as an owning wrapper would release
    // it.
    static CFErrorRef sentinel = CFErrorCreate(kCFAllocatorDefault, CFSTR("sentinel"), 99, nullptr);
    return sentinel;
}

// ---- lists --------------------------------------------------------------------------

TEST(FactoryLists, JoinsEveryClassInTheFixedOrder) {
    CFRef<CFArrayRef> extensions = CFRef<CFArrayRef>::adopt(AudioMetadata::CreateSupportedFileExtensions());
    // The order is that of the classes and duplicates are kept: ogg and oga appear twice because
    // both Ogg FLAC and Ogg Vorbis claim them.
    EXPECT_EQ(Texts(extensions),
              (std::vector<std::string>{"flac", "wv",   "mp3", "m4a",  "mp4", "m4v", "m4p", "m4b", "m4r",
                                        "mov",  "wave", "wav", "aiff", "aif", "mpc", "ogg", "oga", "ogg",
                                        "oga",  "ape",  "spx", "it",   "xm",  "s3m", "mod", "tta"}));
    CFRef<CFArrayRef> mimeTypes = CFRef<CFArrayRef>::adopt(AudioMetadata::CreateSupportedMIMETypes());
    const auto mimes = Texts(mimeTypes);
    // Stops the test before front() and back() could run on an empty list.
    ASSERT_GE(mimes.size(), 13u);
    EXPECT_EQ(mimes.front(), "audio/flac");
    EXPECT_EQ(mimes.back(), "audio/x-tta");
    EXPECT_NE(std::find(mimes.begin(), mimes.end(), "audio/mpeg-4"), mimes.end());
}

// Case is ignored but the whole text must match, so "mp" is refused although "mp3" is claimed.
// Empty and null texts are refused too.
TEST(FactoryLists, MatchesIgnoringCase) {
    const struct {
        const char *extension;
        bool handled;
    } extensions[] = {{"MP3", true}, {"m4b", true},  {"Oga", true}, {"S3M", true},
                      {"tta", true}, {"wma", false}, {"", false},   {"mp", false}};
    for (const auto &c : extensions) {
        CFRef<CFStringRef> s = CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(c.extension));
        EXPECT_EQ(AudioMetadata::HandlesFilesWithExtension(s), c.handled) << c.extension;
    }
    EXPECT_FALSE(AudioMetadata::HandlesFilesWithExtension(nullptr));
    EXPECT_TRUE(AudioMetadata::HandlesMIMEType(CFSTR("AUDIO/MPEG-4")));
    EXPECT_TRUE(AudioMetadata::HandlesMIMEType(CFSTR("audio/x-mod")));
    EXPECT_FALSE(AudioMetadata::HandlesMIMEType(CFSTR("video/mp4")));
    EXPECT_FALSE(AudioMetadata::HandlesMIMEType(nullptr));
}

// ---- failures -------------------------------------------------------------------------

TEST(FactoryFailures, NullURLReportsNothing) {
    // Starting from the sentinel and not from null tells an untouched pointer from one that was
    // set to null.
    CFErrorRef error = Sentinel();
    EXPECT_EQ(AudioMetadata::CreateMetadataForURL(nullptr, &error), nullptr);
    EXPECT_EQ(error, Sentinel());
}

TEST(FactoryFailures, URLWithoutSchemeIsEINVAL) {
    CFRef<CFURLRef> url = URLFromText("relative/sample.mp3");
    ASSERT_TRUE(url);
    // Makes sure that the URL really has no scheme; otherwise the test would exercise a different
    // failure.
    ASSERT_EQ(CFURLCopyScheme(url), nullptr);
    // out() lends the factory a place to store the error, and the wrapper then releases it.
    CFRef<CFErrorRef> error;
    EXPECT_EQ(AudioMetadata::CreateMetadataForURL(url, error.out()), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(Text(CFErrorGetDomain(error)), Text(kCFErrorDomainPOSIX));
    EXPECT_EQ(CFErrorGetCode(error), 22);
    CFRef<CFDictionaryRef> info = CFRef<CFDictionaryRef>::adopt(CFErrorCopyUserInfo(error));
    // The error is bare: domain and code, with no description or file attached.
    EXPECT_EQ(CFDictionaryGetCount(info), 0);
    // The same failure without an error pointer, which the factory must not write through.
    EXPECT_EQ(AudioMetadata::CreateMetadataForURL(url, nullptr), nullptr);
}

// Unlike a missing scheme, a scheme other than file is no error to the factory: it returns null
// and says nothing.
TEST(FactoryFailures, OtherSchemeLeavesTheErrorPointerUntouched) {
    CFRef<CFURLRef> url = URLFromText("http://example.com/sample.mp3");
    CFErrorRef error = Sentinel();
    EXPECT_EQ(AudioMetadata::CreateMetadataForURL(url, &error), nullptr);
    EXPECT_EQ(error, Sentinel());
}

TEST(FactoryFailures, MissingFileIsCodeTwoNamingTheFile) {
    TempDir dir;
    const fs::path missing = dir.path() / "missing.mp3";
    CFRef<CFURLRef> url = FileURL(missing);
    // Has to exist before the call, or the warning would be missed.
    LogCapture log(logger::warning);
    CFRef<CFErrorRef> error;
    EXPECT_EQ(AudioMetadata::CreateMetadataForURL(url, error.out()), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(Text(CFErrorGetDomain(error)), "Corvelle.ErrorDomain.AudioMetadata");
    EXPECT_EQ(CFErrorGetCode(error), AudioMetadataErrorCodeInvalidFile);
    CFRef<CFStringRef> description = CFRef<CFStringRef>::adopt(CFErrorCopyDescription(error));
    // The message names the file without its folder, although the full URL travels in the user
    // info.
    EXPECT_EQ(Text(description), "The file “missing.mp3” does not exist.");
    CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error));
    EXPECT_EQ(Text(reason), "File not found");
    CFRef<CFStringRef> suggestion = CFRef<CFStringRef>::adopt(CFErrorCopyRecoverySuggestion(error));
    EXPECT_EQ(Text(suggestion), "The file may exist on removable media or may have been deleted.");
    CFRef<CFDictionaryRef> info = CFRef<CFDictionaryRef>::adopt(CFErrorCopyUserInfo(error));
    // CFEqual compares the URLs by value, so the error may hold a different object for the same
    // address.
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(info, CFSTR("kCFErrorURLKey")), url.get()));
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].message, "The requested URL doesn't exist");
    EXPECT_EQ(log.records[0].level, logger::warning);
    EXPECT_EQ(log.records[0].facility.value_or(""), "Corvelle.AudioMetadata");
}

TEST(FactoryFailures, FailedExistenceQueryReportsOnlyALogLine) {
    // A name longer than any file system allows: the query fails, which is
    // not the same as the file not existing.
    TempDir dir;
    // The name is 300 + 4 = 304 bytes long, while common file systems stop at 255.
    CFRef<CFURLRef> url = FileURL(dir.path() / (std::string(300, 'n') + ".mp3"));
    LogCapture log(logger::warning);
    CFErrorRef error = Sentinel();
    EXPECT_EQ(AudioMetadata::CreateMetadataForURL(url, &error), nullptr);
    EXPECT_EQ(error, Sentinel());
    ASSERT_EQ(log.records.size(), 1u);
    // rfind from position 0 is a test for the prefix. The number after it may differ between
    // platforms, so the next line just rules out 0, which would mean that no cause was given.
    EXPECT_EQ(log.records[0].message.rfind("CFURLCreatePropertyFromResource failed: ", 0), 0u);
    EXPECT_NE(log.records[0].message, "CFURLCreatePropertyFromResource failed: 0");
}

// The content is a readable MP3 in each case, so the name alone makes the factory refuse it. The
// last case has its one dot in the folder, and a search for the last dot in the whole path would
// wrongly find an extension there.
TEST(FactoryFailures, NoClaimedExtensionReportsNothing) {
    TempDir dir;
    // copy_file does not create folders, so this comes before the list is built.
    fs::create_directories(dir.path() / "folder.d");
    const fs::path cases[] = {
        dir.copy(FixturePath("sample.mp3"), "noextension"),
        dir.copy(FixturePath("sample.mp3"), "sample.xyz"),
        dir.copy(FixturePath("sample.mp3"), "sample."),
        [&] {
            const fs::path p = dir.path() / "folder.d" / "plain";
            fs::copy_file(FixturePath("sample.mp3"), p);
            return p;
        }(),
    };
    for (const fs::path &file : cases) {
        CFErrorRef error = Sentinel();
        EXPECT_EQ(AudioMetadata::CreateMetadataForURL(FileURL(file), &error), nullptr) << file;
        EXPECT_EQ(error, Sentinel()) << file;
    }
}

TEST(FactoryFailures, EveryClaimingClassFailingHandsBackItsError) {
    TempDir dir;
    // A claimed extension with 512 bytes of plain text: the class is chosen by name, then fails on
    // the content, and its reason reaches the caller unchanged.
    const fs::path file = dir.path() / "text.mp3";
    vmtest::WriteFileBytes(file, std::vector<unsigned char>(512, 'x'));
    CFRef<CFErrorRef> error;
    EXPECT_EQ(AudioMetadata::CreateMetadataForURL(FileURL(file), error.out()), nullptr);
    ASSERT_TRUE(error);
    CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error));
    EXPECT_EQ(Text(reason), "Not an MPEG file");
}

// Two classes claim ogg. Vorbis is tried first and FLAC second, and the caller gets the error of
// the last attempt.
TEST(FactoryFailures, UnreadableOggGivesExactlyTheOggFLACError) {
    TempDir dir;
    const fs::path file = dir.path() / "text.ogg";
    vmtest::WriteFileBytes(file, std::vector<unsigned char>(512, 'x'));
    CFErrorRef error = nullptr;
    EXPECT_EQ(AudioMetadata::CreateMetadataForURL(FileURL(file), &error), nullptr);
    ASSERT_NE(error, nullptr);
    // The Ogg Vorbis attempt's error was released before the Ogg FLAC attempt
    // (the leak checker of the sanitizer build sees any that was not).
    EXPECT_EQ(CFGetRetainCount(error), 1);
    CFRef<CFStringRef> description = CFRef<CFStringRef>::adopt(CFErrorCopyDescription(error));
    EXPECT_EQ(Text(description), "The file “text.ogg” is not a valid Ogg file.");
    // Needed because this error sits in a raw pointer, chosen so that its retain count can be
    // checked without a wrapper.
    CFRelease(error);
}

// ---- successes ------------------------------------------------------------------------

struct SuccessCase {
    const char *fixture;
    // The extension here picks the class, not the fixture's own. Several cases change its letter
    // case, and sample-flac.oga becomes flac.ogg to show that either Ogg extension leads to Ogg
    // FLAC.
    const char *copyName;
    // Comes from the content as well as the class: the mov case reports AAC, the codec, and the xm
    // case names its module type.
    const char *formatName;
};

const SuccessCase kSuccessCases[] = {
    {"sample.flac", "a.flac", "FLAC"},
    {"sample.wv", "a.wv", "WavPack"},
    {"sample.mp3", "SAMPLE.MP3", "MP3"},
    {"sample.m4a", "a.M4A", "AAC"},
    {"sample.mov", "a.mov", "AAC"},
    {"sample.wav", "a.wav", "WAVE"},
    {"sample.aiff", "a.aif", "AIFF"},
    {"sample.mpc", "a.mpc", "Musepack"},
    {"sample.ogg", "a.oga", "Ogg Vorbis"},
    {"sample-flac.oga", "flac.ogg", "Ogg FLAC"},
    {"sample.ape", "a.ape", "Monkey's Audio"},
    {"sample.spx", "a.spx", "Ogg Speex"},
    {"sample.xm", "a.XM", "MOD (Extended Module)"},
    {"sample.tta", "a.tta", "True Audio"},
};

// gtest finds this by the argument's type and prints it on failure in place of raw bytes, so it
// must stay in the namespace of SuccessCase.
void PrintTo(const SuccessCase &c, std::ostream *os) {
    *os << c.copyName << " (" << c.fixture << ")";
}

class FactorySuccessTest : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(FactorySuccessTest, GivesTheObjectOfTheClaimingClass) {
    const SuccessCase &c = GetParam();
    TempDir dir;
    CFErrorRef error = nullptr;
    std::unique_ptr<AudioMetadata> m(
        AudioMetadata::CreateMetadataForURL(FileURL(dir.copy(FixturePath(c.fixture), c.copyName)), &error));
    ASSERT_NE(m, nullptr) << c.copyName;
    EXPECT_EQ(error, nullptr);
    // Reached with an error only when the expectation above has already failed; it keeps that
    // failure from leaking as well.
    if (error) CFRelease(error);
    EXPECT_EQ(Text(m->GetFormatName()), c.formatName);
    EXPECT_FALSE(m->HasUnsavedChanges());
}

// The suffix is built from the copy name through a helper, as gtest does not accept dots in test
// names. Copy names must therefore stay distinct.
INSTANTIATE_TEST_SUITE_P(Cases, FactorySuccessTest, ::testing::ValuesIn(kSuccessCases),
                         [](const auto &info) { return vmtest::TestName(info.param.copyName); });

// Checks the C++ class itself, which a format name cannot prove. A cast of a null object also
// gives null, so these lines cover a failed creation too.
TEST(FactorySuccess, ClassesAreTheExpectedOnes) {
    TempDir dir;
    std::unique_ptr<AudioMetadata> mp3(
        AudioMetadata::CreateMetadataForURL(FileURL(dir.copy(FixturePath("sample.mp3"), "LOUD.MP3"))));
    EXPECT_NE(dynamic_cast<MP3Metadata *>(mp3.get()), nullptr);
    std::unique_ptr<AudioMetadata> mp4(
        AudioMetadata::CreateMetadataForURL(FileURL(dir.copy(FixturePath("sample.mp4"), "video.mp4"))));
    EXPECT_NE(dynamic_cast<MP4Metadata *>(mp4.get()), nullptr);
    CFErrorRef error = nullptr;
    // f.ogg and v.ogg share an extension yet end in different classes, so the content decides
    // between the two claimants.
    std::unique_ptr<AudioMetadata> flac(AudioMetadata::CreateMetadataForURL(
        FileURL(dir.copy(FixturePath("sample-flac.oga"), "f.ogg")), &error));
    EXPECT_NE(dynamic_cast<OggFLACMetadata *>(flac.get()), nullptr);
    EXPECT_EQ(error, nullptr); // the Ogg Vorbis attempt's error is not left over
    std::unique_ptr<AudioMetadata> vorbis(
        AudioMetadata::CreateMetadataForURL(FileURL(dir.copy(FixturePath("sample.ogg"), "v.ogg"))));
    EXPECT_NE(dynamic_cast<OggVorbisMetadata *>(vorbis.get()), nullptr);
}

TEST(FactorySuccess, UpperCaseSchemeIsAccepted) {
    TempDir dir;
    const fs::path file = dir.copy(FixturePath("sample.mp3"), "s.mp3");
    CFRef<CFURLRef> url = URLFromText("FILE://" + file.string());
    ASSERT_TRUE(url);
    std::unique_ptr<AudioMetadata> m(AudioMetadata::CreateMetadataForURL(url));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Text(m->GetFormatName()), "MP3");
}

// The counterpart to the folder case among the failures: with dots in both places, the one in the
// file name counts.
TEST(FactorySuccess, DotInTheFolderDoesNotHideTheExtension) {
    TempDir dir;
    fs::create_directories(dir.path() / "my.music");
    const fs::path file = dir.path() / "my.music" / "song.mp3";
    fs::copy_file(FixturePath("sample.mp3"), file);
    std::unique_ptr<AudioMetadata> m(AudioMetadata::CreateMetadataForURL(FileURL(file)));
    EXPECT_NE(m, nullptr);
}

} // namespace
