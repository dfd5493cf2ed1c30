#!/usr/bin/env bash
# Builds and runs every test: native, under AddressSanitizer and
# UndefinedBehaviorSanitizer, under ThreadSanitizer, the Windows build under
# Wine, and each fuzz target for a short while. Installs what is missing first.
#
#   scripts/test.sh [STEP...]   STEP: native sanitized tsan windows fuzz bench
#
# Named steps run alone, with only the trees and packages they need and the
# same checks as in the whole run; with none, every step runs.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

# Longest first: the order the steps start in.
all_steps=(tsan sanitized windows native fuzz bench)
declare -A want
if [ $# -eq 0 ]; then
  for s in "${all_steps[@]}"; do want[$s]=1; done
fi
for a in "$@"; do
  case " ${all_steps[*]} " in
    *" $a "*) want[$a]=1 ;;
    *) echo "usage: scripts/test.sh [STEP...], STEP one of: ${all_steps[*]} (no step: all of them)" >&2; exit 2 ;;
  esac
done
wanted() { [ -n "${want[$1]+set}" ]; }

# The tree a step tests (the benchmarks run from the native tree), and what
# the chosen steps need: their packages and trees (the Windows tree links
# the OpenSSL cross-built for it).
tree_of() { case $1 in native | bench) echo native ;; sanitized) echo asan ;; *) echo "$1" ;; esac; }
packages=(cmake make g++ lld libgtest-dev libgmock-dev googletest libssl-dev jq)
trees=()
for s in "${all_steps[@]}"; do
  wanted "$s" || continue
  case $s in
    native | bench) packages+=(libbenchmark-dev) ;;
    windows) packages+=(g++-mingw-w64-x86-64 wine wine64); trees+=(openssl) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
  esac
  t=$(tree_of "$s")
  [[ " ${trees[*]} " == *" $t "* ]] || trees+=("$t")
done
ensure_packages "${packages[@]}" || { echo "package install failed"; exit 1; }

cores=$(jobs)
echo "== $cores cores"

# Each step's time, for the table at the end: "NAME SECONDS RESULT" lines.
mkdir -p build/logs
times=build/logs/times.txt
: >"$times"
failed=()
step() {  # step NAME COMMAND...
  local name=$1; shift
  local t0=$SECONDS r=ok
  echo "== $name"
  if ! "$@"; then failed+=("$name"); r=FAILED; echo "== $name FAILED"; fi
  echo "== $name: $((SECONDS - t0)) s"
  echo "$name|$((SECONDS - t0))|$r" >>"$times"
}

# Test trees running side by side share the cores: each ctest runs
# test_jobs tests at once (set before the tests start).
run_ctest() {  # run_ctest DIR [extra ctest args]
  local dir=$1; shift
  ctest --test-dir "$dir" -j"$test_jobs" --output-on-failure --no-tests=error --timeout 600 "$@"
}

# On Linux every test runs: one that skipped fails its step, named with its
# reason. GoogleTest's own lines in CTest's log are read, because in the
# sanitizer trees a CTest test is a shard of many cases and passes whole.
# So does a test disabled by name (DISABLED_ before its suite's or its own
# name), which CTest reports as not run and GoogleTest leaves out of a shard
# without a word: every test program of the tree lists its tests.
all_ran() {  # all_ran DIR
  local out n rc=0 progs p list disabled=()
  out=$(scripts/wine-skips.sh "$1")
  echo "$out"
  n=$(sed -n 's/^skipped: //p' <<<"$out")
  if [ "$n" != 0 ]; then
    echo "$1: ${n:-an unknown number of} test(s) skipped, named above: on Linux every test runs"
    rc=1
  fi
  progs=$(ctest --test-dir "$1" --show-only=json-v1 | jq -r '.tests[].command[0] // empty' | sort -u)
  [ -n "$progs" ] || { echo "$1: CTest lists no test program"; return 1; }
  while IFS= read -r p; do
    list=$("$p" --gtest_list_tests 2>&1) || { echo "$p --gtest_list_tests failed:"; echo "$list"; rc=1; continue; }
    disabled+=($(awk '
      /^[^ ]/ { suite = $1; next }
      /^  [^ ]/ {
        s = suite; sub(/\.$/, "", s)
        if (s ~ /(^|\/)DISABLED_/ || $1 ~ /(^|\/)DISABLED_/) print suite $1
      }' <<<"$list"))
  done <<<"$progs"
  if [ ${#disabled[@]} -gt 0 ]; then
    echo "$1: ${#disabled[@]} test(s) disabled, so never run: ${disabled[*]}"
    rc=1
  fi
  return $rc
}

native() {
  run_ctest build/native
  local rc=$?
  all_ran build/native || rc=1
  return $rc
}
bench() { BENCH_DIR=build/native scripts/bench.sh --quick; }

sanitized() {
  ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_ctest build/asan
  local rc=$?
  all_ran build/asan || rc=1
  return $rc
}

# ThreadSanitizer over every test, the end-to-end runs of the real programs
# included. Reports go to files as well, so that one from a program a test
# started fails the step even where the test itself did not notice. Its
# idle wait at every exit is cut from a second to 0.1 s: every shard of a
# test program and every program a test starts is a process of its own.
tsan() {
  local reports="$PWD/build/tsan/reports"
  rm -rf "$reports"; mkdir -p "$reports"
  TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=100:log_path=$reports/tsan" \
    run_ctest build/tsan
  local rc=$?
  if compgen -G "$reports/tsan*" >/dev/null; then
    echo "ThreadSanitizer reports:"; cat "$reports"/tsan*; rc=1
  fi
  all_ran build/tsan || rc=1
  return $rc
}

# The Windows tests may skip what Wine lacks, each skip listed with its
# reason; but not the DTLS tests for want of OpenSSL, which the tree was
# built with.
no_openssl_skip='OpenSSL libraries absent|no certificates \(no OpenSSL in this tree\)|no OpenSSL 3 on this system'
wine_skips() {  # wine_skips DIR
  local out
  out=$(scripts/wine-skips.sh "$1") || { echo "$out"; return 1; }
  echo "$out"
  grep -qE "^  [0-9]+  .*($no_openssl_skip)" <<<"$out" || return 0
  echo "$1: tests skipped for want of OpenSSL (above): the tree has no working OpenSSL"
  return 1
}

windows() {
  # Make the Wine prefix once, before the tests start in parallel.
  build/win64/wine-run.sh cmd /c exit 0 >/dev/null 2>&1 || true
  run_ctest build/win64
  local rc=$?
  wine_skips build/win64 || rc=1
  WINEPREFIX="$PWD/build/win64/wineprefix" wineserver -k >/dev/null 2>&1 || true
  return $rc
}

fuzz_one() {  # fuzz_one TARGET SECONDS: its output goes to build/fuzz/NAME.log
  local f=$1 secs=$2 name corpus log
  name=$(basename "$f")
  corpus="build/fuzz/corpus/$name" log="build/fuzz/$name.log"
  mkdir -p "$corpus"
  # The inputs kept in the tree (past findings) run first, every time.
  [ -d "fuzz/corpus/$name" ] && cp -f fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null
  echo "-- $name for ${secs}s"
  # A sanitizer report is a failure even when the target exits 0.
  if ! ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
       UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
       "$f" -max_total_time="$secs" -print_final_stats=0 "$corpus" >"$log" 2>&1 ||
     grep -qE 'runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|SUMMARY: [A-Za-z]*Sanitizer' "$log"; then
    tail -n 40 "$log"; return 1
  fi
}

# The fuzzers' total time follows the cores: each target runs FUZZ_SECONDS
# (2.5 s per core, at least 5: 20 s on 8 cores), FUZZ_JOBS targets at a time
# (a quarter of the cores, at least 1).
fuzz() {
  command -v clang++ >/dev/null || { echo "no clang++: the fuzz targets cannot run"; return 1; }
  local secs=${FUZZ_SECONDS:-$(( cores * 5 / 2 > 5 ? cores * 5 / 2 : 5 ))}
  local n=${FUZZ_JOBS:-$(( cores / 4 > 1 ? cores / 4 : 1 ))} rc=0 k i pids=()
  shopt -s nullglob
  local targets=(build/fuzz/fuzzers/*)
  [ ${#targets[@]} -eq 0 ] && { echo "build/fuzz/fuzzers holds no fuzz target: the fuzz tree built none"; return 1; }
  for ((k = 0; k < n; k++)); do
    (
      r=0
      for ((i = k; i < ${#targets[@]}; i += n)); do fuzz_one "${targets[$i]}" "$secs" || r=1; done
      exit $r
    ) >"build/fuzz/lane$k.out" 2>&1 &
    pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k" || rc=1; done
  for ((k = 0; k < n; k++)); do cat "build/fuzz/lane$k.out"; done
  return $rc
}

# Includes run down the layers: checked before anything is built (it takes
# a moment); a failure fails the run, which still builds and tests the rest.
step layers scripts/check-layers.sh

# Every tree is built first, all at once under one make jobserver of as many
# jobs as there are cores (scripts/trees.mk): the trees share the cores to
# the end. A tree that fails does not stop the others; each tree's build
# log is printed when all have ended.
echo "== build: ${trees[*]}, $cores jobs in all"
t0=$SECONDS
make -f scripts/trees.mk -k -j"$cores" "${trees[@]}"
echo "== build: $((SECONDS - t0)) s"
for t in "${trees[@]}"; do
  echo "== build $t (log)"
  cat "build/logs/build-$t.log" 2>/dev/null
  # A tree make did not start (its OpenSSL failed) has no line: it failed.
  grep -q "^build $t|.*|ok$" "$times" || failed+=("build $t")
  grep -q "^build $t|" "$times" || echo "build $t|0|FAILED" >>"$times"
done

# Then the test steps run side by side, as many at a time as there are cores
# (at most all of them): the test runs of different trees do not disturb each
# other (free ports, instance numbers held per run, a Wine prefix per tree).
# Longest first. Each step writes its own log, printed whole when all have
# ended; a tree whose build failed is not tested.
built() { [[ " ${failed[*]} " != *" build $1 "* ]]; }
# The benchmarks' quick mode keeps them building and running; it checks no figure.
tests=()
for t in "${all_steps[@]}"; do
  wanted "$t" && built "$(tree_of "$t")" && tests+=("$t")
done
build_failed=("${failed[@]}")
parallel=$(( cores < ${#tests[@]} ? cores : ${#tests[@]} ))
[ "$parallel" -lt 1 ] && parallel=1
# Most tests wait on processes, sockets and the simulator rather than
# compute, so each ctest runs half as many at once as there are cores (at
# least 2) although the steps run side by side.
test_jobs=$(( cores / 2 > 2 ? cores / 2 : 2 ))
echo "== tests: ${tests[*]:-none}; $parallel at a time, ctest -j$test_jobs each"
one_test() {  # one_test NAME: its log and its line of the table go to build/logs/
  local name=$1
  : >"$times.$name"
  times="$times.$name" failed=()
  step "$name" "$name" >"build/logs/$name.log" 2>&1
  [ ${#failed[@]} -eq 0 ]
}
# A step passes only with its "ok" line and a zero exit status: one that
# died before writing its line (killed for memory, an exit in a helper)
# failed.
declare -A pid status
running=0
for t in "${tests[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n -p ended; rc=$?
    status[$ended]=$rc
    running=$((running - 1))
  fi
  one_test "$t" &
  pid[$t]=$!
  running=$((running + 1))
done
for t in "${tests[@]}"; do
  p=${pid[$t]}
  [ -n "${status[$p]+set}" ] || { wait "$p"; status[$p]=$?; }
done
failed=("${build_failed[@]}")
for t in "${tests[@]}"; do
  rc=${status[${pid[$t]}]}
  cat "build/logs/$t.log"
  if ! grep -q "^$t|[0-9]*|ok$" "$times.$t"; then
    grep -q "^$t|" "$times.$t" || { echo "== $t ended without its result (exit status $rc)"; echo "$t|0|FAILED" >>"$times.$t"; }
    failed+=("$t")
  elif [ "$rc" -ne 0 ]; then
    echo "== $t: exit status $rc"
    sed -i "s/^$t|\([0-9]*\)|ok$/$t|\1|FAILED/" "$times.$t"
    failed+=("$t")
  fi
  cat "$times.$t" >>"$times"
done

echo "== step times ($cores cores)"
while IFS='|' read -r name secs r; do
  printf '%-16s %6d s  %s\n' "$name" "$secs" "$r"
done <"$times"
echo "== whole run: $SECONDS s"

if [ ${#failed[@]} -ne 0 ]; then
  # A test that hung was named by the test programs' watchdog.
  grep -h "^watchdog: " build/logs/*.log 2>/dev/null
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all builds passed"
