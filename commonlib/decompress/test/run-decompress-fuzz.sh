#!/usr/bin/env bash
# Runs the decoder fuzz target for a bounded time from a few well-formed streams.
set -euo pipefail
fuzzer=$1
work=$2
rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus"
python3 - "$work/seeds" <<'PY'
import struct, sys
def stream(bits, original):
    bits = "".join(c for c in bits if c in "01")
    bits += "0" * (-len(bits) % 8)
    body = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)) + b"\0"
    return struct.pack("<II", len(body), original) + body
seeds = {
    "empty": stream("0000000000000000 00000 00000 000000000 000000000 0000 0000", 0),
    "abcabc": stream("0000000000000100 00101 000 000 001 01 001 100000001 0 001001101 1 1 1 0"
                     " 010001000 1 0000 0010 00 01 10 11 0", 6),
    "abcab": stream("0000000000000101 00101 000 000 010 00 010 001 001100100 10 001001101 0 11"
                    " 0 0000 0000 10 0 11 10 0", 5),
    "runs": stream("0000000000000101 00101 000 000 001 00 010 010 111111110 0 000101101 11 0"
                   " 110001110 11 0 000000100 10 0000 0000 10 0 0 0 11", 1000),
}
for name, data in seeds.items():
    open(f"{sys.argv[1]}/{name}", "wb").write(data)
PY
exec "$fuzzer" -runs=200000 -max_total_time=60 -max_len=4096 -rss_limit_mb=2048 \
  "$work/corpus" "$work/seeds"
