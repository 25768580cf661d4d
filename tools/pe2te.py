#!/usr/bin/env python3
"""PE32+ to TE post-processor for early-boot images that run where they lie.

A TE image keeps the section headers and everything after them and replaces the DOS, PE, file
and optional headers by a 40-byte header (machine, section count, subsystem, the number of bytes
stripped, entry point, base of code, image base, and the relocation and debug directories).
File offsets and RVAs then differ by the TE adjustment (stripped size - 40). Only x64 (machine
0x8664) images are taken, with file alignment equal to section alignment and every section's raw
data at its RVA holding all of it (nothing to zero past the raw size), so that the file is its
own loaded image. Relocations are kept (an image may have none, but not stripped ones); --at ADDR rebases the image to run with its first byte
at ADDR.
"""

import argparse
import struct
import sys

TE_SIGNATURE = 0x5A56
TE_HEADER_SIZE = 40
MACHINE_X64 = 0x8664
RELOCS_STRIPPED = 0x0001


class TeError(Exception):
    pass


def pe_to_te(pe):
    if len(pe) < 64 or pe[:2] != b"MZ":
        raise TeError("not a PE image (no DOS header)")
    (lfanew,) = struct.unpack_from("<I", pe, 0x3C)
    if pe[lfanew:lfanew + 4] != b"PE\0\0":
        raise TeError("not a PE image (no PE signature)")
    machine, sections, _, _, _, opt_size, characteristics = struct.unpack_from(
        "<HHIIIHH", pe, lfanew + 4)
    if machine != MACHINE_X64:
        raise TeError(f"machine 0x{machine:04x} is not x64 (0x8664)")
    opt = lfanew + 24
    (magic,) = struct.unpack_from("<H", pe, opt)
    if magic != 0x20B:
        raise TeError("not a PE32+ image")
    entry, base_of_code = struct.unpack_from("<II", pe, opt + 16)
    (image_base,) = struct.unpack_from("<Q", pe, opt + 24)
    section_alignment, file_alignment = struct.unpack_from("<II", pe, opt + 32)
    (subsystem,) = struct.unpack_from("<H", pe, opt + 68)
    (directories,) = struct.unpack_from("<I", pe, opt + 108)
    if section_alignment != file_alignment:
        raise TeError(f"file alignment 0x{file_alignment:x} differs from section alignment "
                      f"0x{section_alignment:x}")
    if characteristics & RELOCS_STRIPPED:
        raise TeError("the image's relocations are stripped")
    def directory(index):
        if index >= directories:
            return (0, 0)
        return struct.unpack_from("<II", pe, opt + 112 + 8 * index)
    reloc, debug = directory(5), directory(6)  # an empty one: nothing needs fixing
    table = opt + opt_size
    for i in range(sections):
        name, vsize, va, raw_size, raw_ptr = struct.unpack_from("<8sIIII", pe, table + 40 * i)
        label = name.rstrip(b"\0").decode(errors="replace")
        if vsize > raw_size:
            raise TeError(f"section {label} has data past its raw size")
        if raw_size and raw_ptr != va:
            raise TeError(f"section {label} lies at file offset 0x{raw_ptr:x}, not its RVA")
    stripped = table
    if sections > 0xFF or subsystem > 0xFF or stripped > 0xFFFF or stripped <= TE_HEADER_SIZE:
        raise TeError("the headers do not fit the TE form")
    header = struct.pack("<HHBBHIIQIIII", TE_SIGNATURE, machine, sections, subsystem, stripped,
                         entry, base_of_code, image_base, reloc[0], reloc[1], debug[0],
                         debug[1])
    return header + pe[stripped:]


def te_adjustment(te):
    (stripped,) = struct.unpack_from("<H", te, 6)
    return stripped - TE_HEADER_SIZE


def rebase_te(te, at):
    """The TE image rebased to run with its first byte at address at."""
    if len(te) < TE_HEADER_SIZE or struct.unpack_from("<H", te, 0)[0] != TE_SIGNATURE:
        raise TeError("not a TE image")
    out = bytearray(te)
    adjust = te_adjustment(te)
    (old_base,) = struct.unpack_from("<Q", te, 16)
    new_base = at - adjust
    delta = (new_base - old_base) & 0xFFFFFFFFFFFFFFFF
    struct.pack_into("<Q", out, 16, new_base & 0xFFFFFFFFFFFFFFFF)
    reloc_rva, reloc_size = struct.unpack_from("<II", te, 24)
    if reloc_size == 0:
        return bytes(out)
    pos, end = reloc_rva - adjust, reloc_rva - adjust + reloc_size
    if pos < TE_HEADER_SIZE or end > len(te):
        raise TeError("the relocation directory lies outside the image")
    while pos + 8 <= end:
        page, size = struct.unpack_from("<II", te, pos)
        if size < 8 or pos + size > end:
            raise TeError("a relocation block of a bad size")
        for k in range(pos + 8, pos + size - 1, 2):
            (entry,) = struct.unpack_from("<H", te, k)
            kind, offset = entry >> 12, entry & 0xFFF
            target = page + offset - adjust
            if kind == 0:
                continue
            if kind == 10:
                (v,) = struct.unpack_from("<Q", out, target)
                struct.pack_into("<Q", out, target, (v + delta) & 0xFFFFFFFFFFFFFFFF)
            elif kind == 3:
                (v,) = struct.unpack_from("<I", out, target)
                struct.pack_into("<I", out, target, (v + delta) & 0xFFFFFFFF)
            elif kind == 2:
                (v,) = struct.unpack_from("<H", out, target)
                struct.pack_into("<H", out, target, (v + delta) & 0xFFFF)
            elif kind == 1:
                (v,) = struct.unpack_from("<H", out, target)
                struct.pack_into("<H", out, target, (v + (delta >> 16)) & 0xFFFF)
            else:
                raise TeError(f"relocation type {kind} is not supported")
        pos += size
    return bytes(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--at", type=lambda s: int(s, 0),
                        help="address of the image's first byte when it runs in place")
    args = parser.parse_args(argv)
    try:
        with open(args.input, "rb") as f:
            te = pe_to_te(f.read())
        if args.at is not None:
            te = rebase_te(te, args.at)
    except (TeError, struct.error, OSError) as e:
        print(f"pe2te: {args.input}: {e}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(te)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
