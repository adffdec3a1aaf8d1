#!/usr/bin/env bash
# Bytes written per save of one tag edit, on large files: MP3, FLAC, and M4A
# with the movie box first and last, each tagged (title, artist, album and a
# JPEG cover of about 400 KB) by mutagen. Two edits: one that fits the tag's
# room (the title becomes "Short") and one that grows it (the title and a
# 300,000-character comment, more than the padding of 0.1% of the file that
# mutagen leaves). Four roads: the quick save (EasyTagHandle), the engine save
# (AudioMetadata::WriteMetadata), bare TagLib (FileRef::save) and
# python3-mutagen. Each save starts from a fresh copy of the file; the count
# is what the save handed to write calls ("wchar" of /proc/self/io, read just
# before and after the save in the saving process: bench_save_bytes for the
# first three roads, the same reading in Python for mutagen).
# Prints a Markdown table, in megabytes (10^6 bytes).
#
# usage: bench/save-bytes.sh [BUILD_DIR] [MEGABYTES]
# Needs the build's bench_save_bytes, ffmpeg, and Debian's /usr/bin/python3
# with python3-mutagen.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="$(cd "${1:-$root/build}" && pwd)"
megabytes="${2:-100}"
saver="$build/bench/bench_save_bytes"
[ -x "$saver" ] || { echo "save-bytes: build $saver first" >&2; exit 1; }
python=/usr/bin/python3
"$python" -c 'import mutagen' 2>/dev/null || { echo "save-bytes: needs python3-mutagen" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# A noisy picture compresses badly: about 400 KB as a JPEG.
ffmpeg -loglevel error -f lavfi -i "nullsrc=s=800x800,geq=lum='random(1)*255':cb=128:cr=128" \
    -frames:v 1 -q:v 3 cover.jpg

# White noise, which FLAC and Apple Lossless hardly shrink; ten seconds in a
# codec tell how long the audio must be for the size.
noise="anoisesrc=color=white:sample_rate=44100:amplitude=1"
encode() { # OUT SECONDS CODEC-OPTIONS...
    local out="$1" length="$2"
    shift 2
    ffmpeg -loglevel error -f lavfi -i "$noise" -ac 2 -t "$length" "$@" "$out"
}
sized() { # OUT CODEC-OPTIONS...
    local out="$1"
    shift
    encode "probe.${out##*.}" 10 "$@"
    local length=$(( megabytes * 1000000 * 10 / $(stat -c %s "probe.${out##*.}") + 1 ))
    rm "probe.${out##*.}"
    encode "$out" "$length" "$@"
}
sized big.flac -c:a flac
sized last.m4a -c:a alac
sized first.m4a -c:a alac -movflags +faststart
# MP3: ten seconds at 320 kbit/s, their frames repeated up to the size.
encode ten.mp3 10 -c:a libmp3lame -b:a 320k -id3v2_version 0 -write_xing 0
: > big.mp3
while [ "$(stat -c %s big.mp3)" -lt $(( megabytes * 1000000 )) ]; do cat ten.mp3 >> big.mp3; done
rm ten.mp3

"$python" - big.mp3 big.flac first.m4a last.m4a <<'EOF'
import sys
from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, ID3, TALB, TIT2, TPE1
from mutagen.mp4 import MP4, MP4Cover

cover = open('cover.jpg', 'rb').read()
for path in sys.argv[1:]:
    if path.endswith('.mp3'):
        tags = ID3()
        tags.add(TIT2(encoding=3, text='Original title'))
        tags.add(TPE1(encoding=3, text='Artist'))
        tags.add(TALB(encoding=3, text='Album'))
        tags.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='', data=cover))
        tags.save(path)
    elif path.endswith('.flac'):
        f = FLAC(path)
        f['title'], f['artist'], f['album'] = 'Original title', 'Artist', 'Album'
        picture = Picture()
        picture.type, picture.mime, picture.data = 3, 'image/jpeg', cover
        f.add_picture(picture)
        f.save()
    else:
        f = MP4(path)
        f['\xa9nam'], f['\xa9ART'], f['\xa9alb'] = 'Original title', 'Artist', 'Album'
        f['covr'] = [MP4Cover(cover, MP4Cover.FORMAT_JPEG)]
        f.save()
EOF

mutagen_save() {
    "$python" - "$1" "$2" <<'EOF'
import sys
from mutagen.flac import FLAC
from mutagen.id3 import COMM, ID3, TIT2
from mutagen.mp4 import MP4

def written():
    for line in open('/proc/self/io'):
        if line.startswith('wchar:'):
            return int(line.split()[1])

path, grow = sys.argv[1], sys.argv[2] == 'grow'
comment = 'c' * 300000
if path.endswith('.mp3'):
    f = ID3(path)
    f.add(TIT2(encoding=3, text='Short'))
    if grow:
        f.add(COMM(encoding=3, lang='eng', desc='', text=comment))
    save = lambda: f.save(path)
elif path.endswith('.flac'):
    f = FLAC(path)
    f['title'] = 'Short'
    if grow:
        f['comment'] = comment
    save = f.save
else:
    f = MP4(path)
    f['\xa9nam'] = 'Short'
    if grow:
        f['\xa9cmt'] = comment
    save = f.save
before = written()
save()
print(written() - before)
EOF
}

megs() {
    case "$1" in
    '' | failed) echo "failed" ;;
    *) awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }' ;;
    esac
}

echo "| file | edit | quick save | engine save | TagLib | mutagen |"
echo "|---|---|---:|---:|---:|---:|"
for entry in "big.mp3:MP3" "big.flac:FLAC" "first.m4a:M4A, movie box first" "last.m4a:M4A, movie box last"; do
    source="${entry%%:*}"
    label="${entry#*:}"
    size=$(stat -c %s "$source")
    for edit in fit grow; do
        row="| $label ($(megs "$size") MB) | $edit |"
        for road in quick engine taglib mutagen; do
            copy="copy.${source##*.}"
            cp "$source" "$copy"
            if [ "$road" = mutagen ]; then
                count=$(mutagen_save "$copy" "$edit" 2>/dev/null || echo failed)
            else
                count=$("$saver" "$road" "$edit" "$copy" 2>/dev/null || true)
            fi
            rm -f "$copy"
            row="$row $(megs "$count") |"
        done
        echo "$row"
    done
done
