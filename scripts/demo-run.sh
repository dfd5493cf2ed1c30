#!/usr/bin/env bash
# Runs the status commands against the test daemon and shows what they
# print and their exit codes. Argument: the build directory (native build).
set -uo pipefail
bin=$(cd "${1:?usage: demo-run.sh BUILD_DIR}" && pwd)
# The example host of the -x utilities (disks, volumes, drive letters).
hostdesc="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/xutil_host.txt"
work=$(mktemp -d "${TMPDIR:-/tmp}/twindemo.XXXXXX")
daemon_pid=""
cleanup() {
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Everything of this demo lives in its own directory: it is the drive root
# C: of the Linux stand-in, so the command log of instance 77 is
# C:\DAXOM\log77 there; the daemon's files sit beside it.
export DAXO_ROOT="$work" DAXOMINST=77 DAXOMDOM=0
unset DAXOC_LOG DAXOC_VIRN DAXOC_LOGSZ DAXOC_TRCLVL DAXOC_TRCSZ DAXOC_TRCBUF \
  DAXOMDSPSIDE DAXOC_INH_INMD DAXOC_AUTH_UID

# No command may hang the demo: each one gets this many seconds.
limit=60

# The daemon knows one array that offers remote and in-array copy (micro
# code 09-01). Each group below has a rule of its own:
#   oradb    P-VOL in PAIR, fence DATA; a wait of 60 s for PAIR is answered after 1.5 s
#   asyncdb  P-VOL in PAIR, fence ASYNC, consistency group 3
#   drdb     S-VOL suspended by an error (PSUE)
#   good/bad the volumes the currency check walks
#   ctgdb    the consistency group's Q-Marker arrives (DONE); slowdb times out
#   gonedb   the daemon dies in the middle of the wait
#   appdb    a pair group the daemon keeps as the arrays would (the pair
#            model): this host holds the S-VOLs, the partner the P-VOLs;
#            appdb_c is the group cascaded from the partner's volumes
cat >"$work/scenario.txt" <<'EOF'
daemon units=1 flags=0
pairs group=appdb
pdev app1 stat=PAIR l.vol=S r.vol=P fence=DATA
pdev app2 stat=PAIR l.vol=S r.vol=P fence=DATA
cpairs group=appdb_c
cdev appc1 of=app1 mu=1
cdev appc2 of=app2 mu=1

on L_RDEVT subop=0x800
  reply mulim_rc=4 mulim_ia=64 arrtype=1 mcver=0x0901
end

on L_WTEVT group=oradb mode=2 timeout=6000
  delay 1500
  reply rc=0 attr=2 fence=2 pstat=0x4
end
on L_WTEVT group=oradb
  reply rc=0 attr=2 fence=2 pstat=0x4
end
on L_WTEVT group=asyncdb
  reply rc=0 attr=2 fence=4 pstat=0x4 ctgid=3
end
on L_WTEVT group=drdb
  reply rc=0 attr=3 fence=2 pstat=0x40
end
on L_WTEVT group=gonedb
  delay 300
  vanish
end

# The event stream: three volumes of oradb changed from COPY to PAIR, one
# reported an I/O error. Fields: 176 event kind, 180 old status, 181 new,
# 240 port word, 244 target, 248 LUN.
on L_RDEVT subop=0
  reply subop=257 group=oradb device=vol01 @176:i32=1 @180:u8=1 @181:u8=2 @240:i32=16 @244:i32=3 @248:i32=1 @252:i32=0 ldev=257 unit=0
  reply subop=257 group=oradb device=vol02 @176:i32=1 @180:u8=1 @181:u8=2 @240:i32=16 @244:i32=3 @248:i32=2 @252:i32=0 ldev=258 unit=0
  reply subop=257 group=oradb device=vol03 @176:i32=1 @180:u8=1 @181:u8=2 @240:i32=16 @244:i32=3 @248:i32=3 @252:i32=0 ldev=259 unit=0
  reply subop=256 group=oradb device=vol04 @176:i32=2 @180:u8=1 @181:u8=2 @240:i32=16 @244:i32=3 @248:i32=4 @252:i32=0 ldev=260 unit=0
end

# The currency walk: each reply names the next marker, 0 ends. Fields: 180
# fence, 181 status, 182 attribute, 240 port word, 244 target, 248 LUN.
on L_RDEVT subop=0x100 group=good marker=0
  reply marker=11 device=good_v1 @180:u8=2 @181:u8=2 @182:u8=3 @240:i32=20003 @244:i32=1 @248:i32=2 ldev=300 @262:u8=0 unit=0
end
on L_RDEVT subop=0x100 group=good marker=11
  reply marker=0
end
on L_RDEVT subop=0x100 group=bad marker=0
  reply marker=10 device=bad_copy @180:u8=2 @181:u8=1 @182:u8=3 @240:i32=20003 @244:i32=1 @248:i32=2 ldev=300 @262:u8=0 unit=0
end
on L_RDEVT subop=0x100 group=bad marker=10
  reply marker=11 device=bad_ok @180:u8=12 @181:u8=12 @182:u8=3 @240:i32=20003 @244:i32=1 @248:i32=2 ldev=300 @262:u8=0 unit=0
end
on L_RDEVT subop=0x100 group=bad marker=11
  reply marker=12 device=bad_async @180:u8=14 @181:u8=2 @182:u8=3 @240:i32=20003 @244:i32=1 @248:i32=2 ldev=300 @262:u8=1 unit=0
end
on L_RDEVT subop=0x100 group=bad marker=12
  reply marker=0
end

on L_WTSYN group=ctgdb
  reply ctgid=7 result=1 rinc=0x1a rseq=0x2f unit=2 qnum=9 rseq2=0x20
end
on L_WTSYN group=slowdb
  reply ctgid=7 result=2 rinc=0x1a rseq=0x2f unit=2 qnum=9 rseq2=0x20
end
EOF

start_daemon() {
  rm -f "$work/ready"
  "$bin/fakedaemon" -i "$DAXOMINST" -d "$DAXOMDOM" -s "$work/scenario.txt" \
    -r "$work/requests.txt" -l "$work/daemon.log" -R "$work/ready" -t 300 &
  daemon_pid=$!
  for _ in $(seq 1 500); do
    [ -f "$work/ready" ] && return 0
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.02
  done
  echo "the test daemon did not start:"; cat "$work/daemon.log" 2>/dev/null
  exit 1
}

# show TITLE [INPUT] -- COMMAND ARGS...: runs one command, shows its output.
show() {
  local title=$1 input=""; shift
  if [ "$1" != "--" ]; then input=$1; shift; fi
  shift
  echo
  echo "=== $title"
  echo "\$ $*${input:+   (input: $(printf '%s' "$input" | tr '\n' '|'))}"
  printf '%s' "$input" | PATH="$bin:$PATH" timeout -k 5 "$limit" "$@"
  local rc=$?
  # The interactive prompt before -q ends without a newline.
  [ -n "$input" ] && echo
  [ "$rc" -eq 124 ] && echo "(stopped after $limit s)"
  echo "[exit code $rc]"
}

start_daemon
echo "test daemon running for instance $DAXOMINST (pid $daemon_pid)"

show "usage of a command" -- twinexpect -h
show "twinexpect waits until group oradb reaches PAIR (the daemon answers after 1.5 s)" \
  -- twinexpect -g oradb -s pair -t 60
show "twinprobe: attribute and status of one volume (exit value: 2 = P-VOL)" \
  -- twinprobe -g oradb -d vol1
show "twinprobe -ss: tens digit the attribute (+2 for ASYNC), units digit the status" \
  -- twinprobe -g asyncdb -d vol1 -ss
show "twinprobe -ss: an S-VOL suspended by an error (3 = S-VOL, 5 = PSUE)" \
  -- twinprobe -g drdb -d vol1 -ss
show "twinwatch: the status changes the daemon reports (exit value: their number)" \
  -- twinwatch -D
show "twinfresh: the S-VOLs of group good are current" -- twinfresh -g good
show "twinfresh: group bad has S-VOLs that are not" -- twinfresh -g bad
show "twinsettle: the Q-Marker reaches the secondary (DONE)" \
  -- twinsettle -g ctgdb -t 10 -m 1a0000002f
show "twinsettle: it does not in time (TIMEOUT)" -- twinsettle -g slowdb -t 10 -m 1a0000002f
show "an option error: a status twinexpect does not know" -- twinexpect -g oradb -s paired
show "-x sleep: the host utilities need no daemon (sub-commands are case-sensitive)" -- twinexpect -x Sleep 1
show "-x drivescan on a described host: what each disk is on the arrays" \
  -- env DAXO_HOSTDESC="$hostdesc" twinexpect -x drivescan 0-2
show "interactive mode: one status query, then -q" $'-g oradb -nowait\n-q\n' -- twinexpect -z

show "twinprobe: this host holds the S-VOLs of group appdb (exit value: 3 = S-VOL)" \
  -- twinprobe -g appdb
show "daxotakeover: the partner's P-VOLs are in PAIR, so the S-VOLs are swap-suspended and
    resynchronised the other way round (exit value: 1 = Swap-Takeover)" -- daxotakeover -g appdb
show "twinprobe: after the swap this host holds the P-VOLs (exit value: 2 = P-VOL)" \
  -- twinprobe -g appdb
show "daxotakeoff: the cascade from appdb to appdb_c is looked for under MU 1 and MU 2;
    neither holds journal pairs in PAIR, so nothing is changed" -- daxotakeoff -g appdb -gs appdb_c
echo
echo "=== what the takeover asked of the arrays (pair requests through the daemon)"
awk '($2 == "L_CMD" || $2 == "R_CMD") && / opcode=(16|18|19) / {
  op = ""; dev = ""
  for (i = 3; i <= NF; i++) { if ($i ~ /^opcode=/) op = substr($i, 8); if ($i ~ /^device=/) dev = $i }
  print $1, $2, (op == 16 ? "CREATEPAIR" : op == 18 ? "SUSPPAIR" : "ERASEPAIR"), dev
}' "$work/requests.txt"

echo
echo "=== requests the test daemon received (by kind, then the status waits)"
awk '{print $2}' "$work/requests.txt" | sort | uniq -c
grep -E ' L_(WTEVT|WTSYN) ' "$work/requests.txt" | head -n 6 | cut -c1-150

show "the daemon dies in the middle of a wait" -- twinexpect -g gonedb -s pair -t 600
wait "$daemon_pid" 2>/dev/null
echo "(test daemon exit code $?)"
daemon_pid=""
show "the daemon gone: the link gives up after its tries" -- twinprobe -g oradb

echo
echo "=== the tail of the command log (C:\\DAXOM\\log$DAXOMINST)"
tail -n 45 "$work/DAXOM/log$DAXOMINST"/daxoc_*_log.txt
