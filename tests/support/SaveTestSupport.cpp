/*
 * Runs the Python dump script once over a list of files and splits its output into one dump a
 * file, or parses a single file's dump as JSON.
 */
#include "SaveTestSupport.h"

#include <sstream>

#include "TestSupport.h"

namespace vmtest {

std::vector<std::string> TagDumps(const std::vector<std::filesystem::path> &files) {
    if (files.empty()) return {};
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(VM_SOURCE_DIR) + "/tests/support/tagdump.py"};
    for (const std::filesystem::path &file : files)
        argv.push_back(file.string());
    const CommandResult result = RunCommand(argv);
    std::vector<std::string> out;
    if (result.exitStatus == 0) {
        std::istringstream lines(result.out);
        std::string line;
        while (std::getline(lines, line)) {
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            out.push_back(line);
        }
    }
    // Dumps pair with files by position, so the counts must match: two lines for three files are
    // discarded and replaced by three failure entries.
    if (out.size() != files.size()) out.assign(files.size(), "{\"dump failed\": true}" + result.err);
    return out;
}

nlohmann::json TagDumpJson(const std::filesystem::path &file) {
    return nlohmann::json::parse(TagDump(file));
}

} // namespace vmtest
