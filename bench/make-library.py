"""Makes a folder shaped like a real music library, for bench/library-run.sh.

COUNT files (300 by default) of 2 to 5 minutes: half MP3, a fifth each FLAC
and M4A, the rest Ogg Vorbis, Opus, WMA, WavPack and WAV; 70% of them carry a
front cover, a JPEG of 300 to 600 KB, as a tagger or a store leaves it. Each
file has its own title, artist, album, track, year and genre. The audio is
music-like (a few tones over soft noise) so that lossless files have a
realistic size. A few bodies of audio are encoded per format and copied, then
tagged with mutagen, so the folder is made in well under a minute per format.

usage: make-library.py DEST [COUNT] [SEED]
Needs ffmpeg and python3-mutagen (Debian's /usr/bin/python3).
"""

import base64
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from mutagen.asf import ASF, ASFByteArrayAttribute
from mutagen.apev2 import APEv2, APEValue, BINARY
from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, ID3, TALB, TCON, TDRC, TIT2, TPE1, TRCK
from mutagen.mp4 import MP4, MP4Cover
from mutagen.oggopus import OggOpus
from mutagen.oggvorbis import OggVorbis
from mutagen.wave import WAVE

# extension, share of the library, ffmpeg arguments
FORMATS = [
    (".mp3", 0.50, ["-c:a", "libmp3lame", "-b:a", "192k"]),
    (".flac", 0.20, ["-c:a", "flac"]),
    (".m4a", 0.20, ["-c:a", "aac", "-b:a", "192k"]),
    (".ogg", 0.03, ["-c:a", "libvorbis", "-q:a", "5"]),
    (".opus", 0.02, ["-c:a", "libopus", "-b:a", "128k"]),
    (".wma", 0.02, ["-c:a", "wmav2", "-b:a", "192k"]),
    (".wv", 0.02, ["-c:a", "wavpack"]),
    (".wav", 0.01, ["-c:a", "pcm_s16le"]),
]
LENGTHS = [125, 187, 242, 296]  # seconds: one encoded body per length and format
COVER_SHARE = 0.7
GENRES = ["Rock", "Jazz", "Classical", "Electronic", "Folk", "Hip-Hop", "Pop", "Ambient"]


def run(args):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL)


def make_master(dest, seconds):
    """Music-like audio: a few slowly swelling tones over soft pink noise."""
    tones = "+".join("0.2*sin(2*PI*%d*t)*(0.6+0.4*sin(2*PI*t/%d))" % (f, p)
                     for f, p in [(220, 3), (277, 5), (330, 7), (440, 11)])
    run(["ffmpeg", "-v", "error", "-y",
         "-f", "lavfi", "-i", "aevalsrc=%s|%s:s=44100:d=%d" % (tones, tones, seconds),
         "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.02:sample_rate=44100:duration=%d" % seconds,
         "-filter_complex", "[1:a]aformat=channel_layouts=stereo[n];[0:a][n]amix=inputs=2:normalize=0",
         "-c:a", "pcm_s16le", dest])


def encode_body(master, dest, seconds, codec):
    run(["ffmpeg", "-v", "error", "-y", "-i", master, "-t", str(seconds), "-map_metadata", "-1"] + codec + [dest])


def make_cover(dest, side):
    """A photo-like JPEG of 300 to 600 KB: the quality is lowered until it fits."""
    for q in range(2, 12):
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "mandelbrot=size=%dx%d:start_scale=2.5:end_scale=0.3" % (side, side),
             "-vf", "noise=alls=20:allf=u,format=yuvj420p", "-frames:v", "1", "-q:v", str(q), dest])
        size = os.path.getsize(dest)
        if size <= 600 * 1024:
            return size >= 300 * 1024
    return False


def tag(path, ext, n, cover):
    title, artist, album = "Track %d" % n, "Artist %d" % (n % 37), "Album %d" % (n % 53)
    track, year, genre = str(n % 14 + 1), str(1960 + n % 60), GENRES[n % len(GENRES)]
    if ext in (".mp3", ".wav"):
        f = WAVE(path) if ext == ".wav" else None
        tags = ID3()
        for frame in (TIT2(encoding=3, text=title), TPE1(encoding=3, text=artist), TALB(encoding=3, text=album),
                      TRCK(encoding=3, text=track), TDRC(encoding=3, text=year), TCON(encoding=3, text=genre)):
            tags.add(frame)
        if cover:
            tags.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=cover))
        if f is not None:
            f.add_tags()
            f.tags.update(tags)
            f.save()
        else:
            tags.save(path, v2_version=4)
        return
    if ext == ".m4a":
        f = MP4(path)
        f["\xa9nam"], f["\xa9ART"], f["\xa9alb"] = title, artist, album
        f["trkn"], f["\xa9day"], f["\xa9gen"] = [(int(track), 14)], year, genre
        if cover:
            f["covr"] = [MP4Cover(cover, imageformat=MP4Cover.FORMAT_JPEG)]
        f.save()
        return
    if ext == ".wma":
        f = ASF(path)
        f["Title"], f["Author"], f["WM/AlbumTitle"] = title, artist, album
        f["WM/TrackNumber"], f["WM/Year"], f["WM/Genre"] = track, year, genre
        if cover:
            # WM/Picture: type, data length, MIME type and description (UTF-16, NUL-ended), data.
            blob = (bytes([3]) + len(cover).to_bytes(4, "little") + "image/jpeg".encode("utf-16-le") + b"\0\0" +
                    b"\0\0" + cover)
            f["WM/Picture"] = [ASFByteArrayAttribute(blob)]
        f.save()
        return
    if ext == ".wv":
        f = APEv2()
        f["Title"], f["Artist"], f["Album"] = title, artist, album
        f["Track"], f["Year"], f["Genre"] = track, year, genre
        if cover:
            f["Cover Art (Front)"] = APEValue(b"cover.jpg\0" + cover, BINARY)
        f.save(path)
        return
    f = {".flac": FLAC, ".ogg": OggVorbis, ".opus": OggOpus}[ext](path)
    f["title"], f["artist"], f["album"] = title, artist, album
    f["tracknumber"], f["date"], f["genre"] = track, year, genre
    if cover:
        pic = Picture()
        pic.type, pic.mime, pic.data = 3, "image/jpeg", cover
        if ext == ".flac":
            f.add_picture(pic)
        else:
            f["metadata_block_picture"] = [base64.b64encode(pic.write()).decode("ascii")]
    f.save()


def main():
    dest = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    os.makedirs(dest, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        master = os.path.join(work, "master.wav")
        make_master(master, max(LENGTHS))
        with ThreadPoolExecutor(max_workers=4) as pool:
            paths = [os.path.join(work, "cover%d.jpg" % i) for i in range(8)]
            made = list(pool.map(make_cover, paths, [1200 + 40 * i for i in range(8)]))
            covers = [open(p, "rb").read() for p, ok in zip(paths, made) if ok]
            if not covers:
                sys.exit("make-library: no cover of 300 to 600 KB could be made")
            kinds = []
            for ext, share, _ in FORMATS:
                kinds += [ext] * round(share * count)
            kinds = (kinds + [".mp3"] * count)[:count]
            rng.shuffle(kinds)
            lengths = [rng.choice(LENGTHS) for _ in kinds]
            bodies = {}
            for ext, seconds in zip(kinds, lengths):
                if (ext, seconds) not in bodies:
                    bodies[(ext, seconds)] = os.path.join(work, "body-%d%s" % (seconds, ext))
            codecs = {e: c for e, _, c in FORMATS}
            list(pool.map(lambda item: encode_body(master, item[1], item[0][1], codecs[item[0][0]]),
                          bodies.items()))
        for n, (ext, seconds) in enumerate(zip(kinds, lengths)):
            key = (ext, seconds)
            path = os.path.join(dest, "%03d%s" % (n, ext))
            shutil.copyfile(bodies[key], path)
            cover = covers[n % len(covers)] if rng.random() < COVER_SHARE else None
            tag(path, ext, n, cover)
    print("%d files in %s (covers of %s KB)" % (count, dest, ", ".join(str(len(c) // 1024) for c in covers)))


if __name__ == "__main__":
    main()
