"""Prints every value python3-mutagen reads from media files, as flat text.

One JSON array per file and line: "tag:key=value" strings. Unlike the
canonical dump, binary values that hold UTF-8 text (MPEG-4 free-form items,
ID3v2 private frames) are shown as that text, so that a value written there
can be found.

usage: values.py FILE [FILE...]
"""

import json
import sys

import mutagen
from mutagen.apev2 import APEv2
from mutagen.id3 import ID3


def text(value):
    if isinstance(value, (bytes, bytearray)):
        try:
            return bytes(value).decode("utf-8")
        except UnicodeDecodeError:
            return "<%d bytes>" % len(value)
    return str(value)


def id3_lines(tags, prefix, out):
    # Frames mutagen has no class for: their payload, zero bytes dropped.
    id_size, header = (3, 6) if tags.version[1] == 2 else (4, 10)
    for raw in getattr(tags, "unknown_frames", []):
        frame_id = bytes(raw[:id_size]).decode("latin-1")
        payload = bytes(raw[header:]).replace(b"\x00", b"")
        out.append("%s:%s:raw=%s" % (prefix, frame_id, text(payload)))
    for key, frame in tags.items():
        for spec in list(frame._framespec) + list(getattr(frame, "_optionalspec", [])):
            name = spec.name
            if name == "encoding" or not hasattr(frame, name):
                continue
            value = getattr(frame, name)
            values = value if isinstance(value, list) else [value]
            for v in values:
                out.append("%s:%s:%s=%s" % (prefix, key, name, text(v)))


def values(path):
    out = []
    try:
        f = mutagen.File(path)
    except Exception as e:  # noqa: BLE001
        return ["error=" + type(e).__name__]
    if f is None:
        return ["error=unknown"]
    tags = f.tags
    name = type(tags).__name__ if tags is not None else None
    if tags is None:
        pass
    elif isinstance(tags, ID3) or hasattr(tags, "getall") and hasattr(tags, "version"):
        id3_lines(tags, "id3", out)
    elif name == "MP4Tags":
        for key, value in tags.items():
            for v in value if isinstance(value, list) else [value]:
                out.append("mp4:%s=%s" % (key, text(v)))
        # Items mutagen keeps without a class of its own (such as "itnu"):
        # the integer payload of each data box.
        for key, raws in getattr(tags, "_failed_atoms", {}).items():
            for raw in raws:
                if len(raw) > 16 and raw[4:8] == b"data":
                    out.append("mp4:%s=%s" % (key, int.from_bytes(raw[16:], "big")))
    elif name == "APEv2":
        for key, value in tags.items():
            if getattr(value, "kind", 0) == 0:
                for v in list(value):
                    out.append("ape:%s=%s" % (key.lower(), v))
            else:
                out.append("ape:%s=<binary>" % key.lower())
    elif hasattr(tags, "__iter__"):
        for key, value in tags:
            out.append("vorbis:%s=%s" % (key.lower(), value))
    if name != "APEv2":
        try:
            for key, value in APEv2(path).items():
                if getattr(value, "kind", 0) == 0:
                    for v in list(value):
                        out.append("ape:%s=%s" % (key.lower(), v))
        except Exception:  # noqa: BLE001
            pass
    if not (isinstance(tags, ID3) or name == "ID3"):
        try:
            id3_lines(ID3(path), "id3", out)
        except Exception:  # noqa: BLE001
            pass
    return out


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        print(json.dumps(values(arg), ensure_ascii=False))
