#!/usr/bin/env bash
# Runs the status commands against the test daemon and shows what they
# print and their exit codes. Argument: the build directory (native build).
set -uo pipefail
bin=$(cd "${1:?usage: demo-run.sh BUILD_DIR}" && pwd)
# The example host of the -x utilities (disks, volumes, drive letters).
hostdesc="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/xutil_host.txt"
work=$(mktemp -d "${TMPDIR:-/tmp}/twindemo.XXXXXX")
daemon_pid=""
array_pid=""
cleanup() {
  for p in $daemon_pid $array_pid; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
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

# The pair monitor at work: the test daemon in daemon mode reads its
# configuration from the array simulator's command device and answers the
# commands from what its monitor polls; a status changed in the simulator
# ends the waits. (Linux only: the simulator serves local command devices.)
[ -x "$bin/fakearray" ] || exit 0
mon="$work/monitor"
mkdir -p "$mon"
# Unit 0: v1 and v2 of group db are P-VOLs in consistency group 7, whose
# sequence number the array advances; w1 of group watched is a P-VOL in COPY.
cat >"$mon/array.txt" <<'EOF'
array A serial=64015 model=3 hver=9 mver=9 maxdaxo=4 maxvirn=3 maxldev=4096
cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2
portattr A 1 0 total=1
ldev A 0x20 port=1 target=0 lun=5
ldev A 0x21 port=1 target=0 lun=6
ldev A 0x22 port=1 target=0 lun=7
pair A 0x20 0 side=P status=2 pldev=0x30 fence=4 ctgid=7
pair A 0x21 0 side=P status=2 pldev=0x31 fence=4 ctgid=7
pair A 0x22 0 side=P status=1 pldev=0x32 fence=2
seqvol A 0x20 ctg=7 seq=100
seqvol A 0x21 ctg=7 seq=100
seqctg A 7 status=1 seq=0 rate=400
EOF
"$bin/fakearray" -f "$mon/array.txt" -H "$mon/fragment.txt" -R "$mon/ready.a" -t 120 &
array_pid=$!
ctl_port=""
for _ in $(seq 1 500); do
  [ -s "$mon/ready.a" ] && { read -r _ ctl_port <"$mon/ready.a"; break; }
  sleep 0.02
done
[ -n "$ctl_port" ] || { echo "the array simulator did not start"; exit 1; }
# One control line to the simulator.
array_ctl() { printf '%s' "$1" >"/dev/udp/127.0.0.1/$ctl_port"; }

# The monitor's UDP ports: its remote endpoint, its client endpoint, and a
# partner host that nobody serves.
base=$((20000 + RANDOM % 20000))
cat >"$mon/daxom.conf" <<EOF
DAXOM_MON
127.0.0.1 $base 50 20

DAXOM_CMD
\\\\.\\PhysicalDrive7

DAXOM_DEV
db v1 CL1-B 0 5
db v2 CL1-B 0 6
watched w1 CL1-B 0 7

DAXOM_INST
db 127.0.0.1 $((base + 2))
watched 127.0.0.1 $((base + 2))
EOF
: >"$mon/scenario.txt"
export DAXOMINST=78 DAXO_HOSTDESC="$mon/fragment.txt"
# It names its configuration by the full path, outside the C: drive root.
env -u DAXO_ROOT "$bin/fakedaemon" -i "$DAXOMINST" -d "$DAXOMDOM" -s "$mon/scenario.txt" -r "$mon/requests.txt" \
  -l "$mon/daemon.log" -R "$mon/ready.d" -t 120 -c "$mon/daxom.conf" -e "DAXOM_IPSCPORT=$((base + 1))" &
daemon_pid=$!
for _ in $(seq 1 500); do
  [ -f "$mon/ready.d" ] && break
  kill -0 "$daemon_pid" 2>/dev/null || break
  sleep 0.02
done
[ -f "$mon/ready.d" ] || { echo "the test daemon did not start in daemon mode:"; cat "$mon/daemon.log"; exit 1; }
echo
echo "=== the test daemon in daemon mode for instance $DAXOMINST, over the array simulator"
cat "$mon/daxom.conf"

show "twinprobe: answered by the monitor from the array (exit value: 2 = P-VOL)" -- twinprobe -g db -d v1
show "twinexpect -nowait: the group's status as the monitor last polled it (exit value: 3 = PAIR)" \
  -- twinexpect -g db -nowait -l
# Each change comes while the command waits.
(sleep 2; array_ctl "pair A 0x22 0 side=P status=2") &
show "twinexpect waits for PAIR of group watched; the array's copy ends 2 s later" \
  -- twinexpect -g watched -s pair -t 300 -l
show "twinwatch: the monitor tells of the last change it polled (exit value: their number)" -- twinwatch -D
(sleep 2; array_ctl "pair A 0x22 0 side=P status=6") &
show "twinwatch again: it waits until the array reports the next change, PAIR to PSUE" -- twinwatch -D
show "twinsettle: the consistency group's sequence number passes the volume's (DONE)" -- twinsettle -g db -t 100
echo
echo "=== requests the daemon's monitor answered (by kind)"
awk '{print $2}' "$mon/requests.txt" | sort | uniq -c
