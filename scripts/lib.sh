# Shared by demo.sh and test.sh: install what is missing, build a tree.

# ensure_packages PKG...: apt-get update once, then install the missing ones.
ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" </dev/null
}

jobs() { nproc 2>/dev/null || echo 2; }

# build_tree DIR CMAKE-ARGS... [-- TARGET...]: configure (once) and build
# the targets named (everything when none).
build_tree() {
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=(--target "$@")
  cmake -S . -B "$dir" -G "Unix Makefiles" "${args[@]}" >/dev/null
  cmake --build "$dir" $(make_jobs) "${targets[@]}"
}

# make_jobs: "-jN" for every core, or nothing under a make jobserver (one
# that scripts/trees.mk runs), whose job slots are shared with the other
# trees.
make_jobs() {
  case " ${MAKEFLAGS:-} " in
    *jobserver*) ;;
    *) echo "-j$(jobs)" ;;
  esac
}
