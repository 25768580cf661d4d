#!/usr/bin/env python3
"""Forms-package generator: a forms source becomes a UEFI HII forms package (IFR).

The forms source format (UTF-8), one opcode per line; a line ending in '{' opens the opcode's
scope and a line holding '}' closes it:

    # comment
    strings: Component.strings          # the string source whose names the forms use
    formset guid=GUID title=STR help=STR [class=GUID,GUID] {
      varstore id=1 guid=GUID name=Data size=16
      defaultstore id=0 name=STR
      guidop guid=GUID [data=HEX]
      form id=1 title=STR {
        modal | locked
        subtitle prompt=STR [help=STR] [{]
        text prompt=STR [help=STR] [text=STR]
        resetbutton prompt=STR help=STR [defaultid=N]
        action qid=N prompt=STR help=STR [config=STR] [flags=...]
        goto qid=N prompt=STR help=STR [form=N] [question=N] [formset=GUID] [devicepath=STR]
        goto qid=N prompt=STR help=STR ref5 var=N offset=N
        checkbox qid=N prompt=STR help=STR [var=N offset=N] [flags=...] [default] [default-mfg]
        numeric  ... size=1|2|4|8 min=N max=N step=N [display=int|uint|hex] [{]
        oneof    ... size=1|2|4|8 {
          option text=STR value=N [flags=default,default-mfg]
        }
        orderedlist ... size=1|2|4|8 containers=N { option ... }
        date ... | time ... | string ... min=N max=N | password ... min=N max=N
          default id=N value=N            (inside a question's scope)
          refresh interval=N
          nosubmitif error=STR [ EXPR ]   inconsistentif error=STR [ EXPR ]
          warningif text=STR timeout=N [ EXPR ]
        suppressif [ EXPR ] {   grayoutif [ EXPR ] {   disableif [ EXPR ] {
      }
    }

Question flags: callback, read-only, reset-required, reconnect-required. A question without
var= has no storage. An expression is postfix: u8:N u16:N u32:N u64:N true false zero one ones
undefined q:ID eqval:ID:N eqid:ID:ID eqlist:ID:N,N,... and the operators and or not eq ne gt ge
lt le band bor bnot shl shr add sub mul div mod. Numbers are decimal or 0x hexadecimal.

Refused: an opcode over 127 bytes, a scope left open or closed twice, a question id used twice
in a formset, a field outside its varstore (or of a varstore not declared), an unknown string
name, an unknown keyword or argument.

Outputs:
  --header H   the package block's declaration and the formset GUIDs
  --source C   the forms package as one length-prefixed block (u32 length incl. itself)
  --package P  the forms package alone, as raw bytes
"""

import argparse
import os
import re
import shlex
import struct
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hiistrings  # noqa: E402

PACKAGE_FORMS = 0x02

OP = {
    "form": 0x01, "subtitle": 0x02, "text": 0x03, "oneof": 0x05, "checkbox": 0x06,
    "numeric": 0x07, "password": 0x08, "option": 0x09, "suppressif": 0x0A, "locked": 0x0B,
    "action": 0x0C, "resetbutton": 0x0D, "formset": 0x0E, "goto": 0x0F, "nosubmitif": 0x10,
    "inconsistentif": 0x11, "grayoutif": 0x19, "date": 0x1A, "time": 0x1B, "string": 0x1C,
    "refresh": 0x1D, "disableif": 0x1E, "orderedlist": 0x23, "varstore": 0x24, "end": 0x29,
    "default": 0x5B, "defaultstore": 0x5C, "guidop": 0x5F, "modal": 0x61, "warningif": 0x63,
}

EXPR_OPS = {
    "and": 0x15, "or": 0x16, "not": 0x17, "eq": 0x2F, "ne": 0x30, "gt": 0x31, "ge": 0x32,
    "lt": 0x33, "le": 0x34, "band": 0x35, "bor": 0x36, "bnot": 0x37, "shl": 0x38, "shr": 0x39,
    "add": 0x3A, "sub": 0x3B, "mul": 0x3C, "div": 0x3D, "mod": 0x3E, "true": 0x46,
    "false": 0x47, "zero": 0x52, "one": 0x53, "ones": 0x54, "undefined": 0x55,
}

QUESTION_FLAGS = {"read-only": 0x01, "callback": 0x04, "reset-required": 0x10,
                  "reconnect-required": 0x40}
SIZE_TYPES = {1: 0, 2: 1, 4: 2, 8: 3}
QUESTIONS = ("action", "goto", "checkbox", "numeric", "oneof", "orderedlist", "date", "time",
             "string", "password")


class FormsError(Exception):
    pass


def number(text, where, what):
    try:
        return int(text, 0)
    except ValueError:
        raise FormsError(f"{where}: {what} '{text}' is not a number") from None


def guid_bytes(text, where):
    try:
        return uuid.UUID(text).bytes_le
    except ValueError:
        raise FormsError(f"{where}: '{text}' is not a GUID") from None


class Line:
    def __init__(self, where, keyword, args, flags, expr, opens):
        self.where, self.keyword, self.args, self.flags = where, keyword, args, flags
        self.expr, self.opens = expr, opens
        self.used = set()

    def get(self, key, default=None):
        self.used.add(key)
        return self.args.get(key, default)

    def need(self, key):
        if key not in self.args:
            raise FormsError(f"{self.where}: {self.keyword} needs {key}=")
        return self.get(key)

    def num(self, key, default=None):
        value = self.get(key)
        if value is None:
            if default is None:
                raise FormsError(f"{self.where}: {self.keyword} needs {key}=")
            return default
        return number(value, self.where, key)

    def check_used(self, allowed_flags=()):
        unknown = [k for k in self.args if k not in self.used]
        unknown += [f for f in self.flags if f not in allowed_flags]
        if unknown:
            raise FormsError(f"{self.where}: {self.keyword} does not take {unknown[0]}")


def split_line(text, where):
    opens = text.endswith("{")
    if opens:
        text = text[:-1].strip()
    expr = None
    if "[" in text:
        start, end = text.index("["), text.rfind("]")
        if end < start:
            raise FormsError(f"{where}: unterminated expression")
        expr = text[start + 1 : end].split()
        text = (text[:start] + text[end + 1 :]).strip()
    try:
        words = shlex.split(text)
    except ValueError as e:
        raise FormsError(f"{where}: {e}") from None
    args, flags = {}, []
    for w in words[1:]:
        if "=" in w:
            k, v = w.split("=", 1)
            args[k] = v
        else:
            flags.append(w)
    return Line(where, words[0], args, flags, expr, opens)


def op(code, body, scope=False, where=""):
    length = 2 + len(body)
    if length > 127:
        raise FormsError(f"{where}: opcode of {length} bytes is over 127")
    return bytes([code, length | (0x80 if scope else 0)]) + bytes(body)


class Generator:
    def __init__(self, strings):
        self.strings = strings  # name -> id
        self.out = bytearray()
        self.scopes = []  # (keyword, line)
        self.varstores = {}
        self.qids = set()
        self.guids = []
        self.question = None  # the question whose scope is open: (line, width, type)

    def string(self, line, key, required=True):
        name = line.get(key)
        if name is None:
            if required:
                raise FormsError(f"{line.where}: {line.keyword} needs {key}=")
            return 0
        if name == "0":
            return 0
        if name not in self.strings:
            raise FormsError(f"{line.where}: unknown string {name}")
        return self.strings[name]

    def expression(self, line):
        if line.expr is None:
            raise FormsError(f"{line.where}: {line.keyword} needs an expression in [ ]")
        out = bytearray()
        for token in line.expr:
            parts = token.split(":")
            head = parts[0]
            if head in EXPR_OPS and len(parts) == 1:
                out += op(EXPR_OPS[head], b"", where=line.where)
            elif head in ("u8", "u16", "u32", "u64") and len(parts) == 2:
                fmt = {"u8": "<B", "u16": "<H", "u32": "<I", "u64": "<Q"}[head]
                code = {"u8": 0x42, "u16": 0x43, "u32": 0x44, "u64": 0x45}[head]
                try:
                    body = struct.pack(fmt, number(parts[1], line.where, "value"))
                except struct.error:
                    raise FormsError(f"{line.where}: {token} does not fit") from None
                out += op(code, body, where=line.where)
            elif head == "q" and len(parts) == 2:
                out += op(0x40, struct.pack("<H", number(parts[1], line.where, "id")), where=line.where)
            elif head == "eqval" and len(parts) == 3:
                out += op(0x12, struct.pack("<HH", number(parts[1], line.where, "id"),
                                            number(parts[2], line.where, "value")), where=line.where)
            elif head == "eqid" and len(parts) == 3:
                out += op(0x13, struct.pack("<HH", number(parts[1], line.where, "id"),
                                            number(parts[2], line.where, "id")), where=line.where)
            elif head == "eqlist" and len(parts) == 3:
                values = [number(v, line.where, "value") for v in parts[2].split(",")]
                body = struct.pack("<HH", number(parts[1], line.where, "id"), len(values))
                body += b"".join(struct.pack("<H", v) for v in values)
                out += op(0x14, body, where=line.where)
            else:
                raise FormsError(f"{line.where}: unknown expression token {token}")
        return bytes(out)

    def storage(self, line, width):
        var = line.get("var")
        if var is None:
            return 0, 0
        vid = number(var, line.where, "var")
        offset = line.num("offset")
        if vid not in self.varstores:
            raise FormsError(f"{line.where}: varstore {vid} is not declared")
        if offset + width > self.varstores[vid]:
            raise FormsError(
                f"{line.where}: field at {offset} of {width} bytes is outside varstore {vid} "
                f"of {self.varstores[vid]} bytes")
        return vid, offset

    def question_header(self, line, width):
        qid = line.num("qid")
        if qid in self.qids:
            raise FormsError(f"{line.where}: question id {qid:#x} is used twice")
        self.qids.add(qid)
        vid, offset = self.storage(line, width)
        flags = 0
        for f in (line.get("flags") or "").split(","):
            if f:
                if f not in QUESTION_FLAGS:
                    raise FormsError(f"{line.where}: unknown question flag {f}")
                flags |= QUESTION_FLAGS[f]
        return struct.pack("<HHHHHB", self.string(line, "prompt"), self.string(line, "help"),
                           qid, vid, offset, flags)

    def emit(self, line):
        k = line.keyword
        w = line.where
        allowed = ()
        scope = line.opens
        body = b""
        code = OP.get(k)
        if code is None:
            raise FormsError(f"{w}: unknown keyword {k}")
        width, vtype = 0, 0
        if k == "formset":
            if self.scopes:
                raise FormsError(f"{w}: a formset inside another scope")
            classes = [c for c in (line.get("class") or "").split(",") if c]
            if len(classes) > 3:
                raise FormsError(f"{w}: a formset has at most 3 class GUIDs")
            guid = guid_bytes(line.need("guid"), w)
            self.guids.append(guid)
            self.qids = set()
            self.varstores = {}
            body = guid + struct.pack("<HHB", self.string(line, "title"), self.string(line, "help"),
                                      len(classes))
            body += b"".join(guid_bytes(c, w) for c in classes)
            scope = True
            if not line.opens:
                raise FormsError(f"{w}: formset needs its scope")
        elif k == "varstore":
            vid, size = line.num("id"), line.num("size")
            if vid == 0 or vid in self.varstores:
                raise FormsError(f"{w}: varstore id {vid} is 0 or used twice")
            self.varstores[vid] = size
            body = guid_bytes(line.need("guid"), w) + struct.pack("<HH", vid, size)
            body += line.need("name").encode("ascii") + b"\0"
        elif k == "defaultstore":
            body = struct.pack("<HH", self.string(line, "name"), line.num("id"))
        elif k == "guidop":
            body = guid_bytes(line.need("guid"), w) + bytes.fromhex(line.get("data") or "")
        elif k == "form":
            body = struct.pack("<HH", line.num("id"), self.string(line, "title"))
        elif k in ("modal", "locked", "end"):
            pass
        elif k == "subtitle":
            body = struct.pack("<HHB", self.string(line, "prompt"), self.string(line, "help", False),
                               0)
        elif k == "text":
            body = struct.pack("<HHH", self.string(line, "prompt"), self.string(line, "help", False),
                               self.string(line, "text", False))
        elif k == "resetbutton":
            body = struct.pack("<HHH", self.string(line, "prompt"), self.string(line, "help"),
                               line.num("defaultid", 0))
        elif k == "action":
            body = self.question_header(line, 0) + struct.pack("<H", self.string(line, "config", False))
        elif k == "goto":
            allowed = ("ref5",)
            if "ref5" in line.flags:
                body = self.question_header(line, 22)
            else:
                body = self.question_header(line, 0) + struct.pack("<H", line.num("form", 0))
                if "question" in line.args or "formset" in line.args or "devicepath" in line.args:
                    body += struct.pack("<H", line.num("question", 0))
                if "formset" in line.args or "devicepath" in line.args:
                    body += guid_bytes(line.get("formset") or "00000000-0000-0000-0000-000000000000", w)
                if "devicepath" in line.args:
                    body += struct.pack("<H", self.string(line, "devicepath"))
        elif k == "checkbox":
            allowed = ("default", "default-mfg")
            width, vtype = 1, 4
            flags = (1 if "default" in line.flags else 0) | (2 if "default-mfg" in line.flags else 0)
            body = self.question_header(line, 1) + bytes([flags])
        elif k in ("numeric", "oneof"):
            size = line.num("size", 1)
            if size not in SIZE_TYPES:
                raise FormsError(f"{w}: size must be 1, 2, 4 or 8")
            width, vtype = size, SIZE_TYPES[size]
            display = {"int": 0x00, "uint": 0x10, "hex": 0x20}.get(line.get("display") or "uint")
            if display is None:
                raise FormsError(f"{w}: display must be int, uint or hex")
            flags = SIZE_TYPES[size] | (display if k == "numeric" else 0)
            fmt = {1: "<BBB", 2: "<HHH", 4: "<III", 8: "<QQQ"}[size]
            body = self.question_header(line, size) + bytes([flags])
            body += struct.pack(fmt, line.num("min", 0), line.num("max", 0), line.num("step", 0))
        elif k == "orderedlist":
            size = line.num("size", 1)
            containers = line.num("containers")
            if size not in SIZE_TYPES:
                raise FormsError(f"{w}: size must be 1, 2, 4 or 8")
            width, vtype = size, SIZE_TYPES[size]
            body = self.question_header(line, size * containers) + bytes([containers, 0])
        elif k in ("date", "time"):
            width = 4 if k == "date" else 3
            body = self.question_header(line, width) + bytes([0])
        elif k == "string":
            mx = line.num("max")
            body = self.question_header(line, 2 * mx) + bytes([line.num("min", 0), mx, 0])
        elif k == "password":
            mx = line.num("max")
            body = self.question_header(line, 2 * mx) + struct.pack("<HH", line.num("min", 0), mx)
        elif k == "option":
            if self.question is None:
                raise FormsError(f"{w}: an option outside a question")
            allowed = ()
            flags = 0
            for f in (line.get("flags") or "").split(","):
                if f:
                    flags |= {"default": 0x10, "default-mfg": 0x20}.get(f, -1)
                    if flags < 0:
                        raise FormsError(f"{w}: unknown option flag {f}")
            qw, qt = self.question[1], self.question[2]
            fmt = {1: "<B", 2: "<H", 4: "<I", 8: "<Q"}[qw]
            body = struct.pack("<HBB", self.string(line, "text"), flags, qt)
            body += struct.pack(fmt, line.num("value"))
        elif k == "default":
            if self.question is None or self.question[1] not in SIZE_TYPES:
                raise FormsError(f"{w}: a default outside a numeric question")
            qw, qt = self.question[1], self.question[2]
            fmt = {1: "<B", 2: "<H", 4: "<I", 8: "<Q"}[qw]
            body = struct.pack("<HB", line.num("id", 0), qt) + struct.pack(fmt, line.num("value"))
        elif k == "refresh":
            body = bytes([line.num("interval")])
        elif k in ("suppressif", "grayoutif", "disableif"):
            if not line.opens:
                raise FormsError(f"{w}: {k} needs its scope")
            self.out += op(code, b"", True, w)
            self.out += self.expression(line)
            self.scopes.append((k, line))
            line.check_used()
            return
        elif k in ("nosubmitif", "inconsistentif", "warningif"):
            if self.question is None:
                raise FormsError(f"{w}: {k} outside a question")
            if k == "warningif":
                body = struct.pack("<HB", self.string(line, "text"), line.num("timeout", 0))
            else:
                body = struct.pack("<H", self.string(line, "error"))
            self.out += op(code, body, True, w) + self.expression(line) + op(0x29, b"", where=w)
            line.check_used()
            return
        line.check_used(allowed)
        self.out += op(code, body, scope, w)
        if scope:
            self.scopes.append((k, line))
            if k in QUESTIONS:
                self.question = (line, width, vtype)

    def close(self, where):
        if not self.scopes:
            raise FormsError(f"{where}: '}}' closes no scope")
        k, _ = self.scopes.pop()
        self.out += op(0x29, b"", where=where)
        if k in QUESTIONS:
            self.question = None


def generate(path):
    strings = {}
    gen = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for n, raw in enumerate(lines, 1):
        where = f"{path}:{n}"
        text = raw.split("#", 1)[0].strip()
        if not text:
            continue
        m = re.fullmatch(r"strings:\s*(\S+)", text)
        if m:
            source = os.path.join(os.path.dirname(path), m.group(1))
            try:
                _, _, names = hiistrings.parse_source(source)
            except hiistrings.SourceError as e:
                raise FormsError(f"{where}: {e}") from None
            strings = {name: i for i, (name, _) in enumerate(names, 1)}
            continue
        if gen is None:
            gen = Generator(strings)
        if text == "}":
            gen.close(where)
            continue
        gen.emit(split_line(text, where))
    if gen is None:
        raise FormsError(f"{path}: no formset")
    if gen.scopes:
        k, line = gen.scopes[-1]
        raise FormsError(f"{line.where}: the scope of {k} is never closed")
    body = bytes(gen.out)
    length = 4 + len(body)
    package = struct.pack("<I", length | (PACKAGE_FORMS << 24)) + body
    return package, gen.guids


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("source")
    ap.add_argument("--header")
    ap.add_argument("--source", dest="cpp")
    ap.add_argument("--package")
    ap.add_argument("--stem", default="Forms")
    args = ap.parse_args(argv)
    try:
        package, guids = generate(args.source)
    except (FormsError, OSError) as e:
        print(f"formsgen: {e}", file=sys.stderr)
        return 1
    stem = args.stem
    block = struct.pack("<I", 4 + len(package)) + package
    sets = "\n".join(
        f"inline constexpr EFI_GUID {stem}FormSetGuid{i} = {hiistrings.c_guid(uuid.UUID(bytes_le=g))};"
        for i, g in enumerate(guids))
    header = (
        f"// Generated from {os.path.basename(args.source)}: the forms package block.\n"
        "#pragma once\n"
        '#include "uefi/Base.h"\n'
        f"{sets}\n"
        "// u32 block length (including itself), then the forms package.\n"
        f"extern const UINT8 {stem}FormsPackages[{len(block)}];\n")
    source = (
        f"// Generated from {os.path.basename(args.source)}.\n"
        f'#include "{stem}Forms.h"\n'
        f"alignas(4) const UINT8 {stem}FormsPackages[{len(block)}] = {{\n"
        f"{hiistrings.c_bytes(block)}\n}};\n")
    if args.header:
        hiistrings.write_if_changed(args.header, header)
    if args.cpp:
        hiistrings.write_if_changed(args.cpp, source)
    if args.package:
        hiistrings.write_if_changed(args.package, package)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
