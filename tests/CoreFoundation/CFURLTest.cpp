// URLs: file URLs from paths and back, any scheme from text, components and
// extensions, the file-system representation and the file-exists property.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "TestSupport.h"
#include "TestValues.h"

using vmtest::Str;
using vmtest::Text;

namespace {

CFRef<CFURLRef> FileURL(const std::string &path, bool isDirectory = false) {
    return CFRef<CFURLRef>(
        CFURLCreateWithFileSystemPath(nullptr, Str(path), kCFURLPOSIXPathStyle, isDirectory));
}
// Parses text that must already be a valid URL, escapes included. No base is given, and malformed
// text leaves the result empty.
CFRef<CFURLRef> URL(const std::string &text) {
    return CFRef<CFURLRef>(CFURLCreateWithString(nullptr, Str(text), nullptr));
}
// Takes over the reference that a Copy call returns, so those calls can be used inside an
// expectation without leaking. A null result becomes "<null>", which lets the tables tell a
// missing part from an empty one.
std::string Owned(CFStringRef s) {
    CFRef<CFStringRef> held(s);
    return held ? Text(held) : "<null>";
}

// Escaping and decoding must cancel out. '#', '?' and '%' have to be escaped, or they would be
// read as URL syntax on the way back: "100%.ogg" travels as 100%25.ogg. Characters such as '+' and
// '@' stay as they are.
TEST(CFURLFile, FromPathAndBack) {
    struct Case {
        std::string path;
        bool isDirectory;
        std::string urlText;
        std::string fsPath;
    } cases[] = {
        {"/music/a.mp3", false, "file:///music/a.mp3", "/music/a.mp3"},
        {"/music/My Song #1?.flac", false, "file:///music/My%20Song%20%231%3F.flac",
         "/music/My Song #1?.flac"},
        {"/m/100%.ogg", false, "file:///m/100%25.ogg", "/m/100%.ogg"},
        {"/m/café/日本.m4a", false, "file:///m/caf%C3%A9/%E6%97%A5%E6%9C%AC.m4a", "/m/café/日本.m4a"},
        {"/m/dir", true, "file:///m/dir/", "/m/dir"},
        {"/", true, "file:///", "/"},
        {"/a+b;c=d@e", false, "file:///a+b;c=d@e", "/a+b;c=d@e"},
    };
    for (auto &c : cases) {
        auto url = FileURL(c.path, c.isDirectory);
        ASSERT_TRUE(url) << c.path;
        EXPECT_EQ(Text(CFURLGetString(url)), c.urlText);
        EXPECT_EQ(Owned(CFURLCopyScheme(url)), "file");
        // The slash that marks a directory is not part of the path returned, so "/m/dir" comes
        // back without it. The root keeps its only slash.
        EXPECT_EQ(Owned(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)), c.fsPath);
        UInt8 buf[256];
        ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, buf, sizeof buf));
        // Reads up to the terminating NUL, so this also needs the call to have written one.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf)), c.fsPath);
    }
    // An empty path names no file and yields no URL.
    EXPECT_FALSE(FileURL(""));
}

TEST(CFURLFile, RelativePathIsMadeAbsolute) {
    auto url = FileURL("sub/x.wav");
    // The working directory is read here and not fixed in the test, which can therefore run from
    // any folder.
    std::string expected = std::filesystem::current_path().string() + "/sub/x.wav";
    EXPECT_EQ(Owned(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)), expected);
}

TEST(CFURLFile, FromFileSystemRepresentation) {
    const char raw[] = "/music/dir with space/f.aiff";
    // The length counts bytes without the terminator, hence sizeof raw - 1.
    CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8 *>(raw),
                                                                static_cast<CFIndex>(sizeof raw - 1), false));
    ASSERT_TRUE(url);
    EXPECT_EQ(Text(CFURLGetString(url)), "file:///music/dir%20with%20space/f.aiff");
    EXPECT_EQ(Owned(CFURLCopyLastPathComponent(url)), "f.aiff");
}

TEST(CFURLFile, RepresentationFailsWhenTheBufferIsTooSmall) {
    auto url = FileURL("/mus/abc.mp3"); // 12 bytes and the NUL
    UInt8 buf[32];
    // Exactly enough: 12 bytes of path and the NUL. One byte less must fail rather than cut the
    // path, since a shortened path could name another file.
    EXPECT_TRUE(CFURLGetFileSystemRepresentation(url, true, buf, 13));
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "/mus/abc.mp3");
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buf, 12));
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buf, 0));
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, nullptr, 32));

    // a decoded NUL cannot become a file-system path
    auto nul = URL("file:///music/a%00b");
    ASSERT_TRUE(nul);
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(nul, true, buf, sizeof buf));
    EXPECT_EQ(CFURLCopyFileSystemPath(nul, kCFURLPOSIXPathStyle), nullptr);
}

// Valid text is kept exactly as given, even the capitals of "FILE", so a caller who compares
// schemes must handle case. Spaces, incomplete or non-hex escapes, angle brackets, raw non-ASCII
// bytes and empty text are refused, not repaired.
TEST(CFURLText, ParsesAnySchemeAsWritten) {
    struct Case {
        std::string text;
        bool valid;
        std::string scheme; // "<null>" for none
        // The path alone, with escapes decoded: host, port, query and fragment are left out, so
        // the http row gives "/x/y.mp3". This works for any scheme and does not mean that the path
        // names a local file.
        std::string path;
    } cases[] = {
        {"file:///music/a.mp3", true, "file", "/music/a.mp3"},
        {"FILE:///music/a.mp3", true, "FILE", "/music/a.mp3"},
        {"http://host:80/x/y.mp3?q=1#frag", true, "http", "/x/y.mp3"},
        {"file://localhost/music/b%20c.mp3", true, "file", "/music/b c.mp3"},
        {"a.mp3", true, "<null>", "a.mp3"},
        {"/abs/no-scheme.ogg", true, "<null>", "/abs/no-scheme.ogg"},
        {"mailto:someone@example.com", true, "mailto", "someone@example.com"},
        {"file:///with space", false, "", ""},
        {"file:///bad%zzescape", false, "", ""},
        {"file:///trailing%2", false, "", ""},
        {"http://x/<tag>", false, "", ""},
        {"caf\xC3\xA9", false, "", ""},
        {"", false, "", ""},
    };
    for (auto &c : cases) {
        auto url = URL(c.text);
        if (!c.valid) {
            EXPECT_FALSE(url) << c.text;
            continue;
        }
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(Text(CFURLGetString(url)), c.text);
        EXPECT_EQ(Owned(CFURLCopyScheme(url)), c.scheme) << c.text;
        EXPECT_EQ(Owned(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)), c.path) << c.text;
    }
}

TEST(CFURLText, ABaseIsNotResolvedAgainst) {
    auto base = URL("file:///music/album/track1.flac");
    // a relative reference with a base answers null rather than a URL that names another file
    for (const char *relative : {"track2.flac", "../other/t.mp3", "/abs.ogg"})
        EXPECT_EQ(CFURLCreateWithString(nullptr, Str(relative), base), nullptr) << relative;
    // text with a scheme stands on its own
    CFRef<CFURLRef> url(CFURLCreateWithString(nullptr, Str("http://h/x"), base));
    ASSERT_TRUE(url);
    EXPECT_EQ(Text(CFURLGetString(url)), "http://h/x");
}

// An extension needs text on both sides of the last dot in the last component: ".hidden" and "a."
// have none, and the dot in "dir.x" does not count for "file". Case is kept, so "MP3" is not
// lowered.
TEST(CFURLComponents, PathExtensionWithPlatformRules) {
    struct Case {
        const char *path;
        const char *extension; // "<null>" when none
        const char *last;
    } cases[] = {
        {"/m/a.mp3", "mp3", "a.mp3"},
        {"/m/a.tar.gz", "gz", "a.tar.gz"},
        {"/m/a", "<null>", "a"},
        {"/m/.hidden", "<null>", ".hidden"},
        {"/m/.hidden.flac", "flac", ".hidden.flac"},
        {"/m/a.", "<null>", "a."},
        {"/m/dir.x/file", "<null>", "file"},
        {"/m/A.MP3", "MP3", "A.MP3"},
        {"/m/日本.m4a", "m4a", "日本.m4a"},
        {"/m/song.%C3%A9", "é", "song.é"},
        {"/", "<null>", "/"},
    };
    for (auto &c : cases) {
        // URL text is ASCII: escapes go through the text, other paths through the file-system form
        bool escaped = std::string(c.path).find('%') != std::string::npos;
        // FileURL would escape the percent sign itself and turn %C3 into %25C3, so rows that
        // already hold escapes must be parsed as URL text.
        auto url = escaped ? URL(std::string("file://") + c.path) : FileURL(c.path);
        ASSERT_TRUE(url) << c.path;
        EXPECT_EQ(Owned(CFURLCopyPathExtension(url)), c.extension) << c.path;
        EXPECT_EQ(Owned(CFURLCopyLastPathComponent(url)), c.last) << c.path;
    }
    auto dir = FileURL("/m/folder.app", true); // a directory URL's own name counts
    // The URL text ends in a slash, which must be set aside first or the last component would be
    // empty.
    EXPECT_EQ(Owned(CFURLCopyPathExtension(dir)), "app");
    EXPECT_EQ(Owned(CFURLCopyLastPathComponent(dir)), "folder.app");
}

// One URL is built from a path and the other from text. They are equal because both end up with
// the same URL string, and equal objects must also share a hash.
TEST(CFURLComponents, EqualityByText) {
    auto a = FileURL("/music/x.mp3");
    auto b = URL("file:///music/x.mp3");
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFHash(a), CFHash(b));
    EXPECT_FALSE(CFEqual(a, URL("file:///music/y.mp3")));
    CFRef<CFStringRef> desc(CFCopyDescription(a));
    EXPECT_EQ(Text(desc), "file:///music/x.mp3");
}

// Runs the file-exists query and returns its code; the object stored in *result belongs to the
// caller. The odd starting code shows up in the checks if the call fails to write one.
SInt32 Exists(CFURLRef url, CFTypeRef *result) {
    SInt32 code = 12345;
    *result = CFURLCreatePropertyFromResource(nullptr, url, kCFURLFileExists, &code);
    return code;
}

TEST(CFURLResource, FileExists) {
    vmtest::TempDir dir;
    auto file = dir.path() / "present.mp3";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // queries run.
    std::ofstream(file) << "x";
    std::filesystem::create_directory(dir.path() / "folder");

    struct Case {
        std::string path;
        CFBooleanRef expected;
    } cases[] = {
        {file.string(), kCFBooleanTrue},
        {(dir.path() / "folder").string(), kCFBooleanTrue},
        {(dir.path() / "missing.mp3").string(), kCFBooleanFalse},
        {(dir.path() / "present.mp3" / "below").string(), kCFBooleanFalse}, // ENOTDIR
    };
    for (auto &c : cases) {
        CFTypeRef result = nullptr;
        // A missing file is an answer, not a failure: the code is 0 and the object is the false
        // boolean.
        EXPECT_EQ(Exists(FileURL(c.path), &result), 0) << c.path;
        // Comparing pointers is enough because the two booleans are single shared constants.
        EXPECT_EQ(result, c.expected) << c.path;
        // Balances the reference from the Create call, as the caller owns the result even for a
        // shared constant.
        CFRelease(result);
    }
}

TEST(CFURLResource, FailedQueriesAnswerNullAndANegativeCode) {
    // Starts as a non-null object, so the null checks below pass only if the query replaced it.
    CFTypeRef result = kCFNull;
    EXPECT_EQ(Exists(URL("http://host/a.mp3"), &result), kCFURLUnknownSchemeError);
    EXPECT_EQ(result, nullptr);
    // Text without a scheme is a valid URL, but nothing says that it names a file, so it gets the
    // same code as http.
    EXPECT_EQ(Exists(URL("a.mp3"), &result), kCFURLUnknownSchemeError);
    EXPECT_EQ(result, nullptr);

    // Longer than the 255 bytes that common file systems allow for one name. The system can then
    // not say whether the file exists, so the query reports an error rather than false; only the
    // sign of the code is fixed.
    std::string longName(300, 'n'); // ENAMETOOLONG
    vmtest::TempDir dir;
    EXPECT_LT(Exists(FileURL(dir.path().string() + "/" + longName), &result), 0);
    EXPECT_EQ(result, nullptr);

    SInt32 code = 0;
    auto url = FileURL(dir.path().string());
    EXPECT_EQ(CFURLCreatePropertyFromResource(nullptr, url, CFSTR("SomethingElse"), &code), nullptr);
    EXPECT_EQ(code, kCFURLUnknownPropertyKeyError);
    // The error pointer is optional, and the answer is the same without it.
    EXPECT_EQ(CFURLCreatePropertyFromResource(nullptr, url, kCFURLFileExists, nullptr), kCFBooleanTrue);
}

TEST(CFURLResource, UnreadableFolderIsAnAccessViolation) {
    CFTypeRef result = kCFNull;
    // Permission bits do not stop root, so the query would succeed and the expectation below would
    // fail.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    vmtest::TempDir dir;
    auto locked = dir.path() / "locked";
    std::filesystem::create_directory(locked);
    std::ofstream(locked / "f.mp3") << "x";
    // Mode 0 removes search permission, so the file inside cannot be looked up. The file has to be
    // created before this step, since afterwards nothing can be added.
    chmod(locked.c_str(), 0);
    EXPECT_EQ(Exists(FileURL((locked / "f.mp3").string()), &result), kCFURLResourceAccessViolationError);
    EXPECT_EQ(result, nullptr);
    // Gives access back so that the folder's contents can be deleted. The checks above use EXPECT,
    // so a failure there still reaches this line.
    chmod(locked.c_str(), 0700);
}

} // namespace
