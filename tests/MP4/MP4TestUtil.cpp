/*
 * Runs mutagen, ffprobe and ffmpeg as child processes on one file and turns what they print into
 * values a test can compare with its own reading. The JSON helpers give a null value when the tool
 * exits with an error and the text helpers an empty string, so callers check for those first. No
 * state is kept between calls.
 */
#include "MP4TestUtil.h"

#include <cstdio>
#include <sstream>

namespace mp4test {

namespace {

// MP4Cover and MP4FreeForm are kinds of bytes, which json.dumps refuses, so they go out as hex. A
// bare value such as a single boolean is wrapped, so that each key maps to a list.
const char *kMutagenDump = R"PY(
import sys, json
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
f = MP4(sys.argv[1])
out = {}
for k, v in (f.tags or {}).items():
    vals = v if isinstance(v, list) else [v]
    res = []
    for x in vals:
        if isinstance(x, MP4Cover):
            res.append({'hex': bytes(x).hex(), 'format': int(x.imageformat)})
        elif isinstance(x, MP4FreeForm):
            res.append({'hex': bytes(x).hex(), 'format': int(x.dataformat)})
        elif isinstance(x, tuple):
            res.append(list(x))
        elif isinstance(x, bool):
            res.append(int(x))
        else:
            res.append(x)
    out[k] = res
print(json.dumps(out))
)PY";

} // namespace

nlohmann::json MutagenTags(const fs::path &file) {
    auto r = vmtest::RunPython(kMutagenDump, {file.string()});
    if (r.exitStatus != 0) return nlohmann::json();
    // With exceptions off, output that is not JSON gives a discarded value instead of a throw.
    return nlohmann::json::parse(r.out, nullptr, false);
}

nlohmann::json ProbeStreams(const fs::path &file) {
    auto r = vmtest::RunCommand({"ffprobe", "-v", "error", "-of", "json", "-show_streams", file.string()});
    if (r.exitStatus != 0) return nlohmann::json();
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    return j.is_object() && j.contains("streams") ? j["streams"] : nlohmann::json();
}

std::string AudioPacketChecksums(const fs::path &file) {
    auto r = vmtest::RunCommand(
        {"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-c", "copy", "-f", "framemd5", "-"});
    if (r.exitStatus != 0) return {};
    // Drop the comment lines, which name the input, and the side data
    // after the sixth field (it carries the file's metadata).
    std::istringstream in(r.out);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t pos = 0;
        // In "0, 0, 0, 1024, 371, 0xab, S=1" the sixth search stops at the comma after 0xab, and
        // the cut falls there. A line of six fields has five commas, so the search ends at npos
        // and substr keeps the whole line.
        for (int field = 0; field < 6 && pos != std::string::npos; ++field)
            pos = line.find(',', pos + 1);
        out += line.substr(0, pos) + "\n";
    }
    return out;
}

std::string DecodedAudioMd5(const fs::path &file) {
    auto r =
        vmtest::RunCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"});
    return r.exitStatus == 0 ? r.out : std::string();
}

std::string MutagenKey(const std::string &code) {
    // The cast matters where char is signed: the byte 0xA9 would compare as a negative number and
    // not match.
    if (!code.empty() && static_cast<unsigned char>(code[0]) == 0xA9) return "\xC2\xA9" + code.substr(1);
    return code;
}

fs::path LayoutFixture(const std::string &name) {
    return vmtest::FixturePath("mp4/" + name);
}

} // namespace mp4test
