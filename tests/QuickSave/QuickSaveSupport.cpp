#include "QuickSaveSupport.h"

#include <cstdint>
#include <map>
#include <sstream>

namespace qs {

std::vector<std::string> TopLevelBoxes(const fs::path &path) {
    const auto bytes = vmtest::ReadFileBytes(path);
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint64_t size = (uint64_t(bytes[at]) << 24) | (uint64_t(bytes[at + 1]) << 16) |
                        (uint64_t(bytes[at + 2]) << 8) | uint64_t(bytes[at + 3]);
        out.emplace_back(bytes.begin() + long(at + 4), bytes.begin() + long(at + 8));
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = (size << 8) | bytes[at + 8 + size_t(i)];
        }
        if (size < 8) break;
        at += size;
    }
    return out;
}

std::vector<unsigned char> StreamBetweenTags(std::vector<unsigned char> b) {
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
        size_t end = i + 10 + size + ((b[i + 5] & 0x10) ? 10 : 0);
        if (end > b.size()) {
            if (i != 0) {
                ++i;
                continue;
            }
            end = b.size();
        }
        b.erase(b.begin() + long(i), b.begin() + long(end));
    }
    size_t e = b.size();
    auto le = [&](size_t at) {
        return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
               (uint32_t(b[at + 3]) << 24);
    };
    for (bool changed = true; changed;) {
        changed = false;
        if (e >= 128 && b[e - 128] == 'T' && b[e - 127] == 'A' && b[e - 126] == 'G') {
            e -= 128;
            changed = true;
        }
        if (e >= 32 && std::string(b.begin() + long(e - 32), b.begin() + long(e - 24)) == "APETAGEX") {
            const size_t size = le(e - 20) + ((le(e - 12) & 0x80000000u) ? 32 : 0);
            if (size > e) return {};
            e -= size;
            changed = true;
        }
    }
    b.resize(e);
    return b;
}

namespace {

const char *kMutagenScript = R"PY(
import sys, mutagen
path = sys.argv[1]
lines = []
f = mutagen.File(path, easy=True)
if f is not None and f.tags is not None:
    for key in ('album', 'artist', 'date', 'genre', 'title', 'tracknumber'):
        try:
            v = f.tags.get(key)
        except Exception:
            v = None
        if v:
            lines.append('%s=%s' % (key, v[0]))
raw = mutagen.File(path)
pics = []
if raw is not None:
    tags = raw.tags
    if hasattr(raw, 'pictures') and raw.pictures:
        pics = ['%s:%d' % (p.mime, len(p.data)) for p in raw.pictures]
    elif tags is not None and hasattr(tags, 'getall'):
        pics = ['%s:%d' % (p.mime, len(p.data)) for p in tags.getall('APIC')]
    elif tags is not None and 'covr' in tags:
        fmt = {13: 'image/jpeg', 14: 'image/png'}
        pics = ['%s:%d' % (fmt.get(c.imageformat, 'other'), len(c)) for c in tags['covr']]
for p in pics:
    lines.append('picture=' + p)
sys.stdout.write('\n'.join(lines))
)PY";

} // namespace

MutagenView Mutagen(const fs::path &path) {
    MutagenView view;
    auto result = vmtest::RunPython(kMutagenScript, {path.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::istringstream lines(result.out);
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("picture=", 0) == 0) {
            view.pictures.push_back(line.substr(8));
        } else {
            if (!text.empty()) text += '\n';
            text += line;
        }
    }
    view.text = text;
    return view;
}

std::string ExpectedText(const BaseMetadata &record, int trackTotal) {
    std::map<std::string, std::string> values;
    auto put = [&](const char *key, const std::optional<std::string> &value) {
        if (value && !value->empty()) values[key] = *value;
    };
    put("album", record.album());
    put("artist", record.artist());
    if (record.year() > 0) values["date"] = std::to_string(record.year());
    put("genre", record.genre());
    put("title", record.title());
    if (record.trackNumber() > 0 || trackTotal > 0)
        values["tracknumber"] =
            std::to_string(record.trackNumber()) + (trackTotal > 0 ? "/" + std::to_string(trackTotal) : "");
    std::string out;
    for (const auto &[key, value] : values) {
        if (!out.empty()) out += '\n';
        out += key + '=' + value;
    }
    return out;
}

} // namespace qs
