#!/usr/bin/env bash
# Installs what is missing, builds Vantrel and runs the host.
#   bash scripts/run.sh                 render the built-in demo through a factory preset
#                                       into BUILD_DIR/vantrel-demo.wav
#   bash scripts/run.sh COMMAND ...     run any auhost command, e.g. render IN.wav OUT.wav -P 2
# The build happens in the repository (BUILD_DIR, default build, is taken
# there); auhost runs in the folder the script was started from, so relative
# names are the caller's. Standard output is auhost's alone: what installing
# and building print goes to standard error.
set -euo pipefail
# A CDPATH would lead the cd below elsewhere and make it print the folder.
unset CDPATH
# Started with standard error closed, the shell may hold this script there,
# open for reading: what goes to standard error is then dropped instead of
# failing the build.
if [ -r /proc/$$/fdinfo/2 ]; then
  while read -r key value; do
    if [ "$key" = flags: ] && (((8#$value & 3) == 0)); then exec 2>/dev/null; fi
  done </proc/$$/fdinfo/2
elif [ -d /proc/$$/fd ]; then
  exec 2>/dev/null # not open at all
fi
repo=$(cd -- "$(dirname -- "$0")/.." && pwd)
(
  cd -- "$repo"
  bash scripts/setup.sh
  bash scripts/build.sh
) >&2
build_dir=${BUILD_DIR:-build}
case $build_dir in
/*) ;;
*) build_dir=$repo/$build_dir ;;
esac
echo "Built into $build_dir" >&2
if (($# == 0)); then
  exec "$build_dir/host/auhost" demo "$build_dir/vantrel-demo.wav"
fi
exec "$build_dir/host/auhost" "$@"
