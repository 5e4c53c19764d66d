#!/bin/sh
# Writes the seed of the ntfs_image target (run by hand, as root with FUSE):
# a 1.1 MB volume of 512-byte clusters holding a small tree, made by the
# tests' image script, then cut right after the last cluster the readers use
# (the $MFT and the volume's $Bitmap), so that the fuzzer runs it hundreds of
# times a second.
#
#   make_ntfs_seed.sh OUT
set -eu

out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
image=$work/seed.img
if ! "$(dirname "$0")/../tests/fixtures/make_ntfs_image.sh" "$image" 1100K 512 512 seed \
    >"$work/log" 2>&1; then
  cat "$work/log" >&2
  exit 1
fi

# The last cluster of the unnamed $DATA of records 0 and 6.
last=0
for record in 0 6; do
  n=$(istat "$image" "$record" | awk '
    /^Type: \$DATA \(128-[0-9]+\)   Name: N\/A/ { take = 1; next }
    /^Type:/ { take = 0 }
    take { for (i = 1; i <= NF; i++) if ($i + 0 > max) max = $i + 0 }
    END { print max + 0 }')
  [ "$n" -gt "$last" ] && last=$n
done
head -c $(( (last + 1) * 512 )) "$image" > "$out"
