#!/usr/bin/env bash
# The skipped tests of a test run and their reasons, from CTest's log of the
# tree's last run (default build/win64, the Windows tests under Wine; the
# native and sanitizer runs read theirs too, where no test may skip): the
# count, then each reason with how many tests it stopped and their names.
# GoogleTest's own lines are read, so a skip counts wherever CTest sees only
# the shard or program that held it. No log is a failure (exit 1).
set -uo pipefail
cd "$(dirname "$0")/.."
log="${1:-build/win64}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || { echo "no test log: $log"; exit 1; }
awk '
  { sub(/\r$/, "") }
  /^\[ RUN      \] / { reason = ""; inskip = 0; next }
  / Skipped$/ { inskip = 1; reason = ""; next }
  # A test skipped in a fixture set-up may come without the message before it.
  /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
    name = $4
    r = inskip && reason != "" ? reason : "(no reason given)"
    if (!(r in count)) order[++n] = r
    count[r]++; names[r] = names[r] " " name; total++
    inskip = 0; next
  }
  inskip && $0 != "" { reason = reason == "" ? $0 : reason " / " $0; next }
  END {
    printf "skipped: %d\n", total
    for (i = 1; i <= n; i++) { r = order[i]; printf "  %d  %s\n     %s\n", count[r], r, substr(names[r], 2) }
  }
' "$log"
