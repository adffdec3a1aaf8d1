// File names that are not UTF-8 (a Latin-1 "café.flac", stray bytes): the
// engine and the full path open them as the file system holds them, and only
// the text shown to people replaces what is no UTF-8.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Common/CreateDisplayNameForURL.h"
#include "EasyTagHandle.h"
#include "FullTagHandle.h"
#include "HostileSupport.h"
#include "TestValues.h"

using hostile::EngineRead;
using hostile::HostileFixture;
using vmtest::TempDir;
using vmtest::Text;

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

struct NameCase {
    const char *label;
    std::string name;  // bytes
    std::string shown; // the name as text for people
};

const NameCase kNames[] = {
    {"Latin-1", "caf\xE9.flac", std::string("caf") + kReplacement + ".flac"},
    {"stray bytes", "\xFF\xFE \xC3(.flac",
     std::string(kReplacement) + kReplacement + " " + kReplacement + "(.flac"},
    {"UTF-8", "caf\xC3\xA9.flac", "caf\xC3\xA9.flac"},
};

// ffprobe's duration of a file, in seconds (the file name passes as bytes).
double ProbeDuration(const std::filesystem::path &file) {
    auto r = vmtest::RunCommand(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    return r.exitStatus == 0 ? std::stod(r.out) : -1;
}

TEST(PathBytes, UrlsKeepThePathsBytes) {
    for (const NameCase &c : kNames) {
        const std::string path = "/music/" + c.name;
        CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8 *>(path.data()), static_cast<CFIndex>(path.size()), false));
        ASSERT_TRUE(url) << c.label;
        UInt8 buffer[256];
        ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer)) << c.label;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer)), path) << c.label;
        // names for people replace what is no UTF-8
        CFRef<CFStringRef> shown(CreateDisplayNameForURL(url));
        EXPECT_EQ(Text(shown), c.shown) << c.label;
        CFRef<CFStringRef> last(CFURLCopyLastPathComponent(url));
        EXPECT_EQ(Text(last), c.shown) << c.label;
        // a path string would not be the path: none is made
        CFRef<CFStringRef> asText(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
        EXPECT_EQ(asText.get() != nullptr, std::string(c.label) == "UTF-8") << c.label;
    }
}

TEST(PathBytes, EngineReadsAndSavesTheFile) {
    // one file of each layer that opens files: TagLib's formats and our MPEG-4 layer
    const std::filesystem::path sources[] = {HostileFixture("silence-3s.flac"),
                                             vmtest::FixturePath("sample.m4a"),
                                             vmtest::FixturePath("sample.mp3")};
    for (const auto &source : sources) {
        // what a plain name reads: the bytes of a name must not change it
        TempDir plainDir;
        auto plain = EngineRead(plainDir.copy(source, "plain" + source.extension().string()).string());
        ASSERT_TRUE(plain);
        for (const NameCase &c : kNames) {
            const std::string name = c.name.substr(0, c.name.size() - 5) + source.extension().string();
            const std::string label = std::string(c.label) + " " + source.extension().string();
            TempDir dir;
            const auto file = dir.copy(source, name);
            CFRef<CFErrorRef> error;
            auto media = EngineRead(file.string(), error.out());
            ASSERT_TRUE(media) << label;
            EXPECT_FALSE(error) << label;
            for (CFStringRef key : {kPropertiesDurationKey, kPropertiesSampleRateKey, kMetadataTitleKey}) {
                CFTypeRef expected = plain->GetValue(key), seen = media->GetValue(key);
                EXPECT_TRUE(expected ? seen && CFEqual(seen, expected) : !seen)
                    << label << " " << vm::CFStringToStdString(key);
            }

            CFRef<CFStringRef> title(vm::CFStringCreateFromUTF8("Renamed"));
            media->SetTitle(title);
            EXPECT_TRUE(media->WriteMetadata(error.out())) << label;
            auto r = vmtest::RunPython(
                "import sys, mutagen\nprint(mutagen.File(sys.argv[1], easy=True)['title'][0])",
                {file.string()});
            EXPECT_EQ(r.out, "Renamed\n") << label << r.err;
        }
    }
}

TEST(PathBytes, MissingFileErrorNamesItForPeople) {
    TempDir dir;
    const std::string path = (dir.path() / "caf\xE9.flac").string();
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(EngineRead(path, error.out()));
    ASSERT_TRUE(error);
    CFRef<CFStringRef> description(CFErrorCopyDescription(error));
    EXPECT_EQ(Text(description), std::string("The file \xE2\x80\x9C") + "caf" + kReplacement +
                                     ".flac\xE2\x80\x9D does not exist.");
}

TEST(PathBytes, FullPathReadsSizeDurationAndTitle) {
    for (const NameCase &c : kNames) {
        TempDir dir;
        const auto file = dir.copy(HostileFixture("silence-3s.flac"), c.name);
        // without a title tag, both paths take the file name
        auto r = vmtest::RunPython("import sys\nfrom mutagen.flac import FLAC\nf = FLAC(sys.argv[1])\n"
                                   "del f['title']\nf.save()",
                                   {file.string()});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const std::string shownTitle = c.shown.substr(0, c.shown.size() - 5);

        FullTagHandle handle(file.string());
        auto record = handle.audioMetadata();
        ASSERT_TRUE(record) << c.label;
        EXPECT_TRUE(handle.isSupportedFile()) << c.label; // the engine read it
        EXPECT_EQ(record->fileSize(), static_cast<int64_t>(std::filesystem::file_size(file))) << c.label;
        EXPECT_EQ(record->duration(), static_cast<int>(ProbeDuration(file))) << c.label; // 3 s
        EXPECT_EQ(record->sampleRate(), 8000) << c.label;
        EXPECT_TRUE(record->modifiedTime()) << c.label;
        EXPECT_EQ(record->title(), shownTitle) << c.label;
        // a save with no change writes nothing, not even the title taken
        // from the file name; an edited title is written
        EXPECT_TRUE(handle.saveID3()) << c.label;
        const char *const printTitle =
            "import sys\nfrom mutagen.flac import FLAC\nprint(FLAC(sys.argv[1]).get('title', [''])[0])";
        r = vmtest::RunPython(printTitle, {file.string()});
        EXPECT_EQ(r.out, "\n") << c.label << r.err;
        record->setTitle(shownTitle + " 2");
        EXPECT_TRUE(handle.saveID3()) << c.label;
        r = vmtest::RunPython(printTitle, {file.string()});
        EXPECT_EQ(r.out, shownTitle + " 2\n") << c.label << r.err;
        r = vmtest::RunPython("import sys\nfrom mutagen.flac import FLAC\nf = FLAC(sys.argv[1])\n"
                              "del f['title']\nf.save()",
                              {file.string()});
        ASSERT_EQ(r.exitStatus, 0) << r.err;

        auto quick = EasyTagHandle::create(file.string());
        ASSERT_TRUE(quick);
        quick->readAudioMetadata();
        ASSERT_TRUE(quick->audioMetadata()) << c.label;
        EXPECT_EQ(quick->audioMetadata()->title(), shownTitle) << c.label;
    }
}

} // namespace
