#!/usr/bin/env python3
"""Reads and writes the variable dump files of dmpstore, independently of the firmware's code.

  dumpfile.py read FILE          prints one line per record: name, GUID, attributes, data in hex;
                                 exits 1 when a CRC is wrong or the records do not fill the file
  dumpfile.py write FILE SPEC... writes one record per SPEC "name,GUID,attributes,hexdata"
"""

import struct
import sys
import uuid
import zlib


def read(path):
    data = open(path, "rb").read()
    at = 0
    while at < len(data):
        if len(data) - at < 32:
            sys.exit(f"trailing {len(data) - at} bytes at {at}")
        name_size, data_size = struct.unpack_from("<II", data, at)
        end = at + 32 + name_size + data_size
        if end > len(data):
            sys.exit(f"record at {at} runs past the end")
        body = data[at:end - 4]
        (crc,) = struct.unpack_from("<I", data, end - 4)
        if zlib.crc32(body) != crc:
            sys.exit(f"bad CRC in record at {at}")
        name = body[8:8 + name_size].decode("utf-16-le").rstrip("\0")
        guid = uuid.UUID(bytes_le=body[8 + name_size:24 + name_size])
        (attributes,) = struct.unpack_from("<I", body, 24 + name_size)
        value = body[28 + name_size:]
        print(f"{name},{guid},{attributes:#x},{value.hex()}")
        at = end


def write(path, specs):
    out = b""
    for spec in specs:
        name, guid, attributes, value = spec.split(",")
        name_bytes = (name + "\0").encode("utf-16-le")
        value_bytes = bytes.fromhex(value)
        body = struct.pack("<II", len(name_bytes), len(value_bytes)) + name_bytes
        body += uuid.UUID(guid).bytes_le + struct.pack("<I", int(attributes, 0)) + value_bytes
        out += body + struct.pack("<I", zlib.crc32(body))
    open(path, "wb").write(out)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(__doc__)
