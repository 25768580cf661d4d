#!/usr/bin/env bash
# Runs the variable dump fuzz target for a bounded time from a few good and damaged files.
set -euo pipefail
fuzzer=$1
work=$2
rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus"
python3 - "$work/seeds" <<'PY'
import struct, sys, uuid, zlib
def record(name, guid, attributes, data):
    n = (name + "\0").encode("utf-16-le")
    body = struct.pack("<II", len(n), len(data)) + n + uuid.UUID(guid).bytes_le
    body += struct.pack("<I", attributes) + data
    return body + struct.pack("<I", zlib.crc32(body))
g = "8be4df61-93ca-11d2-aa0d-00e098032b8c"
one = record("BootOrder", g, 7, b"\x01\x00")
two = one + record("Vendor", "3c9a1d2e-7f40-4b6a-9e15-2d8c0b4f6a71", 3, b"data" * 20)
seeds = {"one": one, "two": two, "empty-data": record("E", g, 7, b""),
         "trailing": one + b"xyz", "cut": two[:-5],
         "huge": struct.pack("<II", 0xFFFFFFF0, 0x20) + b"\0" * 40}
for name, data in seeds.items():
    open(f"{sys.argv[1]}/{name}", "wb").write(data)
PY
exec "$fuzzer" -runs=30000 -max_total_time=60 -max_len=4096 -rss_limit_mb=2048 \
  "$work/corpus" "$work/seeds"
