// Files whose tags are not the format's usual set (an MP3 file with APE and
// ID3v1 tags, a WAVE file with a LIST INFO chunk, Vorbis comments and APE
// tags with the year in DATE, YEAR or both, an Ogg file with a legacy
// COVERART field): an engine save and a full save edit every tag the file
// has, in step, add none, and change nothing else, as mutagen, ffprobe, a
// plain TagLib open and a fresh engine object read them. A refused save
// leaves the file byte-identical.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <taglib/infotag.h>
#include <taglib/wavfile.h>

#include "EngineSaveSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path Fixture(const std::string &name) {
    return vmtest::FixturePath(name);
}

// The LIST INFO fields of a WAVE file as TagLib reads them.
std::map<std::string, std::string> InfoFields(const fs::path &file) {
    std::map<std::string, std::string> fields;
    TagLib::RIFF::WAV::File wave(file.c_str(), false);
    if (!wave.isValid() || !wave.hasInfoTag()) return fields;
    for (const auto &entry : wave.InfoTag()->fieldListMap())
        fields[std::string(entry.first.data(), entry.first.size())] = entry.second.to8Bit(true);
    return fields;
}

// The format tags ffprobe reads (empty when there is no ffprobe).
json ProbeTags(const fs::path &file) {
    if (!vmtest::HaveProgram("ffprobe")) return json::object();
    const auto result = vmtest::RunCommand(
        {"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", file.string()});
    const json out = json::parse(result.out, nullptr, false);
    if (!out.is_object()) return json::object();
    return out.value("format", json::object()).value("tags", json::object());
}

bool StartsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

struct LayoutCase {
    const char *name;
    const char *fixture;
    std::vector<std::string> engine;         // host arguments after --engine --set ("--remove", ...)
    std::vector<std::string> full;           // FIELD=VALUE of a full save of the same edit; empty: none
    std::vector<std::string> present;        // mutagen lines the file holds afterwards
    std::vector<std::string> absent;         // mutagen lines it no longer holds
    std::vector<std::string> changing;       // prefixes of the only lines that may change
    std::map<std::string, std::string> info; // LIST INFO fields afterwards ("": absent)
    const char *key = nullptr;               // an engine key a fresh read gives ...
    const char *value = nullptr;             // ... as Describe prints it
    bool noID3v2 = false;                    // no ID3v2 tag or chunk may appear
};

const std::vector<LayoutCase> &LayoutCases() {
    static const std::vector<LayoutCase> cases = {
        // An MP3 file with an APE tag and an ID3v1 tag: both follow, no
        // ID3v2 tag is added.
        {"ape mp3 title",
         "sample-ape.mp3",
         {"Title=Néw Title"},
         {"title=Néw Title"},
         {"ape:title=Néw Title", "id3:TIT2:text=Néw Title"},
         {"ape:title=Vellumark Sample Ünïcødé 日本"},
         {"ape:title=", "id3:TIT2:"},
         {},
         "Title",
         "\"Néw Title\"",
         true},
        {"ape mp3 track",
         "sample-ape.mp3",
         {"Track Number=5"},
         {"trackNumber=5"},
         {"ape:track=5/12", "ape:tracknumber=5", "ape:tracktotal=12", "id3:TRCK:text=5"},
         {"ape:track=3/12", "ape:tracknumber=3"},
         {"ape:track=", "ape:tracknumber=", "id3:TRCK:"},
         {},
         "Track Number",
         "5",
         true},
        {"ape mp3 comment",
         "sample-ape.mp3",
         {"Comment=New comment"},
         {"comment=New comment"},
         {"ape:comment=New comment"},
         {"ape:comment=Comment çà va"},
         {"ape:comment=", "id3:COMM:"},
         {},
         "Comment",
         "\"New comment\"",
         true},
        {"ape mp3 album artist removed",
         "sample-ape.mp3",
         {"--remove", "Album Artist"},
         {},
         {},
         {"ape:albumartist=Album Artist"},
         {"ape:albumartist="},
         {},
         "Album Artist",
         "<none>",
         true},
        {"ape mp3 track removed",
         "sample-ape.mp3",
         {"--remove", "Track Number"},
         {},
         {"ape:tracktotal=12"},
         {"ape:track=3/12", "ape:tracknumber=3"},
         {"ape:track=", "ape:tracknumber=", "id3:TRCK:"},
         {},
         "Track Number",
         "<none>",
         true},
        {"ape mp3 track 0 kept with its total",
         "sample-ape.mp3",
         {"Track Number=0"},
         {"trackNumber=0"},
         {"ape:track=0/12", "ape:tracknumber=0", "ape:tracktotal=12"},
         {"ape:track=3/12", "ape:tracknumber=3"},
         {"ape:track=", "ape:tracknumber=", "id3:TRCK:"},
         {},
         "Track Number",
         "0",
         true},
        // A WAVE file whose only tag is its LIST INFO chunk keeps it alone.
        {"info wave title",
         "tagkinds/info-only.wav",
         {"Title=Néw Title"},
         {"title=Néw Title"},
         {},
         {},
         {},
         {{"INAM", "Néw Title"}, {"IART", "Artist"}, {"IPRT", "3"}},
         "Title",
         "\"Néw Title\"",
         true},
        {"info wave track and year",
         "tagkinds/info-only.wav",
         {"Track Number=7", "Date=1999"},
         {"trackNumber=7", "--set", "year=1999"},
         {},
         {},
         {},
         {{"IPRT", "7"}, {"ICRD", "1999"}, {"INAM", "Vellumark Sample"}},
         "Track Number",
         "7"},
        // INFO beside an ID3v2 chunk follows it.
        {"info and id3 wave title",
         "sample.wav",
         {"Title=Néw Title"},
         {"title=Néw Title"},
         {"id3:TIT2:text=Néw Title"},
         {"id3:TIT2:text=Vellumark Sample Ünïcødé 日本"},
         {"id3:TIT2:"},
         {{"INAM", "Néw Title"}, {"IART", "Artist"}},
         "Title",
         "\"Néw Title\""},
        // The year reaches every field that carries it; a date keeps its
        // month and day.
        {"vorbis date only",
         "tagkinds/date.flac",
         {"Date=2010"},
         {"year=2010"},
         {"vorbis:date=2010-06-05"},
         {"vorbis:date=2005-06-05"},
         {"vorbis:date="},
         {},
         "Date",
         "\"2010-06-05\""},
        {"vorbis year only",
         "tagkinds/year.flac",
         {"Date=2010"},
         {"year=2010"},
         {"vorbis:year=2010"},
         {"vorbis:year=2005"},
         {"vorbis:year="},
         {},
         "Date",
         "\"2010\""},
        {"vorbis date and year",
         "tagkinds/both.flac",
         {"Date=2010"},
         {"year=2010"},
         {"vorbis:year=2010", "vorbis:date=2010-06-05"},
         {"vorbis:year=2005", "vorbis:date=2005-06-05"},
         {"vorbis:year=", "vorbis:date="},
         {},
         "Date",
         "\"2010\""},
        {"ape date only",
         "tagkinds/date.wv",
         {"Date=2010"},
         {"year=2010"},
         {"ape:date=2010-06-05"},
         {"ape:date=2005-06-05"},
         {"ape:date="},
         {},
         "Date",
         "\"2010-06-05\""},
        {"ape year only",
         "tagkinds/year.wv",
         {"Date=2010"},
         {"year=2010"},
         {"ape:year=2010"},
         {"ape:year=2005"},
         {"ape:year="},
         {},
         "Date",
         "\"2010\""},
        {"ape date and year",
         "tagkinds/both.wv",
         {"Date=2010"},
         {"year=2010"},
         {"ape:year=2010", "ape:date=2010-06-05"},
         {"ape:year=2005", "ape:date=2005-06-05"},
         {"ape:year=", "ape:date="},
         {},
         "Date",
         "\"2010\""},
        // A year removed takes a date that held only the year with it.
        {"vorbis year removed",
         "sample.flac",
         {"--remove", "Date"},
         {"year=0"},
         {},
         {"vorbis:year=2021", "vorbis:date=2021"},
         {"vorbis:year=", "vorbis:date="},
         {},
         "Date",
         "<none>"},
        // A year and a release date of that year are stored together.
        {"vorbis year with release date",
         "tagkinds/date.flac",
         {"Date=1999", "Release Date=1999-05-01"},
         {"year=1999", "--set", "releasedDateStr=1999-05-01"},
         {"vorbis:date=1999-05-01"},
         {"vorbis:date=2005-06-05"},
         {"vorbis:date="},
         {},
         "Release Date",
         "\"1999-05-01\""},
        {"ape year with release date",
         "tagkinds/year.wv",
         {"Date=1999", "Release Date=1999-05-01"},
         {"year=1999", "--set", "releasedDateStr=1999-05-01"},
         {"ape:year=1999", "ape:date=1999-05-01"},
         {"ape:year=2005"},
         {"ape:year=", "ape:date="},
         {},
         "Date",
         "\"1999\""},
        // A legacy COVERART field stays as it is.
        {"coverart ogg title",
         "tagkinds/coverart.ogg",
         {"Title=Néw Title"},
         {"title=Néw Title"},
         {"vorbis:title=Néw Title"},
         {"vorbis:title=Legacy Cover"},
         {"vorbis:title="},
         {},
         "Title",
         "\"Néw Title\""},
    };
    return cases;
}

void ExpectLayout(const LayoutCase &c, const std::vector<std::string> &args) {
    vmtest::TempDir dir;
    const fs::path file = dir.copy(Fixture(c.fixture));
    const std::set<std::string> before = es::MutagenValues({file})[0];
    const std::map<std::string, std::string> infoBefore = InfoFields(file);
    std::vector<std::string> command = args;
    command.push_back(file.string());
    const auto result = es::RunInfo(command);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

    const std::set<std::string> after = es::MutagenValues({file})[0];
    for (const std::string &line : c.present)
        EXPECT_TRUE(after.count(line)) << line;
    for (const std::string &line : c.absent)
        EXPECT_FALSE(after.count(line)) << line;
    // Nothing else changed.
    std::vector<std::string> changed = es::Missing(before, after);
    for (const std::string &line : es::Missing(after, before))
        changed.push_back(line);
    for (const std::string &line : changed) {
        bool allowed = false;
        for (const std::string &prefix : c.changing)
            allowed = allowed || StartsWith(line, prefix);
        EXPECT_TRUE(allowed) << "changed: " << line;
    }

    if (!c.info.empty()) {
        std::map<std::string, std::string> expected = infoBefore;
        for (const auto &[field, text] : c.info)
            if (text.empty())
                expected.erase(field);
            else
                expected[field] = text;
        EXPECT_EQ(InfoFields(file), expected);
        const json probed = ProbeTags(file);
        if (!probed.empty() && c.info.count("INAM")) {
            EXPECT_EQ(probed.value("title", ""), c.info.at("INAM"));
        }
    }
    if (c.noID3v2) {
        const std::vector<unsigned char> bytes = vmtest::ReadFileBytes(file);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.compare(0, 3, "ID3"), 0) << "an ID3v2 tag was added";
        EXPECT_EQ(text.find("id3 "), std::string::npos) << "an ID3v2 chunk was added";
    }
    if (c.key) {
        auto fresh = es::Open(file);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(es::Describe(fresh->GetValue(es::Str(c.key).get())), c.value);
    }
}

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, AnEngineSaveEditsEveryTagTheFileHas) {
    std::vector<std::string> args = {"--engine", "--set"};
    for (const std::string &arg : GetParam().engine)
        args.push_back(arg);
    ExpectLayout(GetParam(), args);
}

// The cases that have a full-save form.
std::vector<LayoutCase> FullLayoutCases() {
    std::vector<LayoutCase> out;
    for (const LayoutCase &c : LayoutCases())
        if (!c.full.empty()) out.push_back(c);
    return out;
}

class FullLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(FullLayout, AFullSaveEditsEveryTagTheFileHas) {
    std::vector<std::string> args = {"--full", "--set"};
    for (const std::string &arg : GetParam().full)
        args.push_back(arg);
    ExpectLayout(GetParam(), args);
}

INSTANTIATE_TEST_SUITE_P(Files, Layout, testing::ValuesIn(LayoutCases()),
                         [](const testing::TestParamInfo<LayoutCase> &info) {
                             return vmtest::TestName(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Files, FullLayout, testing::ValuesIn(FullLayoutCases()),
                         [](const testing::TestParamInfo<LayoutCase> &info) {
                             return vmtest::TestName(info.param.name);
                         });

// After a full save of the year, the quick read (which takes the year from
// DATE where there is one) shows it too.
TEST(YearSave, TheQuickReadShowsTheNewYear) {
    // (TagLib's APE year is YEAR only: an APE tag with DATE alone has none.)
    for (const char *name : {"tagkinds/both.flac", "tagkinds/date.flac", "tagkinds/both.wv"}) {
        SCOPED_TRACE(name);
        vmtest::TempDir dir;
        const fs::path file = dir.copy(Fixture(name));
        const auto saved = es::RunInfo({"--full", "--set", "year=2010", file.string()});
        ASSERT_EQ(saved.exitStatus, 0) << saved.err;
        const auto read = es::RunInfo({"--basic", file.string()});
        const json out = json::parse(read.out, nullptr, false);
        ASSERT_TRUE(out.is_array() && out.size() == 1) << read.out;
        EXPECT_EQ(out[0].value("year", 0), 2010);
    }
}

// A save the file cannot take answers failure before anything is written.
TEST(RefusedSave, LeavesTheFileByteIdentical) {
    const struct {
        const char *fixture;
        std::vector<std::string> args;
    } cases[] = {
        // Checks the engine makes before it writes.
        {"sample.mp3", {"--full", "--set", "genre=13"}},
        {"sample.mp3", {"--engine", "--set", "Date=abcd"}},
        {"sample.mp3", {"--full", "--set", "releasedDateStr=someday"}},
        {"sample.m4a", {"--full", "--set", "trackNumber=70000"}},
        {"sample.m4a", {"--full", "--set", "bmp=-1"}},
        {"tagkinds/info-only.wav", {"--engine", "--set", "Composer=Someone"}},
        {"tagkinds/info-only.wav", {"--full", "--set", "composer=Someone"}},
        {"tagkinds/info-only.wav", {"--engine", "--picture", Fixture("cover.jpg").string(), "--set"}},
        {"sample.flac", {"--full", "--set", "longDescription=Long"}},
        {"sample-ape.mp3", {"--full", "--set", "copyright=(c) Someone"}},
        {"tagkinds/both.flac", {"--engine", "--remove", "Date", "--set"}},
        // Pictures whose bytes are not an image, in every format.
        {"sample.mp3", {"--engine", "--picture", Fixture("not-an-image.bin").string(), "--set"}},
        {"sample.wav", {"--engine", "--picture", Fixture("not-an-image.bin").string(), "--set"}},
        {"sample.aiff", {"--engine", "--picture", Fixture("not-an-image.bin").string(), "--set"}},
        {"sample-ape.mp3", {"--engine", "--picture", Fixture("not-an-image.bin").string(), "--set"}},
        {"sample.wv", {"--engine", "--picture", Fixture("not-an-image.bin").string(), "--set"}},
        {"sample.m4a", {"--engine", "--picture", Fixture("not-an-image.bin").string(), "--set"}},
        {"sample.ogg", {"--engine", "--picture", Fixture("not-an-image.bin").string(), "--set"}},
    };
    for (const auto &c : cases) {
        std::string trace = c.fixture;
        for (const std::string &arg : c.args)
            trace += " " + arg;
        SCOPED_TRACE(trace);
        vmtest::TempDir dir;
        const fs::path file = dir.copy(Fixture(c.fixture));
        const std::vector<unsigned char> before = vmtest::ReadFileBytes(file);
        std::vector<std::string> command = c.args;
        command.push_back(file.string());
        const auto result = es::RunInfo(command);
        EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
        EXPECT_EQ(vmtest::ReadFileBytes(file), before);
    }
}

// The engine runs its save check on a fresh read of what it would write,
// before the file changes: a check that fails leaves the file as it was, one
// that passes lets the save through.
TEST(SaveCheck, SeesTheWrittenValuesBeforeTheFileChanges) {
    const char *files[] = {"sample.mp3",       "sample-ape.mp3",
                           "sample-id3v1.mp3", "sample.flac",
                           "sample.ogg",       "sample.spx",
                           "sample-flac.oga",  "sample.wv",
                           "sample.mpc",       "sample.ape",
                           "sample.tta",       "sample.wav",
                           "sample.aiff",      "tagkinds/info-only.wav"};
    for (const char *name : files) {
        SCOPED_TRACE(name);
        vmtest::TempDir dir;
        const fs::path file = dir.copy(Fixture(name));
        const std::vector<unsigned char> before = vmtest::ReadFileBytes(file);
        for (const bool pass : {false, true}) {
            auto metadata = es::Open(file);
            ASSERT_TRUE(metadata);
            metadata->SetTitle(es::Str("Checked Title").get());
            std::string seen;
            metadata->SetSaveCheck([&](const AudioMetadata &fresh) {
                seen = es::Describe(fresh.GetTitle());
                return pass;
            });
            std::string why;
            EXPECT_EQ(es::Write(*metadata, why), pass) << why;
            EXPECT_EQ(seen, "\"Checked Title\"");
            if (!pass) {
                EXPECT_EQ(vmtest::ReadFileBytes(file), before);
                continue;
            }
            auto fresh = es::Open(file);
            ASSERT_TRUE(fresh);
            EXPECT_EQ(es::Describe(fresh->GetTitle()), "\"Checked Title\"");
        }
    }
}

} // namespace
