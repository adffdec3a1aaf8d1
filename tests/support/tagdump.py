"""Prints, as canonical JSON, everything python3-mutagen reads from a media file.

Two dumps of one file compare equal exactly when no tag value, multiple value,
picture, tag kind or tag version changed. Text encodings and the order of
distinct keys are left out (a writer may change them without changing a
value); picture and binary data appear as their SHA-256 and size.

usage: tagdump.py FILE [FILE...]   (one JSON object per line)
"""

import hashlib
import json
import os
import sys

import mutagen
from mutagen.apev2 import APEv2, APENoHeaderError
from mutagen.id3 import ID3, ID3NoHeaderError


def blob(data):
    data = bytes(data)
    return {"sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}


def plain(value):
    """A JSON-able, canonical form of a mutagen value."""
    if isinstance(value, (bytes, bytearray)):
        return blob(value)
    if isinstance(value, (str, int, float, bool)) or value is None:
        return value
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    return str(value)


def id3_frame(frame):
    out = {"id": type(frame).__name__}
    for spec in list(frame._framespec) + list(getattr(frame, "_optionalspec", [])):
        name = spec.name
        if name == "encoding":
            continue
        if not hasattr(frame, name):
            continue
        value = getattr(frame, name)
        if name == "text" and isinstance(value, list):
            value = [str(v) for v in value]
        out[name] = plain(value)
    return out


def id3_tag(tags):
    frames = {}
    for key, frame in tags.items():
        frames.setdefault(key, []).append(id3_frame(frame))
    return {"version": list(tags.version[:2]), "frames": frames}


def trailing_tags(path):
    """Which trailing tags the file bytes hold: ID3v1 and an APE footer."""
    kinds = {}
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        if size >= 128:
            f.seek(size - 128)
            kinds["id3v1"] = f.read(3) == b"TAG"
        tail = min(size, 1 << 20)
        f.seek(size - tail)
        kinds["apev2"] = b"APETAGEX" in f.read(tail)
    return kinds


def dump_id3v1(path):
    size = os.path.getsize(path)
    if size < 128:
        return None
    with open(path, "rb") as f:
        f.seek(size - 128)
        raw = f.read(128)
    if raw[:3] != b"TAG":
        return None
    return blob(raw)


def pictures(items):
    out = []
    for p in items:
        out.append({"type": int(p.type), "mime": p.mime, "desc": p.desc, "width": p.width,
                    "height": p.height, "depth": p.depth, "colors": p.colors, "data": blob(p.data)})
    return out


def vorbis(tags):
    fields = {}
    for key, value in tags:
        fields.setdefault(key.lower(), []).append(value)
    return fields


def mp4_value(value):
    from mutagen.mp4 import MP4Cover, MP4FreeForm
    if isinstance(value, MP4Cover):
        return {"cover": blob(value), "format": int(value.imageformat)}
    if isinstance(value, MP4FreeForm):
        return {"freeform": blob(value), "format": int(value.dataformat)}
    if isinstance(value, (list, tuple)):
        return [mp4_value(v) for v in value]
    return plain(value)


def dump(path):
    result = {"trailing": trailing_tags(path)}
    try:
        f = mutagen.File(path)
    except Exception as e:  # noqa: BLE001
        result["error"] = type(e).__name__
        return result
    if f is None:
        result["error"] = "unknown"
        return result
    result["type"] = type(f).__name__
    info = getattr(f, "info", None)
    if info is not None:
        result["info"] = {k: getattr(info, k) for k in ("sample_rate", "channels") if hasattr(info, k)}
        if hasattr(info, "length"):
            result["info"]["length"] = round(float(info.length), 2)
    tags = f.tags
    name = type(tags).__name__ if tags is not None else None
    if tags is None:
        result["tags"] = None
    elif isinstance(tags, ID3) or name == "ID3" or hasattr(tags, "version") and hasattr(tags, "getall"):
        result["tags"] = {"id3": id3_tag(tags)}
    elif name in ("MP4Tags",):
        result["tags"] = {"mp4": {k: mp4_value(v) for k, v in tags.items()}}
    elif name == "APEv2":
        result["tags"] = {"ape": ape(tags)}
    elif name == "ASFTags":
        attrs = {}
        for key, value in tags.items():
            attrs[key] = [plain(v.value) for v in value]
        result["tags"] = {"asf": attrs}
    elif hasattr(tags, "__iter__") and name in ("VCFLACDict", "OggVCommentDict", "VComment", "OggOpusVComment",
                                                 "OggTheoraCommentDict", "OggSpeexVComment", "OggFLACVComment"):
        result["tags"] = {"vorbis": vorbis(tags)}
    else:
        result["tags"] = {name: str(tags)}
    if hasattr(f, "pictures"):
        result["pictures"] = pictures(f.pictures)
    # Secondary tags mutagen does not hand out through f.tags.
    if result["trailing"].get("apev2") and name != "APEv2":
        try:
            result["apev2"] = ape(APEv2(path))
        except (APENoHeaderError, Exception):  # noqa: BLE001
            pass
    if name != "ID3":
        try:
            result["id3"] = id3_tag(ID3(path))
        except (ID3NoHeaderError, Exception):  # noqa: BLE001
            pass
    v1 = dump_id3v1(path)
    if v1:
        result["id3v1"] = v1
    return result


def ape(tags):
    items = {}
    for key, value in tags.items():
        kind = getattr(value, "kind", 0)
        if kind == 0:  # text, possibly several values
            items[key.lower()] = {"key": key, "text": list(value)}
        else:
            items[key.lower()] = {"key": key, "binary": blob(value.value)}
    return items


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        print(json.dumps(dump(arg), sort_keys=True, ensure_ascii=False))
