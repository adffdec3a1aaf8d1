#!/usr/bin/env bash
# Times whole runs over a folder shaped like a real music library (made by
# bench/make-library.py: COUNT files of 2 to 5 minutes, half MP3, a fifth each
# FLAC and M4A, the rest Ogg Vorbis, Opus, WMA, WavPack and WAV, 70% with a
# JPEG cover of 300 to 600 KB), side by side in one run: bare TagLib reading
# the tags, the audio properties and the picture bytes, vellumark-info --basic
# (the quick read), --engine, --full, python3-mutagen and exiftool -fast.
# The exported pictures go to a fresh private folder on tmpfs given as
# XDG_RUNTIME_DIR, as under a desktop session (PICTURES=disk: the temporary
# folder of the run, on the disk of the library). Each reader runs RUNS times
# one after the other, after one run that warms the page cache; the best run
# counts. Prints a Markdown table.
#
# usage: bench/library-run.sh [BUILD_DIR] [COUNT] [RUNS]
# Needs the build's vellumark-info and bench_taglib_read, ffmpeg and
# python3-mutagen; installs exiftool (libimage-exiftool-perl) when missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="$(cd "${1:-$root/build}" && pwd)"
count="${2:-300}"
runs="${3:-5}"
info="$build/examples/vellumark-info/vellumark-info"
taglib="$build/bench/bench_taglib_read"
for tool in "$info" "$taglib"; do
    [ -x "$tool" ] || { echo "library-run: build $tool first" >&2; exit 1; }
done
if ! command -v exiftool >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then apt-get install -y -qq libimage-exiftool-perl >/dev/null
    else sudo apt-get install -y -qq libimage-exiftool-perl >/dev/null; fi
fi

work="$(mktemp -d)"
runtime="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work" "$runtime"' EXIT
chmod 700 "$runtime"
mkdir -p "$work/tmp"
/usr/bin/python3 "$here/make-library.py" "$work/library" "$count" >/dev/null
files=("$work/library"/*)

# The best of RUNS runs of a command, in seconds (output discarded); the
# picture folders are emptied before each run.
best() {
    local b="" s e t
    for i in $(seq 0 "$runs"); do
        rm -rf "$work/tmp" "${runtime:?}"/* && mkdir "$work/tmp"
        s=$(date +%s.%N)
        if [ "${PICTURES:-tmpfs}" = disk ]; then
            env -u XDG_RUNTIME_DIR TMPDIR="$work/tmp/" "$@" >/dev/null 2>&1 || true
        else
            XDG_RUNTIME_DIR="$runtime" TMPDIR="$work/tmp/" "$@" >/dev/null 2>&1 || true
        fi
        e=$(date +%s.%N)
        [ "$i" = 0 ] && continue # warms the cache
        t=$(echo "$e - $s" | bc -l)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    done
    printf '%.3f' "$b"
}

mutagen_read='import sys, mutagen
for f in sys.argv[1:]:
    try: mutagen.File(f)
    except Exception: pass'

taglib_s=$(best "$taglib" --pictures "${files[@]}")
basic_s=$(best "$info" --basic "${files[@]}")
engine_s=$(best "$info" --engine "${files[@]}")
full_s=$(best "$info" --full "${files[@]}")
mutagen_s=$(best /usr/bin/python3 -c "$mutagen_read" "${files[@]}")
exif_s=$(best exiftool -fast -q "${files[@]}")

ratio() { printf '%.1f' "$(echo "$1 / $2" | bc -l)"; }
covers=$("$taglib" --pictures "${files[@]}" | sed -n 's/.*, \([0-9]*\) picture bytes/\1/p')
echo "${#files[@]} files, $(du -sm "$work/library" | cut -f1) MB, $((covers / 1048576)) MB of covers;" \
    "pictures written to ${PICTURES:-tmpfs}; best of $runs runs:"
echo
echo "| reader | seconds | x bare TagLib | exiftool / reader |"
echo "|---|---:|---:|---:|"
row() { echo "| $1 | $2 | $(ratio "$2" "$taglib_s") | $(ratio "$exif_s" "$2") |"; }
row "bare TagLib (FileRef: tags, audio properties, picture bytes)" "$taglib_s"
row "vellumark-info --basic (quick read)" "$basic_s"
row "vellumark-info --engine (engine read)" "$engine_s"
row "vellumark-info --full (full read)" "$full_s"
row "python3-mutagen" "$mutagen_s"
row "exiftool -fast" "$exif_s"
