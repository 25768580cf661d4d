#!/usr/bin/env bash
# Runs the structure printer fuzz target for a bounded time from the test fixtures' tables and a
# few damaged ones.
set -euo pipefail
fuzzer=$1
fixtures=$2
work=$3
rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus" "$work/dumps"
python3 "$fixtures" "$work/dumps"
python3 - "$work/dumps" "$work/seeds" <<'PY'
import struct, sys
dumps, seeds = sys.argv[1], sys.argv[2]
for name in ("v28", "v35"):
    data = open(f"{dumps}/{name}.bin", "rb").read()
    table = data[32:]
    # The first byte picks the show level (low bits) and the version (bits 3-4).
    for level, version in ((3, 1), (2, 3), (4, 2)):
        open(f"{seeds}/{name}-{level}-{version}", "wb").write(bytes([level | version << 3]) + table[:2000])
    open(f"{seeds}/{name}-cut", "wb").write(bytes([3]) + table[:333])
damaged = {
    "short-length": bytes([3, 1, 2, 0, 0, 0, 0]),
    "no-double-nul": bytes([3, 1, 0x1B, 1, 0]) + bytes(0x17) + b"abc",
    "huge-counts": bytes([4, 3, 0x16, 2, 0]) + bytes(0x0F) + bytes([0xFF, 0xFF, 0, 0, 0, 0]),
    "log": bytes([0x01, 0x92, 0x23, 1, 2, 3, 4, 5, 0x01, 0x10, 0]) + bytes(7) + b"\xff",
}
for name, data in damaged.items():
    open(f"{seeds}/{name}", "wb").write(data)
PY
exec "$fuzzer" -runs=30000 -max_total_time=60 -max_len=4096 -rss_limit_mb=2048 \
  "$work/corpus" "$work/seeds"
