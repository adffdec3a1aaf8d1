#!/usr/bin/env bash
# Makes the seed corpus of every harness from the project's fixtures:
#   fuzz/make-seeds.sh <corpus folder>
# gives <corpus folder>/<harness>/ with one seed per file. The engine and quick
# read harnesses take the extension's number in their list as the first byte.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../tests/fixtures"
out="$1"
mkdir -p "$out"

# seed <harness> <selector byte or -> <file>
seed() {
    local dir="$out/$1" name
    mkdir -p "$dir"
    name="$(basename "$3")"
    if [ "$2" = "-" ]; then
        cp "$3" "$dir/$name"
    else
        { printf "\\$(printf '%03o' "$2")"; cat "$3"; } > "$dir/$name"
    fi
}

# index <extension> <comma list>: the extension's place in the list, or nothing
index() {
    local i=0 e
    IFS=, read -ra list <<< "$2"
    for e in "${list[@]}"; do
        if [ "$e" = "$1" ]; then echo "$i"; return; fi
        i=$((i + 1))
    done
}

declare -A families=(
    [fuzz_engine_id3]="mp3,wav,aiff,tta"
    [fuzz_engine_mp4]="m4a,mp4,mov"
    [fuzz_engine_flac]="flac"
    [fuzz_engine_ogg]="ogg,oga,spx"
    [fuzz_engine_ape]="wv,mpc,ape"
    [fuzz_engine_mod]="mod,s3m,xm,it"
)
quick="mp3,m4a,flac,ogg,oga,spx,wav,aiff,ape,wv,mpc,tta,wma,mp4,mov,mod,s3m,xm,it"

shopt -s nullglob
for file in "$fixtures"/*.* "$fixtures"/mp4/*.m4a "$fixtures"/hostile/*.*; do
    extension="${file##*.}"
    for harness in "${!families[@]}"; do
        i="$(index "$extension" "${families[$harness]}")"
        [ -n "$i" ] && seed "$harness" "$i" "$file"
    done
    i="$(index "$extension" "$quick")"
    [ -n "$i" ] && seed fuzz_quick_read "$i" "$file"
    case "$extension" in m4a | mp4 | mov) seed fuzz_mp4_boxes - "$file" ;; esac
done

# Inputs that once made a harness fail start its corpus, so that every run
# replays them first: tests/fixtures/hostile/fuzz-<harness>-*.
for file in "$fixtures"/hostile/fuzz-*; do
    name="$(basename "$file")"
    for harness in fuzz_engine_id3 fuzz_engine_mp4 fuzz_engine_flac fuzz_engine_ogg fuzz_engine_ape fuzz_engine_mod \
        fuzz_quick_read fuzz_mp4_boxes fuzz_plist fuzz_conversions; do
        prefix="${harness//_/-}-"
        if [ "${name#"$prefix"}" != "$name" ]; then seed "$harness" - "$file"; fi
    done
done

# Property lists: the shapes the readers meet (iTunMOVI items, Spotlight answers).
plist="$out/fuzz_plist"
mkdir -p "$plist"
header='<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">'
printf '%s<plist version="1.0"><dict><key>cast</key><array><dict><key>name</key><string>A</string></dict></array><key>studio</key><string>S</string></dict></plist>' "$header" > "$plist/movie.xml"
printf '%s<plist version="1.0"><dict><key>kMDItemDurationSeconds</key><real>12.25</real><key>kMDItemAudioBitRate</key><integer>320000</integer><key>kMDItemMediaTypes</key><array><string>Sound</string></array><key>d</key><date>2001-01-02T00:00:00Z</date><key>b</key><data>AAEC</data><key>t</key><true/></dict></plist>' "$header" > "$plist/spotlight.xml"
printf 'bplist00\xa1\x01\x09\x08\x0a\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0a' > "$plist/binary.bplist"

# Conversions: the first byte picks Base64, numbers, UTF-8 or UTF-16.
conv="$out/fuzz_conversions"
mkdir -p "$conv"
printf '\000SGVsbG8gd29ybGQ=' > "$conv/base64"
printf '\001-0.%0400d1 dB' 0 > "$conv/tiny-number"
printf '\001+6.02e-3 dB' > "$conv/number"
printf '\002Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80' > "$conv/utf8"
printf '\003\x41\x00\x00\xd8\x3d\xde' > "$conv/utf16"
