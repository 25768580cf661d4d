#!/usr/bin/env python3
"""String-package generator: a component's string source becomes UEFI HII string packages.

The string source format (UTF-8):

    # comment
    guid: 2F7D3A3B-4E41-4C52-9C3E-1B0A6B7E5D01
    languages: en-US "English", fr-FR "Francais"

    STR_HELLO
      en-US: "Hello, %s\\r\\n"
      fr-FR: "Bonjour, %s\\r\\n"
    STR_LONG
      en-US: "first part "
             "second part"

A string is a name on its own line, then one text per language; a text is one or more quoted
pieces, joined. Escapes: \\n \\r \\t \\" \\\\ \\uXXXX. A language without a text for a string gets
the first language's text. Ids count from 1 in the order the names appear; each language's
package also carries the language's own name (its LanguageName), given after the tag.

Outputs:
  --header H         constexpr string ids, the package-list GUID, the block's declaration
  --source C         the string packages as one length-prefixed block (u32 length incl. itself)
  --package-list P   the whole package list (header, packages, end package) as raw bytes
  --embed P --source C   a host shared object's copy of package list P, as an exported symbol
"""

import argparse
import re
import struct
import sys
import uuid

PACKAGE_STRINGS = 0x04
PACKAGE_END = 0xDF
SIBT_END = 0x00
SIBT_STRING_UCS2 = 0x14


class SourceError(Exception):
    pass


def parse_quoted(text, where):
    """Parses consecutive quoted pieces; returns the joined, unescaped text."""
    pieces = []
    pos = 0
    text = text.strip()
    while pos < len(text):
        if text[pos] != '"':
            raise SourceError(f"{where}: expected a quoted text")
        pos += 1
        out = []
        while True:
            if pos >= len(text):
                raise SourceError(f"{where}: unterminated text")
            ch = text[pos]
            if ch == '"':
                pos += 1
                break
            if ch == "\\":
                pos += 1
                if pos >= len(text):
                    raise SourceError(f"{where}: dangling escape")
                esc = text[pos]
                if esc == "n":
                    out.append("\n")
                elif esc == "r":
                    out.append("\r")
                elif esc == "t":
                    out.append("\t")
                elif esc in '"\\':
                    out.append(esc)
                elif esc == "u":
                    digits = text[pos + 1 : pos + 5]
                    if not re.fullmatch(r"[0-9A-Fa-f]{4}", digits):
                        raise SourceError(f"{where}: \\u needs four hex digits")
                    out.append(chr(int(digits, 16)))
                    pos += 4
                else:
                    raise SourceError(f"{where}: unknown escape \\{esc}")
                pos += 1
                continue
            out.append(ch)
            pos += 1
        pieces.append("".join(out))
        while pos < len(text) and text[pos] in " \t":
            pos += 1
    return "".join(pieces)


def parse_source(path):
    guid = None
    languages = []  # (tag, own name)
    strings = []  # (name, {tag: text})
    current = None  # (name, texts)
    last_lang = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, raw in enumerate(lines, 1):
        where = f"{path}:{number}"
        line = raw.rstrip()
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        if not line[0].isspace():
            key, sep, value = stripped.partition(":")
            if sep and key == "guid":
                guid = uuid.UUID(value.strip())
            elif sep and key == "languages":
                for item in value.split(","):
                    m = re.fullmatch(r'\s*([A-Za-z0-9-]+)\s+(".*")\s*', item)
                    if not m:
                        raise SourceError(f"{where}: language needs a tag and a quoted name")
                    languages.append((m.group(1), parse_quoted(m.group(2), where)))
            elif re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", stripped):
                if any(name == stripped for name, _ in strings):
                    raise SourceError(f"{where}: {stripped} defined twice")
                current = (stripped, {})
                strings.append(current)
                last_lang = None
            else:
                raise SourceError(f"{where}: expected a setting or a string name")
            continue
        if current is None:
            raise SourceError(f"{where}: text outside a string")
        m = re.fullmatch(r"([A-Za-z0-9-]+):\s*(.*)", stripped)
        if m:
            tag = m.group(1)
            if tag not in [t for t, _ in languages]:
                raise SourceError(f"{where}: language {tag} is not declared")
            if tag in current[1]:
                raise SourceError(f"{where}: {current[0]} has two {tag} texts")
            current[1][tag] = parse_quoted(m.group(2), where)
            last_lang = tag
        elif stripped.startswith('"') and last_lang:
            current[1][last_lang] += parse_quoted(stripped, where)
        else:
            raise SourceError(f"{where}: expected 'language: \"text\"'")
    if guid is None:
        raise SourceError(f"{path}: no guid")
    if not languages:
        raise SourceError(f"{path}: no languages")
    primary = languages[0][0]
    for name, texts in strings:
        if primary not in texts:
            raise SourceError(f"{path}: {name} has no {primary} text")
    return guid, languages, strings


def ucs2z(text):
    for ch in text:
        if ord(ch) > 0xFFFF:
            raise SourceError(f"character U+{ord(ch):X} is outside UCS-2")
    return text.encode("utf-16-le") + b"\0\0"


def string_package(tag, own_name, texts):
    """One EFI_HII_STRING_PACKAGE_HDR with SIBT blocks; string 1 .. n then the language name."""
    blocks = bytearray()
    for text in texts:
        blocks += bytes([SIBT_STRING_UCS2]) + ucs2z(text)
    name_id = len(texts) + 1
    blocks += bytes([SIBT_STRING_UCS2]) + ucs2z(own_name)
    blocks += bytes([SIBT_END])
    language = tag.encode("ascii") + b"\0"
    hdr_size = 4 + 4 + 4 + 32 + 2 + len(language)
    length = hdr_size + len(blocks)
    if length >= 1 << 24:
        raise SourceError("string package larger than 16 MiB")
    header = struct.pack("<I", length | (PACKAGE_STRINGS << 24))
    header += struct.pack("<II", hdr_size, hdr_size)
    header += b"\0" * 32  # LanguageWindow
    header += struct.pack("<H", name_id)
    header += language
    return header + bytes(blocks)


def packages_of(languages, strings):
    data = bytearray()
    for tag, own_name in languages:
        texts = [t.get(tag, t[languages[0][0]]) for _, t in strings]
        data += string_package(tag, own_name, texts)
    return bytes(data)


def package_list(guid, packages):
    end = struct.pack("<I", 4 | (PACKAGE_END << 24))
    length = 20 + len(packages) + len(end)
    return guid.bytes_le + struct.pack("<I", length) + packages + end


def c_bytes(data):
    rows = []
    for i in range(0, len(data), 16):
        rows.append("    " + ", ".join(f"0x{b:02x}" for b in data[i : i + 16]) + ",")
    return "\n".join(rows)


def c_guid(guid):
    b = guid.bytes_le
    d1, d2, d3 = struct.unpack("<IHH", b[:8])
    return f"{{0x{d1:08x}, 0x{d2:04x}, 0x{d3:04x}, {{{', '.join(f'0x{x:02x}' for x in b[8:])}}}}}"


def write_if_changed(path, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    try:
        with open(path, "rb" if mode == "wb" else "r") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    with open(path, mode) as f:
        f.write(data)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("source", nargs="?")
    ap.add_argument("--header")
    ap.add_argument("--source", dest="cpp")
    ap.add_argument("--package-list")
    ap.add_argument("--stem")
    ap.add_argument("--embed")
    args = ap.parse_args(argv)

    if args.embed:
        with open(args.embed, "rb") as f:
            data = f.read()
        write_if_changed(
            args.cpp,
            "// Generated: the image's resource package list, for the host shared object form.\n"
            '#include "uefi/Base.h"\n'
            'extern "C" alignas(8) __attribute__((visibility("default"))) const UINT8 '
            f"gHostImageHiiPackageList[{len(data)}] = {{\n{c_bytes(data)}\n}};\n"
            'extern "C" __attribute__((visibility("default"))) const UINT32 '
            f"gHostImageHiiPackageListSize = {len(data)};\n",
        )
        return 0

    try:
        guid, languages, strings = parse_source(args.source)
        packages = packages_of(languages, strings)
    except SourceError as e:
        print(f"hiistrings: {e}", file=sys.stderr)
        return 1

    stem = args.stem
    block = struct.pack("<I", 4 + len(packages)) + packages
    ids = "\n".join(
        f"inline constexpr EFI_STRING_ID {name} = {i};" for i, (name, _) in enumerate(strings, 1)
    )
    header = (
        f"// Generated from {stem}.strings: string ids and the package block.\n"
        "#pragma once\n"
        '#include "uefi/Base.h"\n'
        "using EFI_STRING_ID = UINT16;\n"
        f"inline constexpr EFI_GUID {stem}PackageListGuid = {c_guid(guid)};\n"
        f"// u32 block length (including itself), then one string package per language.\n"
        f"extern const UINT8 {stem}StringPackages[{len(block)}];\n"
        f"{ids}\n"
    )
    source = (
        f"// Generated from {stem}.strings.\n"
        f'#include "{stem}Strings.h"\n'
        f"alignas(4) const UINT8 {stem}StringPackages[{len(block)}] = {{\n{c_bytes(block)}\n}};\n"
    )
    if args.header:
        write_if_changed(args.header, header)
    if args.cpp:
        write_if_changed(args.cpp, source)
    if args.package_list:
        write_if_changed(args.package_list, package_list(guid, packages))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
