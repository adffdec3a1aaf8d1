#pragma once

// Shared by the libFuzzer harnesses: a private folder for the input files
// (and for anything the library writes into the temporary folder), and a
// quiet logger.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "Common/LoggerTesting.h"

namespace fuzz {

namespace fs = std::filesystem;

// The harness's private folder, made once; TMPDIR points into it, so that
// pictures and other temporary files stay there.
inline const fs::path &WorkFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "vellumark-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        fs::path made(pattern);
        fs::create_directory(made / "tmp");
        ::setenv("TMPDIR", (made / "tmp").c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("VELLUMARK_MDLS", (made / "no-mdls").c_str(), 1);
        logger::SetLogSinkForTesting([](const logger::LogRecord &) {});
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(WorkFolder(), ignored);
        });
        return made;
    }();
    return folder;
}

// Writes the bytes to the input file of the given extension and answers its path.
inline std::string WriteInput(const uint8_t *data, size_t size, std::string_view extension) {
    const fs::path path = WorkFolder() / ("input." + std::string(extension));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    out.close();
    return path.string();
}

// Empties the temporary folder the library wrote into.
inline void ClearTemporaryFiles() {
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(WorkFolder() / "tmp", ignored))
        fs::remove_all(entry.path(), ignored);
}

// Splits a list "a,b,c".
inline std::vector<std::string> Split(std::string_view list) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) parts.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace fuzz
