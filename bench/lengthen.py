"""Makes a longer copy of a tagged sample file: the same format, tags and
pictures, with SECONDS of newly encoded audio (ffmpeg; Musepack with mpcenc
when it is installed), so that a reader needs no estimate of a very short
file's length. Formats that cannot be encoded here (or whose tags mutagen
cannot copy) are copied as they are.

usage: lengthen.py SOURCE DEST SECONDS
"""

import os
import shutil
import subprocess
import sys
import tempfile

import mutagen

# extension: ffmpeg arguments for the audio of the new file
ENCODERS = {
    ".mp3": ["-c:a", "libmp3lame", "-b:a", "128k"],
    ".m4a": ["-c:a", "aac", "-b:a", "128k"],
    ".flac": ["-c:a", "flac"],
    ".ogg": ["-c:a", "libvorbis"],
    ".oga": ["-c:a", "flac", "-f", "ogg"],
    ".spx": ["-c:a", "libspeex", "-ar", "16000"],
    ".wav": ["-c:a", "pcm_s16le"],
    ".aiff": ["-c:a", "pcm_s16be", "-f", "aiff"],
    ".wv": ["-c:a", "wavpack"],
    ".tta": ["-c:a", "tta"],
    ".wma": ["-c:a", "wmav2", "-b:a", "128k"],
}


def tone(seconds):
    return ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=44100:duration=%s" % seconds, "-map", "0:a", "-map_metadata", "-1"]


def encode_musepack(dest, seconds):
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "tone.wav")
        subprocess.run(tone(seconds) + ["-c:a", "pcm_s16le", wav], check=True)
        subprocess.run(["mpcenc", "--silent", "--overwrite", wav, dest], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def encode(source, dest, seconds, extension):
    if extension == ".mpc":
        encode_musepack(dest, seconds)
        return
    codec = list(ENCODERS[extension])
    if extension == ".m4a":
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=codec_name", "-of", "csv=p=0", source],
                               capture_output=True, text=True).stdout.strip()
        if probe == "alac":
            codec = ["-c:a", "alac"]
    subprocess.run(tone(seconds) + codec + [dest], check=True)


def copy_tags(source, dest):
    old = mutagen.File(source)
    new = mutagen.File(dest)
    if old is None or new is None or old.tags is None:
        return
    if new.tags is None:
        new.add_tags()
    if hasattr(old.tags, "getall"):  # ID3
        for frame in old.tags.values():
            new.tags.add(frame)
    elif type(old.tags).__name__ == "ASFTags":
        for key, values in old.tags.items():
            new.tags[key] = values
    else:
        for key, value in old.tags.items():
            new.tags[key] = value
    if hasattr(old, "pictures") and hasattr(new, "add_picture"):
        for picture in old.pictures:
            new.add_picture(picture)
    new.save()


def main():
    source, dest, seconds = sys.argv[1], sys.argv[2], sys.argv[3]
    extension = dest[dest.rfind("."):].lower()
    encodable = extension in ENCODERS or (extension == ".mpc" and shutil.which("mpcenc"))
    if not encodable:
        shutil.copyfile(source, dest)
        return
    try:
        encode(source, dest, seconds, extension)
        copy_tags(source, dest)
    except Exception:  # noqa: BLE001
        shutil.copyfile(source, dest)


if __name__ == "__main__":
    main()
