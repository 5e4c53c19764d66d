#!/bin/sh
# Self-extractor at the head of the first volume of a backup ("<name>.1.exe").
#
#   sh <name>.1.exe [destination [extension]]
#
# Joins the volumes beside it, named as the backup wrote them
# ("<name>.1.exe", "<name>.2.<extension>", "<name>.3.<extension>", ... up to
# the first number missing; the extension is "lmx" unless given), into one
# ZIP and extracts it with bsdtar into the destination (default: the current
# folder). Only regular files are taken, never a symbolic link: a volume
# that is anything else ends the set. bsdtar asks for the password of an
# encrypted backup.
#
# The archive's bytes follow this script in the same file: the script must
# end with "exit" so that the shell never reads them.
set -eu

self=$0
folder=$(dirname -- "$self")
base=$(basename -- "$self")
case $base in
*.1.exe) name=${base%.1.exe} ;;
*)
    echo "$base: expected a first volume named <name>.1.exe" >&2
    exit 2
    ;;
esac
destination=${1:-.}
extension=${2:-lmx}
case $extension in
'' | */*)
    echo "$extension: not a volume extension" >&2
    exit 2
    ;;
esac
if ! command -v bsdtar >/dev/null 2>&1; then
    echo "bsdtar is needed to extract this backup (package libarchive-tools)" >&2
    exit 2
fi
if [ ! -d "$destination" ]; then
    echo "$destination: no such folder" >&2
    exit 2
fi

joined=$(mktemp "${TMPDIR:-/tmp}/restore.XXXXXXXX")
trap 'rm -f -- "$joined"' EXIT
trap 'exit 130' INT TERM

cat -- "$self" >"$joined"
number=2
while :; do
    next=$folder/$name.$number.$extension
    # A regular file of that exact name; a link (even to a file) is not a volume.
    if [ -L "$next" ] || [ ! -f "$next" ]; then
        break
    fi
    cat -- "$next" >>"$joined"
    number=$((number + 1))
done

echo "Extracting $((number - 1)) volume(s) of $name into $destination"
bsdtar -x -f "$joined" -C "$destination"
exit 0
