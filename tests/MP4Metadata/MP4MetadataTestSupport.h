#pragma once

// Helpers of the MPEG-4 format-class tests: odd files made by editing boxes
// (tests/fixtures/mp4/mp4boxes.py) or with mutagen, objects for a file, values read back.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/MP4Metadata.h"
#include "TestSupport.h"
#include "TestValues.h"

namespace mp4meta {

namespace fs = std::filesystem;
using vmtest::Hex; // for mp4boxes.py's item and append operations
using vmtest::Str;
using vmtest::Text;

inline CFRef<CFURLRef> FileURL(const fs::path &path) {
    const std::string text = path.string();
    return CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(text.data()), static_cast<CFIndex>(text.size()),
        false));
}

template <typename T> CFRef<CFNumberRef> Num(CFNumberType type, T value) {
    return CFRef<CFNumberRef>::adopt(CFNumberCreate(kCFAllocatorDefault, type, &value));
}

// A number's value; NaN when absent or not a number.
inline double Number(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nan("");
    double out = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &out);
    return out;
}

inline CFNumberType NumberType(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return 0;
    return CFNumberGetType(static_cast<CFNumberRef>(value));
}

// Runs mp4boxes.py on source into a new file of dir; ops are separated by "--".
inline fs::path Edit(const vmtest::TempDir &dir, const fs::path &source, const std::string &name,
                     const std::vector<std::string> &ops) {
    const fs::path out = dir.path() / name;
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(VM_SOURCE_DIR) + "/tests/fixtures/mp4/mp4boxes.py",
                                     source.string(), out.string()};
    argv.insert(argv.end(), ops.begin(), ops.end());
    auto result = vmtest::RunCommand(argv);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return out;
}

// Runs a mutagen script on the file; the script finds its path in sys.argv[1]
// and has MP4, MP4Cover and MP4FreeForm imported as f's classes.
inline void Mutagen(const fs::path &file, const std::string &script) {
    const std::string code = "import sys\nfrom mutagen.mp4 import MP4, MP4Cover, MP4FreeForm\n"
                             "f = MP4(sys.argv[1])\n" +
                             script + "\nf.save()\n";
    auto result = vmtest::RunPython(code, {file.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
}

// mutagen's view of a file's items: key -> list; covers as {"size", "format"},
// free-form values as their text, pairs as lists, booleans as true/false.
inline nlohmann::json MutagenItems(const fs::path &file) {
    const std::string code = R"PY(
import sys, json
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
f = MP4(sys.argv[1])
out = {}
for k, v in (f.tags or {}).items():
    vals = []
    for x in (v if isinstance(v, list) else [v]):
        if isinstance(x, MP4Cover):
            vals.append({'size': len(x), 'format': int(x.imageformat), 'hex': bytes(x)[:8].hex()})
        elif isinstance(x, MP4FreeForm):
            vals.append(bytes(x).decode('utf-8', 'replace'))
        elif isinstance(x, tuple):
            vals.append(list(x))
        else:
            vals.append(x)
    out[k] = vals
print(json.dumps(out))
)PY";
    auto result = vmtest::RunPython(code, {file.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    if (result.exitStatus != 0) return nlohmann::json::object();
    return nlohmann::json::parse(result.out);
}

// A new object that has read the file (ASSERTs are the caller's).
inline std::unique_ptr<MP4Metadata> Read(const fs::path &file, bool *ok = nullptr) {
    auto url = FileURL(file);
    auto metadata = std::make_unique<MP4Metadata>(url);
    const bool read = metadata->ReadMetadata(nullptr);
    if (ok) *ok = read;
    EXPECT_TRUE(read || ok) << file;
    return metadata;
}

inline std::string XMLPlist(const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">" +
           body + "</plist>\n";
}

} // namespace mp4meta
