#!/bin/sh
# Self-extractor at the head of the first volume of a backup ("<name>.1.exe").
#
#   sh <name>.1.exe [--password-file FILE] [--] [destination [extension]]
#
# Joins the volumes beside it, named as the backup wrote them
# ("<name>.1.exe", "<name>.2.<extension>", "<name>.3.<extension>", ... up to
# the first number missing; the extension is "lmx" unless given), into one
# ZIP and extracts it with bsdtar into the destination (default: the current
# folder; one that is not there is created, with its parents, once the
# password opened the backup, and removed again when the extraction fails
# or extracts nothing; one that was there is never removed). "--" ends the
# options: a destination that begins with a dash comes after it. Only
# regular files are taken, never a symbolic link: a volume that is anything
# else ends the set. Every volume but the last is as long as the longest:
# one shorter is named as incomplete; joined volumes that do not end with
# the archive's end record name the last volume when it is short, else the
# first volume missing.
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
# No job control: no program started here leads a process group of its own
# (see run_bsdtar).
set +m

# The password leaves the environment before any program is started. The
# variables that hold it here are first unset: one of the same name that
# the caller exported would stay exported, and carry the password out.
unset password restore_password
restore_password=${RESTORE_PASSWORD:-}
unset RESTORE_PASSWORD

usage() {
    echo "usage: sh <name>.1.exe [--password-file FILE] [--] [destination [extension]]" >&2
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
esac
case ${1:-} in
--) shift ;;
-*) usage ;;
esac
[ $# -le 2 ] || usage
destination=${1:-.}
# Its trailing slashes go (not those of "/"), so that the folders made for
# it are told by name.
while :; do
    case $destination in
    */) [ "$destination" != / ] || break ;;
    *) break ;;
    esac
    destination=${destination%/}
done
extension=${2:-lmx}
case $extension in
'' | */*)
    echo "$extension: not a volume extension" >&2
    exit 2
    ;;
esac
# What the restore needs, found before anything is printed or made.
for tool in bsdtar cat head tail od tr sed wc ls mkdir mkfifo mktemp rm rmdir; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        case $tool in
        bsdtar) echo "bsdtar is needed to extract this backup (package libarchive-tools)" >&2 ;;
        *) echo "$tool is needed to extract this backup" >&2 ;;
        esac
        exit 2
    fi
done
# bsdtar asks for a password on the terminal whenever it has one (it opens
# /dev/tty first), or else reads it from its standard input. It runs here
# in a session of its own, with no terminal, and reads the password from a
# pipe. setsid -w (util-linux) waits for bsdtar and ends with its status;
# setsid without -w (busybox's) does the same here, for it forks (and ends
# at once with 0) only when it leads a process group, which no program this
# script starts does. Without setsid, a run that has no terminal has none
# to leave.
if setsid -w true >/dev/null 2>&1; then
    detach=setsid-w
elif setsid true >/dev/null 2>&1; then
    detach=setsid
elif ! (true </dev/tty) 2>/dev/null; then
    detach=none
else
    echo "setsid is needed to extract this backup (package util-linux or busybox)" >&2
    exit 2
fi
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

# The highest folder made for the destination, once made.
made=

# On the way out: the work folder goes, and so does a destination made
# here when the extraction failed (or was stopped), whatever it holds, or
# when it extracted nothing.
# shellcheck disable=SC2317 # called by the EXIT trap
finish() {
    status=$?
    rm -rf -- "$work"
    if [ -n "$made" ]; then
        if [ "$status" != 0 ]; then
            rm -rf -- "$made"
        elif [ -d "$destination" ] && [ -z "$(ls -A -- "$destination")" ]; then
            # The empty folders made, from the destination up to the highest.
            at=$destination
            while rmdir -- "$at" 2>/dev/null && [ "$at" != "$made" ]; do
                at=${at%/*}
            done
        fi
    fi
    exit "$status"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/restore.XXXXXXXX")
trap finish EXIT
trap 'exit 130' INT TERM
joined=$work/joined

# Size in bytes of the file $1.
size_of() {
    bytes=$(wc -c <"$1")
    echo $((bytes))
}

# Volume $1 (its number), cut short by a copy.
incomplete() {
    if [ "$1" = 1 ]; then
        echo "$base is incomplete: copy it again" >&2
    else
        echo "$name.$1.$extension is incomplete: copy it again beside $base" >&2
    fi
    exit 1
}

cat -- "$self" >"$joined"
sizes=$(size_of "$self")
number=2
while :; do
    next=$folder$name.$number.$extension
    # A regular file of that exact name; a link (even to a file) is not a volume.
    if [ -L "$next" ] || [ ! -f "$next" ]; then
        break
    fi
    cat -- "$next" >>"$joined"
    sizes="$sizes $(size_of "$next")"
    number=$((number + 1))
done
last=$((number - 1))
# Every volume but the last holds the job's volume size, and the last no
# more: the longest is that size, and one before the last that is shorter
# was cut.
full=0
for size in $sizes; do
    [ "$size" -le "$full" ] || full=$size
done
at=1
for size in $sizes; do
    if [ "$at" -lt "$last" ] && [ "$size" -lt "$full" ]; then
        incomplete "$at"
    fi
    last_size=$size
    at=$((at + 1))
done
# The archive ends with its end record (no comment follows it): joined
# volumes without it lack bytes at their end, of the last volume when it
# is shorter than the others, else of the next after it.
if [ "$(tail -c 22 -- "$joined" | od -An -tx1 -N4 | tr -d ' \n')" != 504b0506 ]; then
    if [ "$last" -gt 1 ] && [ "$last_size" -lt "$full" ]; then
        incomplete "$last"
    fi
    echo "$name.$number.$extension is missing: put every volume of the backup beside $base" >&2
    exit 1
fi

# bsdtar, with no terminal (see the check of setsid above). Only as a part
# of a pipeline, which runs it in a process of its own: it ends in exec, so
# that the process is bsdtar's, to be waited for and stopped.
run_bsdtar() {
    case $detach in
    setsid-w) exec setsid -w bsdtar "$@" ;;
    setsid) exec setsid bsdtar "$@" ;;
    *) exec bsdtar "$@" ;;
    esac
}

# bsdtar reads the password from the pipe: it asks again (writes its prompt
# a second time) only when the password did not open an entry, and then
# goes on asking for each entry.
prompt='Enter passphrase:'

# Whether the password opens the archive, found without writing any file:
# bsdtar extracts to a pipe, and is stopped at whichever comes first, the
# first byte of a file or a second prompt. Prints "open", "closed" (a
# password is needed, or the one given is not it) or "unknown" (something
# else failed: the extraction says what).
try_password() {
    rm -f -- "$work/messages" "$work/first" "$work/output" "$work/errors"
    mkfifo -m 600 "$work/output" "$work/errors"
    printf '%s\n' "$password" | run_bsdtar -x -O -f "$joined" >"$work/output" 2>"$work/errors" &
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

# Made only now, so that a restore that extracts nothing leaves no folder;
# the highest level missing is the one to remove should the extraction fail.
if [ ! -d "$destination" ]; then
    at=$destination
    while [ ! -d "$at" ] && [ ! -L "$at" ]; do
        highest=$at
        case $at in
        */*) at=${at%/*} ;;
        *) break ;;
        esac
        [ -n "$at" ] || break
    done
    # Only a folder this script made is ever removed: one that another
    # program makes meanwhile is left alone.
    if mkdir -- "$highest" 2>/dev/null; then
        made=$highest
    fi
    mkdir -p -- "$destination" || exit 2
fi
echo "Extracting $((number - 1)) volume(s) of $name into $destination"
status=0
{
    printf '%s\n' "$password" | run_bsdtar -x -f "$joined" -C "$destination" 2>&1 >/dev/null ||
        echo $? >"$work/status"
} | sed -e "s/$prompt//g" >&2
if [ -e "$work/status" ]; then
    status=$(cat -- "$work/status")
fi
exit "$status"
