#!/usr/bin/env python3
"""Flash-image assembler of the early-boot test machine.

The flash is 4 MiB and ends at 4 GiB. Its top 128 KiB hold the SEC stand-in (reset vector
included); below it the boot volume holds one file whose compressed section wraps two volume
images: the PEI volume, built for 0x820000 (0xE0000 bytes), and the DXE volume, built for
0x900000 (0xB00000 bytes). SEC decodes them into memory at those addresses. The two volumes are
given as fvbuild descriptions; their "base" and "size" are set here.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fvbuild  # noqa: E402

FLASH_SIZE = 0x400000
SEC_SIZE = 0x20000
PEI_BASE, PEI_SIZE = 0x820000, 0xE0000
DXE_BASE, DXE_SIZE = 0x900000, 0xB00000
BOOT_VOLUME_NAME = "a3c3e5e0-6f40-4a5c-9b9e-3c0d3f1e5a01"
VOLUMES_FILE_NAME = "a3c3e5e0-6f40-4a5c-9b9e-3c0d3f1e5a02"


def load(path):
    if path is None:
        return {"ffs": 2, "files": []}, os.getcwd()
    with open(path) as f:
        return json.load(f), os.path.dirname(os.path.abspath(path))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sec", required=True, help="the SEC stand-in's 128 KiB region")
    parser.add_argument("--pei", required=True, help="description of the PEI volume")
    parser.add_argument("--dxe", help="description of the DXE volume (empty when not given)")
    parser.add_argument("--compressor", required=True)
    parser.add_argument("output")
    args = parser.parse_args(argv)
    try:
        with open(args.sec, "rb") as f:
            sec = f.read()
        if len(sec) != SEC_SIZE:
            raise fvbuild.BuildError(f"the SEC region is {len(sec)} bytes, not {SEC_SIZE}")
        pei, pei_dir = load(args.pei)
        dxe, dxe_dir = load(args.dxe)
        pei.update(base=PEI_BASE, size=PEI_SIZE)
        dxe.update(base=DXE_BASE, size=DXE_SIZE)
        pei_volume = fvbuild.Builder(pei_dir, args.compressor).volume(pei)
        dxe_volume = fvbuild.Builder(dxe_dir, args.compressor).volume(dxe)
        builder = fvbuild.Builder(os.getcwd(), args.compressor)
        inner = builder.section(fvbuild.SECTION_TYPES["FV_IMAGE"], pei_volume)
        inner += b"\0" * (fvbuild.align(len(inner), 4) - len(inner))
        inner += builder.section(fvbuild.SECTION_TYPES["FV_IMAGE"], dxe_volume)
        compressed = builder.section(fvbuild.SECTION_TYPES["COMPRESSION"],
                                     len(inner).to_bytes(4, "little") + b"\1" +
                                     builder.compress(inner))
        with open(args.output + ".sections", "wb") as f:
            f.write(compressed)
        boot = builder.volume({"ffs": 2, "name": BOOT_VOLUME_NAME, "size": FLASH_SIZE - SEC_SIZE,
                               "block_size": 0x1000,
                               "files": [{"name": VOLUMES_FILE_NAME, "type": "FIRMWARE_VOLUME_IMAGE",
                                          "file": args.output + ".sections"}]})
        os.unlink(args.output + ".sections")
    except (fvbuild.BuildError, KeyError, OSError, json.JSONDecodeError) as e:
        print(f"flashimage: {e}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(boot + sec)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
