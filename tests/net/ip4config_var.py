#!/usr/bin/env python3
"""Writes an IPv4 configuration variable as a file of a variable store folder.

The variable: u16 checksum, u16 entry count, one 12-byte entry per item {u16 data offset, u16 0,
u32 data size, u32 item type}, then the items' data packed from the end of the variable towards
the front, the first entry's data last. The checksum is chosen so that the 16-bit ones-complement
sum of the whole variable (little-endian words, an odd last byte as a low byte) is 0xFFFF.
The store's file holds the attributes (u32, non-volatile and boot-service access) first.

  ip4config_var.py OUT [--policy static|dhcp] [--manual A/M] [--gateway A,...] [--dns A,...]
                   [--entry TYPE:HEX]... [--count N] [--bad-checksum]

--entry adds an item of any type with raw data; --count writes another entry count than the
entries; --bad-checksum spoils the checksum.
"""
import argparse
import ipaddress
import struct
import sys


def ones_sum(data):
    total = 0
    if len(data) % 2:
        total = data[-1]
    for i in range(0, len(data) - 1, 2):
        total += data[i] | (data[i + 1] << 8)
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return total


def address_list(text):
    return b"".join(ipaddress.IPv4Address(a).packed for a in text.split(",") if a)


def encode(items, count=None, bad_checksum=False):
    """items: (type, data) pairs in the order they are saved."""
    size = 4 + 12 * len(items) + sum(len(d) for _, d in items)
    body = bytearray(size)
    end = size
    for index, (kind, data) in enumerate(items):
        end -= len(data)
        struct.pack_into("<HHII", body, 4 + 12 * index, end, 0, len(data), kind)
        body[end:end + len(data)] = data
    struct.pack_into("<H", body, 2, len(items) if count is None else count)
    checksum = (~ones_sum(bytes(body))) & 0xFFFF
    if bad_checksum:
        checksum ^= 0x0101
    struct.pack_into("<H", body, 0, checksum)
    assert bad_checksum or ones_sum(bytes(body)) == 0xFFFF
    return bytes(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--policy", choices=["static", "dhcp"], default="static")
    parser.add_argument("--manual")
    parser.add_argument("--gateway")
    parser.add_argument("--dns")
    parser.add_argument("--entry", action="append", default=[])
    parser.add_argument("--count", type=int)
    parser.add_argument("--bad-checksum", action="store_true")
    args = parser.parse_args()

    items = [(1, struct.pack("<I", 1 if args.policy == "dhcp" else 0))]
    if args.manual:
        address, mask = args.manual.split("/")
        items.append((2, ipaddress.IPv4Address(address).packed + ipaddress.IPv4Address(mask).packed))
    if args.gateway:
        items.append((3, address_list(args.gateway)))
    if args.dns:
        items.append((4, address_list(args.dns)))
    for entry in args.entry:
        kind, data = entry.split(":")
        items.append((int(kind), bytes.fromhex(data)))
    value = encode(items, args.count, args.bad_checksum)
    with open(args.out, "wb") as out:
        out.write(struct.pack("<I", 3) + value)
    return 0


if __name__ == "__main__":
    sys.exit(main())
