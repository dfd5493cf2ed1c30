#!/usr/bin/env bash
# Runs a few commands against the test daemon and shows what they print and
# their exit codes. Argument: the build directory (native build).
set -uo pipefail
bin=$(cd "${1:?usage: demo-run.sh BUILD_DIR}" && pwd)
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
unset DAXOC_LOG DAXOC_VIRN DAXOC_LOGSZ DAXOC_TRCLVL DAXOC_TRCSZ DAXOC_TRCBUF

# The daemon knows one array that supports remote copy (micro code 09-03,
# four MU numbers) and no group called nogrp.
cat >"$work/scenario.txt" <<'EOF'
on L_RDEVT subop=0x800 group=nogrp
  reply rc=-17
end
on L_RDEVT subop=0x800
  reply arrtype=1 mcver=0x0903 mulim_rc=4 mulim_ia=64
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
  printf '%s' "$input" | PATH="$bin:$PATH" "$@"
  echo "[exit code $?]"
}

start_daemon
echo "test daemon running for instance $DAXOMINST (pid $daemon_pid)"

show "usage of a command" -- twinsettle -h
show "option errors: every message, the first code" -- twinexpect -g grp -s pair bogus -t 5 0
show "a group the daemon does not know" -- twinprobe -g nogrp
show "the execution front reaching the command body" -- twinprobe -g grp
show "interactive mode: an empty line, a bad line, then -q" $'\n-g\n-q\n' -- twinexpect

echo
echo "=== requests the test daemon received"
cut -c1-110 "$work/requests.txt"

kill "$daemon_pid" 2>/dev/null; wait "$daemon_pid" 2>/dev/null; daemon_pid=""
show "the daemon gone: the link gives up after its tries" -- twinprobe -g grp

echo
echo "=== the command log (C:\\DAXOM\\log$DAXOMINST)"
cat "$work/DAXOM/log$DAXOMINST"/daxoc_*_log.txt
