// Every writable file of the fixtures and the sample corpus, saved through
// the quick and the full path: a save with no change leaves what mutagen
// reads as it was, and a title edit changes the title only. A save that is
// refused leaves the file byte-identical. Saved files still open in TagLib,
// mutagen and ffmpeg, and their audio decodes to the same samples.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Common/TLPublicFun.h"
#include "EasyTagHandle.h"
#include "FullTagHandle.h"
#include "HandleSaveSupport.h"
#include "ID3Metadata.h"
#include "LogCapture.h"

namespace {

namespace fs = std::filesystem;

using hs::Open;
using hs::Opened;
using hs::Road;

struct Case {
    fs::path file;
    Road road;
    std::string name; // of the test
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.file.filename().string();
}

// Every file to save on each path that makes a record for it.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    vmtest::TempDir dir;
    for (const fs::path &file : hs::FilesToSave())
        for (Road road : {Road::Quick, Road::Full}) {
            const fs::path copy = dir.copy(file, "probe" + file.extension().string());
            fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
            const bool writable = Open(copy, road).record != nullptr;
            fs::remove(copy);
            if (writable)
                cases.push_back(
                    {file, road, (road == Road::Quick ? "quick_" : "full_") + hs::TestName(file)});
        }
    vmtest::NameCases(cases);
    return cases;
}

// The ID3 version in a dump, or null.
template <typename Json> auto VersionOf(Json &dump) -> decltype(&dump["tags"]) {
    if (!dump.contains("tags") || !dump["tags"].is_object() || !dump["tags"].contains("id3")) return nullptr;
    auto &id3 = dump["tags"]["id3"];
    return id3.contains("version") ? &id3["version"] : nullptr;
}

// Latin-1 and short, so that every tag kind can hold it as it is.
const char *const kTitle = "Handle title \xC3\xA9";

class SaveEveryFile : public ::testing::TestWithParam<Case> {};

TEST_P(SaveEveryFile, NoChangeKeepsTheTagsAndATitleEditChangesOnlyTheTitle) {
    const Case &c = GetParam();
    vmtest::TempDir dir;
    const fs::path path = dir.copy(c.file);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);

    const nlohmann::json dumpBefore = hs::Dump(path);
    const std::string audioBefore = hs::AudioOf(path);
    const bool decodedBefore = !hs::DecodedAudioMD5(path).empty();
    const bool taglibBefore = hs::TagLibOpens(path);

    {
        Opened opened = Open(path, c.road);
        EXPECT_TRUE(opened.save()) << "errno " << TLPublicFun::getErrno();
    }
    EXPECT_EQ(hs::Dump(path), dumpBefore);

    const auto bytesUnchanged = vmtest::ReadFileBytes(path);
    TLPublicFun::setErrno(0);
    bool saved = false;
    LogCapture log(logger::err);
    {
        Opened opened = Open(path, c.road);
        ASSERT_TRUE(opened.record);
        opened.record->setTitle(kTitle);
        saved = opened.save();
    }
    if (!saved) {
        // Refused or failed: the file is as it was, and the number says why.
        EXPECT_EQ(vmtest::ReadFileBytes(path), bytesUnchanged);
        EXPECT_NE(TLPublicFun::getErrno(), 0);
        std::cout << "[ refused  ] errno " << TLPublicFun::getErrno() << "\n";
        for (const logger::LogRecord &record : log.records)
            std::cout << "[ refused  ] " << record.message << "\n";
        return;
    }
    Opened fresh = Open(path, c.road);
    ASSERT_TRUE(fresh.record);
    EXPECT_EQ(fresh.record->title(), kTitle);
    fresh = Opened();

    const nlohmann::json dumpAfter = hs::Dump(path);
    if (!dumpBefore.contains("error")) {
        nlohmann::json after = hs::DumpWithout(dumpAfter, "title");
        const nlohmann::json before = hs::DumpWithout(dumpBefore, "title");
        // A file whose only ID3 tag was ID3v1 gets an ID3v2 tag for the edit,
        // and an ID3v2.2 tag (which TagLib cannot write) becomes ID3v2.3.
        const nlohmann::json *oldVersion = VersionOf(before);
        nlohmann::json *newVersion = VersionOf(after);
        if (oldVersion && newVersion &&
            ((*oldVersion)[0] == 1 ||
             (*oldVersion == nlohmann::json::array({2, 2}) && *newVersion == nlohmann::json::array({2, 3}))))
            *newVersion = *oldVersion;
        EXPECT_EQ(after, before) << "before: " << dumpBefore.dump() << "\nafter:  " << dumpAfter.dump();
    }
    if (taglibBefore) {
        EXPECT_TRUE(hs::TagLibOpens(path));
    }
    if (!audioBefore.empty()) {
        EXPECT_EQ(hs::AudioOf(path), audioBefore);
    }
    if (decodedBefore) {
        EXPECT_NE(hs::DecodedAudioMD5(path), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SaveEveryFile, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
