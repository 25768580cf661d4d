#!/usr/bin/env python3
"""Base layer: the libraries declared BASE have no writable globals, so an early-boot module that
runs in place (from read-only flash) can link them.

usage: baselayer.py BASE_LIBRARIES.tsv [--readobj PROGRAM] [--nm PROGRAM]

Each line of the list (written by the build once every folder is read) is "<library>\t<image
archive>". Every object of every archive is read with llvm-readobj; a writable section (.data,
.bss or any other with the write flag) that holds bytes fails the check, and the symbols in it
are named with llvm-nm.

Exit status: 0 when clean, 1 when a library has writable data, 77 (skipped) when the list holds
no archive (the images are not built).
"""

import argparse
import re
import subprocess
import sys

SKIPPED = 77
MEMBER = re.compile(r'^File: (.*)$')
SECTION_NAME = re.compile(r'^\s*Name: (\S+)')
RAW_SIZE = re.compile(r'^\s*RawDataSize: (\d+)')
WRITABLE = 'IMAGE_SCN_MEM_WRITE'
# llvm-nm's letters for symbols in initialised (d) and zero-filled (b) writable data.
WRITABLE_SYMBOL_TYPES = set('bBdD')


def writable_sections(readobj, archive):
    """{member: [(section, size)]} for each object of the archive with writable bytes."""
    text = subprocess.run([readobj, '--sections', archive], check=True, capture_output=True,
                          text=True).stdout
    found = {}
    member = section = None
    size = 0
    writable = False

    def close_section():
        if member and section and writable and size > 0:
            found.setdefault(member, []).append((section, size))

    for line in text.splitlines():
        if match := MEMBER.match(line):
            close_section()
            member, section, size, writable = match.group(1), None, 0, False
        elif match := SECTION_NAME.match(line):
            close_section()
            section, size, writable = match.group(1), 0, False
        elif match := RAW_SIZE.match(line):
            size = int(match.group(1))
        elif WRITABLE in line:
            writable = True
    close_section()
    return found


def writable_symbols(nm, archive):
    """{member: [symbol]} of the symbols defined in writable data, per object of the archive."""
    text = subprocess.run([nm, archive], check=True, capture_output=True, text=True).stdout
    symbols = {}
    member = None
    for line in text.splitlines():
        if line.endswith(':') and not line.startswith(' '):
            member = line[:-1]
            continue
        fields = line.split()
        if len(fields) == 3 and fields[1] in WRITABLE_SYMBOL_TYPES:
            symbols.setdefault(member, []).append(fields[2])
    return symbols


def member_name(readobj_member):
    """The object's path inside "archive(object)" as llvm-readobj prints it."""
    if readobj_member.endswith(')') and '(' in readobj_member:
        return readobj_member[readobj_member.index('(') + 1:-1]
    return readobj_member


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('list')
    parser.add_argument('--readobj', default='llvm-readobj')
    parser.add_argument('--nm', default='llvm-nm')
    args = parser.parse_args()

    with open(args.list) as f:
        libraries = [line.rstrip('\n').split('\t', 1) for line in f if line.strip()]
    if not libraries:
        print('baselayer: no image archives listed (images not built), skipped')
        return SKIPPED

    failures = 0
    for name, archive in libraries:
        sections = writable_sections(args.readobj, archive)
        if not sections:
            continue
        symbols = writable_symbols(args.nm, archive)
        for member, found in sorted(sections.items()):
            obj = member_name(member)
            names = symbols.get(obj, [])
            failures += 1
            parts = ', '.join(f'{section} {size} bytes' for section, size in found)
            print(f'{name}: {obj}: writable data ({parts}): {" ".join(names) or "(no symbol)"}')
    if failures:
        print(f'baselayer: {failures} object(s) of base libraries have writable globals')
        return 1
    print(f'baselayer: {len(libraries)} base libraries without writable globals')
    return 0


if __name__ == '__main__':
    sys.exit(main())
