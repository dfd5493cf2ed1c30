#!/usr/bin/env bash
# Fails, naming FILE:LINE, on an include that runs up the layers:
#
#                commands/
#              /    |     \
#       monitor/    |      \
#              \    |       \
#              config/   configreq/
#                   \     /
#                 daemonlink/
#                      |
#                 foundation/
#                      |
#                  platform/
#
# A folder may include itself and every folder below it: commands/ all the
# others, monitor/ config/ and what is below, config/ and configreq/ neither
# each other nor monitor/. tests/, bench/ and fuzz/ may use anything and are
# not read.
# Quoted includes are read whether they name "folder/..." from the top of the
# tree or a path relative to the including file; an include naming no file
# of the tree (a system or generated header) is left alone.
#
#   scripts/check-layers.sh [ROOT]   (default: the checkout this script is in)
set -uo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root" || exit 2

layers=(platform foundation daemonlink configreq config monitor commands)
# What each folder may include besides itself.
allowed="
platform:
foundation: platform
daemonlink: foundation platform
configreq: daemonlink foundation platform
config: daemonlink foundation platform
monitor: config daemonlink foundation platform
commands: monitor config configreq daemonlink foundation platform
"

present=()
for l in "${layers[@]}"; do [ -d "$l" ] && present+=("$l"); done
[ ${#present[@]} -gt 0 ] || { echo "check-layers: no source folders under $PWD" >&2; exit 2; }

# Every file of the layers first (the names includes may resolve to), then
# the sources to read.
find "${present[@]}" -type f | LC_ALL=C sort >"${TMPDIR:-/tmp}/layers.$$" || exit 2
trap 'rm -f "${TMPDIR:-/tmp}/layers.$$"' EXIT
sources=()
while IFS= read -r f; do
  case "$f" in *.h|*.hpp|*.hh|*.c|*.cc|*.cpp|*.cxx|*.inc|*.ipp) sources+=("$f") ;; esac
done <"${TMPDIR:-/tmp}/layers.$$"

awk -v allowed="$allowed" -v nsrc=${#sources[@]} '
  # normalize("a/b/../c/./d") = "a/c/d"; a path leaving the tree gives "".
  function normalize(p,   parts, n, i, out, k, r) {
    n = split(p, parts, "/"); k = 0
    for (i = 1; i <= n; i++) {
      if (parts[i] == "" || parts[i] == ".") continue
      if (parts[i] == "..") { if (k == 0) return ""; k--; continue }
      out[++k] = parts[i]
    }
    r = ""
    for (i = 1; i <= k; i++) r = r (i > 1 ? "/" : "") out[i]
    return r
  }
  function top(p) { sub(/\/.*/, "", p); return p }
  BEGIN {
    n = split(allowed, rows, "\n")
    for (i = 1; i <= n; i++) {
      if (rows[i] == "") continue
      split(rows[i], kv, ":"); layer = kv[1]; ok[layer, layer] = 1; known[layer] = 1
      m = split(kv[2], below, " ")
      for (j = 1; j <= m; j++) ok[layer, below[j]] = 1
    }
    bad = 0; files = 0; includes = 0
  }
  # The first file: every file of the layers.
  FNR == NR { exists[$0] = 1; next }
  FNR == 1 { files++; from = top(FILENAME); dir = FILENAME; sub(/\/[^\/]*$/, "", dir) }
  /^[ \t]*#[ \t]*include[ \t]*"/ {
    inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
    # As the compiler looks: beside the including file, then from the top.
    target = normalize(dir "/" inc)
    if (!(target in exists)) target = normalize(inc)
    if (!(target in exists)) next
    includes++
    to = top(target)
    if (!(to in known) || ok[from, to]) next
    printf "%s:%d: %s/ may not include %s/ (#include \"%s\")\n", FILENAME, FNR, from, to, inc
    bad++
  }
  END {
    if (bad) { printf "check-layers: %d include(s) run up the layers\n", bad; exit 1 }
    printf "check-layers: %d files, %d includes within the layers, none runs up\n", files, includes
  }
' "${TMPDIR:-/tmp}/layers.$$" "${sources[@]}"
