#!/usr/bin/env bash
# Runs one libFuzzer target for a few seconds from its seed corpus, keeping
# what it finds in a temporary directory: run_briefly.sh FUZZER SEEDS SECONDS
set -euo pipefail
fuzzer=$1
seeds=$2
seconds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$work/" \
  "$work" "$seeds" >"$work/log" 2>&1; then
  echo "$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$') inputs, no failure"
  echo "1 passed, 0 failed"
else
  tail -n 40 "$work/log"
  for input in "$work"/crash-* "$work"/leak-* "$work"/timeout-*; do
    [[ -f $input ]] && echo "failing input ($input): $(od -An -tx1 "$input" | tr -s ' ')"
  done
  echo "0 passed, 1 failed"
  exit 1
fi
