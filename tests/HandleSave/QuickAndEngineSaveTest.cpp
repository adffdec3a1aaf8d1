// The quick save and the engine save under one set of rules: each small
// fixture below shows one layout that a save has lost data on or refused
// without need. Both paths store the same result without loss (as mutagen
// reads it), or both refuse and leave the file byte-identical. Then the
// quick path's own faults: ASF fields and values, an MPEG-4 audio file saved
// twice, a refused save followed by another, WAVE INFO, and the corpus.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/infotag.h>
#include <taglib/tfilestream.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "Common/TLPublicFun.h"
#include "EasyTagHandle.h"
#include "FullTagHandle.h"
#include "HandleSaveSupport.h"
#include "LogCapture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using hs::Open;
using hs::Opened;
using hs::Road;

const char *NameOf(Road road) {
    return road == Road::Quick ? "quick" : "engine";
}

fs::path SaveRulesFixture(const std::string &name) {
    return vmtest::FixturePath("saverules/" + name);
}
fs::path ID3Fixture(const std::string &name) {
    return vmtest::FixturePath("id3/" + name);
}

// The value at the path of keys; null when a key is missing.
json At(const json &dump, std::initializer_list<const char *> keys) {
    const json *node = &dump;
    for (const char *key : keys) {
        if (!node->is_object() || !node->contains(key)) return nullptr;
        node = &(*node)[key];
    }
    return *node;
}

json Frames(const json &dump) {
    return At(dump, {"tags", "id3", "frames"});
}

std::string FirstText(const json &dump, const std::string &frame) {
    const json frames = Frames(dump);
    if (!frames.is_object() || !frames.contains(frame)) return "";
    const json &first = frames[frame][0];
    if (first.contains("text")) return first["text"][0].get<std::string>();
    if (first.contains("url")) return first["url"].get<std::string>();
    return "";
}

json VersionIn(const json &dump) {
    return At(dump, {"tags", "id3", "version"});
}

struct Fault {
    const char *what;
    fs::path fixture;
    std::function<void(BaseMetadata &)> edit;
    const char *field;                       // what the edit changes, in DumpWithout's terms
    bool saves;                              // false: both paths refuse
    std::function<void(const json &)> check; // on the saved file's dump (may be null)
    // Bytes the saved file holds where mutagen shows nothing (empty: none).
    std::string holds{};
};

void ExpectTitle(const json &dump, const std::string &title) {
    EXPECT_EQ(FirstText(dump, "TIT2"), title);
}

std::vector<Fault> Faults() {
    auto title = [](BaseMetadata &r) { r.setTitle("New title"); };
    return {
        // ID3v2 tags TagLib does not read whole: a rewrite would lose the rest.
        {"damaged POPM frame", ID3Fixture("damaged-popm.mp3"), title, "title", false, nullptr},
        {"ID3v2.4 starting with an empty frame", SaveRulesFixture("empty-frame-v24.mp3"), title, "title",
         false, nullptr},
        {"ID3v2.3 extended header", ID3Fixture("exthdr-v23.mp3"), title, "title", false, nullptr},

        // A FLAC comment block that holds fewer fields than it says.
        {"short FLAC comment block", SaveRulesFixture("short-comment.flac"), title, "title", false, nullptr},
        // Chunks keep their ID3v2 version.
        {"WAVE with ID3v2.3", ID3Fixture("rich-v23.wav"), title, "title", true,
         [](const json &dump) {
             EXPECT_EQ(VersionIn(dump), json::array({2, 3}));
             ExpectTitle(dump, "New title");
         }},
        {"AIFF with ID3v2.3", SaveRulesFixture("v23.aiff"), title, "title", true,
         [](const json &dump) {
             EXPECT_EQ(VersionIn(dump), json::array({2, 3}));
             EXPECT_EQ(FirstText(dump, "TDRC"), "2004");
         }},
        // Saved as ID3v2.3, the version TagLib writes nearest to it.
        {"ID3v2.2", ID3Fixture("v22.mp3"), title, "title", true,
         [](const json &dump) {
             EXPECT_EQ(VersionIn(dump), json::array({2, 3}));
             EXPECT_EQ(FirstText(dump, "TPE1"), "Old Artist");
             EXPECT_EQ(FirstText(dump, "TRCK"), "02/10");
         }},
        // ID3v2.3 frames TagLib drops on a rewrite are kept as the file holds them.
        {"RVAD frame", ID3Fixture("rvad-v23.mp3"), title, "title", true, nullptr,
         std::string("RVAD\0\0\0\x06\0\0\x03\x10\x02\0\x02\0", 16)},
        {"EQUA frame", SaveRulesFixture("equa-v23.mp3"), title, "title", true, nullptr,
         std::string("EQUA\0\0\0\x05\0\0\x10\x80\x40\x02\0", 15)},
        // An ID3v2.2 volume adjustment becomes the ID3v2.3 RVAD frame it
        // stands for (mutagen shows neither).
        {"ID3v2.2 with RVA", SaveRulesFixture("rva-v22.mp3"), title, "title", true,
         [](const json &dump) {
             EXPECT_EQ(VersionIn(dump), json::array({2, 3}));
         },
         std::string("RVAD\0\0\0\x0A\0\0\x03\x10\x02\0\x02\0\x04\0\x04\0", 20)},
        {"ID3v2.3 with sort-order frames", SaveRulesFixture("sort-v23.mp3"), title, "title", true,
         [](const json &dump) {
             EXPECT_EQ(VersionIn(dump), json::array({2, 3}));
             EXPECT_EQ(FirstText(dump, "TSOP"), "Artist, The");
             EXPECT_EQ(FirstText(dump, "TSOA"), "Album, The");
             EXPECT_EQ(FirstText(dump, "TSOT"), "Title, The");
         }},
        {"True Audio with ID3v2.3 and ID3v1", ID3Fixture("tagged-v23.tta"), title, "title", true,
         [](const json &dump) {
             EXPECT_EQ(VersionIn(dump), json::array({2, 3}));
             ExpectTitle(dump, "New title");
         }},
        // A frame TagLib reads in another form than the file holds.
        {"WFED in URL form", SaveRulesFixture("wfed-url.mp3"), title, "title", true,
         [](const json &dump) { EXPECT_EQ(FirstText(dump, "WFED"), "http://example.com/feed.xml"); }},
        // Clearing the comment removes the plain comment only.
        {"iTunes comments", SaveRulesFixture("itunes-comments.mp3"),
         [](BaseMetadata &r) { r.setComment(""); }, "COMM::eng", true,
         [](const json &dump) {
             EXPECT_FALSE(Frames(dump).contains("COMM::eng")) << dump.dump();
             EXPECT_EQ(FirstText(dump, "COMM:iTunNORM:eng"), " 00000001 00000002");
             EXPECT_EQ(FirstText(dump, "COMM:iTunSMPB:eng"), " 00000000 00000210 000003C0");
             EXPECT_EQ(FirstText(dump, "COMM:iTunPGAP:eng"), "1");
         }},
        {"iTunes comments, edited", SaveRulesFixture("itunes-comments.mp3"),
         [](BaseMetadata &r) { r.setComment("New comment"); }, "COMM::eng", true,
         [](const json &dump) {
             EXPECT_EQ(FirstText(dump, "COMM::eng"), "New comment");
             EXPECT_EQ(FirstText(dump, "COMM:iTunNORM:eng"), " 00000001 00000002");
             EXPECT_EQ(FirstText(dump, "COMM:iTunSMPB:eng"), " 00000000 00000210 000003C0");
             EXPECT_EQ(FirstText(dump, "COMM:iTunPGAP:eng"), "1");
         }},
        // Ogg FLAC whose comment is the last metadata block, and one whose is not.
        {"Ogg FLAC, comment last", SaveRulesFixture("comment-last.oga"), title, "title", true, nullptr},
        {"Ogg FLAC, seek table last", SaveRulesFixture("seektable.oga"), title, "title", true, nullptr},
    };
}

// Saves a copy of the fixture on the road; answers the saved dump, or null
// when the save was refused (after checking that it left the file as it was).
std::optional<json> SaveOn(const Fault &f, Road road, const vmtest::TempDir &dir) {
    const fs::path path = dir.path() / (std::string(NameOf(road)) + "-" + f.fixture.filename().string());
    fs::copy_file(f.fixture, path, fs::copy_options::overwrite_existing);
    const auto bytes = vmtest::ReadFileBytes(path);
    const bool taglibOpened = hs::TagLibOpens(path);
    bool saved = false;
    {
        Opened opened = Open(path, road);
        EXPECT_TRUE(opened.record);
        if (!opened.record) return std::nullopt;
        f.edit(*opened.record);
        TLPublicFun::setErrno(0);
        saved = opened.save();
        if (!saved) {
            EXPECT_NE(TLPublicFun::getErrno(), 0);
        }
    }
    EXPECT_EQ(saved, f.saves);
    if (!saved) {
        EXPECT_EQ(vmtest::ReadFileBytes(path), bytes);
        return std::nullopt;
    }
    if (taglibOpened) {
        EXPECT_TRUE(hs::TagLibOpens(path));
    }
    if (!f.holds.empty()) {
        const auto saved = vmtest::ReadFileBytes(path);
        const std::vector<unsigned char> holds(f.holds.begin(), f.holds.end());
        EXPECT_NE(std::search(saved.begin(), saved.end(), holds.begin(), holds.end()), saved.end());
    }
    return hs::Dump(path);
}

TEST(QuickAndEngineSave, EachFaultGivesTheSameResultOnBothPaths) {
    for (const Fault &f : Faults()) {
        SCOPED_TRACE(f.what);
        vmtest::TempDir dir;
        const json before = hs::Dump(f.fixture);
        std::optional<json> results[2];
        for (Road road : {Road::Quick, Road::Full}) {
            SCOPED_TRACE(NameOf(road));
            std::optional<json> after = SaveOn(f, road, dir);
            if (!after) continue;
            // Only the edited field changed (an ID3v2.2 tag is now ID3v2.3).
            json kept = hs::DumpWithout(*after, f.field);
            const json old = hs::DumpWithout(before, f.field);
            if (VersionIn(before) == json::array({2, 2}))
                kept["tags"]["id3"]["version"] = json::array({2, 2});
            EXPECT_EQ(kept, old) << "before: " << before.dump() << "\nafter: " << after->dump();
            if (f.check) f.check(*after);
            results[road == Road::Quick ? 0 : 1] = hs::DumpWithout(*after, "");
        }
        if (results[0] && results[1]) {
            EXPECT_EQ(*results[0], *results[1]);
        }
    }
}

// ---- faults of the quick path alone ------------------------------------------

struct QuickSave {
    vmtest::TempDir dir;
    fs::path path;
    std::shared_ptr<EasyTagHandle> handle;
    std::shared_ptr<BaseMetadata> record;

    explicit QuickSave(const fs::path &fixture) {
        path = dir.copy(fixture);
        handle = EasyTagHandle::create(path.string());
        record = handle ? handle->audioMetadata() : nullptr;
        EXPECT_TRUE(record);
    }
};

json ASFValues(const fs::path &path) {
    return hs::Dump(path)["tags"]["asf"];
}

TEST(QuickSaveASF, MultiValuedAttributesKeepTheirOrderAndAnEditReplacesEveryValue) {
    QuickSave s(SaveRulesFixture("multi.wma"));
    const json before = ASFValues(s.path);
    s.record->setTitle("New title");
    ASSERT_TRUE(s.handle->saveID3());
    json after = ASFValues(s.path);
    EXPECT_EQ(after["MusicBrainz/Artist Id"], before["MusicBrainz/Artist Id"]);
    EXPECT_EQ(after["Author"], before["Author"]);

    s.record->setArtist("Solo");
    ASSERT_TRUE(s.handle->saveID3());
    after = ASFValues(s.path);
    ASSERT_TRUE(after.contains("Author"));
    EXPECT_EQ(after["Author"].size(), 1u) << after.dump();
    EXPECT_EQ(after["MusicBrainz/Artist Id"], before["MusicBrainz/Artist Id"]);
}

TEST(QuickSaveASF, AValueLongerThanItsFieldIsRefused) {
    QuickSave s(vmtest::FixturePath("sample.wma"));
    const auto bytes = vmtest::ReadFileBytes(s.path);
    s.record->setTitle(std::string(66001, 't'));
    LogCapture log(logger::err);
    TLPublicFun::setErrno(0);
    EXPECT_FALSE(s.handle->saveID3());
    EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoWriteFailed);
    EXPECT_EQ(vmtest::ReadFileBytes(s.path), bytes);
    bool named = false;
    for (const logger::LogRecord &line : log.records)
        named = named || line.message.find("title") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST(QuickSaveMPEG4Audio, ASecondSaveThatSetsAFieldBackStoresIt) {
    QuickSave s(vmtest::FixturePath("sample.m4a"));
    const std::string first = s.record->title().value_or("");
    s.record->setTitle("Second title");
    ASSERT_TRUE(s.handle->saveID3());
    EXPECT_EQ(hs::Dump(s.path)["tags"]["mp4"]["\xC2\xA9nam"][0], "Second title");
    s.record->setTitle(first);
    ASSERT_TRUE(s.handle->saveID3());
    EXPECT_EQ(hs::Dump(s.path)["tags"]["mp4"]["\xC2\xA9nam"][0], first);
}

// A refused save leaves nothing in the handle for the next save to write.
TEST(QuickSaveRefusal, ALaterSaveWritesOnlyItsOwnChanges) {
    QuickSave s(vmtest::FixturePath("sample.flac"));
    const std::string comment = s.record->comment().value_or("");
    // Longer than a FLAC metadata block holds.
    s.record->setComment(std::string(0x1000000, 'c'));
    EXPECT_FALSE(s.handle->saveID3());
    EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoLayoutRefused);
    s.record->setComment(comment);
    s.record->setTitle("After the refusal");
    ASSERT_TRUE(s.handle->saveID3());
    TagLib::FLAC::File file(s.path.c_str());
    ASSERT_TRUE(file.xiphComment());
    EXPECT_EQ(file.xiphComment()->title(), "After the refusal");
    EXPECT_EQ(file.xiphComment()->comment().to8Bit(true), comment);
}

TEST(QuickSaveWAVE, AFileWhoseOnlyTagIsInfoKeepsIt) {
    QuickSave s(SaveRulesFixture("info-only.wav"));
    s.record->setTitle("New title");
    ASSERT_TRUE(s.handle->saveID3());
    s.handle.reset();
    TagLib::RIFF::WAV::File file(s.path.c_str());
    EXPECT_FALSE(file.hasID3v2Tag());
    ASSERT_TRUE(file.hasInfoTag());
    EXPECT_EQ(file.InfoTag()->title(), "New title");
    EXPECT_EQ(file.InfoTag()->artist(), "Artist");
    EXPECT_EQ(file.InfoTag()->comment(), "Comment");
}

// ---- the corpus --------------------------------------------------------------

// On every file of the sample corpus that the engine saves, a quick title
// edit saves too and changes the title only; a file the quick save refuses,
// the engine refuses as well.
TEST(QuickAndEngineSaveCorpus, TheQuickSaveRefusesNoFileTheEngineSaves) {
    const auto corpus = vmtest::CorpusDir();
    if (!corpus) GTEST_SKIP() << "no sample corpus";
    for (const fs::path &file : vmtest::CorpusFiles()) {
        SCOPED_TRACE(file.filename().string());
        vmtest::TempDir dir;
        bool saved[2] = {false, false};
        for (Road road : {Road::Quick, Road::Full}) {
            const fs::path path = dir.path() / (std::string(NameOf(road)) + "-" + file.filename().string());
            fs::copy_file(file, path);
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
            Opened opened = Open(path, road);
            if (!opened.record) continue;
            opened.record->setTitle("Corpus title");
            saved[road == Road::Quick ? 0 : 1] = opened.save();
        }
        if (saved[1]) {
            EXPECT_TRUE(saved[0]) << "the engine saved this file; the quick save refused it (errno "
                                  << TLPublicFun::getErrno() << ")";
        }
    }
}

} // namespace

namespace {

uint32_t Word(const std::vector<unsigned char> &b, size_t at, bool bigEndian) {
    if (bigEndian)
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The container's kind and its chunks other than tags, with their sizes and
// the first bytes of each, as a RIFF or IFF reader walks them; the metadata
// blocks of a FLAC file other than its comment, padding and pictures, and the
// number of its comments; empty for other files.
std::string Structure(const fs::path &path) {
    const auto b = vmtest::ReadFileBytes(path);
    std::string out;
    if (b.size() >= 12 &&
        (std::equal(b.begin(), b.begin() + 4, "RIFF") || std::equal(b.begin(), b.begin() + 4, "RF64") ||
         std::equal(b.begin(), b.begin() + 4, "FORM"))) {
        const bool big = b[0] == 'F';
        out.assign(b.begin(), b.begin() + 4);
        // The extent the header declares (for RF64, its ds64 chunk does).
        uint64_t end = 8 + uint64_t(Word(b, 4, big));
        if (Word(b, 4, big) == 0xFFFFFFFFU && b.size() >= 28 &&
            std::equal(b.begin() + 12, b.begin() + 16, "ds64"))
            end = 8 + (uint64_t(Word(b, 20, false)) | uint64_t(Word(b, 24, false)) << 32);
        for (size_t at = 12; at + 8 <= b.size() && at + 8 <= end;) {
            const std::string name(b.begin() + long(at), b.begin() + long(at) + 4);
            const uint32_t size = Word(b, at + 4, big);
            if (name != "ID3 " && name != "id3 " && name != "LIST") {
                out += " " + name + ":" + std::to_string(size) + ":";
                for (size_t i = at + 8; i < at + 24 && i < b.size(); ++i)
                    out += std::to_string(b[i]) + ",";
            }
            if (size == 0xFFFFFFFFU) break;
            at += 8 + size + (size & 1);
        }
        return out;
    }
    if (b.size() >= 8 && std::equal(b.begin(), b.begin() + 4, "fLaC")) {
        int comments = 0;
        for (size_t at = 4; at + 4 <= b.size();) {
            const unsigned type = b[at] & 0x7F;
            const uint32_t size = uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
            if (type == 4) ++comments;
            if (type != 4 && type != 1 && type != 6)
                out += " " + std::to_string(type) + ":" + std::to_string(size);
            if (b[at] & 0x80) break;
            at += 4 + size;
        }
        return out + " comments:" + std::to_string(comments);
    }
    return out;
}

// What a plain TagLib title save does to a copy of the file: true when it
// damages it (the save fails, TagLib cannot open the result, another value
// than the title changes as mutagen reads it, or the audio changes).
bool PlainTagLibSaveDamages(const fs::path &file, const vmtest::TempDir &dir, std::string &how) {
    const fs::path path = dir.path() / ("taglib-" + file.filename().string());
    fs::copy_file(file, path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    const json before = hs::Dump(path);
    const std::string audio = hs::AudioOf(path);
    const std::string structure = Structure(path);
    const auto size = fs::file_size(path);
    bool hadTitle = false;
    {
        TagLib::FileRef ref(path.c_str());
        if (ref.isNull() || !ref.tag()) {
            how = "TagLib does not open it";
            return true;
        }
        hadTitle = !ref.tag()->title().isEmpty();
        ref.tag()->setTitle("Corpus title");
        if (!ref.save()) {
            how = "the save fails";
            return true;
        }
    }
    if (!hs::TagLibOpens(path)) {
        how = "TagLib cannot open the saved file";
        return true;
    }
    // A title added where there was none never makes a file shorter.
    if (!hadTitle && fs::file_size(path) < size) {
        how = "bytes that were no tag are gone (" + std::to_string(size) + " -> " +
              std::to_string(fs::file_size(path)) + ")";
        return true;
    }
    if (hs::DumpWithout(hs::Dump(path), "title") != hs::DumpWithout(before, "title")) {
        how = "values beside the title change";
        return true;
    }
    if (!audio.empty() && hs::AudioOf(path) != audio) {
        how = "the audio changes";
        return true;
    }
    if (Structure(path) != structure) {
        how = "the container's chunks or blocks change: " + structure + " -> " + Structure(path);
        return true;
    }
    return false;
}

} // namespace

// Every layout the quick save refuses on the corpus is one that a plain
// TagLib save damages.
TEST(QuickAndEngineSaveCorpus, EachRefusalIsALayoutTagLibDamages) {
    const auto corpus = vmtest::CorpusDir();
    if (!corpus) GTEST_SKIP() << "no sample corpus";
    for (const fs::path &file : vmtest::CorpusFiles()) {
        SCOPED_TRACE(file.filename().string());
        vmtest::TempDir dir;
        const fs::path path = dir.copy(file);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        LogCapture log(logger::err);
        Opened opened = Open(path, Road::Quick);
        if (!opened.record) continue;
        opened.record->setTitle("Corpus title");
        TLPublicFun::setErrno(0);
        if (opened.save() || TLPublicFun::getErrno() != TLErrnoLayoutRefused) continue;
        std::string reason;
        for (const logger::LogRecord &line : log.records)
            if (line.message.find("refused") != std::string::npos) reason = line.message;
        EXPECT_NE(reason, "") << "a refusal names its reason";
        std::string how;
        EXPECT_TRUE(PlainTagLibSaveDamages(file, dir, how))
            << "refused (" << reason << "), but TagLib saves it whole";
        std::cout << "[ refused  ] " << file.filename().string() << ": " << reason << "; TagLib: " << how
                  << "\n";
    }
}
