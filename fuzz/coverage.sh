#!/bin/sh
# Line coverage of the readers of outside input by the fuzz corpora: a
# clang build with coverage mapping replays every target over its corpora
# (the committed one and the one `make fuzz` grew), then llvm-cov reports
# the readers' files.
#
#   coverage.sh BUILD FUZZ_BUILD TARGET...     (build/cov build/fuzz ...)
set -eu
build=$1 fuzzbuild=$2
shift 2
src=$(cd "$(dirname "$0")/.." && pwd)
flags="-fprofile-instr-generate -fcoverage-mapping"
[ -f "$build/build.ninja" ] || CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DHALVARD_TESTS=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
replays=""
for t in "$@"; do replays="$replays ${t}_replay"; done
cmake --build "$build" --target $replays >/dev/null
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=""
for t in "$@"; do
  LLVM_PROFILE_FILE="$build/profiles/$t-%p.profraw" "$build/fuzz/${t}_replay" \
    "$src/fuzz/corpus/$t" "$fuzzbuild/corpus/$t" >/dev/null 2>&1 || echo "$t: the replay failed" >&2
  objects="$objects -object $build/fuzz/${t}_replay"
done
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/merged.profdata"
# shellcheck disable=SC2086
llvm-cov report -instr-profile="$build/merged.profdata" ${objects# -object } \
  "$src"/fileindex/ntfs_*.cpp "$src"/fileindex/fat_*.cpp "$src/profiles/load.cpp" "$src/platform/xml/xml.cpp" \
  "$src"/platform/win/machine.cpp "$src"/platform/disks/disks.cpp "$src"/api/burn.cpp "$src"/api/backups_list.cpp
