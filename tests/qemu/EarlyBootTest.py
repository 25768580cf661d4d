#!/usr/bin/env python3
"""The early-boot test machine and its tools.

FirmwareVolumes: volumes from tools/fvbuild.py as 7zz lists and extracts them, their headers
read byte by byte, and the shell's encoder's streams decoded by 7zz from compressed sections.
TeImages: tools/pe2te.py against pefile (headers, relocation with relocate_image) and
llvm-readobj --coff-basereloc. EarlyBootMachine: flash images from tools/flashimage.py booted in
QEMU on both machine types, from the reset vector through the PEI phase to the DXE IPL stand-in.
"""

import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

ARGS = None


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)


def tool(name):
    return os.path.join(ARGS.source, "tools", name)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="earlyboot-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def fvbuild(self, description, name="out.fv", expect_ok=True):
        self.write("volume.json", json.dumps(description))
        result = run([sys.executable, tool("fvbuild.py"), self.path("volume.json"), self.path(name),
                      "--compressor", ARGS.compressor])
        if expect_ok:
            self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def listing(self, volume):
        result = run(["7zz", "l", "-slt", volume])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        entries = []
        for block in result.stdout.split("----------", 1)[1].strip().split("\n\n"):
            fields = dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line)
            if "Path" not in fields:
                continue
            entries.append((fields["Path"], fields.get("Size", ""),
                            fields.get("Characteristics", ""), fields.get("Method", "")))
        return entries

    def extract(self, volume):
        out = self.path("x")
        shutil.rmtree(out, ignore_errors=True)
        result = run(["7zz", "x", "-y", f"-o{out}", volume])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return out


def g(n):
    return f"5f0f3b4a-0000-4000-8000-{n:012x}"


def guid_le(text):
    return uuid.UUID(text).bytes_le


class FirmwareVolumes(Scratch):
    def rich_volume(self):
        with open(os.path.join(ARGS.images, "qemuhello.efi"), "rb") as f:
            pe = f.read()
        self.write("hello.efi", pe)
        te = run([sys.executable, tool("pe2te.py"), self.path("hello.efi"), self.path("hello.te")])
        self.assertEqual(te.returncode, 0, te.stderr)
        self.write("raw.bin", b"raw data")
        self.write("blob.bin", bytes(random.Random(3).randrange(4) for _ in range(5000)))
        return {"ffs": 2, "name": g(1), "apriori": [g(0x11)], "files": [
            {"name": g(0x11), "type": "PEIM", "align": 4096, "sections": [
                {"type": "TE", "file": "hello.te"},
                {"type": "PEI_DEPEX", "depex": [["PUSH", g(0xff)], "NOT"]},
                {"type": "UI", "text": "HelloTe"},
                {"type": "VERSION", "build": 7, "text": "2.1"}]},
            {"name": g(0x12), "type": "DRIVER", "sections": [
                {"type": "PE32", "file": "hello.efi"}, {"type": "UI", "text": "HelloPe"}]},
            {"name": g(0x13), "type": "FREEFORM", "checksum": True,
             "sections": [{"type": "RAW", "file": "raw.bin"}]},
            {"name": g(0x14), "type": "FREEFORM", "sections": [{"type": "COMPRESSION", "sections": [
                {"type": "RAW", "file": "blob.bin"}, {"type": "UI", "text": "Packed"}]}]},
            {"name": g(0x15), "type": "FREEFORM", "sections": [{
                "type": "GUID_DEFINED", "guid": g(0xaa), "attributes": 0,
                "sections": [{"type": "RAW", "file": "raw.bin"}]}]},
            {"name": g(0x16), "type": "FIRMWARE_VOLUME_IMAGE", "sections": [{
                "type": "FV_IMAGE", "volume": {"ffs": 2, "files": [
                    {"name": g(0x17), "type": "RAW", "file": "raw.bin"}]}}]},
        ]}

    def test_every_file_and_section_is_listed_by_7zz_with_its_name_type_and_size(self):
        self.fvbuild(self.rich_volume())
        te_size = os.path.getsize(self.path("hello.te"))
        pe_size = os.path.getsize(self.path("hello.efi"))
        self.assertEqual(self.listing(self.path("out.fv")), [
            ("00000000", "28", "PAD", ""),  # the extension header's pad file
            ("1B45CC0A.raw", "16", "FREEFORM", ""),  # the a-priori file: one name
            ("HelloTe.te", str(te_size), "PEIM [PUSH 5F0F3B4A; NOT; END; ] ver:7 2.1", ""),
            ("HelloPe.efi", str(pe_size), "DRIVER", ""),
            (g(0x13).upper() + ".raw", "8", "FREEFORM", ""),
            ("Packed.raw", "5000", "FREEFORM", "LZH"),
            (g(0x15).upper(), "", "FREEFORM", ""),
            (g(0x15).upper() + "/5F0F3B4A.raw", "8", "", ""),
            (g(0x16).upper() + ".5F0F3B4A", "8", "RAW VOLUME", ""),
        ])

    def test_7zz_extracts_the_sections_byte_for_byte(self):
        self.fvbuild(self.rich_volume())
        out = self.extract(self.path("out.fv"))
        def got(name):
            with open(os.path.join(out, name), "rb") as f:
                return f.read()
        self.assertEqual(got("Packed.raw"), self.read("blob.bin"))
        self.assertEqual(got("HelloTe.te"), self.read("hello.te"))
        self.assertEqual(got("HelloPe.efi"), self.read("hello.efi"))
        self.assertEqual(got(g(0x13).upper() + ".raw"), b"raw data")
        self.assertEqual(got(f"1B45CC0A.raw"), guid_le(g(0x11)))

    def test_headers_checksums_alignment_and_used_size(self):
        self.fvbuild(self.rich_volume())
        fv = self.read("out.fv")
        self.assertEqual(fv[40:44], b"_FVH")
        self.assertEqual(fv[16:32], guid_le("8c8ce578-8a3d-4f1c-9935-896185c32dd3"))
        length, _, attributes, header_length, _, ext_offset = struct.unpack_from("<QIIHHH", fv, 32)
        self.assertEqual(length, len(fv))
        self.assertEqual(sum(struct.unpack_from(f"<{header_length // 2}H", fv)) & 0xFFFF, 0)
        self.assertEqual(struct.unpack_from("<IIII", fv, 56), (len(fv) // 4096, 4096, 0, 0))
        name, ext_size, entry_size, entry_type, used = struct.unpack_from("<16sIHHI", fv, ext_offset)
        self.assertEqual((name, ext_size, entry_size, entry_type), (guid_le(g(1)), 28, 8, 3))
        files = {}
        at = header_length
        while at + 24 <= len(fv) and fv[at:at + 24] != b"\xff" * 24:
            header = bytearray(fv[at:at + 24])
            size = int.from_bytes(header[20:23], "little")
            kind, attrs, state = header[18], header[19], header[23]
            self.assertEqual(state, 0xF8)  # header and data valid, erase polarity 1
            file_sum = header[17]
            header[17] = header[23] = 0
            self.assertEqual(sum(header) & 0xFF, 0, f"header checksum at {at:#x}")
            data = fv[at + 24:at + size]
            self.assertEqual(file_sum, (-sum(data)) & 0xFF if attrs & 0x40 else 0xAA)
            files[str(uuid.UUID(bytes_le=bytes(header[:16])))] = (at, kind, attrs)
            end = at + size
            at = (end + 7) & ~7
        self.assertEqual(used, end)
        peim_at, _, peim_attrs = files[g(0x11)]
        self.assertEqual((peim_at + 24) % 4096, 0)
        self.assertEqual((peim_attrs >> 3) & 7, 5)  # 4 KiB data alignment
        self.assertEqual(files[g(0x13)][2] & 0x40, 0x40)
        self.assertIn("00000000-0000-0000-0000-000000000000", files)  # pad files

    def test_large_files_take_the_extended_header_in_ffs3_volumes_only(self):
        description = {"ffs": 3, "files": [
            {"name": g(0x21), "type": "RAW", "large": True, "hex": "0102030405"}]}
        self.fvbuild(description)
        fv = self.read("out.fv")
        self.assertEqual(fv[16:32], guid_le("5473c07a-3dcb-4dca-bd6f-1e9689e7349a"))
        header = fv[72:72 + 32]
        self.assertEqual(header[19] & 1, 1)
        self.assertEqual(header[20:23], b"\0\0\0")
        self.assertEqual(struct.unpack_from("<Q", header, 24)[0], 32 + 5)
        self.assertEqual(fv[104:109], bytes([1, 2, 3, 4, 5]))
        description["ffs"] = 2
        result = self.fvbuild(description, expect_ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("a large file needs an FFS3 volume", result.stderr)

    def test_bad_descriptions_get_a_clear_error(self):
        cases = [
            ({"files": [{"name": g(1), "sections": [{"type": "BOGUS"}]}]}, "unknown section type"),
            ({"files": [{"name": g(1), "sections": [{"type": "RAW", "file": "missing.bin"}]}]},
             "cannot read missing.bin"),
            ({"size": 4096, "files": [{"name": g(1), "hex": "00" * 5000}]}, "the volume holds 4096"),
            ({"files": [{"name": "not-a-guid"}]}, "not a GUID"),
        ]
        for description, message in cases:
            with self.subTest(message):
                result = self.fvbuild(description, expect_ok=False)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.path("out.fv")))

    def test_7zz_decodes_what_the_shells_encoder_writes(self):
        rng = random.Random(11)
        piece = bytes(rng.randrange(256) for _ in range(400))
        def repeat_at(distance):
            data = bytearray(rng.randrange(256) for _ in range(30000))
            data[1000 + distance:1400 + distance] = data[1000:1400]
            return bytes(data)
        words = [b"firmware ", b"volume ", b"section ", b"the ", b"boot\n"]
        # 7zz refuses a block whose character-and-length code has no length symbol, that is a
        # stream of literals only (the 2-byte repeat's), though the format allows it; the
        # platform's decoder takes those (tests/compress), so every input here has a match.
        inputs = {
            "thousand equal bytes": b"A" * 1000,
            "a 3-byte repeat": b"abcabc",
            "random bytes across window moves": bytes(rng.randrange(256) for _ in range(40000)),
            "a repeat at 8191": repeat_at(8191),
            "a repeat at 8192": repeat_at(8192),
            "a repeat at 8193": repeat_at(8193),
            "prose over many blocks": b"".join(rng.choice(words) for _ in range(60000)),
            "a piece far apart": piece + bytes(9000) + piece,
        }
        for name, data in inputs.items():
            with self.subTest(name):
                self.write("input.bin", data)
                self.fvbuild({"files": [{"name": g(0x31), "type": "FREEFORM", "sections": [
                    {"type": "COMPRESSION", "sections": [{"type": "RAW", "file": "input.bin"}]}]}]})
                out = self.extract(self.path("out.fv"))
                extracted = [f for f in os.listdir(out) if f != "00000000"]
                self.assertEqual(len(extracted), 1, extracted)
                with open(os.path.join(out, extracted[0]), "rb") as f:
                    self.assertEqual(f.read(), data)


class TeImages(Scratch):
    def setUp(self):
        super().setUp()
        import pefile  # Debian's python3-pefile
        self.pefile = pefile
        self.image = os.path.join(ARGS.images, "qemufoundation.efi")  # has DIR64 relocations

    def te(self, *extra, image=None):
        result = run([sys.executable, tool("pe2te.py"), image or self.image, self.path("out.te"),
                      *extra])
        return result

    def test_te_header_and_sections_agree_with_pefile(self):
        self.assertEqual(self.te().returncode, 0)
        te = self.read("out.te")
        pe = self.pefile.PE(self.image)
        sig, machine, sections, subsystem, stripped, entry, base_of_code, image_base = \
            struct.unpack_from("<HHBBHIIQ", te, 0)
        reloc = struct.unpack_from("<II", te, 24)
        debug = struct.unpack_from("<II", te, 32)
        opt = pe.OPTIONAL_HEADER
        table = pe.DOS_HEADER.e_lfanew + 24 + pe.FILE_HEADER.SizeOfOptionalHeader
        self.assertEqual((sig, machine, sections, subsystem, stripped),
                         (0x5A56, 0x8664, pe.FILE_HEADER.NumberOfSections, opt.Subsystem, table))
        self.assertEqual((entry, base_of_code, image_base),
                         (opt.AddressOfEntryPoint, opt.BaseOfCode, opt.ImageBase))
        dirs = opt.DATA_DIRECTORY
        self.assertEqual(reloc, (dirs[5].VirtualAddress, dirs[5].Size))
        self.assertEqual(debug, (dirs[6].VirtualAddress, dirs[6].Size))
        self.assertGreater(reloc[1], 0)
        with open(self.image, "rb") as f:
            raw = f.read()
        self.assertEqual(te[40:], raw[stripped:])
        adjust = stripped - 40
        for s in pe.sections:
            self.assertEqual(s.PointerToRawData, s.VirtualAddress)
            at = s.VirtualAddress - adjust
            self.assertEqual(te[at:at + s.SizeOfRawData], s.get_data())

    def test_rebasing_matches_pefiles_relocation(self):
        pe = self.pefile.PE(self.image)
        adjust = pe.DOS_HEADER.e_lfanew + 24 + pe.FILE_HEADER.SizeOfOptionalHeader - 40
        at = 0x1234000 + adjust  # the TE header's address, so the image base is 0x1234000
        self.assertEqual(self.te("--at", hex(at)).returncode, 0)
        te = self.read("out.te")
        self.assertEqual(struct.unpack_from("<Q", te, 16)[0], 0x1234000)
        pe.relocate_image(0x1234000)
        mapped = pe.get_memory_mapped_image(ImageBase=0x1234000)
        for s in pe.sections:
            with self.subTest(s.Name):
                rva, size = s.VirtualAddress, s.SizeOfRawData
                self.assertEqual(te[rva - adjust:rva - adjust + size], mapped[rva:rva + size])

    def test_only_the_relocation_sites_llvm_readobj_lists_change(self):
        listing = run([ARGS.readobj, "--coff-basereloc", self.image]).stdout
        sites = []
        for block in listing.split("Entry {")[1:]:
            fields = dict(l.strip().split(": ", 1) for l in block.splitlines() if ": " in l)
            if fields["Type"] != "ABSOLUTE":
                self.assertEqual(fields["Type"], "DIR64")
                sites.append(int(fields["Address"], 16))
        self.assertTrue(sites)
        pe = self.pefile.PE(self.image)
        adjust = pe.DOS_HEADER.e_lfanew + 24 + pe.FILE_HEADER.SizeOfOptionalHeader - 40
        self.te("--at", hex(0x100000 + adjust))
        low = self.read("out.te")
        self.te("--at", hex(0x100000 + 0x1111111000 + adjust))
        high = self.read("out.te")
        changed = {i for i in range(len(low)) if low[i] != high[i]}
        covered = {rva - adjust + k for rva in sites for k in range(8)} | set(range(16, 24))
        self.assertTrue(changed <= covered, sorted(changed - covered)[:8])
        for rva in sites:
            self.assertEqual(struct.unpack_from("<Q", high, rva - adjust)[0] -
                             struct.unpack_from("<Q", low, rva - adjust)[0], 0x1111111000)

    def test_images_that_cannot_run_in_place_are_refused(self):
        with open(self.image, "rb") as f:
            pe = bytearray(f.read())
        lfanew = struct.unpack_from("<I", pe, 0x3C)[0]
        i386 = bytearray(pe)
        struct.pack_into("<H", i386, lfanew + 4, 0x014C)
        stripped = bytearray(pe)
        stripped[lfanew + 22] |= 1
        cases = [
            (os.path.join(ARGS.images, "hello.efi"), "file alignment 0x200 differs"),
            (self.write("i386.efi", bytes(i386)), "machine 0x014c is not x64"),
            (self.write("stripped.efi", bytes(stripped)), "relocations are stripped"),
            (self.write("text.efi", b"not an image at all, long enough for a DOS header" * 2),
             "not a PE image"),
        ]
        for image, message in cases:
            with self.subTest(message):
                result = self.te(image=image)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)


class EarlyBootMachine(Scratch):
    HELLO_HOB = "6c2f1a8e-41d3-4b7e-9a52-0e4d7b318805"

    def setUp(self):
        super().setUp()
        sys.path.insert(0, os.path.join(ARGS.source, "platform", "qemu"))
        import runqemu
        self.runqemu = runqemu

    def flash(self, files, name="flash.fd", ffs=2):
        self.write("pei.json", json.dumps({"ffs": ffs, "name": g(0x40), "files": files}))
        result = run([sys.executable, tool("flashimage.py"), "--sec",
                      os.path.join(ARGS.images, "qemu-sec.bin"), "--pei", self.path("pei.json"),
                      "--compressor", ARGS.compressor, self.path(name)])
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.path(name)

    def module(self, n, kind, image, *extra):
        return {"name": g(n), "type": kind, "xip": True,
                "sections": [{"type": "TE", "file": os.path.join(ARGS.images, image)}, *extra]}

    def hello_flash(self, ffs=2):
        return self.flash([
            self.module(0x41, "PEI_CORE", "qemufoundation.efi", {"type": "UI", "text": "FoundationDouble"}),
            self.module(0x42, "PEIM", "qemuhello.efi", {"type": "PEI_DEPEX", "depex": ["TRUE"]},
                        {"type": "UI", "text": "Hello"}),
            self.module(0x43, "PEIM", "qemudxeloader.efi", {"type": "UI", "text": "DxeLoader"}),
        ], ffs=ffs)

    def test_a_hello_peim_reaches_the_dxe_ipl_stand_in_on_both_machines(self):
        flash = self.hello_flash()
        for machine, memory in [("q35", "128M"), ("i440fx", "128M"), ("q35", "6G"),
                                ("i440fx", "6G")]:
            with self.subTest(machine=machine, memory=memory):
                result = self.runqemu.boot(flash, machine, memory, timeout=60)
                self.assertFalse(result["timed_out"], result["serial"])
                self.assertEqual(result["exit_code"], 0x10, result["serial"] + result["qemu_output"])
                self.assertIn("hello from a PEIM", result["serial"])
                doc = result["document"]
                self.assertIsNotNone(doc, result["serial"])
                self.assertEqual(doc["phase"], "dxe-ipl")
                self.assertEqual(doc["boot_mode"], 0)
                self.assertTrue(doc["services_below_idt"])
                self.assertEqual(doc["ppis"], {
                    "temporary-ram-support": 1, "temporary-ram-done": 1, "core-fv-location": 1,
                    "permanent-memory-installed": 0, "dxe-ipl": 1, "pcd": 0})
                self.assertIsNone(doc["pcd"])
                hobs = doc["hobs"]
                self.assertEqual((hobs[0]["type"], hobs[0]["length"]), (1, 56))
                self.assertIn({"type": 4, "length": 24, "name": self.HELLO_HOB}, hobs)
                self.assertEqual(hobs[-1], {"type": 0xFFFF, "length": 8})
                # Temporary RAM (heap below, stack above) moved into memory at 16 MiB with the
                # stack below the heap.
                self.assertEqual(hobs[0]["memory_bottom"], "0x1008000")
                self.assertEqual(int(doc["hob_list"], 16), 0x1008000)
                self.assertTrue(0x1000000 <= int(doc["stack"], 16) < 0x1008000)

    def test_the_flash_image_is_a_volume_7zz_reads_through_its_compressed_section(self):
        flash = self.hello_flash()
        entries = {path: characteristics for path, _, characteristics, _ in self.listing(flash)}
        pei = "A3C3E5E0/VOLUME/"  # the boot volume's file, then the PEI volume inside it
        self.assertEqual(entries[pei + "FoundationDouble"], "PEI_CORE")
        self.assertEqual(entries[pei + "Hello"], "PEIM [TRUE; END; ]")
        self.assertEqual(entries[pei + "DxeLoader"], "PEIM")
        out = self.extract(flash)
        for module in ("FoundationDouble", "Hello", "DxeLoader"):
            with self.subTest(module):
                te = open(os.path.join(out, "A3C3E5E0", "VOLUME", module, "1.te"), "rb").read()
                signature, machine, _, _, stripped = struct.unpack_from("<HHBBH", te)
                (image_base,) = struct.unpack_from("<Q", te, 16)
                self.assertEqual((signature, machine), (0x5A56, 0x8664))
                # Rebased to run in the PEI volume's memory copy, its base on a page.
                self.assertEqual(image_base % 4096, 0)
                self.assertTrue(0x820000 <= image_base + stripped - 40 < 0x820000 + 0xE0000)

    def test_an_ffs3_pei_volume_boots_too(self):
        result = self.runqemu.boot(self.hello_flash(ffs=3), "q35", "128M", timeout=60)
        self.assertEqual(result["exit_code"], 0x10, result["serial"])
        self.assertIn("hello from a PEIM", result["serial"])

    def test_a_processor_exception_in_a_peim_ends_the_machine_with_its_vector(self):
        # The hello PEIM with an undefined instruction (ud2) at its entry point.
        with open(os.path.join(ARGS.images, "qemuhello.efi"), "rb") as f:
            image = bytearray(f.read())
        lfanew = struct.unpack_from("<I", image, 0x3C)[0]
        entry = struct.unpack_from("<I", image, lfanew + 24 + 16)[0]
        image[entry:entry + 2] = b"\x0f\x0b"  # file offsets are RVAs in these images
        faulty = self.write("faulty.efi", bytes(image))
        flash = self.flash([
            self.module(0x41, "PEI_CORE", "qemufoundation.efi"),
            {"name": g(0x44), "type": "PEIM", "xip": True,
             "sections": [{"type": "TE", "file": faulty}]},
            self.module(0x43, "PEIM", "qemudxeloader.efi"),
        ])
        result = self.runqemu.boot(flash, "q35", "128M", timeout=30)
        self.assertEqual(result["exit_code"], 0x40 + 6, result["serial"])
        self.assertIn("SEC: processor exception 0x6", result["serial"])
        self.assertIsNone(result["document"])

    def test_a_corrupted_volume_header_stops_with_its_code(self):
        flash = bytearray(open(self.hello_flash(), "rb").read())
        flash[50] ^= 0x01  # the boot volume's header checksum
        path = self.write("bad.fd", bytes(flash))
        for machine in ("q35", "i440fx"):
            with self.subTest(machine):
                result = self.runqemu.boot(path, machine, "128M", timeout=30)
                self.assertFalse(result["timed_out"])
                self.assertEqual(result["exit_code"], 0x21)
                self.assertIn("SEC: error: the flash's boot volume header is not valid",
                              result["serial"])
                self.assertIsNone(result["document"])

    def test_a_pei_volume_without_a_pei_foundation_stops_with_its_code(self):
        flash = self.flash([self.module(0x42, "PEIM", "qemuhello.efi")])
        result = self.runqemu.boot(flash, "q35", "128M", timeout=30)
        self.assertEqual(result["exit_code"], 0x25, result["serial"])
        self.assertIn("no PEI Foundation image", result["serial"])

    def test_the_time_limit_turns_a_hang_into_a_failure(self):
        # Erased flash: the processor resets over and over and never reaches the exit device.
        path = self.write("erased.fd", b"\xff" * 0x400000)
        result = self.runqemu.boot(path, "q35", "128M", timeout=3)
        self.assertTrue(result["timed_out"])
        self.assertIsNone(result["exit_code"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("suite")
    parser.add_argument("--source", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--compressor", required=True)
    parser.add_argument("--readobj", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.source, ARGS.images = os.path.abspath(ARGS.source), os.path.abspath(ARGS.images)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[ARGS.suite])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
