#!/bin/bash
# Installs the library from the build folder into a temporary prefix, then
# builds two programs outside the build as other projects would: a C front
# end through pkg-config, and a C++ program through find_package(Halvard).
# Both run against the installed library.
#
#   consumers.sh <build folder> <folder of this script>
set -euo pipefail
build=$1
here=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/halvard-consumers-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libhalvard.so.1 | head -n1)")
[ -f "$libdir/libhalvard.so.1" ] || { echo "no libhalvard.so.1"; exit 1; }
[ "$(readlink -f "$libdir/libhalvard.so")" = "$(readlink -f "$libdir/libhalvard.so.1")" ] \
  || { echo "libhalvard.so is not the development link to libhalvard.so.1"; exit 1; }
soname=$(readelf -d "$libdir/libhalvard.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libhalvard.so.1 ] || { echo "SONAME is '$soname'"; exit 1; }

# A library built with the sanitizers needs their runtimes loaded first in
# programs that were not.
if readelf -d "$libdir/libhalvard.so.1" | grep -q 'libasan'; then
  export LD_PRELOAD="$(cc -print-file-name=libasan.so) $(cc -print-file-name=libubsan.so)"
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fi
export HALVARD_MACHINE="$prefix/share/halvard/machine.ini"

# C, through pkg-config: the header compiles as strict C.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c11 -Wall -Wextra -Wpedantic -Wstrict-prototypes -Werror -o "$prefix/front_end" \
  "$here/front_end.c" $(pkg-config --cflags --libs halvard)
LD_LIBRARY_PATH="$libdir" "$prefix/front_end"

# C++, through find_package: the imported target brings the headers and the
# library (with its path in the program's run path).
cmake -S "$here/consumer" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
mkdir -p "$prefix/tree/sub"
touch "$prefix/tree/a.txt" "$prefix/tree/sub/b.txt"
out=$("$prefix/consumer/consumer" "C:${prefix//\//\\}\\tree")
echo "$out"
[ "$out" != "" ] && [ "${out% items}" -ge 3 ]
