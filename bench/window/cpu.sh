#!/usr/bin/env bash
# CPU time of the editor's window while little changes, on a virtual display:
# `auhost edit --automate grunt` (one knob moving about 30 times a second) at
# scale 1 and at GDK_SCALE=2, measured from /proc over SECONDS, and the
# editor's window with 20,000 main-queue tasks a second that touch no view
# (with the frames it drew meanwhile).
#
#   bash bench/window/cpu.sh [SECONDS]   (build first: bash scripts/build.sh)
#
# AUHOST=path picks another auhost (the tasks case always uses this tree's
# build). Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
auhost=${AUHOST:-build/host/auhost}
cost=build/bench/window/window_cpu_cost
shown=build/bench/window/window_shown

if [ "${CPU_SH_INSIDE:-}" = 1 ]; then
    ticks() { # user + system clock ticks of a process
        awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
    }
    automate() { # LABEL, then environment settings
        local label=$1
        shift
        env "$@" "$auhost" edit --automate grunt >/dev/null 2>&1 &
        local pid=$!
        # Shown and first drawn: the editor's ground at the top of its window.
        "$shown" Vantrel 300 5 cc2244 || { kill "$pid"; exit 1; }
        local before after
        before=$(ticks "$pid")
        sleep "$seconds"
        after=$(ticks "$pid")
        kill "$pid"
        wait "$pid" 2>/dev/null || true
        awk -v l="$label" -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
            'BEGIN { printf "auhost edit --automate grunt, %s: CPU %.2f s in %d s: %.1f %% of a core\n", l, t / hz, s, 100 * t / hz / s }'
    }
    automate "scale 1" GDK_SCALE=1
    automate "scale 2" GDK_SCALE=2
    if [ -x "$cost" ]; then
        printf '20,000 main-queue tasks a second touching no view: '
        "$cost" build/Vantrel.app 20000 "$seconds"
    fi
    exit 0
fi

[ -x "$auhost" ] && [ -x "$shown" ] || { echo "build first (bash scripts/build.sh)" >&2; exit 1; }
CPU_SH_INSIDE=1 NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "$seconds"
