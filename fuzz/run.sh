#!/bin/sh
# Fuzzes targets for a bounded time each, JOBS of them at once (nice'd),
# starting from the committed corpus; a working copy of each corpus grows
# below BUILD/corpus, crashes and hangs land in BUILD/crashes, each run's
# output in BUILD/logs. Prints one line per target: executions, their rate,
# peak memory, edges covered and findings.
#
#   run.sh BUILD SECONDS JOBS TARGET...
#
# An input that runs longer than 10 s is a finding (a hang), as is a crash.
# Saved indexes are fuzzed up to 1 MiB; the other targets take the default
# length or that of their largest seed.
set -eu
build=$1 seconds=$2 jobs=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/crashes" "$build/logs"

run_one() {
  t=$1
  mkdir -p "$build/corpus/$t"
  case $t in saved_index) extra=-max_len=1048576 ;; *) extra= ;; esac
  nice "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    $extra -artifact_prefix="$build/crashes/$t-" "$build/corpus/$t" "$here/corpus/$t" \
    >"$build/logs/$t.log" 2>&1 || true
}

if [ "${FUZZ_ONE:-}" ]; then run_one "$FUZZ_ONE"; exit 0; fi
for t in "$@"; do echo "$t"; done | FUZZ_ONE= xargs -P "$jobs" -I{} env FUZZ_ONE={} sh "$0" "$build" "$seconds" "$jobs"

printf '%-14s %12s %8s %9s %6s %s\n' target executions exec/s peak_MiB cov findings
for t in "$@"; do
  log=$build/logs/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  found=$(ls "$build/crashes" | grep -c "^$t-" || true)
  printf '%-14s %12s %8s %9s %6s %s\n' "$t" "${execs:-?}" "${rate:-?}" "${rss:-?}" "${cov:-?}" "$found"
  grep -E '^==[0-9]+==ERROR|^SUMMARY|^finding:' "$log" | head -n 3 || true
done
