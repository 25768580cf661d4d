#!/usr/bin/env bash
# Runs the disk fuzz target for a bounded time from seeds made by the real tools.
set -euo pipefail
fuzzer=$1
work=$2
rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus"
if command -v mkfs.fat >/dev/null && command -v sgdisk >/dev/null; then
  mkfs.fat -C "$work/seeds/fat12.img" 160 >/dev/null
  printf 'x' > "$work/x.txt"
  MTOOLS_SKIP_CHECK=1 mmd -i "$work/seeds/fat12.img" ::/DIR
  MTOOLS_SKIP_CHECK=1 mcopy -i "$work/seeds/fat12.img" "$work/x.txt" "::/DIR/A long name.txt"
  truncate -s 128K "$work/seeds/gpt.img"
  sgdisk -a 1 -n 1:34:200 "$work/seeds/gpt.img" >/dev/null
fi
exec "$fuzzer" -runs=20000 -max_total_time=60 -max_len=200000 -rss_limit_mb=2048 \
  "$work/corpus" "$work/seeds"
