#!/usr/bin/env bash
# Builds the benchmarks and runs them all, then prints one table: for every
# measured path its subject and floor (medians, per item where the path
# covers several), the ratio subject / floor (median over the repetitions)
# with its spread over the repetitions (min-max), the target and whether it
# is met. Its last line is "N of M targets met". The figures are ratios of
# two things measured side by side in one process; absolute times say
# little on a shared machine.
#
#   scripts/bench.sh [--quick|--full]
#     --quick   a smoke run (a minute at most): few, short repetitions and
#               smaller sizes where a benchmark has a choice; the figures
#               mean nothing
#     --full    the default: the figures to read
# BENCH_DIR names the build tree (build/native by default); the JSON of
# each benchmark is kept in $BENCH_DIR/bench/results/.
# Timings are never tests: the exit code says only whether every benchmark
# built and ran.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

mode=full
case "${1:-}" in
  --quick) mode=quick ;;
  --full | "") ;;
  *) echo "usage: scripts/bench.sh [--quick|--full]" >&2; exit 2 ;;
esac

ensure_packages cmake make g++ lld libgtest-dev libgmock-dev googletest libssl-dev libbenchmark-dev jq ||
  { echo "package install failed"; exit 1; }

dir=${BENCH_DIR:-build/native}
echo "== build ($dir, target benchmarks)"
cmake -S . -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWIN_BENCH=ON >/dev/null || exit 1
cmake --build "$dir" -j"$(jobs)" --target benchmarks >"$dir/bench-build.log" 2>&1 ||
  { tail -n 40 "$dir/bench-build.log"; echo "the benchmarks did not build"; exit 1; }

if [ "$mode" = quick ]; then
  reps=2 min_time=0.002 limit=60
  export BENCH_QUICK=1
else
  reps=9 min_time=0.2 limit=1800
  unset BENCH_QUICK
fi

# Targets (ratios subject / floor unless said otherwise):
#   pair BENCH TARGET               every size of BENCH
#   grow BENCH BIG SMALL TARGET     the subject's cost per item at BIG over
#                                   that at SMALL
#   share BENCH BIG SMALL TARGET    the same for the subject's own share, its
#                                   cost less its floor's (where the floor is
#                                   what the subject calls, and grows itself)
#   rss  BENCH KIB                  the subject's peak resident set
targets='
pair twinprobe 1.1
rss twinprobe 4096
pair link_command 1.3
pair link_daemon 1.3
pair grpctx 1.3
pair config 2.5
grow config 10000 1000 1.25
pair devfind 1.3
pair devfind_missing 1.3
grow devfind 50000 1000 1.25
grow devfind_missing 50000 1000 1.25
pair cfgpage_ldevmap 1.2
pair cfgpage_hostent 1.2
pair cmddev 1.3
pair ipcmd 1.3
pair rmsg 1.3
pair dtls_setup 1.3
pair dtls_trip 1.3
share monitor_poll 4096 16 1.2
grow monitor_delivery 512 16 1.3
'

out="$dir/bench/results"
rm -rf "$out"; mkdir -p "$out"
failed=()
t0=$SECONDS
for prog in twinprobe link grpctx config cfgpage cmddev ipcmd rmsg dtls monitor pairop dglog; do
  exe="$dir/bench/${prog}_bench"
  [ -x "$exe" ] || { echo "-- $prog: not built (skipped)"; continue; }
  t1=$SECONDS
  timeout "$limit" "$exe" --benchmark_repetitions="$reps" --benchmark_min_time="$min_time" \
    --benchmark_enable_random_interleaving=true --benchmark_out="$out/$prog.json" \
    --benchmark_out_format=json >"$out/$prog.log" 2>&1
  rc=$?
  if [ $rc -ne 0 ] || grep -q '"error_occurred": true' "$out/$prog.json" 2>/dev/null; then
    failed+=("$prog"); tail -n 20 "$out/$prog.log"
  fi
  echo "-- $prog: $((SECONDS - t1)) s"
done
echo "== $mode run: $((SECONDS - t0)) s, $(nproc) cores usable of $(getconf _NPROCESSORS_ONLN), load average $(cut -d' ' -f1-3 /proc/loadavg)"

# One line per repetition: program bench role size repetition
# seconds-per-item peak-RSS-KiB.
for prog in twinprobe link grpctx config cfgpage cmddev ipcmd rmsg dtls monitor pairop dglog; do
  f="$out/$prog.json"
  [ -s "$f" ] || continue
  jq -r --arg prog "$prog" '.benchmarks[] | select(.run_type == "iteration" and (.error_occurred | not))
    | (.run_name | sub("/real_time$"; "") | split("/")) as $n
    | [$prog, $n[0], $n[1], $n[2], (.repetition_index // 0),
       (if .items_per_second then 1 / .items_per_second
        else .real_time * ({"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}[.time_unit]) end),
       (.peak_rss_kib // "")] | @tsv' "$f"
done >"$out/reps.tsv"

awk -F'\t' -v targets="$targets" '
function median(a, n,   i, j, t) {  # sorts a[1..n]
  for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function tm(s) {
  if (s >= 1) return sprintf("%.3g s", s)
  if (s >= 1e-3) return sprintf("%.3g ms", s * 1e3)
  if (s >= 1e-6) return sprintf("%.3g us", s * 1e6)
  return sprintf("%.3g ns", s * 1e9)
}
function row(b, size, sv, flo, r, spread, tg, met,   line) {
  line = sprintf("%-30s %-10s %10s %10s %6s %12s %13s  %s", b, size, sv, flo, r, spread, tg, met)
  sub(/ +$/, "", line)
  print line
}
# The subject and floor of one size: medians, ratio median and spread.
function pairrow(b, s, tg,   k, n, ns, nf, ra, sa, fa, r, lo, hi, met) {
  n = ns = nf = 0
  for (k = 0; k <= maxrep; k++) {
    if ((b, "subject", s, k) in t) sa[++ns] = t[b, "subject", s, k]
    if ((b, "floor", s, k) in t) fa[++nf] = t[b, "floor", s, k]
    if ((b, "subject", s, k) in t && (b, "floor", s, k) in t) {
      r = t[b, "subject", s, k] / t[b, "floor", s, k]; ra[++n] = r
      if (n == 1 || r < lo) lo = r
      if (n == 1 || r > hi) hi = r
    }
  }
  if (!n) { row(b, s, "-", "-", "-", "-", tg == "" ? "-" : "<= " tg, tg == "" ? "" : "no figure"); if (tg != "") total++; return }
  r = median(ra, n)
  met = ""
  if (tg != "") { total++; if (r <= tg) { met = "met"; good++ } else met = "NOT MET" }
  row(b, s, tm(median(sa, ns)), tm(median(fa, nf)), sprintf("%.2f", r), sprintf("%.2f-%.2f", lo, hi),
      tg == "" ? "-" : "<= " tg, met)
}
# share: the subject less its floor, repetition by repetition.
function cost(b, s, k, share) {
  return share ? t[b, "subject", s, k] - t[b, "floor", s, k] : t[b, "subject", s, k]
}
function has(b, s, k, share) {
  return ((b, "subject", s, k) in t) && (!share || ((b, "floor", s, k) in t))
}
function growrow(b, big, small, tg, share,   k, n, ra, ba, sa, nb, nsm, r, lo, hi, met, label) {
  n = nb = nsm = 0
  label = b (share ? " own share growth" : " growth")
  for (k = 0; k <= maxrep; k++) {
    if (has(b, big, k, share)) ba[++nb] = cost(b, big, k, share)
    if (has(b, small, k, share)) sa[++nsm] = cost(b, small, k, share)
    if (has(b, big, k, share) && has(b, small, k, share)) {
      r = cost(b, big, k, share) / cost(b, small, k, share); ra[++n] = r
      if (n == 1 || r < lo) lo = r
      if (n == 1 || r > hi) hi = r
    }
  }
  total++
  if (!n) { row(label, big "/" small, "-", "-", "-", "-", "<= " tg, "no figure"); return }
  r = median(ra, n)
  if (r <= tg) { met = "met"; good++ } else met = "NOT MET"
  row(label, big "/" small, tm(median(ba, nb)), tm(median(sa, nsm)), sprintf("%.2f", r),
      sprintf("%.2f-%.2f", lo, hi), "<= " tg, met)
}
function rssrow(b, kib,   k, ns, nf, sa, fa, s, f, met) {
  ns = nf = 0
  for (k = 0; k <= maxrep; k++) {
    if ((b, "subject", k) in rss) sa[++ns] = rss[b, "subject", k]
    if ((b, "floor", k) in rss) fa[++nf] = rss[b, "floor", k]
  }
  total++
  if (!ns) { row(b " peak RSS", "-", "-", "-", "-", "-", "<= " kib " KiB", "no figure"); return }
  s = median(sa, ns); f = nf ? median(fa, nf) : 0
  if (s <= kib) { met = "met"; good++ } else met = "NOT MET"
  row(b " peak RSS", "-", s " KiB", nf ? f " KiB" : "-", nf ? sprintf("%.2f", s / f) : "-", "-", "<= " kib " KiB", met)
}
BEGIN {
  nt = split(targets, lines, "\n")
  for (i = 1; i <= nt; i++) {
    m = split(lines[i], w, " ")
    if (m == 0) continue
    if (w[1] == "pair") ptarget[w[2]] = w[3]
    else if (w[1] == "grow" || w[1] == "share") {
      ng++; gb[ng] = w[2]; gbig[ng] = w[3]; gsmall[ng] = w[4]; gt[ng] = w[5]; gs[ng] = w[1] == "share"
    }
    else if (w[1] == "rss") { nr++; rb[nr] = w[2]; rk[nr] = w[3] }
  }
}
{
  b = $2; role = $3; s = $4; k = $5
  t[b, role, s, k] = $6
  if ($7 != "") rss[b, role, k] = $7
  if (k > maxrep) maxrep = k
  # In the order the programs ran, by name within a program (the repetitions
  # come in random order).
  if (!(b in seen)) {
    if ($1 != lastprog) { lastprog = $1; first = nb + 1 }
    for (j = ++nb; j > first && order[j - 1] > b; j--) order[j] = order[j - 1]
    order[j] = b; seen[b] = 1
  }
  if (!((b, s) in hassize)) { hassize[b, s] = 1; ns[b]++; sizes[b, ns[b]] = s }
}
END {
  row("bench", "size", "subject", "floor", "ratio", "spread", "target", "")
  for (i = 1; i <= nb; i++) {
    b = order[i]
    # sizes in numeric order
    for (x = 2; x <= ns[b]; x++) {
      v = sizes[b, x]
      for (y = x - 1; y >= 1 && sizes[b, y] + 0 > v + 0; y--) sizes[b, y + 1] = sizes[b, y]
      sizes[b, y + 1] = v
    }
    for (x = 1; x <= ns[b]; x++) pairrow(b, sizes[b, x], (b in ptarget) ? ptarget[b] : "")
    for (g = 1; g <= ng; g++) if (gb[g] == b) growrow(b, gbig[g], gsmall[g], gt[g], gs[g])
    for (g = 1; g <= nr; g++) if (rb[g] == b) rssrow(b, rk[g])
  }
  # Targets whose benchmark gave no figure at all still count.
  for (b in ptarget) if (!(b in seen)) { total++; row(b, "-", "-", "-", "-", "-", "<= " ptarget[b], "no figure") }
  printf "%d of %d targets met\n", good, total
}' "$out/reps.tsv"

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED to run: ${failed[*]} (logs in $out)" >&2
  exit 1
fi
