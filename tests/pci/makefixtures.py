#!/usr/bin/env python3
"""Writes the configuration-space fixtures in the text form `lspci -xxxx` prints.

machine.txt: a host bridge, a multi-function PCI Express Ethernet endpoint with AER, ARI, ACS
and a serial number, its second function, and a root port with a slot. hostile.txt: chains that
must end cleanly: a two-hop capability cycle, an extended next offset of 0x040, a
vendor-specific structure claiming 0xFFF bytes at the end of the space, an extended cycle.
Run it from this folder to rewrite both files."""

import struct


class Space:
    def __init__(self, vendor, device, klass, header_type=0, size=4096):
        self.b = bytearray(size)
        struct.pack_into("<HH", self.b, 0, vendor, device)
        self.b[0x08] = 0x01  # revision
        self.b[0x09:0x0C] = klass.to_bytes(3, "little")
        self.b[0x0E] = header_type

    def u8(self, at, v):
        self.b[at] = v

    def u16(self, at, v):
        struct.pack_into("<H", self.b, at, v)

    def u32(self, at, v):
        struct.pack_into("<I", self.b, at, v)

    def caps(self, first):
        self.b[0x06] |= 0x10
        self.b[0x34] = first

    def ext(self, at, cap_id, version, nxt):
        self.u32(at, cap_id | version << 16 | nxt << 20)


def text(functions):
    out = []
    for name, space in functions:
        out.append(name)
        for row in range(0, len(space.b), 16):
            out.append("%03x: " % row + " ".join("%02x" % x for x in space.b[row:row + 16]))
        out.append("")
    return "\n".join(out)


def pcie(space, at, nxt, caps, devcap, devctl, devsta, linkcap, linkctl, linksta, slotcap=0):
    space.u8(at, 0x10)
    space.u8(at + 1, nxt)
    space.u16(at + 2, caps)
    space.u32(at + 4, devcap)
    space.u16(at + 8, devctl)
    space.u16(at + 0x0A, devsta)
    space.u32(at + 0x0C, linkcap)
    space.u16(at + 0x10, linkctl)
    space.u16(at + 0x12, linksta)
    space.u32(at + 0x14, slotcap)


def machine():
    host = Space(0x7A7A, 0x29C0, 0x060000, size=256)
    host.u16(0x04, 0x0006)
    host.u16(0x06, 0x0090)

    nic = Space(0x7A7A, 0x10D3, 0x020000, header_type=0x80)
    nic.u16(0x04, 0x0407)
    nic.u32(0x10, 0xC0000000)  # BAR0: 32-bit memory
    nic.u32(0x18, 0x0000C001)  # BAR2: I/O
    nic.u32(0x1C, 0xC008000C)  # BAR3-4: 64-bit prefetchable memory
    nic.u32(0x20, 0x00000000)
    nic.u16(0x2C, 0x7A7A)
    nic.u16(0x2E, 0xA01F)
    nic.u8(0x3C, 0x0B)
    nic.u8(0x3D, 0x01)
    nic.caps(0x40)
    nic.u8(0x40, 0x01)  # power management
    nic.u8(0x41, 0x60)
    nic.u16(0x42, 0xC823)
    nic.u16(0x44, 0x0008)
    # Endpoint, version 2; 256-byte payload, L0s <512ns (2), L1 <64us (6), role-based errors, FLR.
    pcie(nic, 0x60, 0x00, 0x0002, 0x10008CA1 | 0x20, 0x2817, 0x0010, 0x0003AC22 | 0x01 << 24,
         0x0040, 0x1042)
    nic.ext(0x100, 0x0001, 2, 0x140)  # AER
    nic.u32(0x104, 0x00100000)
    nic.u32(0x108, 0x00400000)
    nic.u32(0x10C, 0x00462030)
    nic.u32(0x114, 0x00002000)
    nic.u32(0x118, 0x000000A0)
    nic.ext(0x140, 0x000E, 1, 0x150)  # ARI
    nic.u16(0x144, 0x0100)
    nic.ext(0x150, 0x000D, 1, 0x160)  # ACS
    nic.u16(0x154, 0x001F)
    nic.u16(0x156, 0x0005)
    nic.ext(0x160, 0x0003, 1, 0x000)  # serial number
    nic.u32(0x164, 0x12345678)
    nic.u32(0x168, 0x9ABCDEF0)

    second = Space(0x7A7A, 0x10D3, 0x020000, header_type=0x80, size=256)
    second.u32(0x10, 0xC0020000)

    port = Space(0x7A7A, 0x2940, 0x060400, header_type=0x81)
    port.u16(0x04, 0x0107)
    port.u8(0x18, 0x00)
    port.u8(0x19, 0x02)
    port.u8(0x1A, 0x02)
    port.caps(0x40)
    # Root port, slot implemented; link x1 at 2.5 GT/s; hot-plug capable slot 5.
    pcie(port, 0x40, 0x00, 0x0142, 0x00008000, 0x0007, 0x0010, 0x0511CC11 | 0x05 << 24, 0x0000,
         0x3011, slotcap=0x0028007B)
    port.u16(0x58, 0x11F1)
    port.u16(0x5A, 0x0040)
    port.u16(0x5C, 0x0007)
    port.u32(0x60, 0x00010000)
    port.ext(0x100, 0x0001, 1, 0x000)
    return [("00:00.0 Host bridge: fixture", host), ("00:02.0 Ethernet controller: fixture", nic),
            ("00:02.1 Ethernet controller: fixture", second),
            ("00:1c.0 PCI bridge: fixture", port)]


def hostile():
    cycle = Space(0x7A7B, 0x0001, 0x020000, size=256)
    cycle.caps(0x40)
    cycle.u8(0x40, 0x01)
    cycle.u8(0x41, 0x50)
    cycle.u8(0x50, 0x05)
    cycle.u8(0x51, 0x40)

    def express(device):
        s = Space(0x7A7B, device, 0x020000)
        s.caps(0x40)
        pcie(s, 0x40, 0x00, 0x0002, 0, 0, 0, 0x00000011, 0, 0x0011)
        return s

    low = express(0x0002)
    low.ext(0x100, 0x000E, 1, 0x040)  # next offset inside the header area
    low.ext(0x140, 0x0001, 1, 0x000)  # found by a walk that took 0x040 as an index into the copy

    vendor = express(0x0003)
    vendor.ext(0x100, 0x0003, 1, 0xFF8)
    vendor.ext(0xFF8, 0x000B, 1, 0x000)  # vendor-specific, claims 0xFFF bytes
    vendor.u32(0xFFC, 0xFFF << 20 | 0x0001)

    loop = express(0x0004)
    loop.ext(0x100, 0x000E, 1, 0x110)
    loop.ext(0x110, 0x000E, 1, 0x100)
    return [("00:03.0 Ethernet controller: capability cycle", cycle),
            ("00:04.0 Ethernet controller: extended offset 0x040", low),
            ("00:05.0 Ethernet controller: vendor length 0xfff at the end", vendor),
            ("00:06.0 Ethernet controller: extended cycle", loop)]


if __name__ == "__main__":
    with open("fixtures/machine.txt", "w") as f:
        f.write(text(machine()))
    with open("fixtures/hostile.txt", "w") as f:
        f.write(text(hostile()))
