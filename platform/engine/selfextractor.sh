#!/bin/sh
# Self-extractor at the head of the first volume of a backup ("<name>.1.exe").
#
#   sh <name>.1.exe [--password-file FILE] [destination [extension]]
#
# Joins the volumes beside it, named as the backup wrote them
# ("<name>.1.exe", "<name>.2.<extension>", "<name>.3.<extension>", ... up to
# the first number missing; the extension is "lmx" unless given), into one
# ZIP and extracts it with bsdtar into the destination (default: the current
# folder; one that is not there is created, with its parents, once the
# password opened the backup). Only regular files are taken, never a
# symbolic link: a volume that is anything else ends the set. Joined
# volumes that do not end with the archive's end record name the first
# volume missing.
#
# The password of an encrypted backup is never taken from the command line,
# which every user of the machine can see. It is read from, in this order:
#   --password-file FILE     the first line of FILE (keep it readable by you
#                            alone)
#   RESTORE_PASSWORD         the environment variable (unset before any
#                            other program runs: none that this script
#                            starts sees it)
#   the terminal             asked once, for the whole backup
# Without any of them an encrypted backup is not extracted. A password that
# does not open it is one message, and nothing is extracted.
#
# The archive's bytes follow this script in the same file: the script must
# end with "exit" so that the shell never reads them.
set -eu

# The password leaves the environment before any program is started. The
# variables that hold it here are first unset: one of the same name that
# the caller exported would stay exported, and carry the password out.
unset password restore_password
restore_password=${RESTORE_PASSWORD:-}
unset RESTORE_PASSWORD

usage() {
    echo "usage: sh <name>.1.exe [--password-file FILE] [destination [extension]]" >&2
    exit 2
}

self=$0
# By the shell's own expansions: a command substitution would strip the
# newlines that the folder's name may end with.
case $self in
*/*) folder=${self%/*}/ ;;
*) folder= ;;
esac
base=${self##*/}
case $base in
*.1.exe) name=${base%.1.exe} ;;
*)
    echo "$base: expected a first volume named <name>.1.exe" >&2
    exit 2
    ;;
esac
password_file=
case ${1:-} in
--password-file)
    [ $# -ge 2 ] || usage
    password_file=$2
    shift 2
    ;;
-*) usage ;;
esac
[ $# -le 2 ] || usage
destination=${1:-.}
extension=${2:-lmx}
case $extension in
'' | */*)
    echo "$extension: not a volume extension" >&2
    exit 2
    ;;
esac
for tool in bsdtar setsid; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is needed to extract this backup (packages libarchive-tools, util-linux)" >&2
        exit 2
    fi
done
# Entry names are UTF-8: bsdtar writes them as such whatever the caller's
# locale (a service often runs in the C locale, where it skips every name
# outside ASCII).
LC_ALL=C.UTF-8
export LC_ALL
if [ -e "$destination" ] && [ ! -d "$destination" ]; then
    echo "$destination: not a folder" >&2
    exit 2
fi

# The password, from the file or else from the variable.
password=
given=no
if [ -n "$password_file" ]; then
    if [ -d "$password_file" ] || [ ! -r "$password_file" ]; then
        echo "$password_file: no password file to read" >&2
        exit 2
    fi
    IFS= read -r password <"$password_file" || [ -n "$password" ]
    if [ -z "$password" ]; then
        echo "$password_file: its first line holds no password" >&2
        exit 2
    fi
    given=yes
elif [ -n "$restore_password" ]; then
    password=$restore_password
    given=yes
fi
restore_password=

work=$(mktemp -d "${TMPDIR:-/tmp}/restore.XXXXXXXX")
trap 'rm -rf -- "$work"' EXIT
trap 'exit 130' INT TERM
joined=$work/joined

cat -- "$self" >"$joined"
number=2
while :; do
    next=$folder$name.$number.$extension
    # A regular file of that exact name; a link (even to a file) is not a volume.
    if [ -L "$next" ] || [ ! -f "$next" ]; then
        break
    fi
    cat -- "$next" >>"$joined"
    number=$((number + 1))
done
# The archive ends with its end record (no comment follows it): joined
# volumes without it lack one at least, the next after the last found.
if [ "$(tail -c 22 -- "$joined" | od -An -tx1 -N4 | tr -d ' \n')" != 504b0506 ]; then
    echo "$name.$number.$extension is missing: put every volume of the backup beside $base" >&2
    exit 1
fi

# bsdtar asks for a password on the terminal when it has one, or else reads
# it from its standard input. It runs here in a session of its own, with no
# terminal, and reads the password from a pipe: it asks again (writes its
# prompt a second time) only when the password did not open an entry, and
# then goes on asking for each entry.
prompt='Enter passphrase:'

# Whether the password opens the archive, found without writing any file:
# bsdtar extracts to a pipe, and is stopped at whichever comes first, the
# first byte of a file or a second prompt. Prints "open", "closed" (a
# password is needed, or the one given is not it) or "unknown" (something
# else failed: the extraction says what).
try_password() {
    rm -f -- "$work/messages" "$work/first" "$work/output" "$work/errors"
    mkfifo -m 600 "$work/output" "$work/errors"
    printf '%s\n' "$password" | setsid -w bsdtar -x -O -f "$joined" >"$work/output" 2>"$work/errors" &
    tar=$!
    {
        head -c 1 <"$work/output" >"$work/first"
        if [ -s "$work/first" ]; then kill "$tar" 2>/dev/null || :; fi
    } &
    data=$!
    {
        head -c $((2 * ${#prompt})) <"$work/errors" >"$work/messages"
        if [ "$(cat -- "$work/messages")" = "$prompt$prompt" ]; then kill "$tar" 2>/dev/null || :; fi
    } &
    messages=$!
    status=0
    wait "$tar" 2>/dev/null || status=$?  # the shell would name the signal that stopped it
    wait "$data" "$messages" || :
    if [ -s "$work/first" ] || [ "$status" = 0 ]; then
        echo open
    elif [ "$(cat -- "$work/messages")" = "$prompt$prompt" ]; then
        echo closed
    else
        echo unknown
    fi
}

# Asks for the password once on the terminal, without echo. False without
# a terminal.
ask_password() {
    (true </dev/tty) 2>/dev/null || return 1
    trap 'stty echo </dev/tty; exit 130' INT TERM
    stty -echo </dev/tty
    printf 'Password of %s: ' "$name" >/dev/tty
    IFS= read -r password </dev/tty || password=
    stty echo </dev/tty
    trap 'exit 130' INT TERM
    printf '\n' >/dev/tty
    given=yes
}

state=$(try_password)
if [ "$state" = closed ] && [ "$given" = no ]; then
    if ! ask_password; then
        echo "$name is encrypted: give its password in RESTORE_PASSWORD or with --password-file FILE" >&2
        exit 1
    fi
    state=$(try_password)
fi
if [ "$state" = closed ]; then
    echo "$name: wrong password, nothing extracted" >&2
    exit 1
fi

# Made only now, so that a restore that extracts nothing leaves no folder.
if [ ! -d "$destination" ]; then
    mkdir -p -- "$destination" || exit 2
fi
echo "Extracting $((number - 1)) volume(s) of $name into $destination"
status=0
{
    printf '%s\n' "$password" | setsid -w bsdtar -x -f "$joined" -C "$destination" 2>&1 >/dev/null ||
        echo $? >"$work/status"
} | sed -e "s/$prompt//g" >&2
if [ -e "$work/status" ]; then
    status=$(cat -- "$work/status")
fi
exit "$status"
