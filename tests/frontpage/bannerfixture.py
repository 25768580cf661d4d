#!/usr/bin/env python3
"""SMBIOS table dumps for the front page banner tests, after the SMBIOS 3.2 structure layouts.

The dump is laid out as a table dump tool writes one: the 3.0 entry point at offset 0 with its
table address set to 32, the structure table at offset 32. The tables hold a firmware and a
system record, an empty processor socket before a populated one, and two memory array mapped
address records of 2 GiB (kilobyte fields) and 1 GiB (the 64-bit byte fields).

    bannerfixture.py OUT.bin [--speed MHZ] [--product N]

--product numbers the system record's product string (2, or one past its four strings).
"""

import argparse
import struct

TABLE_OFFSET = 32


def structure(kind, handle, formatted, strings=()):
    header = struct.pack("<BBH", kind, 4 + len(formatted), handle)
    text = b"".join(s.encode("ascii") + b"\0" for s in strings)
    return header + formatted + (text + b"\0" if strings else b"\0\0")


def firmware(handle):
    formatted = struct.pack("<BBHBBQBBBBBB", 1, 2, 0xE800, 3, 0, 1 << 7, 0x01, 0x08, 2, 18, 0xFF,
                            0xFF)
    return structure(0, handle, formatted, ["Fixture Firmware Co", "FW 2.18.1", "12/27/2026"])


def system(handle, product):
    uuid = bytes.fromhex("6b2f0e4d1c3a4b5e8f70a1b2c3d4e5f6")
    formatted = struct.pack("<BBBB16sBBB", 1, product, 3, 4, uuid, 6, 0, 0)
    return structure(1, handle, formatted, ["Fixture Maker", "Frontier X200", "1.0", "FX-1"])


def processor(handle, version, status, speed):
    cpu_id = struct.pack("<II", 0x000306A9, 0x0781FBFF)
    formatted = struct.pack("<BBBB8sBBHHHBBHHHBBBBBBHHHHH",
                            1, 0x03, 0xFE, 2, cpu_id, 3, 0x80, 100, 3000, speed, status, 0x01,
                            0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 1, 1, 1, 0x0004, 0x0001, 1, 1, 1)
    return structure(4, handle, formatted, ["CPU Socket", "Fixture Silicon", version])


def memory_array(handle):
    formatted = struct.pack("<BBBIHHQ", 0x03, 0x03, 0x03, 0x80000000, 0xFFFE, 2, 0x100000000)
    return structure(16, handle, formatted)


def mapping_kilobytes(handle, array, start_kb, end_kb):
    formatted = struct.pack("<IIHBQQ", start_kb, end_kb, array, 1, 0, 0)
    return structure(19, handle, formatted)


def mapping_bytes(handle, array, start, end):
    formatted = struct.pack("<IIHBQQ", 0xFFFFFFFF, 0xFFFFFFFF, array, 1, start, end)
    return structure(19, handle, formatted)


def tables(speed, product):
    return [
        firmware(0x0000),
        system(0x0001, product),
        processor(0x0400, "Absent Processor", 0x00, 3000),
        processor(0x0401, "Virtual CPU Model 9", 0x41, speed),
        memory_array(0x1000),
        mapping_kilobytes(0x1300, 0x1000, 0, 0x1FFFFF),
        mapping_bytes(0x1301, 0x1000, 0x100000000, 0x13FFFFFFF),
        structure(127, 0xFEFF, b""),
    ]


def checksum(data):
    return (-sum(data)) & 0xFF


def dump(structures):
    table = b"".join(structures)
    entry = bytearray(struct.pack("<5sBBBBBBBIQ", b"_SM3_", 0, 0x18, 3, 2, 0, 1, 0, len(table),
                                  TABLE_OFFSET))
    entry[5] = checksum(entry)
    return bytes(entry) + bytes(TABLE_OFFSET - len(entry)) + table


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--speed", type=int, default=2400)
    parser.add_argument("--product", type=int, default=2,
                        help="the number of the system record's product string")
    args = parser.parse_args()
    with open(args.out, "wb") as out:
        out.write(dump(tables(args.speed, args.product)))


if __name__ == "__main__":
    main()
