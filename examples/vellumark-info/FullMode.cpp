// vellumark-info --full: the full record of each file (through the entry class).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <vellumark/Vellumark.h>

#include "HostCommon.h"
#include "RecordJSON.h"

// Prints the full record of audio files as JSON, or edits one file through the handle class and
// prints the record read back. RunFullMode opens a handle for each path and turns its record into
// JSON. RunFullSaveMode parses its arguments, applies the edits through SetField to the record
// that the handle gave out, saves through the same handle, closes it and reads the file again with
// a new one. FullFields shapes the output of both, and its names are those that SetField
// understands where a field can be set.
int RunFullMode(const std::vector<std::string> &paths);
bool IsFullSaveArgument(const char *arg);
int RunFullSaveMode(const std::vector<std::string> &args);

namespace {

using nlohmann::json;

// A date as UTC text, "2001-02-03T04:05:06Z".
json DateText(const BaseMetadata::Date &date) {
    if (!date) return nullptr;
    using namespace std::chrono;
    // Rounding goes toward the earlier time, which keeps the time of day from going negative
    // before 1970. One second before the epoch is -1: the day floors to -1, the rest is -1 + 86400
    // = 86399 seconds, and the text is 1969-12-31T23:59:59Z.
    const sys_seconds at = floor<seconds>(*date);
    const sys_days days = floor<std::chrono::days>(at);
    const year_month_day ymd{days};
    const hh_mm_ss<seconds> time{at - days};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), long(time.hours().count()),
                  long(time.minutes().count()), long(time.seconds().count()));
    return buffer;
}

// A people list as the engine gives it: its texts (other values as their description).
json People(CFArrayRef list) {
    // A null list gives null and an empty list gives an empty array, so the reader can tell the
    // two apart.
    if (!list) return nullptr;
    json out = json::array();
    for (CFIndex i = 0, n = CFArrayGetCount(list); i < n; ++i) {
        CFRef<CFStringRef> text(CFCopyDescription(CFArrayGetValueAtIndex(list, i)));
        out.push_back(vm::CFStringToStdString(text.get()));
    }
    return out;
}

// Extends the basic record with the fields of the full one. A name changed here must change in
// SetField too, since the usage text tells users to take field names from this output. Some fields
// have no setter there, among them fileSize, mediaKind, isDataCrypt and the four dates, and --set
// refuses those.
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
        // The cast tells a full record from a plainer one, and gives null for a null record too. A
        // file with just the basic record is still printed and counts as a success; having no
        // record at all is what makes the exit code 1.
        if (auto full = std::dynamic_pointer_cast<ID3Metadata>(record)) {
            entry.update(FullFields(*full));
        } else if (record) {
            entry.update(BasicRecordJSON(*record));
        } else {
            entry["error"] = ErrorJSON(HostError("no full record for this file"));
            allGood = false;
        }
        results.push_back(std::move(entry));
    }
    PrintResults(results);
    return allGood ? 0 : 1;
}

// ---- --full --set ------------------------------------------------------------------

namespace {

int FullSaveUsage(const std::string &why) {
    std::fprintf(stderr,
                 "vellumark-info: %s\n"
                 "usage: vellumark-info --full --set [FIELD=VALUE...] [--artwork PATH...]"
                 " [--lyrics TEXT] [--mdls] FILE\n"
                 "       FIELD: a field name of the --full output (texts, numbers, compilation,"
                 " people lists as texts separated by \";\")\n",
                 why.c_str());
    return 2;
}

std::optional<int> ParseNumber(const std::string &text) {
    // strtol reports no error for an empty text and returns 0, so "trackNumber=" would otherwise
    // be taken as zero.
    if (text.empty()) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // A long can be wider than an int, so the range is checked before the cast. The lower limit is
    // written as a subtraction because 2147483648 does not fit a 32-bit long.
    if (errno != 0 || *end != '\0' || value < -2147483647L - 1 || value > 2147483647L) return std::nullopt;
    return static_cast<int>(value);
}

// Splits the text at semicolons and skips empty parts: "A;;B;" gives A and B. Blanks are kept, so
// "A; B" gives "A" and " B". An empty text gives an empty array, not null.
CFRef<CFArrayRef> PeopleList(const std::string &text) {
    std::vector<CFRef<CFStringRef>> names;
    size_t start = 0;
    while (!text.empty() && start <= text.size()) {
        // Without a further semicolon find returns npos, which the minimum turns into the end of
        // the text, so the last part needs no case of its own.
        const size_t end = std::min(text.find(';', start), text.size());
        if (end > start)
            names.push_back(CFRef<CFStringRef>(vm::CFStringCreateFromUTF8(text.substr(start, end - start))));
        // After the last part this is one past the size, which ends the loop.
        start = end + 1;
    }
    // These are borrowed pointers; the names vector must live until the array has retained its
    // items. A part that could not be made into a string is left out.
    std::vector<CFTypeRef> values;
    for (const auto &name : names)
        if (name) values.push_back(name.get());
    return CFRef<CFArrayRef>(
        CFArrayCreate(nullptr, values.data(), CFIndex(values.size()), &kCFTypeArrayCallBacks));
}

// Sets one field of the full record by its JSON name; false for a name it
// does not know or a value of the wrong kind.
bool SetField(ID3Metadata &r, const std::string &field, const std::string &value) {
    using TextSetter = void (ID3Metadata::*)(BaseMetadata::String);
    using NumberSetter = void (ID3Metadata::*)(int);
    using PeopleSetter = void (ID3Metadata::*)(CFArrayRef);
    // Setters are kept as member pointers by JSON name, one table for each parameter type, and the
    // maps are built on the first call and reused. A new field needs a row in the table that fits
    // its setter.
    static const std::map<std::string, TextSetter> texts = {
        {"title", &ID3Metadata::setTitle},
        {"album", &ID3Metadata::setAlbum},
        {"artist", &ID3Metadata::setArtist},
        {"genre", &ID3Metadata::setGenre},
        {"comment", &ID3Metadata::setComment},
        {"albumArtist", &ID3Metadata::setAlbumArtist},
        {"copyright", &ID3Metadata::setCopyright},
        {"composer", &ID3Metadata::setComposer},
        {"grouping", &ID3Metadata::setGrouping},
        {"albumSort", &ID3Metadata::setAlbumSort},
        {"artistSort", &ID3Metadata::setArtistSort},
        {"albumArtistSort", &ID3Metadata::setAlbumArtistSort},
        {"composerSort", &ID3Metadata::setComposerSort},
        {"titleSort", &ID3Metadata::setTitleSort},
        {"feedURL", &ID3Metadata::setFeedURL},
        {"lyrics", &ID3Metadata::setLyrics},
        {"isRC", &ID3Metadata::setIsRC},
        {"shortDescription", &ID3Metadata::setShortDescription},
        {"longDescription", &ID3Metadata::setLongDescription},
        {"tvShowTitle", &ID3Metadata::setTvShowTitle},
        {"tvshowNetWork", &ID3Metadata::setTvshowNetWork},
        {"episodeID", &ID3Metadata::setEpisodeID},
        {"podcastIdentifier", &ID3Metadata::setPodcastIdentifier},
        {"musicBrainzReleaseID", &ID3Metadata::setMusicBrainzReleaseID},
        {"musicBrainzRecordingID", &ID3Metadata::setMusicBrainzRecordingID},
        {"releasedDateStr", &ID3Metadata::setReleasedDateStr},
        {"studio", &ID3Metadata::setStudio},
        {"contentRating", &ID3Metadata::setContentRating},
        {"piracyWarning", &ID3Metadata::setPiracyWarning},
    };
    static const std::map<std::string, NumberSetter> numbers = {
        {"year", &ID3Metadata::setYear},
        {"trackNumber", &ID3Metadata::setTrackNumber},
        {"trackCount", &ID3Metadata::setTrackCount},
        {"bmp", &ID3Metadata::setBmp},
        {"rating", &ID3Metadata::setRating},
        {"tvEpisode", &ID3Metadata::setTvEpisode},
        {"season", &ID3Metadata::setSeason},
        {"diskNumber", &ID3Metadata::setDiskNumber},
        {"diskCount", &ID3Metadata::setDiskCount},
        {"isPodcast", &ID3Metadata::setIsPodcast},
        {"isiTunesU", &ID3Metadata::setIsiTunesU},
        {"hdVideo", &ID3Metadata::setHdVideo},
    };
    static const std::map<std::string, PeopleSetter> people = {
        {"actors", &ID3Metadata::setActors},
        {"directors", &ID3Metadata::setDirectors},
        {"codirectors", &ID3Metadata::setCodirectors},
        {"producers", &ID3Metadata::setProducers},
        {"screenwriters", &ID3Metadata::setScreenwriters},
    };
    if (auto it = texts.find(field); it != texts.end()) {
        (r.*(it->second))(value);
        return true;
    }
    if (auto it = numbers.find(field); it != numbers.end()) {
        auto number = ParseNumber(value);
        // A bad number is refused before the setter runs, so the record keeps its old value.
        if (!number) return false;
        (r.*(it->second))(*number);
        return true;
    }
    if (auto it = people.find(field); it != people.end()) {
        CFRef<CFArrayRef> list = PeopleList(value);
        (r.*(it->second))(list.get());
        return true;
    }
    // This field and compilation are matched by name after the three tables; mediaType uses the
    // same number check as the table fields.
    if (field == "mediaType") {
        auto number = ParseNumber(value);
        if (!number) return false;
        r.setMediaType(*number);
        return true;
    }
    if (field == "compilation") {
        // Other texts have to be refused here, because the comparison below would quietly read
        // "yes" as false.
        if (value != "true" && value != "false" && value != "1" && value != "0") return false;
        r.setCompilation(value == "true" || value == "1");
        return true;
    }
    return false;
}

} // namespace

// Matches whole arguments. The list includes --no-artwork although the save does not support it,
// so that RunFullSaveMode can answer with a hint to the engine mode.
bool IsFullSaveArgument(const char *arg) {
    return std::strcmp(arg, "--set") == 0 || std::strcmp(arg, "--artwork") == 0 ||
           std::strcmp(arg, "--no-artwork") == 0 || std::strcmp(arg, "--lyrics") == 0 ||
           std::strcmp(arg, "--mdls") == 0;
}

// args: everything after "--full". The file is the last argument.
int RunFullSaveMode(const std::vector<std::string> &args) {
    // Checked ahead of the parser, which is not told about this option and so could not give the
    // specific hint.
    for (const std::string &arg : args)
        if (arg == "--no-artwork")
            // The full save keeps the file's pictures when it is given none.
            return FullSaveUsage(
                "--no-artwork: the handle API does not remove pictures; use --engine --no-pictures");
    SaveArguments parsed;
    if (auto why = ParseSaveArguments(args, {"--artwork", "--lyrics"}, {"--mdls"}, parsed))
        return FullSaveUsage(*why);
    // The parser collects the values of an option in a list, so the count is checked here; both a
    // missing text and a second one are refused.
    if (parsed.values.count("--lyrics") && parsed.values["--lyrics"].size() != 1)
        return FullSaveUsage("--lyrics takes one text");
    const std::string &file = parsed.file;
    const std::vector<std::pair<std::string, std::string>> &edits = parsed.fields;
    // Looking up an option that was not given creates an empty list, which further down means that
    // the pictures stay as they are.
    const std::vector<std::string> &artworks = parsed.values["--artwork"];
    const bool mdls = parsed.flags.count("--mdls") > 0;
    // An optional keeps "no --lyrics" apart from an empty text: with an empty text saveLyrics is
    // still called.
    std::optional<std::string> lyrics;
    if (parsed.values.count("--lyrics")) lyrics = parsed.values["--lyrics"].front();

    json entry = json::object();
    entry["path"] = file;
    auto handle = VellumHandle::initWithPath(file);
    // Set before the record is requested, and set the same way on the second handle, so that both
    // reads run under the same setting.
    if (handle) handle->setUseMdls(mdls);
    // A missing handle, a missing record and a record of another class all end as null here and
    // share one error.
    auto record = std::dynamic_pointer_cast<ID3Metadata>(handle ? handle->rireVoraDove() : nullptr);
    if (!record) {
        const HostError error("no full record for this file");
        ReportFailedSave(file, error);
        entry["error"] = ErrorJSON(error);
        PrintResults(json::array({entry}));
        return 1;
    }
    // saveID3 takes no record, so the edits have to be made on the object that this same handle
    // returned. A refused field returns here, before the save is called.
    for (const auto &[field, value] : edits)
        if (!SetField(*record, field, value))
            return FullSaveUsage("cannot set " + field + " to \"" + value + "\"");
    if (!artworks.empty()) {
        record->setArtworks(artworks);
        // The paths and the change mark are set together, and just when paths were given, so a
        // save without --artwork leaves the mark untouched.
        record->setArtworkChange(true);
    }

    // The number outlives the save that set it: start from none, so that only
    // this save's number is reported.
    TLPublicFun::setErrno(TLErrnoNone);
    if (!handle->saveID3()) {
        const HostError error("save failed", ErrorNumber());
        ReportFailedSave(file, error);
        entry["error"] = ErrorJSON(error);
        PrintResults(json::array({entry}));
        return 1;
    }
    // Lyrics are a separate save after the one for the fields. If it fails, saveID3 has already
    // reported success, so the exit code 1 does not mean that the file is unchanged.
    if (lyrics && !handle->saveLyrics(*lyrics)) {
        const HostError error("lyrics not saved", ErrorNumber());
        ReportFailedSave(file, error);
        entry["error"] = ErrorJSON(error);
        PrintResults(json::array({entry}));
        return 1;
    }
    handle.reset(); // closes the file before it is read again

    // A new handle makes the output show what the file now holds instead of the edited record in
    // memory.
    auto fresh = VellumHandle::initWithPath(file);
    if (fresh) fresh->setUseMdls(mdls);
    auto saved = std::dynamic_pointer_cast<ID3Metadata>(fresh ? fresh->rireVoraDove() : nullptr);
    // The save has succeeded by this point, but without a readable record there is nothing to
    // confirm it with, so the run counts as failed.
    if (!saved) {
        const HostError error("no full record after the save");
        ReportFailedSave(file, error);
        entry["error"] = ErrorJSON(error);
        PrintResults(json::array({entry}));
        return 1;
    }
    entry.update(FullFields(*saved));
    PrintResults(json::array({entry}));
    return 0;
}
