#!/usr/bin/env bash
# Time to load the plug-in from Vantrel.app and get an audio unit, in fresh
# processes: the first load of a process (module mapped, entry called, unit
# made) and a second one in the same process (module already loaded).
#
#   bash bench/host/load.sh [RUNS]   (build first: bash scripts/build.sh)
#
# Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=build/bench/host/plugin_load_time
[ -x "$bench" ] || { echo "build first (bash scripts/build.sh)" >&2; exit 1; }
runs=${1:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < runs; i++)); do "$bench" build/Vantrel.app; done >"$work/times"
summary() { # column label
  sort -n <(cut -d' ' -f"$1" "$work/times") | awk -v label="$2" '
    { v[NR] = $1 }
    END { printf "%s (us): median %d, min %d, max %d over %d runs\n", label, v[int((NR + 1) / 2)], v[1], v[NR], NR }'
}
summary 1 "first load of the process, bundle to unit"
summary 2 "again in the same process, module already loaded"
