#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test.
# Usage: scripts/test.sh [dev|ci]
set -euo pipefail
preset="${1:-dev}"
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
