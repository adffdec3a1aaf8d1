#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: runs apt-get only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libtag1-dev
  libxxhash-dev
  libssl-dev
  libleptonica-dev libjpeg62-turbo-dev libpng-dev
  libplist-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libxmp-dev
  libsystemd-dev
  nlohmann-json3-dev
  libgtest-dev googletest
  libbenchmark-dev
  clang-14 libclang-rt-14-dev
  python3 python3-mutagen
  ffmpeg
  atomicparsley
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
