#!/usr/bin/env bash
# Builds the native tree and runs the main job: the commands against the test
# daemon, showing their output. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
ensure_packages cmake make g++ libgtest-dev libgmock-dev googletest libssl-dev
build_tree build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ ! -x build/native/twinctl ] || [ ! -x build/native/fakedaemon ]; then
  echo "The commands and the test daemon are not built yet; only the library and its tests are."
  echo "Running the library's tests instead:"
  ctest --test-dir build/native -j"$(jobs)"
  exit 0
fi
exec bash scripts/demo-run.sh build/native
