/*
 * Looks at saved files without going through the tag handles: box order comes straight from the
 * bytes, tags from a Python script run on mutagen. The expected text is built from a record in the
 * script's own line format, so tests compare the two as plain strings.
 */
#include "QuickSaveSupport.h"

#include <algorithm>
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
        // A 32-bit size of 1 means the real size is in the 8 bytes after the type, high byte
        // first.
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = (size << 8) | bytes[at + 8 + size_t(i)];
        }
        // A size below 8 cannot cover its own header; 0 means the box runs to the end of the file.
        // Either ends the walk, with the type already listed.
        if (size < 8) break;
        at += size;
    }
    return out;
}

bool MovieFirst(const fs::path &path) {
    const auto boxes = TopLevelBoxes(path);
    auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    EXPECT_NE(moov, boxes.end());
    // A missing "mdat" gives end(), so any "moov" found counts as first; a missing "moov" gives
    // false.
    return moov < std::find(boxes.begin(), boxes.end(), "mdat");
}

namespace {

// The keys are in alphabetical order to match the sorted map in ExpectedText. Only a key's first
// value is printed, and a lookup that throws counts as absent.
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
    // Not fatal: the output is still parsed after a failed run.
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
    // The map sorts by key, which gives the script's line order whatever the order of insertion.
    std::map<std::string, std::string> values;
    auto put = [&](const char *key, const std::optional<std::string> &value) {
        if (value && !value->empty()) values[key] = *value;
    };
    put("album", record.album());
    put("artist", record.artist());
    if (record.year() > 0) values["date"] = std::to_string(record.year());
    put("genre", record.genre());
    put("title", record.title());
    // Track 7 of 12 gives "7/12", track 7 without a total "7", and no track with total 12 "0/12".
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
