#!/usr/bin/env bash
# Configures and builds one tree of the test run: scripts/tree.sh TREE, TREE
# one of native, asan, tsan, openssl (OpenSSL for the Windows tests),
# windows, fuzz. Its output goes to build/logs/build-TREE.log; its time and
# result are added to build/logs/times.txt as "build TREE|SECONDS|RESULT".
# Run by scripts/trees.mk under its jobserver, or alone with every core.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

tree=${1:?usage: scripts/tree.sh native|asan|tsan|openssl|windows|fuzz}
case "$tree" in
  native) run() { build_tree build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWIN_BENCH=ON; } ;;
  asan) run() { build_tree build/asan -DCMAKE_BUILD_TYPE=Debug -DTWIN_SANITIZE=ON; } ;;
  tsan) run() { build_tree build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWIN_TSAN=ON; } ;;
  # Once a machine: kept in a cache outside the checkout, keyed by version.
  openssl) run() { scripts/win-openssl.sh; } ;;
  # Without OpenSSL the tree would build and every DTLS test skip: no
  # OpenSSL is a failure here, not a quieter run.
  windows)
    run() {
      local ossl
      ossl=$(scripts/win-openssl.sh --dir) || { echo "no OpenSSL for Windows: scripts/win-openssl.sh --dir failed"; return 1; }
      [ -n "$ossl" ] || { echo "no OpenSSL for Windows: scripts/win-openssl.sh --dir named no directory"; return 1; }
      build_tree build/win64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" -DTWIN_WIN_OPENSSL="$ossl"
    } ;;
  fuzz)
    run() {
      command -v clang++ >/dev/null || { echo "no clang++: the fuzz targets cannot be built"; return 1; }
      CC=clang CXX=clang++ build_tree build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWIN_FUZZ=ON -DTWIN_TESTS=OFF
    } ;;
  *) echo "tree.sh: no tree $tree" >&2; exit 2 ;;
esac

mkdir -p build/logs
log=build/logs/build-$tree.log
t0=$SECONDS r=ok
run >"$log" 2>&1 || r=FAILED
echo "build $tree|$((SECONDS - t0))|$r" >>build/logs/times.txt
echo "== build $tree: $((SECONDS - t0)) s$([ "$r" = ok ] || echo " FAILED")"
[ "$r" = ok ]
