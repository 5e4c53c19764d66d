#!/bin/sh
# Writes the seeds that open the image readers' longer paths (run by hand,
# as root with FUSE for the NTFS one):
#
#   ntfs_image/attribute-list   a file with 16 hard links, whose names
#                               overflow its record into an attribute list
#                               and an extension record (mkntfs, ntfs-3g)
#   fat_image/fat16-dirs        FAT16 and FAT32 volumes (mkfs.fat, mtools)
#   fat_image/fat32-dirs        whose folders span several clusters, one of
#                               them interleaved with another folder's
#
# Every image holds the tree of the fuzz machine's drive F: (SHORT.TXT,
# dir/LongFileName.txt, dir/sub/x), so that the raw reading goes down into
# its folders, and is cut right after the last cluster the readers use, so
# that the fuzzer runs it hundreds of times a second.
#
#   make_image_seeds.sh CORPUS      (fuzz/corpus)
set -eu

corpus=$1
work=$(mktemp -d)
mnt=$work/mnt
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || fusermount -u "$mnt" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC

# Writes the first N bytes of IMAGE to OUT, where N ends the last cluster
# (of BYTES bytes) listed by istat for the non-resident attributes of TYPE
# in the given records: "cut IMAGE OUT BYTES 'record:type' ...".
cut_after() {
  image=$1 out=$2 cluster=$3
  shift 3
  last=0
  for attribute in "$@"; do
    record=${attribute%%:*} type=${attribute#*:}
    n=$(istat "$image" "$record" | awk -v type="$type" '
      /^Type: / { take = index($0, "Type: " type " ") == 1 && /Non-Resident/; next }
      take { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/ && $i + 0 > max) max = $i + 0 }
      END { print max + 0 }')
    [ "$n" -gt "$last" ] && last=$n
  done
  head -c $(( (last + 1) * cluster )) "$image" > "$out"
}

# NTFS: 512-byte clusters and records of 1 KiB.
image=$work/ntfs.img
truncate -s 1100K "$image"
mkntfs -F -f -Q -q -s 512 -c 512 -L SEED "$image"
mkdir -p "$mnt"
ntfs-3g -o streams_interface=none "$image" "$mnt"
mkdir -p "$mnt/dir/sub"
printf 'short' > "$mnt/SHORT.TXT"
printf 'long' > "$mnt/dir/LongFileName.txt"
printf 'x' > "$mnt/dir/sub/x"
printf 'linked' > "$mnt/dir/linked.dat"
i=1
while [ "$i" -lt 16 ]; do
  ln "$mnt/dir/linked.dat" "$mnt/dir/a-hard-link-with-a-long-name-number-$i.dat"
  i=$((i + 1))
done
umount "$mnt"
record=$(ifind -n /dir/linked.dat "$image")
istat "$image" "$record" | grep -q 'ATTRIBUTE_LIST' || { echo "no attribute list in record $record" >&2; exit 1; }
cut_after "$image" "$corpus/ntfs_image/attribute-list" 512 0:'$DATA' 6:'$DATA' "$record":'$ATTRIBUTE_LIST'

# FAT16 (the least clusters it takes) and FAT32 (likewise, one FAT), with
# clusters of one sector: the folder "dir" of 40 long names spans several.
for bits in 16 32; do
  image=$work/fat$bits.img
  case $bits in 16) kib=2200 fats=2 ;; 32) kib=33600 fats=1 ;; esac
  mkfs.fat -C -F "$bits" -s 1 -S 512 -f "$fats" -n SEED "$image" "$kib" >/dev/null
  mkdir -p "$work/tree$bits/dir/sub"
  printf 'short' > "$work/tree$bits/SHORT.TXT"
  printf 'long' > "$work/tree$bits/dir/LongFileName.txt"
  printf 'x' > "$work/tree$bits/dir/sub/x"
  mcopy -s -m -i "$image" "$work/tree$bits/"* ::/
  # Folders whose clusters alternate: each entry added to "dir" and to
  # "other" in turn takes the next free cluster once a cluster is full.
  mmd -i "$image" ::/other
  i=0
  while [ "$i" -lt 40 ]; do
    printf '%s' "$i" > "$work/f"
    mcopy -m -i "$image" "$work/f" "::/dir/an entry with a long name number $i.txt"
    mcopy -m -i "$image" "$work/f" "::/other/o$i.txt"
    i=$((i + 1))
  done
  # The highest sector of a cluster in use, from fsstat's map of the FAT.
  last=$(fsstat "$image" | awk '/^FAT CONTENTS/ { f = 1; next }
    f && /^[0-9]+-[0-9]+/ { split($1, r, "-"); if (r[2] + 0 > max) max = r[2] + 0 }
    END { print max + 0 }')
  head -c $(( (last + 1) * 512 )) "$image" > "$corpus/fat_image/fat$bits-dirs"
done
ls -l "$corpus/ntfs_image" "$corpus/fat_image"
