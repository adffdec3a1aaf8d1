// vellumark-info --full: the full record of each file (through the entry class).
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/CalendarDate.h"
#include "Platform/CoreFoundation.h"
#include "RecordJSON.h"
#include "Vellumark.h"

int RunFullMode(const std::vector<std::string> &paths);

namespace {

using nlohmann::json;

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

json FullFields(const ID3Metadata &r) {
    json out = BasicRecordJSON(r);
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
    out["albumArtist"] = OptionalText(r.albumArtist());
    out["copyright"] = OptionalText(r.copyright());
    out["composer"] = OptionalText(r.composer());
    out["grouping"] = OptionalText(r.grouping());
    out["albumSort"] = OptionalText(r.albumSort());
    out["artistSort"] = OptionalText(r.artistSort());
    out["albumArtistSort"] = OptionalText(r.albumArtistSort());
    out["composerSort"] = OptionalText(r.composerSort());
    out["titleSort"] = OptionalText(r.titleSort());
    out["feedURL"] = OptionalText(r.feedURL());
    out["lyrics"] = OptionalText(r.lyrics());
    out["isRC"] = OptionalText(r.isRC());
    out["shortDescription"] = OptionalText(r.shortDescription());
    out["longDescription"] = OptionalText(r.longDescription());
    out["tvShowTitle"] = OptionalText(r.tvShowTitle());
    out["tvshowNetWork"] = OptionalText(r.tvshowNetWork());
    out["episodeID"] = OptionalText(r.episodeID());
    out["podcastIdentifier"] = OptionalText(r.podcastIdentifier());
    out["iTunesAccount"] = OptionalText(r.iTunesAccount());
    out["mediaKind"] = OptionalText(r.mediaKind());
    out["musicBrainzReleaseID"] = OptionalText(r.musicBrainzReleaseID());
    out["musicBrainzRecordingID"] = OptionalText(r.musicBrainzRecordingID());
    out["releasedDateStr"] = OptionalText(r.releasedDateStr());
    out["releasedDate"] = DateText(r.releasedDate());
    out["purchasedDate"] = DateText(r.purchasedDate());
    out["addedTime"] = DateText(r.addedTime());
    out["modifiedTime"] = DateText(r.modifiedTime());
    out["actors"] = People(r.actors());
    out["directors"] = People(r.directors());
    out["codirectors"] = People(r.codirectors());
    out["producers"] = People(r.producers());
    out["screenwriters"] = People(r.screenwriters());
    out["studio"] = OptionalText(r.studio());
    out["contentRating"] = OptionalText(r.contentRating());
    out["piracyWarning"] = OptionalText(r.piracyWarning());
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
            entry.update(BasicRecordJSON(*record));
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
