#!/usr/bin/python3
# Prints checksum cases for the packet library's tests: one line per case, the bytes in hex,
# then the offset and length of the range, then scapy's checksum() of that range. Fixed seed, so
# every run prints the same cases.
import random

from scapy.utils import checksum

rng = random.Random(45)
for length in list(range(1, 12)) + [63, 64, 255, 1500, 1501]:
    data = bytes(rng.randrange(256) for _ in range(length + 5))
    for offset in (0, 1, 3):
        print(data.hex(), offset, length, checksum(data[offset:offset + length]))
# Sums that carry: all 0xFF and a run near the fold.
for data in (b"\xff" * 9, b"\xff\xff\x00\x01" * 7):
    print(data.hex(), 1, len(data) - 1, checksum(data[1:]))
