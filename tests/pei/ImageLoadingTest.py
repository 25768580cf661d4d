#!/usr/bin/env python3
"""The PEI Foundation's image loader against pefile.

Volumes from tools/fvbuild.py hold a TE image rebased to run where it lies and a PE32+ image
with a file alignment of its own; pei_load_image loads them with the Foundation's loader in place
and into memory, and every section of what it loaded must equal pefile's mapped image after
pefile's relocate_image at the same base; the "HII" resource is found where pefile finds it.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None
BASE = 0x40000000  # where the volume is built for, and mapped by the loader tool


def g(n):
    return f"5f0f3b4a-0000-4000-8000-{n:012x}"


TE_FILE, PE_FILE, BOTH_FILE = g(0x51), g(0x52), g(0x53)


class ImageLoading(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import pefile  # Debian's python3-pefile
        cls.pefile = pefile
        cls.dir = tempfile.mkdtemp(prefix="peiload-")
        cls.te_source = os.path.join(ARGS.images, "qemufoundation.efi")  # DIR64 relocations
        cls.pe_source = os.path.join(ARGS.images, "hello.efi")  # file alignment 0x200
        description = {"ffs": 2, "name": g(0x50), "base": BASE, "files": [
            {"name": TE_FILE, "type": "PEIM", "xip": True,
             "sections": [{"type": "TE", "file": cls.te_source}]},
            {"name": PE_FILE, "type": "PEIM", "align": 4096,
             "sections": [{"type": "PE32", "file": cls.pe_source}]},
            {"name": BOTH_FILE, "type": "PEIM", "xip": True,
             "sections": [{"type": "TE", "file": cls.te_source},
                          {"type": "PE32", "file": cls.pe_source}]},
        ]}
        cls.volume = os.path.join(cls.dir, "volume.fv")
        with open(os.path.join(cls.dir, "volume.json"), "w") as f:
            json.dump(description, f)
        result = subprocess.run(
            [sys.executable, os.path.join(ARGS.source, "tools", "fvbuild.py"),
             os.path.join(cls.dir, "volume.json"), cls.volume, "--compressor", ARGS.compressor],
            capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def load(self, name, mode):
        out = os.path.join(self.dir, f"{name}-{mode}.bin")
        result = subprocess.run([ARGS.loader, self.volume, hex(BASE), name, mode, out],
                                capture_output=True, text=True, timeout=60)
        report = json.loads(result.stdout)
        data = open(out, "rb").read() if report["status"] == 0 else b""
        return report, data

    def te_adjust(self, pe):
        return pe.DOS_HEADER.e_lfanew + 24 + pe.FILE_HEADER.SizeOfOptionalHeader - 40

    def assert_sections_match(self, source, loaded, base, adjust):
        pe = self.pefile.PE(source)
        pe.relocate_image(base)
        mapped = pe.get_memory_mapped_image(ImageBase=base)
        for s in pe.sections:
            size = s.Misc_VirtualSize or s.SizeOfRawData
            with self.subTest(section=s.Name.rstrip(b"\0").decode()):
                at = s.VirtualAddress - adjust
                self.assertEqual(loaded[at:at + size], mapped[s.VirtualAddress:s.VirtualAddress + size])
        return pe

    def test_a_te_image_runs_in_place_as_pefile_relocates_it(self):
        report, loaded = self.load(TE_FILE, "inplace")
        self.assertEqual(report["status"], 0, report)
        pe = self.pefile.PE(self.te_source)
        adjust = self.te_adjust(pe)
        base = report["address"] - adjust
        self.assertTrue(BASE < report["address"] < BASE + 0x100000)
        self.assertEqual(base % 4096, 0)
        pe = self.assert_sections_match(self.te_source, loaded, base, adjust)
        self.assertEqual(report["entry"], base + pe.OPTIONAL_HEADER.AddressOfEntryPoint)

    def test_images_copied_into_memory_are_relocated_as_pefile_relocates_them(self):
        for name, source in ((TE_FILE, self.te_source), (PE_FILE, self.pe_source)):
            with self.subTest(source=os.path.basename(source)):
                report, loaded = self.load(name, "memory")
                self.assertEqual(report["status"], 0, report)
                pe = self.pefile.PE(source)
                adjust = self.te_adjust(pe) if name == TE_FILE else 0
                base = report["address"] - adjust
                self.assertEqual(base % 4096, 0)
                self.assertFalse(BASE <= report["address"] < BASE + 0x100000)  # not the volume
                pe = self.assert_sections_match(source, loaded, base, adjust)
                self.assertEqual(report["entry"], base + pe.OPTIONAL_HEADER.AddressOfEntryPoint)
                if name == PE_FILE:
                    # The copy's own header names the base it was relocated for.
                    opt = pe.DOS_HEADER.e_lfanew + 24
                    self.assertEqual(struct.unpack_from("<Q", loaded, opt + 24)[0], base)

    def test_the_hii_resource_is_found_where_pefile_finds_it(self):
        for image, expect_resource in (("hello.efi", True), ("qemufoundation.efi", False)):
            with self.subTest(image=image):
                path = os.path.join(ARGS.images, image)
                result = subprocess.run([ARGS.loader, "--hii", path], capture_output=True,
                                        text=True, timeout=60)
                report = json.loads(result.stdout)
                self.assertEqual(report["status"], 0, report)
                pe = self.pefile.PE(path)
                expected = 0
                resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
                for entry in resources.entries if resources else []:
                    if entry.name is not None and str(entry.name) == "HII":
                        language = entry.directory.entries[0].directory.entries[0]
                        expected = language.data.struct.OffsetToData
                self.assertEqual(expected != 0, expect_resource)
                self.assertEqual(report["hii_rva"], expected)

    def test_a_pe_image_not_laid_out_to_run_in_place_is_refused_there(self):
        report, _ = self.load(PE_FILE, "inplace")
        self.assertEqual(report["status"], 0x8000000000000002)  # EFI_INVALID_PARAMETER

    def test_a_file_with_te_and_pe32_sections_loads_the_te_one(self):
        report, loaded = self.load(BOTH_FILE, "memory")
        self.assertEqual(report["status"], 0, report)
        self.assertEqual(struct.unpack_from("<H", loaded, 0)[0], 0x5A56)
        pe = self.pefile.PE(self.te_source)
        self.assertEqual(report["size"], pe.OPTIONAL_HEADER.SizeOfImage - self.te_adjust(pe))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--compressor", required=True)
    parser.add_argument("--loader", required=True)
    ARGS, _ = parser.parse_known_args()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(ImageLoading)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
