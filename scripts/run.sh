#!/usr/bin/env bash
# Installs what is missing and builds Vantrel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
echo "Built into $(pwd)/${BUILD_DIR:-build}"
