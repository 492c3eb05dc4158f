#!/usr/bin/env bash
# Builds the benchmark programs optimised and runs each against its baseline.
# Usage: bench/run.sh [seconds per benchmark]   (default 2)
# A short value is the CI smoke run: it checks that every program runs to
# its end, and asserts nothing about the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-2}"
cmake --preset bench >/dev/null
cmake --build --preset bench --target ipc_round_trip_bench satlogd_throughput_bench
bin=build/bench/bench
"$bin/ipc_round_trip_bench" --benchmark_min_time="$seconds"
# Each satlogd run writes 24 MB; a run per line size is enough for a smoke.
"$bin/satlogd_throughput_bench" --benchmark_min_time="$seconds"
