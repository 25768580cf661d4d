#!/usr/bin/env python3
"""Boots a flash image in qemu-system-x86_64 and returns what the machine reported.

The machine (Q35 or i440FX, -m 128M to 6G) runs headless with the first serial port written to
a file and the isa-debug-exit device at port 0xF4; a time limit turns a hang into a failure.
KVM is used when /dev/kvm can be opened and the host is not itself a virtual machine (nested
KVM runs code in the flash by emulation, far slower than TCG); FW_QEMU_ACCEL=kvm or tcg
overrides. The result: the exit code the firmware wrote to the exit device (None when QEMU
ended otherwise), the serial text, and the first JSON document found on a line of its own.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

MACHINES = {"q35": "q35", "i440fx": "pc"}


def accelerator():
    choice = os.environ.get("FW_QEMU_ACCEL")
    if choice in ("kvm", "tcg"):
        return choice
    try:
        fd = os.open("/dev/kvm", os.O_RDWR)
        os.close(fd)
    except OSError:
        return "tcg"
    try:
        with open("/proc/cpuinfo") as f:
            if " hypervisor" in f.read():
                return "tcg"
    except OSError:
        pass
    return "kvm"


def boot(flash, machine="q35", memory="128M", timeout=60):
    """Runs the machine; returns a dict with exit_code, timed_out, serial and document."""
    if machine not in MACHINES:
        raise ValueError(f"unknown machine {machine}")
    with tempfile.TemporaryDirectory() as tmp:
        serial = os.path.join(tmp, "serial.txt")
        command = ["qemu-system-x86_64", "-machine", f"{MACHINES[machine]},accel={accelerator()}",
                   "-m", memory, "-bios", flash, "-nographic", "-nodefaults", "-monitor", "none",
                   "-serial", f"file:{serial}",
                   "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        timed_out = False
        try:
            output, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            output, _ = process.communicate()
            timed_out = True
        text = ""
        if os.path.exists(serial):
            with open(serial, "rb") as f:
                text = f.read().decode(errors="replace")
    status = process.returncode
    # The exit device makes QEMU exit with 2 x code + 1; anything else is not the firmware's.
    code = (status - 1) // 2 if not timed_out and status > 0 and status % 2 == 1 else None
    document = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("{"):
            try:
                document = json.loads(line)
                break
            except json.JSONDecodeError:
                pass
    return {"exit_code": code, "timed_out": timed_out, "serial": text, "document": document,
            "qemu_output": output.decode(errors="replace"), "command": command}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("flash")
    parser.add_argument("--machine", default="q35", choices=sorted(MACHINES))
    parser.add_argument("--memory", default="128M")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args(argv)
    result = boot(args.flash, args.machine, args.memory, args.timeout)
    sys.stdout.write(result["serial"])
    if result["timed_out"]:
        print(f"runqemu: no exit within {args.timeout} s", file=sys.stderr)
        return 1
    print(f"runqemu: exit code {result['exit_code']}", file=sys.stderr)
    return 0 if result["document"] is not None else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
