#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds a small C++17
# host against it, once with find_package(Vellumark) and once with pkg-config
# and only the library's own .pc file; each host reads a record of a copied
# fixture and saves a new title, which an independent reader then checks.
# Arguments: the build folder, tests/install, tests/fixtures.
set -euo pipefail
build=$1
here=$2
fixtures=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install consumer: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
test -L "$prefix/lib/libVellumark.so" || test -L "$prefix/lib/x86_64-linux-gnu/libVellumark.so"
libdir=$(dirname "$(find "$prefix" -name 'libVellumark.so.1' | head -1)")
soname=$(objdump -p "$libdir/libVellumark.so.1.0.0" | awk '/SONAME/ {print $2}')
[ "$soname" = "libVellumark.so.1" ] || fail "wrong SONAME: $soname"

# Only vellumark/ lands on the include path, holding the umbrella header and
# what it includes: no test seam, no internal header.
[ "$(ls "$prefix/include")" = "vellumark" ] || fail "include/ holds: $(ls "$prefix/include")"
test -f "$prefix/include/vellumark/Vellumark.h" || fail "no umbrella header"
for internal in Common/LoggerTesting.h Platform/System/CheckedFileStream.h Platform/System/TaskLauncher.h \
                RireVoradove/FillMetadata/TagLibStringUtilities.h; do
  test ! -e "$prefix/include/vellumark/$internal" || fail "installs $internal"
done
if grep -rn '#include "' "$prefix/include/vellumark"; then fail "a header includes by a path of the build tree"; fi

# Runs one built host on a fresh copy of a fixture and checks what it printed
# and what an independent reader finds in the file.
check() {
  local host=$1 name=$2
  local file=$work/$name.mp3
  cp "$fixtures/sample.mp3" "$file"
  local out
  out=$(LD_LIBRARY_PATH="$libdir" "$host" "$file" "Title from $name") || fail "$name host failed"
  local expected
  expected=$(printf '1.0.0\nVellumark Sample Ünïcødé 日本\nTitle from %s' "$name")
  [ "$out" = "$expected" ] || fail "$name host printed: $out"
  if /usr/bin/python3 -c 'import mutagen' 2>/dev/null; then
    local title
    title=$(/usr/bin/python3 -c 'import sys, mutagen; print(mutagen.File(sys.argv[1])["TIT2"].text[0])' "$file")
    [ "$title" = "Title from $name" ] || fail "$name: mutagen reads the title $title"
  fi
}

# CMake package
cmake -S "$here/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
check "$work/cmake-build/consumer" cmake

# pkg-config with the library's .pc file alone (PKG_CONFIG_LIBDIR replaces the
# system's folders); the file names the configured prefix, so point it at the
# one used here.
pc_flags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH= \
  pkg-config --define-variable=prefix="$prefix" --cflags --libs vellumark) || fail "pkg-config failed"
case " $pc_flags " in *" -std="*) fail "pkg-config forces a language standard: $pc_flags" ;; esac
c++ -std=c++17 -Wall -Wextra -Werror -I"$here/consumer" -o "$work/pc-consumer" "$here/consumer/main.cpp" $pc_flags
check "$work/pc-consumer" pkg-config
echo "install consumer: ok"
