// vellumark-info --basic with --set, --artwork or --no-artwork: changes the
// named fields of the basic record, saves it, and prints the record that a
// fresh read of the saved file gives.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Common/TLPublicFun.h"
#include "EasyTagHandle.h"
#include "ID3Metadata.h"
#include "RecordJSON.h"

namespace {

using nlohmann::json;

int SaveUsage(const char *why) {
    std::fprintf(
        stderr,
        "vellumark-info: %s\n"
        "usage: vellumark-info --basic --set [FIELD=VALUE...] [--artwork PATH... | --no-artwork] FILE\n"
        "       FIELD: title artist album comment genre year track\n",
        why);
    return 2;
}

std::optional<int> ParseInt(const std::string &text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < -2147483647L - 1 || value > 2147483647L) return std::nullopt;
    return static_cast<int>(value);
}

struct Edit {
    std::string field;
    std::string value;
};

void Print(const json &results) {
    const std::string text = results.dump(2, ' ', false, json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

} // namespace

bool IsSaveModeArgument(const char *arg) {
    return std::strcmp(arg, "--set") == 0 || std::strcmp(arg, "--artwork") == 0 ||
           std::strcmp(arg, "--no-artwork") == 0;
}

// args: everything after "--basic".
int RunSaveMode(const std::vector<std::string> &args) {
    std::vector<Edit> edits;
    std::vector<std::string> artworks;
    bool noArtwork = false;
    std::optional<std::string> file;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--set" && i + 2 == args.size() && args[i + 1].find('=') == std::string::npos) {
            // "--set FILE": no field named, the record is saved unchanged.
            continue;
        }
        if (arg == "--set" || arg == "--artwork") {
            if (i + 1 >= args.size()) return SaveUsage((arg + " needs a value").c_str());
            const std::string &value = args[++i];
            if (arg == "--artwork") {
                artworks.push_back(value);
                continue;
            }
            const size_t eq = value.find('=');
            if (eq == std::string::npos) return SaveUsage("--set takes FIELD=VALUE");
            edits.push_back({value.substr(0, eq), value.substr(eq + 1)});
        } else if (arg == "--no-artwork") {
            noArtwork = true;
        } else if (arg.rfind("--", 0) == 0) {
            return SaveUsage(("unknown option " + arg).c_str());
        } else if (file) {
            return SaveUsage("save mode takes one file");
        } else {
            file = arg;
        }
    }
    if (!file) return SaveUsage("no file given");
    if (noArtwork && !artworks.empty()) return SaveUsage("--artwork and --no-artwork exclude each other");

    json entry = json::object();
    entry["path"] = *file;
    auto handle = EasyTagHandle::create(*file);
    std::shared_ptr<BaseMetadata> record = handle ? handle->audioMetadata() : nullptr;
    if (!record) {
        entry["error"] = {{"message", "no basic record for this file"}};
        Print(json::array({entry}));
        return 1;
    }

    for (const Edit &edit : edits) {
        if (edit.field == "title") {
            record->setTitle(edit.value);
        } else if (edit.field == "artist") {
            record->setArtist(edit.value);
        } else if (edit.field == "album") {
            record->setAlbum(edit.value);
        } else if (edit.field == "comment") {
            record->setComment(edit.value);
        } else if (edit.field == "genre") {
            record->setGenre(edit.value);
        } else if (edit.field == "year" || edit.field == "track") {
            auto number = ParseInt(edit.value);
            if (!number) return SaveUsage(("not a number: " + edit.value).c_str());
            if (edit.field == "year")
                record->setYear(*number);
            else
                record->setTrackNumber(*number);
        } else {
            return SaveUsage(("unknown field " + edit.field).c_str());
        }
    }
    if (noArtwork || !artworks.empty()) {
        record->setArtworks(artworks);
        record->setArtworkChange(true);
    }

    if (!handle->saveID3()) {
        entry["error"] = {{"message", "save failed"}, {"errno", TLPublicFun::getErrno()}};
        Print(json::array({entry}));
        return 1;
    }
    handle.reset(); // closes the file before it is read again

    auto fresh = EasyTagHandle::create(*file);
    std::shared_ptr<BaseMetadata> saved = fresh ? fresh->audioMetadata() : nullptr;
    if (!saved) {
        entry["error"] = {{"message", "no basic record after the save"}};
        Print(json::array({entry}));
        return 1;
    }
    entry.update(BasicRecordJSON(*saved));
    Print(json::array({entry}));
    return 0;
}
