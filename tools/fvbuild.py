#!/usr/bin/env python3
"""Firmware-volume builder: turns a JSON description into a firmware volume (FFS2 or FFS3).

The description names the volume and its files; each file holds sections, nested for the
encapsulating ones:

  {"ffs": 2, "name": "GUID", "size": 917504, "block_size": 4096, "erase_polarity": 1,
   "apriori": ["GUID", ...],
   "files": [{"name": "GUID", "type": "PEIM", "align": 16, "checksum": false, "large": false,
              "sections": [{"type": "TE", "file": "hello.te"},
                           {"type": "PEI_DEPEX", "depex": ["TRUE"]},
                           {"type": "UI", "text": "Hello"},
                           {"type": "VERSION", "build": 1, "text": "1.0"},
                           {"type": "COMPRESSION", "sections": [...]},
                           {"type": "GUID_DEFINED", "guid": "GUID", "sections": [...]},
                           {"type": "FV_IMAGE", "volume": {...}},
                           {"type": "RAW", "file": "data.bin"}]}]}

Volumes start with the header and a one-entry block map, then (when "name" is given) a pad file
holding the extension header with the volume's name and its used size. Files are 8-byte aligned;
a file asking for data alignment is preceded by a pad file that puts its data there. Sections are
4-byte aligned within their file. A file's checksum is the data's 8-bit checksum when "checksum"
is true, else the fixed 0xAA. "large" (FFS3 only, or automatic past 16 MiB) gives the file the
extended header. "apriori" adds the PEI a-priori file listing those names first. Compressed
sections use the standard algorithm through the compressor program (--compressor), or none with
"compression": "none". A file with "xip" (in a volume with a "base" address) starts with a TE
section made from its PE32+ or TE image and rebased to run where it lies. Relative paths are
relative to the description file.
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe2te  # noqa: E402

FFS2_GUID = "8c8ce578-8a3d-4f1c-9935-896185c32dd3"
FFS3_GUID = "5473c07a-3dcb-4dca-bd6f-1e9689e7349a"
PEI_APRIORI_GUID = "1b45cc0a-156a-428a-af62-49864da0e6e6"
PAD_NAME = "00000000-0000-0000-0000-000000000000"

FILE_TYPES = {
    "RAW": 0x01, "FREEFORM": 0x02, "SECURITY_CORE": 0x03, "PEI_CORE": 0x04, "DXE_CORE": 0x05,
    "PEIM": 0x06, "DRIVER": 0x07, "COMBINED_PEIM_DRIVER": 0x08, "APPLICATION": 0x09,
    "MM": 0x0A, "FIRMWARE_VOLUME_IMAGE": 0x0B, "PAD": 0xF0,
}
SECTION_TYPES = {
    "COMPRESSION": 0x01, "GUID_DEFINED": 0x02, "PE32": 0x10, "PIC": 0x11, "TE": 0x12,
    "DXE_DEPEX": 0x13, "VERSION": 0x14, "UI": 0x15, "COMPATIBILITY16": 0x16, "FV_IMAGE": 0x17,
    "FREEFORM_SUBTYPE_GUID": 0x18, "RAW": 0x19, "PEI_DEPEX": 0x1B, "MM_DEPEX": 0x1C,
}
DEPEX_OPCODES = {"BEFORE": 0x00, "AFTER": 0x01, "PUSH": 0x02, "AND": 0x03, "OR": 0x04,
                 "NOT": 0x05, "TRUE": 0x06, "FALSE": 0x07, "END": 0x08, "SOR": 0x09}
ALIGNMENTS = {1: 0, 16: 1, 128: 2, 512: 3, 1024: 4, 4096: 5, 32768: 6, 65536: 7}
LARGE_ALIGNMENTS = {131072: 0, 262144: 1, 524288: 2, 1 << 20: 3, 2 << 20: 4, 4 << 20: 5,
                    8 << 20: 6, 16 << 20: 7}
ATTRIB_LARGE_FILE = 0x01
ATTRIB_DATA_ALIGNMENT_2 = 0x02
ATTRIB_CHECKSUM = 0x40
STATE_VALID = 0x07  # header construction, header valid, data valid
FVB2_ERASE_POLARITY = 0x00000800
FV_ATTRIBUTES = 0x0004FEFF & ~FVB2_ERASE_POLARITY  # read/write/lock caps and status, 64 KiB
FV_EXT_TYPE_USED_SIZE = 0x03


class BuildError(Exception):
    pass


def guid_bytes(text):
    try:
        return uuid.UUID(text).bytes_le
    except ValueError:
        raise BuildError(f"not a GUID: {text!r}")


def align(value, to):
    return (value + to - 1) // to * to


def sum8(data):
    return sum(data) & 0xFF


def checksum8(data):
    return (0x100 - sum8(data)) & 0xFF


def sum16(data):
    return sum(struct.unpack(f"<{len(data) // 2}H", data)) & 0xFFFF


class Builder:
    def __init__(self, base_dir, compressor):
        self.base_dir = base_dir
        self.compressor = compressor

    def path(self, name):
        return name if os.path.isabs(name) else os.path.join(self.base_dir, name)

    def read(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except OSError as e:
            raise BuildError(f"cannot read {name}: {e.strerror}")

    # Sections ----------------------------------------------------------------------------------
    def section(self, kind, body):
        size = 4 + len(body)
        if size < 0xFFFFFF:
            return struct.pack("<I", size | (kind << 24)) + body
        size += 4
        if size > 0xFFFFFFFF:
            raise BuildError("a section of 4 GiB or more")
        return struct.pack("<II", 0xFFFFFF | (kind << 24), size) + body

    def sections(self, descriptions):
        out = b""
        for d in descriptions:
            out += b"\0" * (align(len(out), 4) - len(out))
            out += self.one_section(d)
        return out

    def one_section(self, d):
        kind_name = d.get("type")
        if kind_name not in SECTION_TYPES:
            raise BuildError(f"unknown section type {kind_name!r}")
        kind = SECTION_TYPES[kind_name]
        if kind_name == "COMPRESSION":
            inner = self.sections(d.get("sections", []))
            method = d.get("compression", "standard")
            if method == "none":
                return self.section(kind, struct.pack("<IB", len(inner), 0) + inner)
            if method != "standard":
                raise BuildError(f"unknown compression {method!r}")
            return self.section(kind, struct.pack("<IB", len(inner), 1) + self.compress(inner))
        if kind_name == "GUID_DEFINED":
            inner = self.sections(d.get("sections", [])) if "sections" in d else self.data(d)
            header_size = 4 + 16 + 4
            attributes = d.get("attributes", 0x01)
            return self.section(kind, guid_bytes(d["guid"]) +
                                struct.pack("<HH", header_size, attributes) + inner)
        if kind_name == "UI":
            return self.section(kind, (d["text"] + "\0").encode("utf-16-le"))
        if kind_name == "VERSION":
            return self.section(kind, struct.pack("<H", d.get("build", 0)) +
                                (d.get("text", "") + "\0").encode("utf-16-le"))
        if kind_name in ("PEI_DEPEX", "DXE_DEPEX", "MM_DEPEX") and "depex" in d:
            return self.section(kind, self.depex(d["depex"]))
        if kind_name == "FV_IMAGE" and "volume" in d:
            return self.section(kind, self.volume(d["volume"]))
        if kind_name == "FREEFORM_SUBTYPE_GUID":
            return self.section(kind, guid_bytes(d["guid"]) + self.data(d))
        return self.section(kind, self.data(d))

    def data(self, d):
        if "file" in d:
            return self.read(d["file"])
        if "hex" in d:
            return bytes.fromhex(d["hex"])
        if "text" in d:
            return d["text"].encode()
        return b""

    def depex(self, ops):
        out = b""
        for op in ops:
            name, *args = op if isinstance(op, list) else [op]
            if name not in DEPEX_OPCODES:
                raise BuildError(f"unknown dependency opcode {name!r}")
            out += bytes([DEPEX_OPCODES[name]])
            if name in ("PUSH", "BEFORE", "AFTER"):
                out += guid_bytes(args[0])
        if not out.endswith(b"\x08"):
            out += b"\x08"
        return out

    def compress(self, data):
        if not self.compressor:
            raise BuildError("a compressed section needs --compressor")
        with tempfile.TemporaryDirectory() as tmp:
            src, dst = os.path.join(tmp, "in"), os.path.join(tmp, "out")
            with open(src, "wb") as f:
                f.write(data)
            result = subprocess.run([self.compressor, src, dst], capture_output=True, text=True)
            if result.returncode != 0:
                raise BuildError(f"compressor failed: {result.stderr.strip()}")
            with open(dst, "rb") as f:
                return f.read()

    # Files -------------------------------------------------------------------------------------
    def file(self, name, kind, body, ffs, checksum=False, large=False, alignment=1,
             erase_polarity=1):
        attributes = 0
        if alignment in ALIGNMENTS:
            attributes |= ALIGNMENTS[alignment] << 3
        elif alignment in LARGE_ALIGNMENTS and ffs == 3:
            attributes |= LARGE_ALIGNMENTS[alignment] << 3 | ATTRIB_DATA_ALIGNMENT_2
        else:
            raise BuildError(f"unsupported file alignment {alignment}")
        if checksum:
            attributes |= ATTRIB_CHECKSUM
        size = 24 + len(body)
        if large or size > 0xFFFFFF:
            if ffs != 3:
                raise BuildError(f"file {name}: a large file needs an FFS3 volume")
            attributes |= ATTRIB_LARGE_FILE
            size += 8
        file_sum = checksum8(body) if checksum else 0xAA
        def header(header_sum, state):
            common = guid_bytes(name) + bytes([header_sum, file_sum, kind, attributes])
            if attributes & ATTRIB_LARGE_FILE:
                return common + b"\0\0\0" + bytes([state]) + struct.pack("<Q", size)
            return common + struct.pack("<I", size)[:3] + bytes([state])
        zeroed = bytearray(header(0, 0))
        zeroed[17] = 0  # the file checksum counts as zero
        header_sum = checksum8(bytes(zeroed))
        state = STATE_VALID ^ 0xFF if erase_polarity else STATE_VALID
        return header(header_sum, state) + body

    def pad_file(self, length, ffs, erase_polarity, body=None):
        """A pad file of exactly length bytes (at least 24)."""
        if body is None:
            body = bytes([0xFF if erase_polarity else 0]) * (length - 24)
        return self.file(PAD_NAME, FILE_TYPES["PAD"], body, ffs, erase_polarity=erase_polarity)

    def xip_file(self, f, kind, pos, v, ffs, polarity):
        """A file whose first section is a TE image that runs where it lies: a pad file (and, when
        the distance is not a multiple of 8, an empty raw section) puts the image's base on a
        4 KiB boundary, and the image is rebased to its address."""
        if "base" not in v:
            raise BuildError(f"file {f['name']}: running in place needs the volume's base")
        sections = f.get("sections", [])
        if not sections or sections[0].get("type") != "TE":
            raise BuildError(f"file {f['name']}: running in place needs a TE first section")
        image = self.read(sections[0]["file"])
        try:
            te = pe2te.pe_to_te(image) if image[:2] == b"MZ" else image
            adjust = pe2te.te_adjustment(te)
            for spacer in (0, 4):
                at = v["base"] + pos + 24 + spacer + 4
                distance = (adjust - at) % 4096
                if distance % 8 == 0:
                    break
            if 0 < distance < 24:
                distance += 4096
            te = pe2te.rebase_te(te, at + distance)
        except (pe2te.TeError, struct.error) as e:
            raise BuildError(f"file {f['name']}: {e}")
        body = self.section(SECTION_TYPES["RAW"], b"") if spacer else b""
        body += self.section(SECTION_TYPES["TE"], te)
        rest = self.sections(sections[1:])
        if rest:
            body += b"\0" * (align(len(body), 4) - len(body)) + rest
        out = self.pad_file(distance, ffs, polarity) if distance else b""
        return out + self.file(f["name"], kind, body, ffs, f.get("checksum", False), False, 1,
                               polarity)

    # Volumes -----------------------------------------------------------------------------------
    def volume(self, v):
        ffs = v.get("ffs", 2)
        if ffs not in (2, 3):
            raise BuildError("ffs is 2 or 3")
        polarity = v.get("erase_polarity", 1)
        erased = 0xFF if polarity else 0x00
        block = v.get("block_size", 0x1000)
        header_length = 56 + 16
        out = bytearray(header_length)
        ext_offset = 0
        files = list(v.get("files", []))
        if v.get("apriori"):
            body = b"".join(guid_bytes(g) for g in v["apriori"])
            files.insert(0, {"name": PEI_APRIORI_GUID, "type": "FREEFORM",
                             "sections": [{"type": "RAW", "hex": body.hex()}]})
        ext_used_at = None
        if "name" in v:
            # Extension header (name, size) with one entry: the used size, filled in below.
            ext = (guid_bytes(v["name"]) + struct.pack("<I", 20 + 8) +
                   struct.pack("<HHI", 8, FV_EXT_TYPE_USED_SIZE, 0))
            pad = self.pad_file(24 + len(ext), ffs, polarity, body=ext)
            ext_offset = len(out) + 24
            ext_used_at = ext_offset + 24
            out += pad
        for f in files:
            kind = f.get("type", "FREEFORM")
            kind = FILE_TYPES[kind] if isinstance(kind, str) else int(kind)
            body = self.sections(f.get("sections", [])) if "sections" in f else self.data(f)
            alignment = f.get("align", 1)
            pos = align(len(out), 8)
            out += bytes([erased]) * (pos - len(out))
            if f.get("xip"):
                out += self.xip_file(f, kind, pos, v, ffs, polarity)
                continue
            large = f.get("large", False) or 24 + len(body) > 0xFFFFFF
            header_size = 32 if large else 24
            if (pos + header_size) % alignment:
                # A pad file puts the file's data on its alignment.
                data_at = align(pos + 24 + header_size, alignment)
                out += self.pad_file(data_at - header_size - pos, ffs, polarity)
            out += self.file(f["name"], kind, body, ffs, f.get("checksum", False), large,
                             alignment, polarity)
        used = len(out)
        size = v.get("size")
        if size is None:
            size = align(used, block)
        if used > size:
            raise BuildError(f"the files need {used} bytes, the volume holds {size}")
        if size % block:
            raise BuildError("the volume size is not a multiple of the block size")
        out += bytes([erased]) * (size - len(out))
        if ext_used_at is not None:
            struct.pack_into("<I", out, ext_used_at, used)
        attributes = FV_ATTRIBUTES | (FVB2_ERASE_POLARITY if polarity else 0)
        struct.pack_into("<16s16sQIIHHHBB", out, 0, b"\0" * 16,
                         guid_bytes(FFS3_GUID if ffs == 3 else FFS2_GUID), size,
                         0x4856465F, attributes, header_length, 0, ext_offset, 0, 2)
        struct.pack_into("<IIII", out, 56, size // block, block, 0, 0)
        struct.pack_into("<H", out, 50, (0x10000 - sum16(bytes(out[:header_length]))) & 0xFFFF)
        return bytes(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("description")
    parser.add_argument("output")
    parser.add_argument("--compressor", help="program compressing IN into OUT (fwcompress)")
    args = parser.parse_args(argv)
    try:
        with open(args.description) as f:
            description = json.load(f)
        builder = Builder(os.path.dirname(os.path.abspath(args.description)), args.compressor)
        data = builder.volume(description)
    except (BuildError, KeyError, json.JSONDecodeError, OSError) as e:
        print(f"fvbuild: {e}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
