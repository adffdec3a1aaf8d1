// vellumark-info --full: the full record of each file (through the entry class).
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/CalendarDate.h"
#include "Platform/CoreFoundation.h"
#include "Vellumark.h"

int RunFullMode(const std::vector<std::string> &paths);

namespace {

using nlohmann::json;

json Text(const std::optional<std::string> &value) {
    return value ? json(*value) : json(nullptr);
}

json DateText(const BaseMetadata::Date &date) {
    return date ? json(vm::DateDescription(*date)) : json(nullptr);
}

// A people list as the engine gives it: its texts (other values as their description).
json People(CFArrayRef list) {
    if (!list) return nullptr;
    json out = json::array();
    for (CFIndex i = 0, n = CFArrayGetCount(list); i < n; ++i) {
        CFRef<CFStringRef> text(CFCopyDescription(CFArrayGetValueAtIndex(list, i)));
        out.push_back(vm::CFStringToStdString(text.get()));
    }
    return out;
}

json BasicFields(const BaseMetadata &r) {
    json out = json::object();
    out["title"] = Text(r.title());
    out["album"] = Text(r.album());
    out["artist"] = Text(r.artist());
    out["genre"] = Text(r.genre());
    out["comment"] = Text(r.comment());
    out["year"] = r.year();
    out["trackNumber"] = r.trackNumber();
    out["trackCount"] = r.trackCount();
    out["duration"] = r.duration();
    out["bitrate"] = r.bitrate();
    out["sampleRate"] = r.sampleRate();
    out["channels"] = r.channels();
    out["mediaType"] = r.mediaType();
    out["fileType"] = r.fileType();
    out["artworks"] = r.artworks() ? json(*r.artworks()) : json(nullptr);
    out["artworkChange"] = r.artworkChange();
    return out;
}

json FullFields(const ID3Metadata &r) {
    json out = BasicFields(r);
    out["bmp"] = r.bmp();
    out["rating"] = r.rating();
    out["tvEpisode"] = r.tvEpisode();
    out["season"] = r.season();
    out["diskNumber"] = r.diskNumber();
    out["diskCount"] = r.diskCount();
    out["isPodcast"] = r.isPodcast();
    out["isiTunesU"] = r.isiTunesU();
    out["hdVideo"] = r.hdVideo();
    out["iTunesAccountType"] = r.iTunesAccountType();
    out["iTunesCountry"] = r.iTunesCountry();
    out["compilation"] = r.compilation();
    out["isDataCrypt"] = r.isDataCrypt();
    out["fileSize"] = r.fileSize();
    out["albumArtist"] = Text(r.albumArtist());
    out["copyright"] = Text(r.copyright());
    out["composer"] = Text(r.composer());
    out["grouping"] = Text(r.grouping());
    out["albumSort"] = Text(r.albumSort());
    out["artistSort"] = Text(r.artistSort());
    out["albumArtistSort"] = Text(r.albumArtistSort());
    out["composerSort"] = Text(r.composerSort());
    out["titleSort"] = Text(r.titleSort());
    out["feedURL"] = Text(r.feedURL());
    out["lyrics"] = Text(r.lyrics());
    out["isRC"] = Text(r.isRC());
    out["shortDescription"] = Text(r.shortDescription());
    out["longDescription"] = Text(r.longDescription());
    out["tvShowTitle"] = Text(r.tvShowTitle());
    out["tvshowNetWork"] = Text(r.tvshowNetWork());
    out["episodeID"] = Text(r.episodeID());
    out["podcastIdentifier"] = Text(r.podcastIdentifier());
    out["iTunesAccount"] = Text(r.iTunesAccount());
    out["mediaKind"] = Text(r.mediaKind());
    out["musicBrainzReleaseID"] = Text(r.musicBrainzReleaseID());
    out["musicBrainzRecordingID"] = Text(r.musicBrainzRecordingID());
    out["releasedDateStr"] = Text(r.releasedDateStr());
    out["releasedDate"] = DateText(r.releasedDate());
    out["purchasedDate"] = DateText(r.purchasedDate());
    out["addedTime"] = DateText(r.addedTime());
    out["modifiedTime"] = DateText(r.modifiedTime());
    out["actors"] = People(r.actors());
    out["directors"] = People(r.directors());
    out["codirectors"] = People(r.codirectors());
    out["producers"] = People(r.producers());
    out["screenwriters"] = People(r.screenwriters());
    out["studio"] = Text(r.studio());
    out["contentRating"] = Text(r.contentRating());
    out["piracyWarning"] = Text(r.piracyWarning());
    return out;
}

} // namespace

int RunFullMode(const std::vector<std::string> &paths) {
    json results = json::array();
    bool allGood = true;
    for (const std::string &path : paths) {
        json entry = json::object();
        entry["path"] = path;
        auto handle = VellumHandle::initWithPath(path);
        auto record = handle ? handle->rireVoraDove() : nullptr;
        if (auto full = std::dynamic_pointer_cast<ID3Metadata>(record)) {
            entry.update(FullFields(*full));
        } else if (record) {
            entry.update(BasicFields(*record));
        } else {
            entry["error"] = {{"message", "no full record for this file"}};
            allGood = false;
        }
        results.push_back(std::move(entry));
    }
    const std::string text = results.dump(2, ' ', false, json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    return allGood ? 0 : 1;
}
