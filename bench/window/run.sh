#!/usr/bin/env bash
# Time from a mouse event to the redrawn editor window, on a virtual display.
#
#   bash bench/window/run.sh   (build first: bash scripts/build.sh)
#
# Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=build/bench/window/editor_redraw_bench
[ -x "$bench" ] || { echo "build first (bash scripts/build.sh)" >&2; exit 1; }
NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$bench" build/Vantrel.app \
  --benchmark_repetitions=3 "$@"
