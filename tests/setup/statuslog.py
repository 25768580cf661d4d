#!/usr/bin/env python3
"""Decodes the platform's status log: one JSON object per report line, with the extended data
record split into its header (header size, data size, data type GUID) and data bytes."""
import json
import struct
import sys
import uuid


def decode(line):
    words = line.split()
    if not words or words[0] != "report":
        return {"line": line}
    fields = dict(w.split("=", 1) for w in words[1:])
    record = {
        "type": int(fields["type"], 16),
        "value": int(fields["value"], 16),
        "instance": int(fields["instance"]),
        "caller": fields["caller"],
    }
    if "data" in fields:
        raw = bytes.fromhex(fields["data"])
        header_size, size = struct.unpack_from("<HH", raw)
        record["header_size"] = header_size
        record["size"] = size
        record["data_type"] = str(uuid.UUID(bytes_le=raw[4:20]))
        record["data"] = raw[header_size:header_size + size].hex()
        record["whole"] = len(raw) == header_size + size
    return record


def main():
    with open(sys.argv[1], encoding="utf-8") as log:
        for line in log:
            print(json.dumps(decode(line.rstrip("\n"))))


if __name__ == "__main__":
    main()
