#!/bin/bash
# The demo's progress count, written to a pipe: one line per count, no
# carriage returns, the total last.
#
#   demo_progress.sh <halvard_demo>
set -euo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/halvard-demo-progress-XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/tree"
(cd "$dir/tree" && seq 1 2499 | xargs touch)
"$1" "$dir/tree" 2>"$dir/err" >/dev/null
expected=$'indexed 1000 items\nindexed 2000 items\nindexed 2499 items'
if [ "$(cat "$dir/err")" != "$expected" ] || grep -q $'\r' "$dir/err"; then
  echo "progress written as:"; od -c "$dir/err" | head -20
  exit 1
fi
