#!/bin/sh
# Writes the seed of the ntfs_image target (run by hand, as root with FUSE):
# a 1.1 MB volume made by mkntfs with 512-byte clusters, a small tree written
# through ntfs-3g (folders, a hard link, a name with ":"), then cut right
# after the last cluster the readers use (the $MFT and the volume's
# $Bitmap), so that the fuzzer runs it hundreds of times a second.
#
#   make_ntfs_seed.sh OUT
set -eu

out=$1
work=$(mktemp -d)
mnt=$work/mnt
mkdir -p "$mnt"
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

image=$work/seed.img
truncate -s 1100K "$image"
mkntfs -F -f -Q -q -c 512 -s 512 -L SEED "$image" >/dev/null 2>&1
ntfs-3g -o streams_interface=none "$image" "$mnt"
mkdir -p "$mnt/dir/sub"
printf 'hello' > "$mnt/dir/file.txt"
printf 'x' > "$mnt/dir/sub/x"
printf 'short' > "$mnt/SHORT.TXT"
printf 'colon' > "$mnt/a:b"
ln "$mnt/SHORT.TXT" "$mnt/dir/link.txt"
umount "$mnt"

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
