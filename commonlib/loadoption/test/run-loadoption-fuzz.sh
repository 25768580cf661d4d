#!/usr/bin/env bash
# Runs the load option fuzz target for a bounded time from a few well-formed and broken options.
set -euo pipefail
fuzzer=$1
work=$2
rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus"
python3 - "$work/seeds" <<'PY'
import struct, sys
def text(s): return (s + "\0").encode("utf-16-le")
def node(t, st, body=b""): return struct.pack("<BBH", t, st, 4 + len(body)) + body
end = node(0x7F, 0xFF)
file_node = node(4, 4, text("\\EFI\\boot\\bootx64.efi"))
hd = node(4, 1, struct.pack("<IQQ", 1, 0x800, 0x2000) + bytes(range(16)) + b"\x02\x02")
def option(desc, paths, optional=b""):
    return struct.pack("<IH", 1, len(paths)) + text(desc) + paths + optional
seeds = {
    "plain": option("Disk", hd + file_node + end),
    "optional": option("With data", file_node + end, b"console=ttyS0"),
    "two-paths": option("Two", file_node + end + node(4, 4, text("\\initrd")) + end),
    "instances": option("Inst", file_node + node(0x7F, 0x01) + file_node + end),
    "short-node": option("Bad", b"\x04\x04\x02\x00" + end),
}
for name, data in seeds.items():
    open(f"{sys.argv[1]}/{name}", "wb").write(data)
PY
exec "$fuzzer" -runs=30000 -max_total_time=60 -max_len=4096 -rss_limit_mb=2048 \
  "$work/corpus" "$work/seeds"
