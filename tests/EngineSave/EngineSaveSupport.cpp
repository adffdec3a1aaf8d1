/*
 * Opens and saves files through the engine and gives the tests second opinions on the result from
 * a Python script and from the info tool. Opening and writing both hold a guard that moves
 * standard output to standard error for as long as the engine runs. The script's answer becomes
 * one sorted set of lines per file, in the order of the files given, which is the form the
 * difference helper needs to tell what a save added or took away. The writability check tells
 * beforehand which objects can be saved, and the printable text of a value serves failure
 * messages.
 */
#include "EngineSaveSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "RireVoradove/CoreMetadata/MODMetadata.h"

namespace es {

namespace {

// The engine prints progress lines to standard output; a test keeps them on
// standard error so that they do not mix with the test's own report.
class StdoutToStderr {
public:
    // Text already buffered is flushed before the switch, or it would come out on standard error
    // later.
    StdoutToStderr() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        // Without a saved descriptor the switch could not be undone, so a failed dup leaves
        // standard output where it is.
        if (saved_ >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    // The engine's text may still sit in the buffer, so it is flushed while the descriptor points
    // at standard error.
    ~StdoutToStderr() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    // A copy would restore and close the same descriptor twice.
    StdoutToStderr(const StdoutToStderr &) = delete;
    StdoutToStderr &operator=(const StdoutToStderr &) = delete;

private:
    int saved_ = -1;
};

} // namespace

CFRef<CFURLRef> FileURL(const fs::path &path) {
    CFRef<CFStringRef> text = Str(path.string());
    return CFRef<CFURLRef>::adopt(
        CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text, kCFURLPOSIXPathStyle, false));
}

std::unique_ptr<AudioMetadata> Open(const fs::path &path, CFRef<CFErrorRef> *error) {
    StdoutToStderr quiet;
    CFRef<CFURLRef> url = FileURL(path);
    return std::unique_ptr<AudioMetadata>(
        AudioMetadata::CreateMetadataForURL(url, error ? error->out() : nullptr));
}

bool Write(AudioMetadata &metadata, std::string &why) {
    StdoutToStderr quiet;
    CFRef<CFErrorRef> error;
    const bool saved = metadata.WriteMetadata(error.out());
    // The text follows the error object and not the result: a refusal that brings no error leaves
    // it empty, which the key matrix test reports as a failure.
    why.clear();
    if (error) {
        CFRef<CFStringRef> description = CFRef<CFStringRef>::adopt(CFErrorCopyDescription(error));
        why = vm::CFStringToStdString(description);
        // Keeps "empty" meaning that there was no error object.
        if (why.empty()) why = "<error without a description>";
    }
    return saved;
}

bool FormatIsWritable(const AudioMetadata &metadata) {
    // The cast gives null for an object of another class, so MOD files alone answer false.
    return !dynamic_cast<const MODMetadata *>(&metadata);
}

std::vector<std::set<std::string>> MutagenValues(const std::vector<fs::path> &files) {
    std::vector<std::string> args = {std::string(VM_SOURCE_DIR) + "/tests/EngineSave/values.py"};
    for (const fs::path &file : files)
        args.push_back(file.string());
    // Put in last but at the front, so the command reads interpreter, script, files.
    args.insert(args.begin(), "/usr/bin/python3");
    const vmtest::CommandResult result = vmtest::RunCommand(args);
    std::vector<std::set<std::string>> out;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::set<std::string> values;
        // With exceptions off, a line that does not parse gives an empty set that still takes its
        // place, so later sets stay matched to their files.
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_array())
            for (const auto &item : parsed)
                if (item.is_string()) values.insert(item.get<std::string>());
        out.push_back(std::move(values));
    }
    if (out.size() != files.size()) {
        ADD_FAILURE() << "values.py failed: " << result.err;
        // The failure is recorded, and callers can still index one set per file.
        out.resize(files.size());
    }
    return out;
}

std::vector<std::string> Missing(const std::set<std::string> &a, const std::set<std::string> &b) {
    std::vector<std::string> out;
    // Both inputs must be sorted, which std::set ensures: {x, y} against {y, z} gives {x}.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

vmtest::CommandResult RunInfo(std::vector<std::string> args) {
    args.insert(args.begin(), vmtest::InfoToolPath());
    return vmtest::RunCommand(args);
}

std::string Describe(CFTypeRef value) {
    if (!value) return "<none>";
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID())
        return "\"" + vm::CFStringToStdString(static_cast<CFStringRef>(value)) + "\"";
    if (type == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
    if (type == CFNumberGetTypeID()) {
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &d);
        std::ostringstream out;
        // Default stream precision keeps six significant digits, so 1234567 prints as 1.23457e+06.
        out << d;
        return out.str();
    }
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        std::string out = "[";
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
            out += (i ? ", " : "") + Describe(CFArrayGetValueAtIndex(array, i));
        return out + "]";
    }
    if (type == CFDictionaryGetTypeID()) {
        auto dictionary = static_cast<CFDictionaryRef>(value);
        const CFIndex count = CFDictionaryGetCount(dictionary);
        std::vector<const void *> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        std::vector<std::string> entries;
        for (size_t i = 0; i < keys.size(); ++i)
            entries.push_back(Describe(keys[i]) + ": " + Describe(values[i]));
        // A dictionary hands out its keys in no set order; sorting makes equal dictionaries print
        // alike.
        std::sort(entries.begin(), entries.end());
        std::string out = "{";
        for (size_t i = 0; i < entries.size(); ++i)
            out += (i ? ", " : "") + entries[i];
        return out + "}";
    }
    CFRef<CFStringRef> description = CFRef<CFStringRef>::adopt(CFCopyDescription(value));
    return vm::CFStringToStdString(description);
}

} // namespace es
