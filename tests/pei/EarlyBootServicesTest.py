#!/usr/bin/env python3
"""The PEI Foundation's services in the early-boot machine.

A flash image whose PEI_CORE is tests/pei's services probe (the Foundation's PPI database,
memory and HOB services, volumes and load-file PPI, without the dispatcher) boots in QEMU on both
machine types. The probe allocates before and after installing memory and prints its HOB list's
bytes; this reader decodes them by the PI layouts (it shares no code with the firmware) and
checks every block, then the DXE IPL stand-in, loaded by the load-file PPI, ends the machine.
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
import uuid

ARGS = None
TEMP_RAM, TEMP_RAM_SIZE = 0x810000, 0x10000  # the SEC stand-in's; the heap is its lower half
MEMORY_TOP = 0x2000000  # the probe installs [16 MiB, 32 MiB)
HOB_NAMES = {1: "handoff", 2: "allocation", 4: "guid", 7: "pool", 0xFFFE: "unused", 0xFFFF: "end"}
EFI_NOT_FOUND = 0x8000000000000000 | 14


def g(n):
    return f"5f0f3b4a-0000-4000-8000-{n:012x}"


def read_hobs(data):
    """Decodes a HOB list by the PI layouts; every length is checked."""
    hobs, at = [], 0
    while True:
        kind, length, reserved = struct.unpack_from("<HHI", data, at)
        assert length >= 8 and length % 8 == 0 and at + length <= len(data), (at, length)
        body = data[at:at + length]
        hob = {"type": HOB_NAMES.get(kind, kind), "length": length, "reserved": reserved}
        if kind == 1:
            (hob["version"], hob["boot_mode"], hob["memory_top"], hob["memory_bottom"],
             hob["free_top"], hob["free_bottom"], hob["end"]) = struct.unpack_from("<IIQQQQQ", body, 8)
        elif kind == 2:
            name, base, size, memory_type, reserved4 = struct.unpack_from("<16sQQI4s", body, 8)
            hob.update(name=str(uuid.UUID(bytes_le=name)), base=base, size=size,
                       memory_type=memory_type, reserved4=reserved4)
        elif kind == 4:
            hob["name"] = str(uuid.UUID(bytes_le=body[8:24]))
        hobs.append(hob)
        at += length
        if kind == 0xFFFF:
            return hobs, at


class EarlyBootServices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(ARGS.source, "platform", "qemu"))
        import runqemu
        cls.runqemu = runqemu
        cls.dir = tempfile.mkdtemp(prefix="peiservices-")
        pei = {"ffs": 2, "name": g(0x60), "files": [
            {"name": g(0x61), "type": "PEI_CORE", "xip": True,
             "sections": [{"type": "TE", "file": os.path.join(ARGS.images, "peiservicesprobe.efi")}]},
            {"name": g(0x62), "type": "PEIM", "xip": True,
             "sections": [{"type": "TE", "file": os.path.join(ARGS.images, "qemudxeloader.efi")}]},
        ]}
        with open(os.path.join(cls.dir, "pei.json"), "w") as f:
            json.dump(pei, f)
        cls.flash = os.path.join(cls.dir, "flash.fd")
        result = subprocess.run(
            [sys.executable, os.path.join(ARGS.source, "tools", "flashimage.py"), "--sec",
             os.path.join(ARGS.images, "qemu-sec.bin"), "--pei", os.path.join(cls.dir, "pei.json"),
             "--compressor", ARGS.compressor, cls.flash], capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def boot(self, machine):
        result = self.runqemu.boot(self.flash, machine, "128M", timeout=60)
        self.assertFalse(result["timed_out"], result["serial"])
        documents = {}
        for line in result["serial"].splitlines():
            line = line.strip()
            if line.startswith("{"):
                doc = json.loads(line)
                documents[doc["phase"]] = doc
        return result, documents

    def test_the_hob_list_holds_what_was_allocated_before_and_after_memory(self):
        for machine in ("q35", "i440fx"):
            with self.subTest(machine=machine):
                result, docs = self.boot(machine)
                self.assertEqual(result["exit_code"], 0x10, result["serial"])
                probe = docs["pei-services"]
                data = bytes.fromhex(probe["hobs"])
                hobs, used = read_hobs(data)
                self.assertEqual(used, len(data))
                handoff = hobs[0]
                heap_top = TEMP_RAM + TEMP_RAM_SIZE // 2
                self.assertEqual((handoff["type"], handoff["length"], handoff["version"]),
                                 ("handoff", 0x38, 9))
                self.assertEqual(probe["hob_list"], TEMP_RAM)
                self.assertEqual((handoff["memory_bottom"], handoff["memory_top"]),
                                 (TEMP_RAM, heap_top))
                self.assertEqual(handoff["end"], TEMP_RAM + used - 8)
                self.assertEqual(handoff["free_bottom"], handoff["end"] + 8)
                self.assertEqual(hobs[-1]["type"], "end")
                # Before memory: the pool block holds its buffer behind the header; two pages
                # from the heap's top, the first freed (its range marked conventional memory).
                pools = [h for h in hobs if h["type"] == "pool"]
                self.assertIn(probe["result0"] - 8 - TEMP_RAM,
                              [sum(x["length"] for x in hobs[:i]) for i in range(len(hobs))])
                self.assertEqual(pools[-1]["length"], 0x70)  # 100 bytes + header, rounded to 8
                allocations = [(h["base"], h["size"], h["memory_type"]) for h in hobs
                               if h["type"] == "allocation"]
                self.assertEqual(probe["result1"], heap_top - 0x1000)
                self.assertEqual(probe["result2"], heap_top - 0x2000)
                self.assertEqual(handoff["free_top"], heap_top - 0x2000)
                self.assertIn((heap_top - 0x1000, 0x1000, 7), allocations)
                self.assertIn((heap_top - 0x2000, 0x1000, 10), allocations)
                # After memory: pages from the new memory's top, the younger ones given back.
                self.assertEqual(probe["result3"], MEMORY_TOP - 0x3000)
                self.assertEqual(probe["result4"], MEMORY_TOP - 0x5000)
                self.assertIn((MEMORY_TOP - 0x3000, 0x3000, 3), allocations)
                self.assertNotIn(MEMORY_TOP - 0x5000, [a[0] for a in allocations])
                self.assertEqual(probe["result5"], EFI_NOT_FOUND)
                self.assertEqual(sum(h["type"] == "unused" for h in hobs), 1)
                for h in hobs:
                    if h["type"] == "allocation":
                        self.assertEqual((h["length"], h["name"], h["reserved4"]),
                                         (0x30, "00000000-0000-0000-0000-000000000000", b"\0" * 4))
                # The DXE IPL stand-in, started by the load-file PPI, sees the same list and the
                # PPIs SEC handed over.
                ipl = docs["dxe-ipl"]
                self.assertTrue(ipl["services_below_idt"])
                self.assertEqual(int(ipl["hob_list"], 16), TEMP_RAM)
                self.assertEqual([h["type"] for h in ipl["hobs"]],
                                 [h["type"] if isinstance(h["type"], int) else
                                  {v: k for k, v in HOB_NAMES.items()}[h["type"]] for h in hobs])
                self.assertEqual(ipl["ppis"]["temporary-ram-support"], 1)
                self.assertEqual(ipl["ppis"]["core-fv-location"], 1)
                self.assertEqual(ipl["ppis"]["dxe-ipl"], 1)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--compressor", required=True)
    ARGS, _ = parser.parse_known_args()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(EarlyBootServices)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
