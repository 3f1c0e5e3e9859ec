#!/usr/bin/env bash
# Installs what is missing, builds Vantrel and runs the host.
#   bash scripts/run.sh                 render the built-in demo through a factory preset
#   bash scripts/run.sh COMMAND ...     run any auhost command, e.g. render IN.wav OUT.wav -P 2
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
echo "Built into $(pwd)/$build_dir"
if (($# == 0)); then
  exec "$build_dir/host/auhost" demo "$build_dir/vantrel-demo.wav"
fi
exec "$build_dir/host/auhost" "$@"
