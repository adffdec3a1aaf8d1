#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds a small
# consumer against it, once with find_package(Vellumark) and once with pkg-config.
set -euo pipefail
build=$1
here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
test -L "$prefix/lib/libVellumark.so" || test -L "$prefix/lib/x86_64-linux-gnu/libVellumark.so"
libdir=$(dirname "$(find "$prefix" -name 'libVellumark.so.1' | head -1)")
soname=$(objdump -p "$libdir/libVellumark.so.1.0.0" | awk '/SONAME/ {print $2}')
[ "$soname" = "libVellumark.so.1" ] || { echo "wrong SONAME: $soname"; exit 1; }

# CMake package
cmake -S "$here/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
out=$(LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer")
[ "$out" = "1.0.0" ] || { echo "cmake consumer printed: $out"; exit 1; }

# pkg-config; the file names the configured prefix, so point it at the one used here
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pc_flags=$(pkg-config --define-variable=prefix="$prefix" --cflags --libs vellumark)
c++ -o "$work/pc-consumer" "$here/consumer/main.cpp" $pc_flags
out=$(LD_LIBRARY_PATH="$libdir" "$work/pc-consumer")
[ "$out" = "1.0.0" ] || { echo "pkg-config consumer printed: $out"; exit 1; }
echo "install consumer: ok"
