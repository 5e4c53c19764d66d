#!/bin/sh
# Self-extractor at the head of the first volume of a backup ("<name>.1.exe").
#
#   sh <name>.1.exe [destination]
#
# Joins the volumes found beside it ("<name>.1.exe", "<name>.2.<ext>", ...
# up to the first number missing) into one ZIP and extracts it with bsdtar
# into the destination (default: the current folder). bsdtar asks for the
# password of an encrypted backup.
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
extension=
number=2
while :; do
    next=
    if [ -z "$extension" ]; then
        for candidate in "$folder/$name.$number".*; do
            if [ -f "$candidate" ]; then
                next=$candidate
                extension=${candidate##*.}
                break
            fi
        done
    elif [ -f "$folder/$name.$number.$extension" ]; then
        next=$folder/$name.$number.$extension
    fi
    [ -n "$next" ] || break
    cat -- "$next" >>"$joined"
    number=$((number + 1))
done

echo "Extracting $((number - 1)) volume(s) of $name into $destination"
bsdtar -x -f "$joined" -C "$destination"
exit 0
