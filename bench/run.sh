#!/usr/bin/env bash
# Builds the benchmark programs optimised and runs each against its baseline.
# Usage: bench/run.sh [seconds per benchmark] [repetitions]   (default 2, 1)
# With more than one repetition the runs of a program's benchmarks are
# interleaved at random and only their aggregates are shown, so that a
# baseline and its subject see the same load of a shared machine.
# A short value is the CI smoke run: it checks that every program runs to
# its end, and asserts nothing about the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-2}"
repetitions="${2:-1}"
programs=(ipc_round_trip_bench satlogd_throughput_bench chip_receive_bench
          module_message_bench engine_epoch_bench modem_log_serial_bench)
cmake --preset bench >/dev/null
cmake --build --preset bench --target "${programs[@]}" receiver_start_bench
bin=build/bench/bench
flags=(--benchmark_min_time="$seconds")
if [ "$repetitions" -gt 1 ]; then
  flags+=(--benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true
          --benchmark_report_aggregates_only=true)
fi
# The satlogd and obrin_log_serial runs write 24 MB and 8 MB each; a run per
# case is enough for a smoke.
for program in "${programs[@]}"; do
  "$bin/$program" "${flags[@]}"
done
# The receiver's starts end to end: a short run is one simulated sky, a
# full run five.
runs=5
if awk "BEGIN { exit !($seconds < 1) }"; then
  runs=1
fi
"$bin/receiver_start_bench" --runs "$runs"
