#!/usr/bin/env bash
# Start-up cost of auhost as a whole process: `auhost list` from start to exit
# and its peak memory, median of RUNS runs, for each auhost given (to compare
# two builds side by side), after the floor: a program that links only cairo.
#
#   bash bench/host/startup.sh [AUHOST...]   (default: build/host/auhost; build first)
#   RUNS=30 by default. Prints wall and processor time and peak memory.
#
# Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=build/bench/host/process_startup
[ -x "$bench" ] || { echo "build first (bash scripts/build.sh)" >&2; exit 1; }
[ $# -gt 0 ] || set -- build/host/auhost
floor=build/bench/host/cairo_only_startup
[ -x "$floor" ] && echo "a program that links only cairo: $("$bench" "${RUNS:-30}" "$floor")"
for auhost in "$@"; do
  [ -x "$auhost" ] || { echo "no auhost at $auhost" >&2; exit 1; }
  echo "$auhost list: $("$bench" "${RUNS:-30}" "$auhost" list)"
  echo "  shared libraries: $(ldd "$auhost" | wc -l), GTK among them: $(ldd "$auhost" | grep -c 'libgtk' || true)"
done
