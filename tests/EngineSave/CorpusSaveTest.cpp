// Saves through the engine over every writable file at hand (the sample corpus
// and the project's fixtures): a save with no change leaves everything mutagen
// reads as it was, and a title edit changes the title only. A save the engine
// refuses leaves the file byte-identical and says why.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "EngineSaveSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct SaveCase {
    std::string name;
    fs::path file; // empty: the corpus is absent
};

void PrintTo(const SaveCase &c, std::ostream *os) {
    *os << c.file.filename().string();
}

std::vector<SaveCase> Cases() {
    std::vector<SaveCase> out;
    auto add = [&](const std::string &prefix, const fs::path &file) {
        const std::string extension = file.extension().string();
        if (extension.size() < 2) return;
        CFRef<CFStringRef> text = es::Str(extension.substr(1));
        if (!AudioMetadata::HandlesFilesWithExtension(text)) return;
        // Only files the engine makes an object for and writes.
        auto metadata = es::Open(file);
        if (!metadata || !es::FormatIsWritable(*metadata)) return;
        out.push_back({prefix + file.filename().string(), file});
    };
    if (vmtest::CorpusDir()) {
        for (const fs::path &file : vmtest::CorpusFiles())
            add("corpus_", file);
    } else {
        out.push_back({"corpus_absent", {}});
    }
    for (const char *folder : {"", "mp4"}) {
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(vmtest::FixturePath(folder)))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path &file : files)
            add(*folder ? "fixture_mp4_" : "fixture_", file);
    }
    vmtest::NameCases(out);
    return out;
}

// What turns dump a into dump b, one line per change, values shortened.
std::string Changes(const json &a, const json &b) {
    std::string out;
    for (const json &op : json::diff(a, b)) {
        const std::string path = op["path"].get<std::string>();
        std::string line = "  " + op["op"].get<std::string>() + " " + path;
        if (op["op"] != "add") line += " (was " + a.at(json::json_pointer(path)).dump() + ")";
        if (op.contains("value")) line += " = " + op["value"].dump();
        if (line.size() > 400) line = line.substr(0, 400) + "...";
        out += line + "\n";
    }
    return out;
}

// Every entry of a dump that names the title, and ID3v1 tags (compared byte by
// byte elsewhere); a tag left empty by that counts as no tag.
void MaskTitle(json &dump) {
    auto maskTag = [](json &tag) {
        if (!tag.is_object()) return;
        if (tag.contains("id3")) {
            tag["id3"]["frames"].erase("TIT2");
            if (tag["id3"]["frames"].empty()) tag = nullptr;
        } else if (tag.contains("frames")) { // a bare ID3v2 tag beside the main one
            tag["frames"].erase("TIT2");
            if (tag["frames"].empty()) tag = nullptr;
        } else {
            for (const char *kind : {"vorbis", "ape", "mp4"}) {
                if (!tag.contains(kind)) continue;
                json &fields = tag[kind];
                for (const char *key : {"title", "©nam"})
                    fields.erase(key);
                if (fields.empty()) tag = nullptr;
                return;
            }
            for (const char *key : {"title"}) // a bare APE tag
                tag.erase(key);
            if (tag.empty()) tag = nullptr;
        }
    };
    if (dump.contains("tags")) maskTag(dump["tags"]);
    if (dump.contains("id3")) maskTag(dump["id3"]);
    if (dump.contains("apev2")) maskTag(dump["apev2"]);
    dump.erase("id3v1");
    if (dump.contains("trailing") && !dump["trailing"].contains("id3v1")) dump["trailing"]["id3v1"] = false;
    // mutagen estimates the length of a stream without a frame index from the
    // file's size, which grows with the tags.
    if (dump.contains("info") && dump["info"].is_object()) dump["info"].erase("length");
}

std::string FFprobeTitle(const fs::path &file) {
    const auto result = vmtest::RunCommand({"ffprobe", "-v", "error", "-show_entries", "format_tags=title",
                                            "-of", "default=noprint_wrappers=1:nokey=1", file.string()});
    std::string out = result.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The title that the file's main tag gives to mutagen, or "" when none.
std::string MutagenTitle(const json &dump) {
    const json &tags = dump.value("tags", json());
    // An MPEG file's APE tag, which mutagen reads apart from the ID3 tags.
    const json &ape = dump.value("apev2", json());
    const json *values = nullptr;
    if (!tags.is_object()) {
        if (ape.is_object() && ape.contains("title")) values = &ape["title"]["text"];
    } else if (tags.contains("id3") && tags["id3"]["frames"].contains("TIT2"))
        values = &tags["id3"]["frames"]["TIT2"][0]["text"];
    else if (tags.contains("vorbis") && tags["vorbis"].contains("title"))
        values = &tags["vorbis"]["title"];
    else if (tags.contains("ape") && tags["ape"].contains("title"))
        values = &tags["ape"]["title"]["text"];
    else if (tags.contains("mp4") && tags["mp4"].contains("©nam"))
        values = &tags["mp4"]["©nam"];
    if (!values || !values->is_array() || values->empty() || !(*values)[0].is_string()) return "";
    return (*values)[0].get<std::string>();
}

std::vector<unsigned char> LastBytes(const std::vector<unsigned char> &bytes, size_t count) {
    if (bytes.size() < count) return {};
    return std::vector<unsigned char>(bytes.end() - static_cast<long>(count), bytes.end());
}

class CorpusSave : public ::testing::TestWithParam<SaveCase> {};

// Runs the host's engine save; true when it answered that the file was saved.
// A refusal must leave the file byte-identical and carry an error object.
bool HostSave(const fs::path &file, const std::vector<std::string> &changes, json &entry) {
    const std::vector<unsigned char> before = vmtest::ReadFileBytes(file);
    std::vector<std::string> args = {"--engine", "--set"};
    args.insert(args.end(), changes.begin(), changes.end());
    args.push_back(file.string());
    const vmtest::CommandResult result = es::RunInfo(args);
    const json out = json::parse(result.out, nullptr, false);
    if (!out.is_array() || out.size() != 1) {
        ADD_FAILURE() << "the host gave no result (exit " << result.exitStatus << "): " << result.err;
        return false;
    }
    entry = out[0];
    if (result.exitStatus == 0 && entry.value("saved", false)) return true;
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(vmtest::ReadFileBytes(file), before) << "a refused save changed the file";
    const json error = entry.value("error", json());
    EXPECT_TRUE(error.is_object() && error["domain"].is_string() && error["message"].is_string())
        << "a refused save without an error object: " << error.dump();
    return false;
}

TEST_P(CorpusSave, NoChangeKeepsEveryValueAndATitleEditOnlyTheTitle) {
    const SaveCase &c = GetParam();
    if (c.file.empty()) GTEST_SKIP() << "the sample corpus is absent";
    vmtest::TempDir dir;
    const fs::path file = dir.copy(c.file);
    const json original = vmtest::TagDumpJson(file);

    json entry;
    if (HostSave(file, {}, entry)) {
        const json after = vmtest::TagDumpJson(file);
        EXPECT_TRUE(after == original) << "a save with no change changed what mutagen reads:\n"
                                       << Changes(original, after);
    } else {
        std::cerr << "no-change save refused: " << entry["error"].dump() << "\n";
    }

    const json beforeEdit = vmtest::TagDumpJson(file);
    const std::vector<unsigned char> bytesBeforeEdit = vmtest::ReadFileBytes(file);
    const std::string title = "Edited title";
    if (!HostSave(file, {"Title=" + title}, entry)) {
        std::cerr << "title edit refused: " << entry["error"].dump() << "\n";
        return;
    }
    EXPECT_EQ(entry.value("Title", json()), title) << "the engine does not read the new title back";
    json after = vmtest::TagDumpJson(file);
    const bool hadTags = (beforeEdit.contains("tags") && !beforeEdit["tags"].is_null()) ||
                         beforeEdit.value("apev2", json()).is_object();
    if (!beforeEdit.contains("error")) {
        // mutagen misses item lists under some movie layouts; ffprobe is the
        // second reader there.
        if (hadTags || MutagenTitle(after) == title) {
            EXPECT_EQ(MutagenTitle(after), title) << "mutagen does not see the new title:\n"
                                                  << Changes(beforeEdit, after);
        } else {
            EXPECT_EQ(FFprobeTitle(file), title) << "neither mutagen nor ffprobe sees the new title";
        }
    }
    json masked = beforeEdit;
    MaskTitle(masked);
    MaskTitle(after);
    // A file without any tag gets its format's own tag, which for these
    // formats is a trailing APE tag.
    const std::string extension = file.extension().string();
    if (!hadTags && (extension == ".wv" || extension == ".mpc" || extension == ".ape"))
        after["trailing"]["apev2"] = masked["trailing"]["apev2"];
    // An MPEG file whose only ID3 tag was ID3v1 gets an ID3v2 tag for the
    // title (mutagen shows the ID3v1 values as a version 1 tag), and an
    // ID3v2.2 tag, which TagLib cannot write, becomes ID3v2.3.
    if (masked.contains("tags") && masked["tags"].is_object() && masked["tags"].contains("id3") &&
        after.contains("tags") && after["tags"].is_object() && after["tags"].contains("id3")) {
        const json oldVersion = masked["tags"]["id3"].value("version", json());
        const json newVersion = after["tags"]["id3"].value("version", json());
        if ((oldVersion.is_array() && !oldVersion.empty() && oldVersion[0] == 1) ||
            (oldVersion == json::array({2, 2}) && newVersion == json::array({2, 3})))
            after["tags"]["id3"]["version"] = oldVersion;
    }
    EXPECT_TRUE(after == masked) << "a title edit changed more than the title:\n" << Changes(masked, after);

    // An ID3v1 tag stays, changed in its title field only.
    const json trailing = beforeEdit["trailing"];
    if (trailing.value("id3v1", false)) {
        const auto oldTag = LastBytes(bytesBeforeEdit, 128);
        const auto newTag = LastBytes(vmtest::ReadFileBytes(file), 128);
        ASSERT_EQ(newTag.size(), 128u);
        ASSERT_EQ(std::string(newTag.begin(), newTag.begin() + 3), "TAG") << "the ID3v1 tag is gone";
        EXPECT_EQ(std::vector<unsigned char>(newTag.begin() + 33, newTag.end()),
                  std::vector<unsigned char>(oldTag.begin() + 33, oldTag.end()))
            << "the title edit changed ID3v1 fields other than the title";
        EXPECT_EQ(std::string(newTag.begin() + 3, newTag.begin() + 3 + static_cast<long>(title.size())),
                  title)
            << "the ID3v1 title is not in step";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusSave, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SaveCase> &info) { return info.param.name; });

} // namespace
