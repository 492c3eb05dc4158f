#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded
# time, in parallel, from the seed corpus the tests' fixtures give.
# Usage: scripts/fuzz.sh [seconds per target] [target ...]
# A crash, leak or sanitizer report fails the run; its input is kept in
# build/fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_all
# Absolute: a target may work in a directory of its own.
out="$PWD/build/fuzz"
bin="$out/fuzz"
work="$out/run"
rm -rf "$work"
mkdir -p "$work" "$out/artifacts"
"$bin/fuzz_seeds" "$work/seeds"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$bin"/*_fuzz; do
    targets+=("$(basename "$t")")
  done
fi
jobs="$(nproc)"
if [ "$jobs" -gt 8 ]; then
  jobs=8
fi
run_one() {
  local t="$1" seconds="$2" bin="$3" work="$4" out="$5"
  mkdir -p "$work/corpus/$t" "$out/artifacts/$t"
  local seeds="$work/seeds/$t"
  mkdir -p "$seeds"
  if "$bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/$t/" "$work/corpus/$t" "$seeds" \
      >"$work/$t.log" 2>&1; then
    echo "fuzz $t: ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" | grep -o '[0-9]*$') inputs)"
  else
    echo "fuzz $t: FAILED; input kept in build/fuzz/artifacts/$t/"
    grep -E 'ERROR|SUMMARY|engine stopped|runtime error' "$work/$t.log" | head -5
    return 1
  fi
}
export -f run_one
printf '%s\n' "${targets[@]}" |
  xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$bin" "$work" "$out"
