#!/usr/bin/env bash
# Runs the volume walk fuzz target for a bounded time from the volumes the builder made.
set -euo pipefail
fuzzer=$1
seeds=$2
work=$3
rm -rf "$work"
mkdir -p "$work/corpus"
exec "$fuzzer" -runs=100000 -max_total_time=45 -max_len=65536 -rss_limit_mb=2048 \
  "$work/corpus" "$seeds"
