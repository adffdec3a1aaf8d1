// vellumark-info: prints what the library reads from media files, as JSON.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <vellumark/Vellumark.h>

#include "HostCommon.h"
#include "RecordJSON.h"

int RunEngineMode(const std::vector<std::string> &paths);  // EngineMode.cpp
int RunFullMode(const std::vector<std::string> &paths);    // FullMode.cpp
bool IsFullSaveArgument(const char *arg);                  // FullMode.cpp
int RunFullSaveMode(const std::vector<std::string> &args); // FullMode.cpp
bool IsSaveModeArgument(const char *arg);                  // SaveMode.cpp
int RunSaveMode(const std::vector<std::string> &args);     // SaveMode.cpp

namespace {

using nlohmann::json;

const char kUsage[] = "usage: vellumark-info --version | --help\n"
                      "       vellumark-info --basic FILE...\n"
                      "       vellumark-info --basic --set [FIELD=VALUE...] [--artwork PATH...] FILE\n"
                      "       vellumark-info --engine FILE...\n"
                      "       vellumark-info --engine --set [KEY=VALUE...] [--remove KEY...]\n"
                      "                      [--picture PATH... | --no-pictures] FILE\n"
                      "       vellumark-info --full FILE...\n"
                      "       vellumark-info --full --set [FIELD=VALUE...] [--artwork PATH...]"
                      " [--lyrics TEXT] [--mdls] FILE\n"
                      "       (--set with no FIELD=VALUE saves the record unchanged)\n";

// Prints the same text as --help, but to standard error and with exit 2, so that a reader of the
// JSON on standard output gets no usage text.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

// The order of the tests matters: for --full and --basic the save form is looked for first, since
// the reading form would take "--set" for a path. The modes in other functions get the arguments
// from argv[2] on, without the mode's name.
int main(int argc, char **argv) {
    // --help and --version count only when they stand alone; "--help x" runs through to Usage.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Vellumark %s\n", VellumarkVersionString());
        return 0;
    }
    // At least one argument must follow the mode, so a lone "--engine" ends in Usage. Save options
    // are not looked for here but passed on with the paths.
    if (argc >= 3 && std::strcmp(argv[1], "--engine") == 0)
        return RunEngineMode(std::vector<std::string>(argv + 2, argv + argc));
    // One save option at any place is enough, and the function then gets the whole list, not just
    // the part from that option on.
    if (argc >= 3 && std::strcmp(argv[1], "--full") == 0)
        for (int i = 2; i < argc; ++i)
            if (IsFullSaveArgument(argv[i]))
                return RunFullSaveMode(std::vector<std::string>(argv + 2, argv + argc));
    if (argc >= 3 && std::strcmp(argv[1], "--full") == 0)
        return RunFullMode(std::vector<std::string>(argv + 2, argv + argc));
    if (argc >= 3 && std::strcmp(argv[1], "--basic") == 0)
        for (int i = 2; i < argc; ++i)
            if (IsSaveModeArgument(argv[i]))
                return RunSaveMode(std::vector<std::string>(argv + 2, argv + argc));
    // Whatever passes this line is --basic with at least one path and no save option.
    if (argc < 3 || std::strcmp(argv[1], "--basic") != 0) return Usage();

    json results = json::array();
    bool allGood = true;
    // One entry for each path, in the order given. A file that cannot be read puts an error into
    // its entry and the loop goes on: two good files and a bad one print three entries and exit
    // with 1.
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        json entry = json::object();
        entry["path"] = path;
        auto handle = EasyTagHandle::create(path);
        auto record = handle ? handle->audioMetadata() : nullptr;
        if (record) {
            entry.update(BasicRecordJSON(*record));
        } else {
            entry["error"] = ErrorJSON(HostError("no basic record for this file"));
            allGood = false;
        }
        results.push_back(std::move(entry));
    }
    // Printed once after the loop, so that the output is a single JSON array.
    PrintResults(results);
    return allGood ? 0 : 1;
}
