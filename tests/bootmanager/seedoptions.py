#!/usr/bin/env python3
"""Writes the refresh scenario's fixture options into an efivarfs-layout variable folder.

  seedoptions.py DIR   Boot0000 a user option on the first disk image's device, Boot0001
                       malformed (its path list runs past the data), Boot0002 an orphan no order
                       lists, Boot0004 an enumerated option of a disk that is not attached, and
                       BootOrder 0000,0001,0004.
"""
import struct
import sys
import uuid

GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c"
TAG = uuid.UUID("8108ac4e-9f11-4d59-850e-e21a522c59b2").bytes_le
DISK_VENDOR = uuid.UUID("8c3e41d2-6a0f-4b57-b219-4e7d05a3c628").bytes_le
END = b"\x7f\xff\x04\x00"


def disk_node(number):
    return b"\x01\x04" + struct.pack("<H", 24) + DISK_VENDOR + struct.pack("<I", number)


def file_node(name):
    text = (name + "\0").encode("utf-16-le")
    return b"\x04\x04" + struct.pack("<H", 4 + len(text)) + text


def option(attributes, description, path, optional=b""):
    text = (description + "\0").encode("utf-16-le")
    return struct.pack("<IH", attributes, len(path)) + text + path + optional


def write(folder, name, data):
    with open("%s/%s-%s" % (folder, name, GLOBAL), "wb") as f:
        f.write(struct.pack("<I", 7) + data)


def main(folder):
    write(folder, "Boot0000", option(1, "user", disk_node(0) + file_node("\\EFI\\user.efi") + END))
    write(folder, "Boot0001", struct.pack("<IH", 1, 200) + "bad\0".encode("utf-16-le") + END)
    write(folder, "Boot0002", option(1, "orphan", disk_node(5) + END, TAG))
    write(folder, "Boot0004", option(1, "UEFI Misc Device", disk_node(1) + END, TAG))
    write(folder, "BootOrder", struct.pack("<3H", 0, 1, 4))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
