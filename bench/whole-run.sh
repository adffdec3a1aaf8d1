#!/usr/bin/env bash
# Times whole runs over one folder of generated files: vellumark-info --basic
# (the quick read) and --engine against bare TagLib (bench_taglib_read),
# python3-mutagen and exiftool -fast. The folder holds every format of
# tests/fixtures/, each with its covers and without them, copied COPIES times.
# The files get SECONDS of newly encoded audio (bench/lengthen.py keeps their
# tags and pictures; formats ffmpeg cannot encode stay as the fixtures are), so
# that the folder looks like music rather than like 0.3 s test files; SECONDS 0
# keeps the fixtures as they are.
# Prints a Markdown table: the best of RUNS runs of each reader, in seconds.
#
# usage: bench/whole-run.sh [BUILD_DIR] [COPIES] [RUNS] [SECONDS]
# Needs the build's vellumark-info, bench_taglib_read and bench_strip_pictures;
# installs exiftool (libimage-exiftool-perl) and mpcenc (musepack-tools) when
# they are missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="$(cd "${1:-$root/build}" && pwd)"
copies="${2:-20}"
runs="${3:-3}"
seconds="${4:-3}"
info="$build/examples/vellumark-info/vellumark-info"
taglib="$build/bench/bench_taglib_read"
strip="$build/bench/bench_strip_pictures"
for tool in "$info" "$taglib" "$strip"; do
    [ -x "$tool" ] || { echo "whole-run: build $tool first" >&2; exit 1; }
done

# exiftool to compare with; mpcenc to give the Musepack file its length.
install() {
    if [ "$(id -u)" -eq 0 ]; then apt-get install -y -qq "$@" >/dev/null
    else sudo apt-get install -y -qq "$@" >/dev/null; fi
}
command -v exiftool >/dev/null || install libimage-exiftool-perl
command -v mpcenc >/dev/null || install musepack-tools

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/one" "$work/files" "$work/tmp"

# One file per format, with its covers and without.
fixtures=(sample.mp3 sample.m4a sample-alac.m4a sample.mp4 sample.flac sample.ogg sample-flac.oga
          sample.spx sample.wav sample.aiff sample.ape sample.wv sample.mpc sample.tta sample.wma sample.it)
for f in "${fixtures[@]}"; do
    base="${f%.*}" ext="${f##*.}"
    if [ "$seconds" != 0 ]; then
        /usr/bin/python3 "$here/lengthen.py" "$root/tests/fixtures/$f" "$work/one/$base-covers.$ext" "$seconds"
    else
        cp "$root/tests/fixtures/$f" "$work/one/$base-covers.$ext"
    fi
    cp "$work/one/$base-covers.$ext" "$work/one/$base-bare.$ext"
    "$strip" "$work/one/$base-bare.$ext"
done
for i in $(seq 1 "$copies"); do
    for f in "$work/one"/*; do cp "$f" "$work/files/$i-$(basename "$f")"; done
done
files=("$work/files"/*)

# best SECONDS of RUNS runs of a command (output discarded).
best() {
    local b=""
    for _ in $(seq 1 "$runs"); do
        rm -rf "$work/tmp" && mkdir "$work/tmp"
        local s e t
        s=$(date +%s.%N)
        TMPDIR="$work/tmp/" "$@" >/dev/null 2>&1 || true
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc -l)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    done
    printf '%.3f' "$b"
}

mutagen_read='import sys, mutagen
for f in sys.argv[1:]:
    try: mutagen.File(f)
    except Exception: pass'

taglib_s=$(best "$taglib" "${files[@]}")
basic_s=$(best "$info" --basic "${files[@]}")
engine_s=$(best "$info" --engine "${files[@]}")
mutagen_s=$(best /usr/bin/python3 -c "$mutagen_read" "${files[@]}")
exif_s=$(best exiftool -fast -q "${files[@]}")

ratio() { printf '%.1f' "$(echo "$1 / $2" | bc -l)"; }
echo "${#files[@]} files ($(( ${#fixtures[@]} * 2 )) kinds x $copies copies, audio of ${seconds} s where it can be encoded), best of $runs runs:"
echo
echo "| reader | seconds | x bare TagLib |"
echo "|---|---:|---:|"
echo "| bare TagLib (FileRef: tags + audio properties) | $taglib_s | 1.0 |"
echo "| vellumark-info --basic (quick read) | $basic_s | $(ratio "$basic_s" "$taglib_s") |"
echo "| vellumark-info --engine | $engine_s | $(ratio "$engine_s" "$taglib_s") |"
echo "| python3-mutagen | $mutagen_s | $(ratio "$mutagen_s" "$taglib_s") |"
echo "| exiftool -fast | $exif_s | $(ratio "$exif_s" "$taglib_s") |"
echo
echo "exiftool / quick read: $(ratio "$exif_s" "$basic_s")x"
