// An .m4a whose iTunMOVI item is a small binary property list of arrays that
// each hold the same child twice, 40 deep: 2^40 paths through 41 objects.
// Reading, saving and the full path stay fast and small.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FullTagHandle.h"
#include "HostileSupport.h"

using hostile::EngineRead;
using hostile::Meter;
using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// The 32-byte trailer of a binary list.
std::string Trailer(int offsetSize, int refSize, uint64_t count, uint64_t top, uint64_t table) {
    std::string t(6, '\0');
    t.push_back(static_cast<char>(offsetSize));
    t.push_back(static_cast<char>(refSize));
    for (uint64_t v : {count, top, table})
        for (int shift = 56; shift >= 0; shift -= 8)
            t.push_back(static_cast<char>((v >> shift) & 0xFF));
    return t;
}

// A dictionary {"cast": object 1}; objects 1 to levels are arrays that hold
// the next object twice; the last object is the string "x".
std::string FanOutMovieList(int levels) {
    std::string body = "bplist00";
    std::vector<uint8_t> offsets;
    const int castKey = levels + 2;                       // the leaf is object levels + 1
    offsets.push_back(static_cast<uint8_t>(body.size())); // 0: the dictionary
    body += "\xD1";
    body.push_back(static_cast<char>(castKey));
    body.push_back(1);
    for (int i = 1; i <= levels; ++i) {
        offsets.push_back(static_cast<uint8_t>(body.size()));
        body += "\xA2";
        body.push_back(static_cast<char>(i + 1));
        body.push_back(static_cast<char>(i + 1));
    }
    offsets.push_back(static_cast<uint8_t>(body.size())); // the leaf
    body += "\x51x";
    offsets.push_back(static_cast<uint8_t>(body.size())); // the key
    body += "\x54"
            "cast";
    const uint64_t table = body.size();
    body.append(offsets.begin(), offsets.end());
    return body + Trailer(1, 1, offsets.size(), 0, table);
}

// Read as a property list: refused, with an error, within a tenth of a second of meter's start.
void ExpectRefusedAtOnce(CFDataRef data, const Meter &meter) {
    CFRef<CFErrorRef> error;
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, error.out()),
              nullptr);
    EXPECT_TRUE(error);
    EXPECT_LT(meter.seconds(), 0.1);
}

class PropertyListBomb : public testing::Test {
protected:
    void SetUp() override {
        const std::string list = FanOutMovieList(40);
        ASSERT_LT(list.size(), 256u); // one-byte offsets
        const auto plist = dir.path() / "movie.bplist";
        vmtest::WriteFileBytes(plist, std::vector<unsigned char>(list.begin(), list.end()));
        file = dir.copy(FixturePath("sample.m4a"), "bomb.m4a");
        auto r = vmtest::RunPython(R"(
import sys
from mutagen.mp4 import MP4, MP4FreeForm, AtomDataType
f = MP4(sys.argv[1])
f['----:com.apple.iTunes:iTunMOVI'] = [MP4FreeForm(open(sys.argv[2], 'rb').read(), AtomDataType.UTF8)]
f.save()
print(len(MP4(sys.argv[1])['----:com.apple.iTunes:iTunMOVI'][0]))
)",
                                   {file.string(), plist.string()});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        ASSERT_EQ(r.out, std::to_string(list.size()) + "\n");
    }

    TempDir dir;
    std::filesystem::path file;
};

TEST_F(PropertyListBomb, TheListItselfIsRefusedAtOnce) {
    const std::string list = FanOutMovieList(40);
    CFRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(list.data()),
                                       static_cast<CFIndex>(list.size())));
    Meter meter;
    ExpectRefusedAtOnce(data, meter);
}

// The XML form shares nothing; nested entities (10^10 bytes) are not expanded.
TEST(PropertyListXML, EntityExpansionIsRefused) {
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e0 \"aaaaaaaaaa\">";
    for (int i = 1; i < 10; ++i) {
        xml += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            xml += "&e" + std::to_string(i - 1) + ";";
        xml += "\">";
    }
    xml += "]><plist version=\"1.0\"><string>&e9;</string></plist>";
    CFRef<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(xml.data()), static_cast<CFIndex>(xml.size())));
    Meter meter;
    ExpectRefusedAtOnce(data, meter);
    EXPECT_LT(meter.grownKB(), 4 * 1024);
}

TEST_F(PropertyListBomb, EngineReadsAndSavesTheFileQuickly) {
    Meter meter;
    auto media = EngineRead(file.string());
    ASSERT_TRUE(media);
    EXPECT_EQ(media->GetActors(), nullptr); // the list is not taken
    CFRef<CFStringRef> title(vm::CFStringCreateFromUTF8("After the bomb"));
    media->SetTitle(title);
    CFRef<CFErrorRef> error;
    EXPECT_TRUE(media->WriteMetadata(error.out()));
    EXPECT_FALSE(error);
    EXPECT_LT(meter.seconds(), 1.0);
    EXPECT_LT(meter.grownKB(), 16 * 1024);

    auto r = vmtest::RunPython(R"(
import sys
from mutagen.mp4 import MP4
print(MP4(sys.argv[1])['\xa9nam'][0])
)",
                               {file.string()});
    EXPECT_EQ(r.out, "After the bomb\n") << r.err;
}

TEST_F(PropertyListBomb, FullPathReadsAndSavesTheFileQuickly) {
    Meter meter;
    FullTagHandle handle(file.string());
    auto record = handle.audioMetadata();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->actors(), nullptr);
    EXPECT_GT(record->fileSize(), 0);
    record->setAlbum(std::string("Saved over the bomb"));
    EXPECT_TRUE(handle.saveID3());
    EXPECT_LT(meter.seconds(), 1.0);
    EXPECT_LT(meter.grownKB(), 16 * 1024);
}

} // namespace
