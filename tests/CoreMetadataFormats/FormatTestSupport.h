#pragma once

// Helpers of the format-class tests: making objects for a file, reading
// values back, comparing the audio of a file before and after a save.

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "TestSupport.h"
#include "TestValues.h"

namespace fmt {

namespace fs = std::filesystem;
using vmtest::Double;
using vmtest::Int;
using vmtest::Str;
using vmtest::Text;

inline CFRef<CFURLRef> FileURL(const fs::path &path) {
    CFRef<CFStringRef> text = CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(path.string()));
    return CFRef<CFURLRef>::adopt(
        CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text, kCFURLPOSIXPathStyle, false));
}

using Maker = std::function<std::unique_ptr<AudioMetadata>(CFURLRef)>;

template <typename T> Maker MakerOf() {
    return [](CFURLRef url) { return std::unique_ptr<AudioMetadata>(new T(url)); };
}

// The value of a number as long long; -999999 when absent or not a number.
inline long long Number(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return -999999;
    long long out = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &out);
    return out;
}

inline double DoubleValue(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return -999999.0;
    double out = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &out);
    return out;
}

inline CFNumberType NumberType(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return 0;
    return CFNumberGetType(static_cast<CFNumberRef>(value));
}

inline std::vector<unsigned char> Bytes(CFDataRef data) {
    if (!data) return {};
    const UInt8 *p = CFDataGetBytePtr(data);
    return std::vector<unsigned char>(p, p + CFDataGetLength(data));
}

inline CFRef<CFDataRef> DataOfFile(const fs::path &path) {
    auto bytes = vmtest::ReadFileBytes(path);
    return CFRef<CFDataRef>::adopt(
        CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size())));
}

// One line per listed picture: "type:size:description".
inline std::vector<std::string> PictureSummary(const AudioMetadata &metadata) {
    std::vector<std::string> out;
    for (const AttachedPicture *picture : metadata.GetAttachedPictures()) {
        CFDataRef data = picture->GetData();
        out.push_back(std::to_string(picture->GetType()) + ":" +
                      std::to_string(data ? CFDataGetLength(data) : -1) + ":" +
                      Text(picture->GetDescription()));
    }
    return out;
}

inline size_t OpenFileDescriptors() {
    size_t count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// The bytes of an MPEG, Musepack, WavPack, Monkey's Audio or True Audio
// stream without its tags: ID3v2 tags wherever they stand (TagLib also finds
// one behind leading junk), trailing ID3v1 and APE tags.
inline std::vector<unsigned char> StreamBetweenTags(std::vector<unsigned char> b) {
    for (size_t i = 0; i + 10 <= b.size();) {
        const bool header = b[i] == 'I' && b[i + 1] == 'D' && b[i + 2] == '3' && b[i + 3] >= 2 &&
                            b[i + 3] <= 4 && b[i + 4] != 0xff && !(b[i + 6] & 0x80) && !(b[i + 7] & 0x80) &&
                            !(b[i + 8] & 0x80) && !(b[i + 9] & 0x80);
        if (!header) {
            ++i;
            continue;
        }
        const size_t size =
            (size_t(b[i + 6]) << 21) | (size_t(b[i + 7]) << 14) | (size_t(b[i + 8]) << 7) | size_t(b[i + 9]);
        const size_t end = i + 10 + size + ((b[i + 5] & 0x10) ? 10 : 0);
        if (end > b.size()) {
            ++i;
            continue;
        }
        b.erase(b.begin() + long(i), b.begin() + long(end));
    }
    size_t e = b.size();
    for (bool changed = true; changed;) {
        changed = false;
        if (e >= 128 && b[e - 128] == 'T' && b[e - 127] == 'A' && b[e - 126] == 'G') {
            e -= 128;
            changed = true;
        }
        if (e >= 32 && std::string(b.begin() + long(e - 32), b.begin() + long(e - 24)) == "APETAGEX") {
            auto le = [&](size_t at) {
                return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
                       (uint32_t(b[at + 3]) << 24);
            };
            const size_t size = le(e - 20) + ((le(e - 12) & 0x80000000u) ? 32 : 0);
            if (size > e) return {};
            e -= size;
            changed = true;
        }
    }
    b.resize(e);
    return b;
}

// The MD5 of the decoded audio as ffmpeg gives it ("" when it cannot decode).
inline std::string DecodedAudioMD5(const fs::path &path) {
    auto result =
        vmtest::RunCommand({"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a", "-f", "md5", "-"});
    if (result.exitStatus != 0) return "";
    return result.out;
}

// What mutagen reads from the file's tag of a kind ("id3", "ape" or "vorbis"):
// one "key=value" line per value, pictures as "picture=type:size:description"
// in the file's order.
std::string MutagenDump(const fs::path &path, const std::string &kind);

} // namespace fmt
