#!/usr/bin/env bash
# Builds what the demo runs (the programs, the test daemon and the array
# simulator; no test programs) and runs the main job: the commands against
# the test daemon, showing their output. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
ensure_packages cmake make g++ lld libgtest-dev libgmock-dev googletest libssl-dev
build_tree build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -- demo_programs
exec bash scripts/demo-run.sh build/native
