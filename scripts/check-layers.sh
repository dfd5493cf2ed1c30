#!/usr/bin/env bash
# Fails, naming FILE:LINE, on an include that runs up the layers:
#
#           tests/  bench/  fuzz/  (and the rest of the tree)
#                      |
#                 commands/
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
# each other nor monitor/. No layer includes a file of tests/, bench/, fuzz/
# or anywhere else outside the layers; those folders may use anything and
# are not read.
# Every file under the layer folders is read, whatever its name, as the
# preprocessor reads it: comments (a block comment may stand before a
# directive on its line), a byte-order mark, spliced lines and both include
# forms. An include naming a file of the tree counts: a quoted one beside
# the including file or from the top of the tree, one in angle brackets from
# the top; one naming no file of the tree (a system or generated header) is
# left alone. An include whose name the check cannot read (a macro) fails.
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

# Every file of the tree (the names includes may resolve to; build trees
# and git's own left out), then the files of the layers to read.
list=$(mktemp) || exit 2
trap 'rm -f "$list"' EXIT
find . \( -path ./.git -o -path './build' -o -path './build-*' \) -prune -o -type f -print |
  sed 's|^\./||' | LC_ALL=C sort >"$list" || exit 2
sources=()
while IFS= read -r f; do sources+=("$f"); done < <(find "${present[@]}" -type f | LC_ALL=C sort)

LC_ALL=C awk -v allowed="$allowed" '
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
  # The line without its comments (each one a space), strings kept whole;
  # incomment carries a block comment over to the next line.
  function uncomment(line,   out, tok, c, i) {
    out = ""
    while (line != "") {
      if (incomment) {
        if (!(i = index(line, "*/"))) return out
        line = substr(line, i + 2); incomment = 0; out = out " "; continue
      }
      if (!match(line, /\/\*|\/\/|"|\047/)) return out line
      tok = substr(line, RSTART, RLENGTH)
      out = out substr(line, 1, RSTART - 1); line = substr(line, RSTART + RLENGTH)
      if (tok == "/*") { incomment = 1; continue }
      if (tok == "//") return out " "
      # A quote after a letter or digit separates digits (1\0470000).
      if (tok == "\047" && out ~ /[A-Za-z0-9_]$/) { out = out tok; continue }
      out = out tok
      while (line != "") {
        c = substr(line, 1, 1); line = substr(line, 2); out = out c
        if (c == "\\") { out = out substr(line, 1, 1); line = substr(line, 2) }
        else if (c == tok) break
      }
    }
    return out
  }
  function directive(text, lineno,   inc, form, target, to) {
    if (text !~ /^[ \t]*(#|%:)[ \t]*(include|include_next|import)([^A-Za-z0-9_]|$)/) return
    sub(/^[ \t]*(#|%:)[ \t]*(include_next|include|import)[ \t]*/, "", text)
    if (text ~ /^"[^"]*"/) { form = "\""; inc = text; sub(/^"/, "", inc); sub(/".*/, "", inc) }
    else if (text ~ /^<[^>]*>/) { form = "<"; inc = text; sub(/^</, "", inc); sub(/>.*/, "", inc) }
    else {
      printf "%s:%d: an include whose file the check cannot read: #include %s\n", FILENAME, lineno, text
      bad++; return
    }
    # As the compiler looks: a quoted name beside the including file first,
    # then from the top of the tree (the include path).
    target = form == "\"" ? normalize(dir "/" inc) : ""
    if (!(target in exists)) target = normalize(inc)
    if (!(target in exists)) return
    includes++
    to = top(target)
    if (ok[from, to]) return
    printf "%s:%d: %s/ may not include %s/ (#include %s%s%s)\n", FILENAME, lineno, from, to,
      form, inc, form == "<" ? ">" : "\""
    bad++
  }
  BEGIN {
    n = split(allowed, rows, "\n")
    for (i = 1; i <= n; i++) {
      if (rows[i] == "") continue
      split(rows[i], kv, ":"); layer = kv[1]; ok[layer, layer] = 1
      m = split(kv[2], below, " ")
      for (j = 1; j <= m; j++) ok[layer, below[j]] = 1
    }
    bad = 0; files = 0; includes = 0
  }
  # The first file: every file of the tree.
  FNR == NR { exists[$0] = 1; next }
  FNR == 1 {
    files++; from = top(FILENAME); dir = FILENAME; sub(/\/[^\/]*$/, "", dir)
    incomment = 0; spliced = ""; insplice = 0
    sub(/^\357\273\277/, "")
  }
  {
    sub(/\r$/, "")
    # Lines ending in a backslash are spliced before anything else is read.
    if (!insplice) first = FNR
    if (sub(/\\$/, "")) { spliced = spliced $0; insplice = 1; next }
    line = spliced $0; spliced = ""; insplice = 0
    directive(uncomment(line), first)
  }
  END {
    if (bad) { printf "check-layers: %d include(s) run up the layers or cannot be read\n", bad; exit 1 }
    printf "check-layers: %d files, %d includes within the tree, none runs up\n", files, includes
  }
' "$list" "${sources[@]}"
