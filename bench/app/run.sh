#!/usr/bin/env bash
# Start of the application to its first drawn frame, on a virtual display.
#
#   bash bench/app/run.sh [RUNS]   (build first: bash scripts/build.sh)
#
# Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=build/bench/app/app_first_frame
app=build/Vantrel.app/Contents/MacOS/Vantrel
[ -x "$bench" ] && [ -x "$app" ] || { echo "build first (bash scripts/build.sh)" >&2; exit 1; }
NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$bench" "$app" "${1:-20}"
