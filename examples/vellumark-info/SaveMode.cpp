// vellumark-info --basic --set: changes the named fields of the basic record,
// saves it, and prints the record that a fresh read of the saved file gives.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <vellumark/Vellumark.h>

#include "HostCommon.h"
#include "RecordJSON.h"

namespace {

using nlohmann::json;

// Answers 2, so that a caller can tell a wrong command line from a failed read or save, which ends
// with 1.
int SaveUsage(const char *why) {
    std::fprintf(stderr,
                 "vellumark-info: %s\n"
                 "usage: vellumark-info --basic --set [FIELD=VALUE...] [--artwork PATH...] FILE\n"
                 "       FIELD: title artist album comment genre year track\n",
                 why);
    return 2;
}

// Takes the whole text as one decimal int or gives nothing: "12" gives 12, while "12a" leaves end
// at the "a" and is refused. Leading blanks and a sign pass, because strtol accepts them.
std::optional<int> ParseInt(const std::string &text) {
    // strtol would read an empty text as 0 with end at the terminator, which looks like a good
    // number.
    if (text.empty()) return std::nullopt;
    // strtol sets errno on overflow but does not clear it, so a value left from an earlier call
    // would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Where long has 64 bits, 2147483648 passes strtol without an error, so the range of int is
    // checked before the cast.
    if (errno != 0 || *end != '\0' || value < -2147483647L - 1 || value > 2147483647L) return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

bool IsSaveModeArgument(const char *arg) {
    return std::strcmp(arg, "--set") == 0 || std::strcmp(arg, "--artwork") == 0 ||
           std::strcmp(arg, "--no-artwork") == 0;
}

// args: everything after "--basic".
int RunSaveMode(const std::vector<std::string> &args) {
    // Done ahead of the parsing, so that this advice is given instead of the "unknown option" that
    // ParseSaveArguments would answer.
    for (const std::string &arg : args)
        if (arg == "--no-artwork")
            // An empty picture list keeps the pictures on most of the save roads.
            return SaveUsage(
                "--no-artwork: the handle API does not remove pictures; use --engine --no-pictures");
    SaveArguments parsed;
    if (auto why = ParseSaveArguments(args, {"--artwork"}, {}, parsed)) return SaveUsage(why->c_str());
    const std::string &file = parsed.file;
    // Without --artwork, operator[] adds an empty list here, so the reference is valid in both
    // cases.
    const std::vector<std::string> &artworks = parsed.values["--artwork"];

    json entry = json::object();
    entry["path"] = file;
    auto handle = EasyTagHandle::create(file);
    std::shared_ptr<BaseMetadata> record = handle ? handle->audioMetadata() : nullptr;
    if (!record) {
        const HostError error("no basic record for this file");
        ReportFailedSave(file, error);
        entry["error"] = ErrorJSON(error);
        PrintResults(json::array({entry}));
        return 1;
    }

    // Fields are set in the order given, so of "title=A title=B" the B stands. An unknown field or
    // a bad number returns before saveID3 is reached.
    for (const auto &[field, value] : parsed.fields) {
        if (field == "title") {
            record->setTitle(value);
        } else if (field == "artist") {
            record->setArtist(value);
        } else if (field == "album") {
            record->setAlbum(value);
        } else if (field == "comment") {
            record->setComment(value);
        } else if (field == "genre") {
            record->setGenre(value);
        } else if (field == "year" || field == "track") {
            // "year=" is refused as well, since ParseInt gives nothing for an empty text; it does
            // not clear the field.
            auto number = ParseInt(value);
            if (!number) return SaveUsage(("not a number: " + value).c_str());
            if (field == "year")
                record->setYear(*number);
            else
                record->setTrackNumber(*number);
        } else {
            return SaveUsage(("unknown field " + field).c_str());
        }
    }
    // Empty means that --artwork was not given, because ParseSaveArguments refuses the option
    // without a value. The record then keeps the list and the change mark it came with.
    if (!artworks.empty()) {
        record->setArtworks(artworks);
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
    handle.reset(); // closes the file before it is read again

    auto fresh = EasyTagHandle::create(file);
    std::shared_ptr<BaseMetadata> saved = fresh ? fresh->audioMetadata() : nullptr;
    // The save has already reported success here, so an exit of 1 from this branch does not mean
    // that the file is unchanged.
    if (!saved) {
        const HostError error("no basic record after the save");
        ReportFailedSave(file, error);
        entry["error"] = ErrorJSON(error);
        PrintResults(json::array({entry}));
        return 1;
    }
    entry.update(BasicRecordJSON(*saved));
    PrintResults(json::array({entry}));
    return 0;
}
