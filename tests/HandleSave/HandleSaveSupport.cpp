#include "HandleSaveSupport.h"

#include <algorithm>

#include <taglib/fileref.h>

namespace hs {

std::vector<fs::path> FilesToSave() {
    static const char *const kFixtures[] = {
        "sample.mp3", "sample-id3v23.mp3", "sample-id3v1.mp3",     "sample-ape.mp3",
        "sample.m4a", "sample-alac.m4a",   "sample-movielast.m4a", "sample.mp4",
        "sample.mov", "sample.flac",       "sample.ogg",           "sample-flac.oga",
        "sample.spx", "sample.wav",        "sample.aiff",          "sample.mpc",
        "sample.wv",  "sample.ape",        "sample.tta",           "sample.wma",
        "sample.mod", "sample.it",         "sample.s3m",           "sample.xm"};
    std::vector<fs::path> files;
    for (const char *name : kFixtures)
        files.push_back(vmtest::FixturePath(name));
    for (const fs::path &path : vmtest::CorpusFiles())
        files.push_back(path);
    return files;
}

std::string TestName(const fs::path &path) {
    return vmtest::TestName((path.parent_path().filename() == "fixtures" ? "fixture_" : "corpus_") +
                            path.filename().string());
}

Opened Open(const fs::path &path, Road road) {
    Opened out;
    if (road == Road::Quick) {
        out.quick = EasyTagHandle::create(path.string());
        if (out.quick) out.record = out.quick->audioMetadata();
    } else {
        out.full = FullTagHandle::create(path.string());
        if (out.full) out.record = out.full->audioMetadata();
        if (out.full && !out.full->isSupportedFile()) out.record.reset();
    }
    return out;
}

nlohmann::json Dump(const fs::path &path) {
    return nlohmann::json::parse(vmtest::TagDump(path), nullptr, false);
}

namespace {

// The keys that hold each field in the tag kinds mutagen reads.
std::vector<std::string> KeysOf(const std::string &field) {
    if (field == "title") return {"TIT2", "title", "\xC2\xA9nam", "Title"};
    if (field == "artist")
        return {"TPE1", "artist",
                "\xC2\xA9"
                "ART",
                "Author"};
    if (field == "lyrics") return {"USLT", "lyrics", "unsyncedlyrics", "\xC2\xA9lyr", "WM/Lyrics"};
    return {field};
}

void DropKeys(nlohmann::json &object, const std::vector<std::string> &keys) {
    if (!object.is_object()) return;
    for (const std::string &key : keys)
        object.erase(key);
    // ID3 frame lists are keyed by their hash key ("TIT2", "USLT::eng").
    for (auto it = object.begin(); it != object.end();) {
        bool drop = false;
        for (const std::string &key : keys)
            if (it.key().rfind(key + ":", 0) == 0) drop = true;
        it = drop ? object.erase(it) : std::next(it);
    }
}

void Strip(nlohmann::json &node, const std::vector<std::string> &keys) {
    if (!node.is_object()) return;
    for (const char *kind : {"vorbis", "mp4", "asf"})
        if (node.contains(kind)) DropKeys(node[kind], keys);
    if (node.contains("ape")) DropKeys(node["ape"], keys);
    if (node.contains("id3") && node["id3"].contains("frames")) DropKeys(node["id3"]["frames"], keys);
    if (node.contains("frames")) DropKeys(node["frames"], keys);
}

bool HoldsNothing(const nlohmann::json &tag) {
    if (tag.is_null()) return true;
    if (!tag.is_object()) return false;
    for (const auto &[kind, entries] : tag.items()) {
        const nlohmann::json &values = entries.contains("frames") ? entries["frames"] : entries;
        if (!values.is_object() || !values.empty()) return false;
    }
    return true;
}

} // namespace

nlohmann::json DumpWithout(nlohmann::json dump, const std::string &field) {
    const std::vector<std::string> keys = KeysOf(field);
    if (dump.contains("tags")) Strip(dump["tags"], keys);
    if (dump.contains("id3")) Strip(dump["id3"], keys);
    if (dump.contains("apev2")) DropKeys(dump["apev2"], keys);
    dump.erase("id3v1");
    // A tag that held nothing but the field is the same as no tag: a file
    // without tags gets one to hold an edit.
    if (dump.contains("tags") && HoldsNothing(dump["tags"])) dump["tags"] = nullptr;
    if (dump.contains("id3") && HoldsNothing(nlohmann::json{{"id3", dump["id3"]}})) dump.erase("id3");
    if (dump.contains("apev2") && dump["apev2"].empty()) dump.erase("apev2");
    if (dump.contains("trailing") && !dump.contains("apev2") &&
        !(dump.contains("tags") && dump["tags"].is_object() && dump["tags"].contains("ape")))
        dump["trailing"]["apev2"] = false;
    // A file shorter than an ID3v1 tag has no place for one.
    if (dump.contains("trailing") && dump["trailing"].value("id3v1", false) == false)
        dump["trailing"].erase("id3v1");
    // mutagen estimates the length of some streams from the file size, which
    // grows with the tags.
    if (dump.contains("info")) dump["info"].erase("length");
    return dump;
}

std::string AudioOf(const fs::path &path) {
    const std::string ext = path.extension().string();
    // Streams whose frames stand between tags are compared byte for byte: a
    // decoder's output of them also depends on what the tags say (gapless
    // information, where the first frame is searched, a damaged last frame).
    if (ext == ".mp3" || ext == ".mpc" || ext == ".wv" || ext == ".ape" || ext == ".tta") {
        const auto stream = StreamBetweenTags(vmtest::ReadFileBytes(path));
        return std::string(stream.begin(), stream.end());
    }
    return DecodedAudioMD5(path);
}

std::string DecodedAudioMD5(const fs::path &path) {
    auto result =
        vmtest::RunCommand({"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a", "-f", "md5", "-"});
    if (result.exitStatus != 0) return "";
    return result.out;
}

bool TagLibOpens(const fs::path &path) {
    TagLib::FileRef ref(path.c_str(), false);
    return !ref.isNull();
}

} // namespace hs
