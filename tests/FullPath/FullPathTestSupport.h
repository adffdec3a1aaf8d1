#pragma once

// Shared pieces of the full-path and entry-class tests: an engine object whose
// values the test sets, a fake Spotlight tool, and a private temporary folder
// for the files the full path leaves there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "FullTagHandle.h"
#include "Platform/Media/ImageServices.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "TestSupport.h"

namespace vmtest {

// An engine object without a file: values set by the test are its saved
// values; WriteMetadata merges the pending changes unless told to fail.
class FakeMetadata : public AudioMetadata {
public:
    bool ReadMetadata(CFErrorRef * = nullptr) override { return true; }
    bool WriteMetadata(CFErrorRef * = nullptr) override {
        ++writes;
        if (failWrites) return false;
        MergeChangedMetadataIntoMetadata();
        return true;
    }
    // Stores a saved value.
    void Saved(CFStringRef key, CFTypeRef value) {
        SetValue(key, value);
        MergeChangedMetadataIntoMetadata();
    }
    void SavedText(CFStringRef key, const std::string &text) {
        CFRef<CFStringRef> value(vm::CFStringCreateFromUTF8(text));
        Saved(key, value.get());
    }
    void SavedInt(CFStringRef key, int number) {
        CFRef<CFNumberRef> value(CFNumberCreate(nullptr, kCFNumberIntType, &number));
        Saved(key, value.get());
    }
    void SavedDouble(CFStringRef key, double number) {
        CFRef<CFNumberRef> value(CFNumberCreate(nullptr, kCFNumberDoubleType, &number));
        Saved(key, value.get());
    }
    void SavedPicture(const std::vector<uint8_t> &bytes, AttachedPicture::Type type) {
        CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
        AddSavedPicture(new AttachedPicture(data.get(), type, nullptr));
    }
    // The current text of a key; nullopt when it is absent or no text.
    std::optional<std::string> Text(CFStringRef key) const {
        CFTypeRef value = GetValue(key);
        if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
        return vm::CFStringToStdString(static_cast<CFStringRef>(value));
    }
    // The current integer of a key; nullopt when it is absent or no number.
    std::optional<int> Int(CFStringRef key) const {
        CFTypeRef value = GetValue(key);
        if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nullopt;
        int out = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &out);
        return out;
    }

    int writes = 0;
    bool failWrites = false;
};

inline std::string ReadText(const fs::path &path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteText(const fs::path &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
}

// A property list with a dictionary of the given XML entries ("<key>..</key><string>..</string>").
inline std::string PlistWith(const std::string &entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" +
           entries + "</dict></plist>\n";
}

// A Spotlight tool of the test's own: a script that logs its arguments and
// copies a property list (when given) to its third argument. The full path
// finds it through VELLUMARK_MDLS; TMPDIR points into the test's folder, so
// the files the full path leaves can be looked at.
class FakeSpotlight {
public:
    explicit FakeSpotlight(std::optional<std::string> plist)
        : tmp_(dir_.path() / "tmp"), log_(dir_.path() / "args.log"), script_(dir_.path() / "mdls") {
        fs::create_directory(tmp_);
        fs::permissions(tmp_, fs::perms::owner_all);
        std::string text = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + log_.string() + "'\n";
        if (plist) {
            WriteText(dir_.path() / "out.plist", *plist);
            text += "cat '" + (dir_.path() / "out.plist").string() + "' > \"$3\"\n";
        }
        WriteText(script_, text);
        fs::permissions(script_, fs::perms::owner_all);
        tool_ = std::make_unique<ScopedEnv>("VELLUMARK_MDLS", script_.string());
        tmpdir_ = std::make_unique<ScopedEnv>("TMPDIR", tmp_.string());
    }
    // A tool that does not exist.
    static std::unique_ptr<FakeSpotlight> Missing() {
        auto fake = std::make_unique<FakeSpotlight>(std::nullopt);
        fs::remove(fake->script_);
        return fake;
    }

    // How often the tool ran.
    int runs() const {
        std::istringstream in(ReadText(log_));
        int count = 0;
        std::string line;
        while (std::getline(in, line)) {
            const int n = std::stoi(line);
            ++count;
            for (int i = 0; i < n; ++i)
                std::getline(in, line);
        }
        return count;
    }
    // The arguments of the last run.
    std::vector<std::string> lastArguments() const {
        std::istringstream in(ReadText(log_));
        std::vector<std::string> last;
        std::string line;
        while (std::getline(in, line)) {
            const int n = std::stoi(line);
            last.clear();
            for (int i = 0; i < n && std::getline(in, line); ++i)
                last.push_back(line);
        }
        return last;
    }
    // The temporary folder the full path uses meanwhile.
    const fs::path &tmp() const { return tmp_; }
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(tmp_))
            files.push_back(entry.path());
        return files;
    }

private:
    TempDir dir_;
    fs::path tmp_;
    fs::path log_;
    fs::path script_;
    std::unique_ptr<ScopedEnv> tool_;
    std::unique_ptr<ScopedEnv> tmpdir_;
};

inline mode_t FileMode(const fs::path &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

} // namespace vmtest
