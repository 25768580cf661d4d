#!/usr/bin/env python3
"""Adds the image-form compiles to CMake's compile_commands.json, so tools see both forms.

usage: compilecommands.py COMPILE_COMMANDS.json IMAGE_COMPILES.tsv BUILD_DIR

Each line of the TSV is "<source>\t<command>". Entries of an earlier run (marked by the image
target in their command) are replaced, so the file stays the same across builds.
"""
import json
import os
import sys

IMAGE_TARGET = "--target=x86_64-unknown-windows"


def main():
    commands_path, compiles_path, build_dir = sys.argv[1:4]
    entries = []
    if os.path.exists(commands_path):
        with open(commands_path) as f:
            entries = [e for e in json.load(f) if IMAGE_TARGET not in e.get("command", "")]
    with open(compiles_path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            source, command = line.split("\t", 1)
            entries.append({"directory": build_dir, "command": command, "file": source})
    text = json.dumps(entries, indent=2) + "\n"
    old = open(commands_path).read() if os.path.exists(commands_path) else None
    if text != old:
        with open(commands_path + ".tmp", "w") as f:
            f.write(text)
        os.replace(commands_path + ".tmp", commands_path)


if __name__ == "__main__":
    main()
