#pragma once

// What the host's modes share: the save arguments, the one shape of an error
// in the JSON output, and the printing of results and failed saves.

#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <vellumark/Vellumark.h>

// An error as every mode prints it: the same six keys each time, null where
// the error has no such part. "errno" is the handle API's error number of a
// failed save; "domain", "code", "reason" and "suggestion" come from an
// engine error object.
struct HostError {
    explicit HostError(std::string text, std::optional<int> number = std::nullopt)
        : message(std::move(text)), errorNumber(number) {}
    std::string message;
    std::optional<int> errorNumber;
    std::optional<std::string> domain;
    std::optional<long> code;
    std::optional<std::string> reason;
    std::optional<std::string> suggestion;
};

// The error number of the save just made, after TLPublicFun::setErrno(TLErrnoNone)
// before it; none when that save set none.
inline std::optional<int> ErrorNumber() {
    const int number = TLPublicFun::getErrno();
    return number == TLErrnoNone ? std::nullopt : std::optional<int>(number);
}

inline nlohmann::json ErrorJSON(const HostError &error) {
    auto optional = [](const auto &value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    return {{"message", error.message},         {"errno", optional(error.errorNumber)},
            {"domain", optional(error.domain)}, {"code", optional(error.code)},
            {"reason", optional(error.reason)}, {"suggestion", optional(error.suggestion)}};
}

// What an error number of the handle API's saves tells, in a few words.
inline const char *ErrorNumberMeaning(int number) {
    switch (number) {
    case TLErrnoNoMediaRef:
        return "no engine object for the file";
    case TLErrnoNoMetadata:
        return "no record to save";
    case TLErrnoMP4ModifyFailed:
        return "the MPEG-4 file could not be opened for changing";
    case TLErrnoMP4TagsAllocFailed:
        return "no MPEG-4 tag record";
    case TLErrnoMP4TagsStoreFailed:
        return "the MPEG-4 tags could not be stored";
    case TLErrnoMP4OptimizeFailed:
        return "the MPEG-4 file could not be rewritten";
    case TLErrnoNoTag:
        return "no tag to write";
    case TLErrnoArtworkSaveFailed:
        return "no pictures can be written into this format";
    case TLErrnoWriteFailed:
        return "the file was not written, or a value did not fit";
    case TLErrnoLayoutRefused:
        return "refused: the file's layout would be damaged";
    case TLErrnoPermissionDenied:
        return "permission denied: the file or its folder cannot be written";
    case TLErrnoDiskFull:
        return "the disk is full";
    case TLErrnoFileTooLarge:
        return "the file would pass the file-size limit";
    case TLErrnoFileChanged:
        return "another save changed the file meanwhile";
    default:
        return "unknown";
    }
}

// A failed save also goes to standard error, so that it is seen without
// reading the JSON.
inline void ReportFailedSave(const std::string &path, const HostError &error) {
    std::string line = "vellumark-info: " + path + ": " + error.message;
    if (error.errorNumber)
        line += " (error number " + std::to_string(*error.errorNumber) + ": " +
                ErrorNumberMeaning(*error.errorNumber) + ")";
    if (error.reason) line += " (" + *error.reason + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
}

inline void PrintResults(const nlohmann::json &results) {
    const std::string text = results.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

// The arguments of a save form, after the mode: options, each followed by any
// number of values ("--set title=A artist=B"), flags without values, and the
// file last.
struct SaveArguments {
    std::string file;
    std::vector<std::pair<std::string, std::string>> fields; // FIELD=VALUE after --set
    std::map<std::string, std::vector<std::string>> values;  // the values of the other options
    std::set<std::string> flags;
};

// Parses args; answers a usage complaint, or nothing when they hold together.
// "--set" is always an option; listOptions and flags name the mode's others.
inline std::optional<std::string> ParseSaveArguments(const std::vector<std::string> &args,
                                                     const std::set<std::string> &listOptions,
                                                     const std::set<std::string> &flags, SaveArguments &out) {
    if (args.empty() || args.back().rfind("--", 0) == 0) return "no file given";
    out.file = args.back();
    // "--set title=x" with the file forgotten.
    if (out.file.find('=') != std::string::npos && ::access(out.file.c_str(), F_OK) != 0)
        return "no file given";
    std::string option;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--set" || listOptions.count(arg)) {
            option = arg;
            out.values[arg]; // present, even with no value
            continue;
        }
        if (flags.count(arg)) {
            out.flags.insert(arg);
            option.clear();
            continue;
        }
        if (arg.rfind("--", 0) == 0) return "unknown option " + arg;
        if (option.empty()) return "save mode takes one file";
        if (option == "--set") {
            const size_t eq = arg.find('=');
            if (eq == std::string::npos || eq == 0) return "--set takes FIELD=VALUE: " + arg;
            out.fields.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
        } else {
            out.values[option].push_back(arg);
        }
    }
    for (const auto &[name, list] : out.values)
        if (name != "--set" && list.empty()) return name + " needs a value";
    return std::nullopt;
}
