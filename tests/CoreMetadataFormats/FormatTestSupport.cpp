/*
 * Reads a file's tags through mutagen, a Python library, and so gives a view of them that does not
 * depend on the format classes. MutagenDump hands the path and the tag kind to an embedded script,
 * which picks the reader by kind and, for id3, also by the file's extension. The script collects
 * its lines and prints them only at the end. Line breaks in lyrics, APE values and Vorbis values
 * become "|", so that each of these stays on one line.
 */
#include "FormatTestSupport.h"

namespace fmt {

namespace {
// Prints what mutagen reads: "key=value" lines, pictures as
// "picture=type:size:description" in the file's order. The second argument
// names the tag kind: id3, ape or vorbis.
const char *kDumpScript = R"PY(
import sys, base64
import mutagen
path, kind = sys.argv[1], sys.argv[2]
out = []
def add(k, v): out.append("%s=%s" % (k, v))
if kind == "id3":
    from mutagen.id3 import ID3
    low = path.lower()
    if low.endswith((".aiff", ".aif")):
        from mutagen.aiff import AIFF; t = AIFF(path).tags
    elif low.endswith(".wav"):
        from mutagen.wave import WAVE; t = WAVE(path).tags
    elif low.endswith(".tta"):
        from mutagen.trueaudio import TrueAudio; t = TrueAudio(path).tags
    else:
        t = ID3(path)
    names = {"TIT2": "title", "TPE1": "artist", "TALB": "album", "TPE2": "albumartist", "TCOM": "composer",
             "TCON": "genre", "TRCK": "track", "TPOS": "disc", "TBPM": "bpm", "TIT1": "grouping",
             "TSOT": "titlesort", "TDRC": "year", "TCMP": "compilation"}
    if t is not None:
        for fid, name in names.items():
            if fid in t: add(name, str(t[fid].text[0]))
        for fr in t.getall("COMM"): add("comment", fr.text[0])
        for fr in t.getall("USLT"): add("lyrics", fr.text.replace("\n", "|"))
        for fr in t.getall("APIC"): add("picture", "%d:%d:%s" % (int(fr.type), len(fr.data), fr.desc))
elif kind == "ape":
    from mutagen.apev2 import APEv2
    t = APEv2(path)
    for k in t.keys():
        v = t[k]
        if k.lower().startswith("cover art"):
            data = bytes(v.value); i = data.index(b"\0")
            add("picture", "%d:%d:%s" % (3 if "front" in k.lower() else 4, len(data) - i - 1, data[:i].decode()))
        else:
            add(k.lower(), str(v).replace("\n", "|"))
else:
    from mutagen.flac import Picture
    f = mutagen.File(path)
    for k, vs in f.tags.items():
        if k.lower() == "metadata_block_picture":
            for v in vs:
                p = Picture(base64.b64decode(v)); add("picture", "%d:%d:%s" % (p.type, len(p.data), p.desc))
        else:
            for v in vs: add(k.lower(), v.replace("\n", "|"))
    for p in getattr(f, "pictures", []): add("picture", "%d:%d:%s" % (p.type, len(p.data), p.desc))
print("\n".join(out))
)PY";
} // namespace

// A kind other than "id3" or "ape" is read as Vorbis comments. If the script fails, the calling
// test gets a non-fatal failure showing the script's error output, and still receives whatever was
// printed. A front cover of 5 bytes described as "a" appears as "picture=3:5:a".
std::string MutagenDump(const fs::path &path, const std::string &kind) {
    auto result = vmtest::RunPython(kDumpScript, {path.string(), kind});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out;
}

} // namespace fmt
