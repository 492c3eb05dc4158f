#!/usr/bin/env bash
# Which production code the end-to-end scenarios reach.
#
# Builds the `coverage` preset (gcc --coverage), runs every CTest test that
# carries the label `scenario` (the daemon against the chip simulator, the
# station replays, the scripted server sessions: unit tests do not count),
# and prints per folder the share of production lines and functions they
# reached, then the functions never reached, grouped by file.
#
# Usage: scripts/coverage.sh [-n] [-R REGEX] [-j JOBS] [--no-unreached]
#   -n              reuse the build and counters as they are (report only)
#   -R REGEX        run only the scenarios whose name matches
#   -j JOBS         scenarios run in parallel (default 8)
#   --no-unreached  print the per-folder table only
set -euo pipefail
cd "$(dirname "$0")/.."

report_only=0
regex=""
jobs=8
unreached=1
while [ $# -gt 0 ]; do
  case "$1" in
    -n) report_only=1 ;;
    -R) regex="$2"; shift ;;
    -j) jobs="$2"; shift ;;
    --no-unreached) unreached=0 ;;
    *) echo "usage: $0 [-n] [-R REGEX] [-j JOBS] [--no-unreached]" >&2; exit 2 ;;
  esac
  shift
done

build=build/coverage
status=0
if [ "$report_only" -eq 0 ]; then
  scripts/install-deps.sh
  # Counters are written next to each object file: a compiler cache would
  # hand back objects whose notes name another tree.
  cmake --preset coverage -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= >/dev/null
  cmake --build --preset coverage
  find "$build" -name '*.gcda' -delete
  ctest_args=(--preset coverage -j "$jobs")
  if [ -n "$regex" ]; then
    ctest_args+=(-R "$regex")
  fi
  # A failing scenario still leaves its counters: report them, then fail.
  ctest "${ctest_args[@]}" || status=$?
fi

# Processes that share an object's counters (the daemons, the module in the
# framework's stand-in, forked children) can leave a branch count that gcov
# prints as negative; only lines and functions are reported, so such lines
# are skipped rather than fatal.
gcovr --root . --object-directory "$build" --json "$build/coverage.json" \
  --filter 'engine/' --filter 'gpsd/' --filter 'supl/' --filter 'location_service/' \
  --filter 'ipc/' --filter 'gps_module/' --filter 'satlogd/' \
  --exclude '.*/tests/.*' --gcov-ignore-parse-errors -j "$(nproc)" "$build"
args=("$build/coverage.json")
if [ "$unreached" -eq 1 ]; then
  args+=(--unreached)
fi
python3 scripts/coverage_report.py "${args[@]}"
exit "$status"
