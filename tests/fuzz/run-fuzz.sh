#!/usr/bin/env bash
# Runs one fuzz target for a bounded count from its seeds; the corpus it grows stays in WORK.
# usage: run-fuzz.sh FUZZER SEEDS WORK
set -euo pipefail
fuzzer=$1
seeds=$2
work=$3
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
# The platform traps IN/OUT through its own SIGSEGV handler.
export ASAN_OPTIONS=allow_user_segv_handler=1:handle_segv=0:detect_leaks=0
exec "$fuzzer" -runs=20000 -max_total_time=20 -max_len=65536 -rss_limit_mb=2048 -seed=1 \
  "$work/corpus" "$seeds"
