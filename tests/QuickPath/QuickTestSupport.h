#pragma once

// Small files for the quick-path tests: ID3v2.4 tags built byte by byte, bare
// MPEG audio to put them on, and the picture checks the tests share.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../Media/MediaTestSupport.h"
#include "Platform/Media/ImageServices.h"

namespace vmtest {

using Bytes = std::vector<unsigned char>;

inline Bytes Syncsafe(uint32_t n) {
    return {uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F), uint8_t((n >> 7) & 0x7F),
            uint8_t(n & 0x7F)};
}

// An ID3v2.4 tag, one frame at a time (text in UTF-8).
class Id3v2Builder {
public:
    Id3v2Builder &frame(const std::string &id, const Bytes &body) {
        frames_.insert(frames_.end(), id.begin(), id.end());
        const Bytes size = Syncsafe(uint32_t(body.size()));
        frames_.insert(frames_.end(), size.begin(), size.end());
        frames_.push_back(0);
        frames_.push_back(0);
        frames_.insert(frames_.end(), body.begin(), body.end());
        return *this;
    }
    Id3v2Builder &text(const std::string &id, const std::string &value) {
        Bytes body{3};
        body.insert(body.end(), value.begin(), value.end());
        return frame(id, body);
    }
    Id3v2Builder &userText(const std::string &description, const std::string &value) {
        Bytes body{3};
        body.insert(body.end(), description.begin(), description.end());
        body.push_back(0);
        body.insert(body.end(), value.begin(), value.end());
        return frame("TXXX", body);
    }
    Id3v2Builder &picture(const Bytes &data, const std::string &mime = "image/jpeg", uint8_t type = 3) {
        Bytes body{0};
        body.insert(body.end(), mime.begin(), mime.end());
        body.push_back(0);
        body.push_back(type);
        body.push_back(0); // empty description
        body.insert(body.end(), data.begin(), data.end());
        return frame("APIC", body);
    }
    Bytes bytes() const {
        Bytes out{'I', 'D', '3', 4, 0, 0};
        const Bytes size = Syncsafe(uint32_t(frames_.size()));
        out.insert(out.end(), size.begin(), size.end());
        out.insert(out.end(), frames_.begin(), frames_.end());
        return out;
    }

private:
    Bytes frames_;
};

// The MPEG audio of a fixture without its ID3v1 tag.
inline Bytes BareMPEGAudio() {
    Bytes audio = ReadFileBytes(FixturePath("sample-id3v1.mp3"));
    if (audio.size() > 128 && audio[audio.size() - 128] == 'T' && audio[audio.size() - 127] == 'A' &&
        audio[audio.size() - 126] == 'G')
        audio.resize(audio.size() - 128);
    return audio;
}

inline Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes tag + bare MPEG audio into the folder under the name.
inline std::string MakeMP3(const TempDir &dir, const std::string &name, const Bytes &tag) {
    const auto path = dir.path() / name;
    WriteFileBytes(path, Concat(tag, BareMPEGAudio()));
    return path.string();
}

inline Bytes Cover(const std::string &name) {
    return ReadFileBytes(FixturePath(name));
}

// Every path names an existing JPEG file of the given size, in order (whatever its name).
inline void ExpectJPEGFiles(const std::vector<std::string> &paths,
                            const std::vector<std::pair<int, int>> &sizes) {
    ASSERT_EQ(paths.size(), sizes.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        ASSERT_TRUE(std::filesystem::is_regular_file(paths[i]));
        const Bytes bytes = ReadFileBytes(paths[i]);
        auto info = vm::image::ProbeImage(bytes.data(), bytes.size());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format, vm::image::Format::JPEG);
        EXPECT_EQ(info->width, sizes[i].first);
        EXPECT_EQ(info->height, sizes[i].second);
    }
}

} // namespace vmtest
