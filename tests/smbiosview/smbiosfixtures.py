#!/usr/bin/env python3
"""SMBIOS table dumps for the smbiosview tests, laid out after the SMBIOS standard's structures.

Each dump is written as a table dump tool writes one: the entry point at offset 0 (2.1 for the
version 2.8 tables, 3.0 for the version 3.5 tables) with its table address set to 32, the
structure table at offset 32. A system event log read through a 32-bit address follows the
table; the type-15 structure's address is its offset in the file (the platform copies it into
memory and points the structure at the copy).

    smbiosfixtures.py OUTDIR       writes v28.bin and v35.bin
"""

import struct
import sys

TABLE_OFFSET = 32


def structure(kind, handle, formatted, strings=()):
    header = struct.pack("<BBH", kind, 4 + len(formatted), handle)
    text = b"".join(s.encode("ascii") + b"\0" for s in strings)
    return header + formatted + (text + b"\0" if strings else b"\0\0")


def checksum(data):
    return (-sum(data)) & 0xFF


class Tables:
    def __init__(self, major, minor):
        self.major, self.minor = major, minor
        self.items = []
        self.log = b""

    def at_least(self, major, minor):
        return (self.major, self.minor) >= (major, minor)

    def add(self, kind, formatted, strings=()):
        handle = len(self.items)
        self.items.append([kind, handle, formatted, list(strings)])
        return handle


def event_log():
    """A type-1 log header and five records, then the end-of-log record."""
    header = bytes([0x11, 0x22, 0x33, 0x44, 0x55, 0x06, 0x07, 0x70, 0x03, 0x40, 0x20, 0x5E,
                    0, 0, 0, 0x01])
    records = [
        # single-bit ECC error, read, format 1 (handle of the failed element)
        bytes([0x01, 0x80 | 11, 0x23, 0x04, 0x15, 0x12, 0x30, 0x45, 0x01]) + struct.pack("<H", 0x10),
        # system boot, not read, no variable data
        bytes([0x17, 8, 0x24, 0x12, 0x31, 0x08, 0x05, 0x00]),
        # system limit exceeded, format 5 (system management type: +5V out of range)
        bytes([0x10, 13, 0x55, 0x01, 0x02, 0x03, 0x04, 0x05, 0x05]) + struct.pack("<I", 0x03),
        # POST error, format 4 (POST results bitmap)
        bytes([0x08, 17, 0x22, 0x06, 0x07, 0x08, 0x09, 0x10, 0x04]) +
        struct.pack("<II", 0x00000028, 0x00000080),
        # a year byte past the standard's range
        bytes([0x06, 8, 0x80, 0x01, 0x01, 0x00, 0x00, 0x00]),
    ]
    return header, b"".join(records) + b"\xff" + bytes(7)


def build(t):
    v3 = t.at_least(3, 0)
    chars = (1 << 3) | (1 << 4) | (1 << 7) | (1 << 11) | (1 << 15) | (1 << 16)
    bios = struct.pack("<BBHBBQBB", 1, 2, 0xE800, 3, 0xFF if v3 else 0x0F, chars, 0x03, 0x19)
    bios += bytes([2, 7, 1, 3])
    if v3:
        bios += struct.pack("<H", 0x4010)
    t.add(0, bios, ["Fixture Firmware", "2.7.1", "03/14/2024"])
    uuid = bytes.fromhex("33221100554477668899aabbccddeeff")
    t.add(1, struct.pack("<BBBB16sBBB", 1, 2, 3, 4, uuid, 5, 5, 6),
          ["Example Systems", "Model 10", "Rev A", "SN-1001", "SKU-77", "Family X"])
    chassis = t.add(3, struct.pack("<BBBBBBBBBIBBBB", 1, 0x83, 2, 3, 4, 3, 3, 4, 3, 0x12345678,
                                   2, 1, 2, 3) + bytes([0x83, 0x01, 0x02, 0x11, 0x00, 0x04]) +
                    bytes([5]),
                    ["Example Systems", "C1", "CH-5", "Asset-9", "SKU-CH"])
    t.add(2, struct.pack("<BBBBBBBHBB", 1, 2, 3, 4, 5, 0x09, 6, chassis, 0x0A, 0),
          ["Example Systems", "Board 5", "1.1", "MB-42", "Tag-3", "Slot A"])
    l1 = t.add(7, struct.pack("<BHHHHHBBBB", 1, 0x0180, 0x0040, 0x0040, 0x0002, 0x0002, 0, 5, 4, 7) +
               (struct.pack("<II", 0x40, 0x40) if t.at_least(3, 1) else b""), ["L1 Cache"])
    cpu = struct.pack("<BBBBQBBHHHBBHHHBBB", 1, 3, 0xFE if v3 else 0xC9, 2, 0x0781FBFF000306A9,
                      3, 0x8C, 100, 3600, 2400, 0x41, 0x3B, l1, 0xFFFF, 0xFFFF, 4, 5, 6)
    cpu += struct.pack("<BBBHH", 8, 6, 16, 0x00EC, 0x0101 if v3 else 0xC9)
    if v3:
        cpu += struct.pack("<HHH", 8, 6, 16)
    t.add(4, cpu, ["CPU0", "Example Semiconductors", "Example CPU 3600", "PSN-1", "PAT-2",
                   "PN-3"])
    t.add(5, struct.pack("<BBBBBHHBB", 6, 0x08, 4, 3, 0x0A, 0x0004, 0x0500, 0x02, 2) +
          struct.pack("<HHB", 0x21, 0x22, 0x08))
    t.add(6, struct.pack("<BBBHBBB", 1, 0x12, 60, 0x0100, 0x0A, 0x8A, 0x04), ["DIMM-S0"])
    t.add(8, struct.pack("<BBBBB", 1, 0x0B, 2, 0x0F, 0x1F), ["J1", "LAN"])
    slot = struct.pack("<BBBBBHBBHBB", 1, 0xB6, 0x0D, 4, 4, 7, 0x04, 0x03, 0, 0x01, 0x08)
    if t.at_least(3, 2):
        slot += struct.pack("<BB", 0x0D, 1) + struct.pack("<HBBB", 0x0002, 0x40, 0x10, 8)
        slot += struct.pack("<BBH", 0x03, 0x0D, 1200) + bytes([0x03])
    t.add(9, slot, ["PCIE1"])
    t.add(10, bytes([0x83, 1, 0x05, 2]), ["Onboard Video", "Onboard LAN"])
    t.add(11, bytes([2]), ["OEM string one", "OEM string two"])
    t.add(12, bytes([1]), ["Jumper J5: closed"])
    t.add(13, bytes([2, 1]) + bytes(15) + bytes([1]), ["en|US|iso8859-1", "fr|FR|iso8859-1"])
    t.add(14, bytes([1, 4]) + struct.pack("<H", 4) + bytes([17]) + struct.pack("<H", 0x12),
          ["Group One"])
    header, records = event_log()
    t.log = header + records
    descriptors = bytes([0x01, 0x01, 0x17, 0x00, 0x10, 0x05])
    t.eventlog = t.add(15, struct.pack("<HHHBBIIBBB", len(t.log), 0, len(header), 3, 0x01,
                                       0x1234, 0, 1, 3, 2) + descriptors)
    array = t.add(16, struct.pack("<BBBIHHQ", 3, 3, 6, 0x80000000, 0xFFFE, 2, 0x10000000000))
    dev = struct.pack("<HHHHHBBBBBHHBBBBBIHHHH", array, 0xFFFE, 72, 64, 0x4000, 0x09, 0, 1, 2,
                      0x1A, 0x2080, 3200, 3, 4, 5, 6, 2, 0, 2933, 1200, 1200, 1200)
    if t.at_least(3, 2):
        dev += struct.pack("<BHBHHHHQQQQ", 3, 0x0008, 7, 0x2C80, 0x0001, 0x2C80, 0x0002, 0, 0x400000000,
                           0, 0)
        dev += struct.pack("<II", 3200, 2933)
    t.add(17, dev, ["DIMM 0", "BANK 0", "Example Memory", "MS-77", "AT-1", "PN-DDR4", "FW-1"])
    t.add(18, struct.pack("<BBBIIII", 3, 2, 2, 0, 0x80000000, 0x80000000, 0x80000000))
    t.add(19, struct.pack("<IIHBQQ", 0xFFFFFFFF, 0xFFFFFFFF, array, 1, 0x100000000, 0x4FFFFFFFF))
    t.add(20, struct.pack("<IIHHBBBQQ", 0xFFFFFFFF, 0xFFFFFFFF, 17, 19, 1, 1, 2, 0x100000000,
                          0x4FFFFFFFF))
    t.add(21, bytes([0x07, 0x04, 2]))
    t.add(22, struct.pack("<BBBBBBHHBBHHBBI", 1, 2, 0, 3, 4, 0x06, 4800, 11100, 5, 2, 0x1234,
                          (44 << 9) | (5 << 5) | 17, 6, 10, 0xDEADBEEF),
          ["Front", "Example Cells", "Cell 1", "SBDS 1.1", "LION"])
    t.add(23, struct.pack("<BHHHH", 0x2B, 3, 5, 10, 20))
    t.add(24, bytes([0x6A]))
    t.add(25, bytes([0x12, 0x31, 0x23, 0x59, 0x59]))
    t.add(26, struct.pack("<BBHHHHHIH", 1, 0x67, 12500, 11500, 10, 20, 30, 0, 12000), ["VCore"])
    t.add(27, struct.pack("<HBBIH", 28, 0x63, 1, 0, 4200) + (bytes([1]) if t.at_least(2, 7) else b""),
          ["CPU Fan"])
    t.add(28, struct.pack("<BBHHHHHIH", 1, 0x63, 1000, 0, 5, 10, 20, 0, 450), ["CPU Temp"])
    t.add(29, struct.pack("<BBHHHHHIH", 1, 0x6A, 8000, 0, 5, 10, 20, 0, 3000), ["Input Current"])
    t.add(30, bytes([1, 0x03]), ["Example Remote"])
    t.add(32, bytes(6) + bytes([0]))
    t.add(33, struct.pack("<BBBIQQI", 3, 2, 3, 0, 0x8000000000000000, 0x8000000000000000,
                          0x80000000))
    t.add(34, struct.pack("<BBIB", 1, 0x04, 0x2E, 0x05), ["LM78-1"])
    t.add(35, struct.pack("<BHHH", 1, 34, 26, 36), ["VCore Monitor"])
    t.add(36, struct.pack("<HHHHHH", 100, 200, 50, 250, 10, 300))
    t.add(37, struct.pack("<BBB", 3, 8, 2) + bytes([2]) + struct.pack("<H", 17) + bytes([4]) +
          struct.pack("<H", 0x1234))
    t.add(38, struct.pack("<BBBBQBB", 1, 0x20, 0x20, 0xFF, 0x0CA3, 0x40, 0))
    t.add(39, struct.pack("<BBBBBBBBHHHHH", 1, 1, 2, 3, 4, 5, 6, 7, 500, 0x11A2, 26, 27, 29),
          ["PSU Bay 1", "PSU-500", "Example Power", "PSU-SN", "PSU-AT", "PSU-PN", "R1"])
    t.add(40, bytes([2]) + bytes([6]) + struct.pack("<HBB", 4, 0x05, 1) + bytes([0x5A]) +
          bytes([5]) + struct.pack("<HBB", 1, 0x04, 2), ["Extra One", "Extra Two"])
    t.add(41, struct.pack("<BBBHBB", 1, 0x85, 1, 0, 2, 0x08), ["Onboard LAN 1"])
    if t.at_least(3, 2):
        t.add(42, bytes([0x40, 4, 1, 2, 3, 4, 0]))
        t.add(43, b"EXMP" + struct.pack("<BBIIBQI", 2, 0, 0x00070002, 0, 1, 0x10, 0xAB),
              ["TPM 2.0 device"])
        t.add(44, struct.pack("<HBB", 4, 0, 0x07))
    if t.at_least(3, 5):
        t.add(45, struct.pack("<BBBBBBBBQHBB", 1, 2, 1, 3, 0, 4, 5, 6, 0x100000000, 0x0001, 4, 1) +
              struct.pack("<H", 0x1234), ["BMC Firmware", "1.2", "FW-ID-7", "2024-05-01",
                                          "Example Firmware", "1.0"])
        t.add(46, struct.pack("<HBH", 1, 1, 41), ["PciRoot(0x0)/Pci(0x1C,0x0)"])
    t.add(126, bytes([1, 2, 3, 4]))
    t.add(200, bytes([0xAA, 0xBB]), ["OEM record"])
    t.add(127, b"")


def dump(t):
    table = b""
    for kind, handle, formatted, strings in t.items:
        table += structure(kind, handle, formatted, strings)
    log_offset = TABLE_OFFSET + len(table)
    log_offset += (-log_offset) % 16
    # The event log's address is its offset in the dump.
    table = b""
    for kind, handle, formatted, strings in t.items:
        if handle == t.eventlog:
            formatted = formatted[:0x0C] + struct.pack("<I", log_offset) + formatted[0x10:]
        table += structure(kind, handle, formatted, strings)
    largest = max(len(structure(k, h, f, s)) for k, h, f, s in t.items)
    if t.major >= 3:
        entry = bytearray(struct.pack("<5sBBBBBBBIQ", b"_SM3_", 0, 0x18, t.major, t.minor, 0, 1, 0,
                                      len(table), TABLE_OFFSET))
        entry[5] = checksum(entry)
    else:
        entry = bytearray(struct.pack("<4sBBBBHB5s5sBHIHB", b"_SM_", 0, 0x1F, t.major, t.minor,
                                      largest, 0, bytes(5), b"_DMI_", 0, len(table), TABLE_OFFSET,
                                      len(t.items), (t.major << 4) | t.minor))
        entry[0x15] = checksum(entry[0x10:0x1F])
        entry[4] = checksum(entry)
    data = bytes(entry) + bytes(TABLE_OFFSET - len(entry)) + table
    return data + bytes(log_offset - len(data)) + t.log


def main():
    out = sys.argv[1]
    for name, (major, minor) in {"v28": (2, 8), "v35": (3, 5)}.items():
        t = Tables(major, minor)
        build(t)
        with open(f"{out}/{name}.bin", "wb") as f:
            f.write(dump(t))


if __name__ == "__main__":
    main()
