/*
 * Checks how CoreFoundation errors about audio files are put together and how a URL becomes the
 * name shown in them. The error tests create an error, copy its user info dictionary and look at
 * the entries, because a text that wasn't given must leave no key at all. With a URL, the
 * description is a format filled with the URL's display name; without one, the text is stored as
 * it is. The display name tests then run the naming step by itself over several kinds of URL.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/CFErrorUtilities.h"
#include "Common/CreateDisplayNameForURL.h"
#include "LogCapture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "TestSupport.h"
#include "TestValues.h"

using vmtest::Str;
using vmtest::Text;

namespace {

// The last argument says that the path is no folder, so the URL gets no trailing slash. The file
// need not exist.
CFRef<CFURLRef> FileURL(const std::string &path) {
    return CFRef<CFURLRef>(
        CFURLCreateWithFileSystemPath(kCFAllocatorDefault, Str(path), kCFURLPOSIXPathStyle, false));
}

// Has a single %@ slot, which takes the display name of the URL.
const char *const kInvalidFormat = "The file \u201c%@\u201d is not a valid FLAC file.";

TEST(CreateErrorForURL, FileURLNamesTheFile) {
    vmtest::TempDir dir;
    // Nothing is written at this path; the error is made from the URL alone. The space in the name
    // is escaped in the URL and must come back as a space in the description.
    CFRef<CFURLRef> url = FileURL((dir.path() / "My Song.flac").string());
    ASSERT_TRUE(url);
    // The arguments are domain, code, description format, URL, failure reason and recovery
    // suggestion, in that order.
    CFRef<CFErrorRef> error(CreateErrorForURL(AudioMetadataErrorDomain, 2, Str(kInvalidFormat), url,
                                              Str("Not a FLAC file"),
                                              Str("The file's extension may not match the file's type.")));
    ASSERT_TRUE(error);
    // Compared with the literal text, so a changed value of the domain constant is caught here.
    EXPECT_EQ(vm::CFStringToStdString(CFErrorGetDomain(error)), "Corvelle.ErrorDomain.AudioMetadata");
    EXPECT_EQ(CFErrorGetCode(error), 2);

    CFRef<CFDictionaryRef> info(CFErrorCopyUserInfo(error));
    ASSERT_TRUE(info);
    // The description keeps the curly quotation marks around the display name.
    EXPECT_EQ(Text(CFDictionaryGetValue(info, kCFErrorLocalizedDescriptionKey)),
              "The file \u201cMy Song.flac\u201d is not a valid FLAC file.");
    EXPECT_EQ(Text(CFDictionaryGetValue(info, kCFErrorLocalizedFailureReasonKey)), "Not a FLAC file");
    EXPECT_EQ(Text(CFDictionaryGetValue(info, kCFErrorLocalizedRecoverySuggestionKey)),
              "The file's extension may not match the file's type.");
    // The entry is looked up by this literal string, so storing the URL under any other key fails
    // the test. The pointer is borrowed from info and is valid only while info holds it.
    const void *storedURL = CFDictionaryGetValue(info, Str("kCFErrorURLKey"));
    ASSERT_NE(storedURL, nullptr);
    EXPECT_TRUE(CFEqual(storedURL, url));

    // CoreFoundation takes this text from the localized description entry, so it must equal the
    // one checked above.
    CFRef<CFStringRef> description(CFErrorCopyDescription(error));
    EXPECT_EQ(Text(description), "The file \u201cMy Song.flac\u201d is not a valid FLAC file.");
}

// Only file URLs are shortened to their last part; any other scheme appears in the description as
// the full URL text.
TEST(CreateErrorForURL, OtherSchemeIsNamedByItsText) {
    CFRef<CFURLRef> url(
        CFURLCreateWithString(kCFAllocatorDefault, Str("http://example.com/x.flac"), nullptr));
    ASSERT_TRUE(url);
    CFRef<CFErrorRef> error(
        CreateErrorForURL(AudioMetadataErrorDomain, 2, Str(kInvalidFormat), url, nullptr, nullptr));
    ASSERT_TRUE(error);
    CFRef<CFDictionaryRef> info(CFErrorCopyUserInfo(error));
    EXPECT_EQ(Text(CFDictionaryGetValue(info, kCFErrorLocalizedDescriptionKey)),
              "The file \u201chttp://example.com/x.flac\u201d is not a valid FLAC file.");
}

// The description and the URL are stored together or not at all. Without a URL there is nothing to
// put in the format, but the reason is still kept; without a format even the URL is left out,
// which gives an empty dictionary.
TEST(CreateErrorForURL, FormatWithoutURLAndURLWithoutFormat) {
    CFRef<CFErrorRef> noURL(
        CreateErrorForURL(AudioMetadataErrorDomain, 2, Str(kInvalidFormat), nullptr, Str("reason"), nullptr));
    ASSERT_TRUE(noURL);
    CFRef<CFDictionaryRef> info(CFErrorCopyUserInfo(noURL));
    EXPECT_FALSE(CFDictionaryContainsKey(info, kCFErrorLocalizedDescriptionKey));
    EXPECT_FALSE(CFDictionaryContainsKey(info, Str("kCFErrorURLKey")));
    EXPECT_EQ(Text(CFDictionaryGetValue(info, kCFErrorLocalizedFailureReasonKey)), "reason");

    CFRef<CFURLRef> url = FileURL("/music/a.flac");
    CFRef<CFErrorRef> noFormat(
        CreateErrorForURL(AudioMetadataErrorDomain, 2, nullptr, url, nullptr, nullptr));
    ASSERT_TRUE(noFormat);
    CFRef<CFDictionaryRef> info2(CFErrorCopyUserInfo(noFormat));
    EXPECT_EQ(CFDictionaryGetCount(info2), 0);
}

TEST(CreateErrorForURL, NullReasonAndSuggestionLeaveNoEntries) {
    CFRef<CFURLRef> url = FileURL("/music/a.flac");
    CFRef<CFErrorRef> error(
        CreateErrorForURL(AudioMetadataErrorDomain, 0, Str(kInvalidFormat), url, nullptr, nullptr));
    ASSERT_TRUE(error);
    CFRef<CFDictionaryRef> info(CFErrorCopyUserInfo(error));
    EXPECT_FALSE(CFDictionaryContainsKey(info, kCFErrorLocalizedFailureReasonKey));
    EXPECT_FALSE(CFDictionaryContainsKey(info, kCFErrorLocalizedRecoverySuggestionKey));
    EXPECT_EQ(CFDictionaryGetCount(info), 2); // URL and description
}

// An error can't exist without a domain, so both functions answer null even when all the other
// arguments are given.
TEST(CreateErrorForURL, NullDomainGivesNoError) {
    CFRef<CFURLRef> url = FileURL("/music/a.flac");
    EXPECT_EQ(CreateErrorForURL(nullptr, 2, Str(kInvalidFormat), url, Str("r"), Str("s")), nullptr);
    EXPECT_EQ(CreateError(nullptr, 2, Str("d"), Str("r"), Str("s")), nullptr);
}

// The description is not used as a format here: its percent sign and %@ have to come out
// unchanged, with no argument to fill them.
TEST(CreateError, StoresTextsDirectly) {
    CFRef<CFErrorRef> error(
        CreateError(kCFErrorDomainPOSIX, 22, Str("A description with 100% and %@"), Str("reason"), nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(CFErrorGetCode(error), 22);
    CFRef<CFDictionaryRef> info(CFErrorCopyUserInfo(error));
    EXPECT_EQ(Text(CFDictionaryGetValue(info, kCFErrorLocalizedDescriptionKey)),
              "A description with 100% and %@");
    EXPECT_EQ(Text(CFDictionaryGetValue(info, kCFErrorLocalizedFailureReasonKey)), "reason");
    EXPECT_FALSE(CFDictionaryContainsKey(info, kCFErrorLocalizedRecoverySuggestionKey));

    // The three texts may be left out, and the user info then comes back empty, not null.
    CFRef<CFErrorRef> bare(CreateError(kCFErrorDomainPOSIX, 12));
    ASSERT_TRUE(bare);
    CFRef<CFDictionaryRef> bareInfo(CFErrorCopyUserInfo(bare));
    EXPECT_EQ(CFDictionaryGetCount(bareInfo), 0);
}

// ---- Display names --------------------------------------------------------------

struct DisplayNameCase {
    // Used directly as the gtest name, so it may hold only letters and digits.
    const char *name;
    const char *urlText; // made with CFURLCreateWithString
    const char *expected;
};

const DisplayNameCase kDisplayNameCases[] = {
    {"PlainFile", "file:///music/song.mp3", "song.mp3"},
    {"EscapedName", "file:///music/My%20Song%20%C3%A9.flac", "My Song \u00e9.flac"},
    {"UpperCaseScheme", "FILE:///music/Loud.MP3", "Loud.MP3"},
    {"Folder", "file:///music/albums/", "albums"},
    {"InvalidUTF8Name", "file:///music/%FFsong.mp3", "\ufffdsong.mp3"},
    {"OtherScheme", "http://example.com/a%20b.mp3", "http://example.com/a%20b.mp3"},
};

void PrintTo(const DisplayNameCase &c, std::ostream *os) {
    *os << c.name << " " << ::testing::PrintToString(c.urlText);
}

class DisplayName : public ::testing::TestWithParam<DisplayNameCase> {};

TEST_P(DisplayName, ForURL) {
    const DisplayNameCase &c = GetParam();
    // Set up before the name is made, so that any message logged on the way is caught. None is
    // expected, not even for the name with invalid UTF-8.
    LogCapture capture(logger::debug);
    CFRef<CFURLRef> url(CFURLCreateWithString(kCFAllocatorDefault, Str(c.urlText), nullptr));
    ASSERT_TRUE(url) << c.urlText;
    CFRef<CFStringRef> name(CreateDisplayNameForURL(url));
    ASSERT_TRUE(name);
    EXPECT_EQ(vm::CFStringToStdString(name), c.expected);
    EXPECT_TRUE(capture.records.empty());
}

INSTANTIATE_TEST_SUITE_P(Common, DisplayName, ::testing::ValuesIn(kDisplayNameCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DisplayName, URLWithoutSchemeIsItsText) {
    CFRef<CFURLRef> base(CFURLCreateWithString(kCFAllocatorDefault, Str("relative/name.ogg"), nullptr));
    if (!base) GTEST_SKIP() << "relative URLs are not made";
    CFRef<CFStringRef> scheme(CFURLCopyScheme(base));
    // Makes sure that the URL really has no scheme; with one, the test would only repeat the
    // OtherScheme case.
    ASSERT_FALSE(scheme);
    CFRef<CFStringRef> name(CreateDisplayNameForURL(base));
    EXPECT_EQ(vm::CFStringToStdString(name), "relative/name.ogg");
}

} // namespace
