#!/usr/bin/env bash
# Whole-process benchmark of auhost, side by side with sox doing a comparable
# chain (five biquads and overdrive) on the same files.
#
#   bash bench/host/run.sh [AUHOST]   (default: build/host/auhost; build it first)
#
# For a 60 s and a 600 s stereo 48 kHz 32-bit float file it prints each
# program's real-time factor (audio seconds per wall-clock second) and peak
# memory (maximum resident set size from /usr/bin/time -v), best of three runs.
# Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
auhost=${1:-build/host/auhost}
[ -x "$auhost" ] || { echo "no auhost at $auhost: build first (bash scripts/build.sh)" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is needed for the comparison" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time (GNU time) is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One low-pass biquad with unity gain at DC, applied five times.
biquad="biquad 0.06745 0.1349 0.06745 1 -1.1430 0.4128"

# Runs a command three times under /usr/bin/time -v; prints "seconds peak_kB"
# of the fastest run and the largest peak memory of the three.
measure() {
  for run in 1 2 3; do
    /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null
    awk -F': ' '
      /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; wall = s }
      /Maximum resident set size/ { rss = $2 }
      END { printf "%.3f %d\n", wall, rss }' "$work/time.txt"
  done | sort -n | awk 'NR == 1 { wall = $1 } $2 > rss { rss = $2 } END { printf "%.3f %d\n", wall, rss }'
}

printf "%-8s %-8s %12s %14s %14s\n" "length" "program" "wall (s)" "x real time" "peak RSS (MB)"
for seconds in 60 600; do
  input="$work/in-$seconds.wav"
  # Tones with noise: something for both chains to chew on.
  sox -n -r 48000 -c 2 -b 32 -e floating-point "$input" \
    synth "$seconds" sine 110 sine 165 pinknoise vol 0.5
  read -r wall rss < <(measure "$auhost" render -q -P "Bad Attitude" "$input" "$work/out-auhost.wav")
  awk -v s="$seconds" -v w="$wall" -v r="$rss" 'BEGIN { printf "%-8s %-8s %12.2f %14.0f %14.1f\n", s "s", "auhost", w, s / w, r / 1024 }'
  read -r wall rss < <(measure sox -V1 "$input" -b 32 -e floating-point "$work/out-sox.wav" \
    $biquad $biquad $biquad $biquad $biquad overdrive)
  awk -v s="$seconds" -v w="$wall" -v r="$rss" 'BEGIN { printf "%-8s %-8s %12.2f %14.0f %14.1f\n", s "s", "sox", w, s / w, r / 1024 }'
  rm -f "$work"/out-*.wav
done
