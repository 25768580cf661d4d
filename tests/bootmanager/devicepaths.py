#!/usr/bin/env python3
"""Reads what the boot manager tests check with peers.

  devicepaths.py render FILE   the device path in an efivarfs variable file (after its four
                               attribute bytes) as libefivar's efidp_format_device_path writes
                               it, instance by instance (it stops at an instance's end), the
                               instances joined by ","
  devicepaths.py crc HEX       "crc ok" when the table header in HEX (the system table's first
                               HeaderSize bytes) carries the CRC32 of itself with its CRC field
                               zeroed, else "crc bad STORED COMPUTED"
"""
import ctypes
import sys
import zlib


def instances(data):
    """The instances of a multi-instance path, each ending with the end of the whole path."""
    out, start, at = [], 0, 0
    while at + 4 <= len(data):
        kind, sub, length = data[at], data[at + 1], int.from_bytes(data[at + 2:at + 4], "little")
        if length < 4:
            break
        if kind == 0x7F:
            out.append(data[start:at] + b"\x7f\xff\x04\x00")
            if sub == 0xFF:
                break
            start = at + length
        at += length
    return out


def render(path):
    data = open(path, "rb").read()[4:]
    lib = ctypes.CDLL("libefivar.so.1")
    fmt = lib.efidp_format_device_path
    fmt.restype = ctypes.c_ssize_t
    fmt.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_ssize_t]
    texts = []
    for one in instances(data):
        size = fmt(None, 0, one, len(one))
        if size < 0:
            print("unreadable")
            return 1
        buf = ctypes.create_string_buffer(size + 1)
        fmt(buf, size + 1, one, len(one))
        texts.append(buf.value.decode())
    print(",".join(texts))
    return 0


def crc(text):
    table = bytearray.fromhex(text)
    stored = int.from_bytes(table[16:20], "little")
    table[16:20] = b"\0\0\0\0"
    computed = zlib.crc32(bytes(table)) & 0xFFFFFFFF
    print("crc ok" if stored == computed else "crc bad %08x %08x" % (stored, computed))
    return 0


if __name__ == "__main__":
    sys.exit(render(sys.argv[2]) if sys.argv[1] == "render" else crc(sys.argv[2]))
