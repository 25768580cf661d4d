#!/usr/bin/env python3
"""Writes the parser corpus: address, GUID and number texts with the results that Python's
ipaddress, uuid and int give for them. One case a line, tab-separated, the text hex-encoded:

  ip4  TEXT ACCEPTED BYTES PREFIX     (PREFIX '-' when the text has none)
  ip6  TEXT ACCEPTED BYTES PREFIX
  guid TEXT ACCEPTED BYTES            (BYTES in the in-memory GUID layout)
  dec  TEXT OVERFLOW VALUE END        (END: offset where parsing stops)
  hex  TEXT OVERFLOW VALUE END

Address texts are judged as whole texts. Forms on which the two parsers knowingly part ways
are left out: leading zeros in IPv4 numbers or prefixes, netmask-style prefixes, empty or
repeated IPv4 prefixes, embedded IPv4 and zone ids in IPv6 ('.' and '%' never occur)."""
import ipaddress
import random
import re
import sys
import uuid

rng = random.Random(20261226)
out = []


def enc(text):
    return text.encode("ascii").hex() or "-"


def mutate(text, alphabet):
    chars = list(text)
    for _ in range(rng.randint(1, 3)):
        op = rng.randrange(3)
        pos = rng.randint(0, len(chars))
        if op == 0 and pos < len(chars):
            del chars[pos]
        elif op == 1:
            chars.insert(pos, rng.choice(alphabet))
        elif pos < len(chars):
            chars[pos] = rng.choice(alphabet)
    return "".join(chars)


# IPv4 ------------------------------------------------------------------------------------------
def ip4_text():
    octets = [str(rng.choice([rng.randrange(256), 0, 255, rng.randrange(10)])) for _ in range(4)]
    text = ".".join(octets)
    if rng.random() < 0.4:
        text += "/" + str(rng.randrange(33))
    return text


def ip4_comparable(text):
    if re.search(r"(^|[./])0\d", text):
        return False
    slash = text.find("/")
    if slash >= 0:
        prefix = text[slash + 1:]
        if prefix == "" or "/" in prefix or "." in prefix:
            return False
    return True


def add_address(kind, interface, text):
    try:
        iface = interface(text)
    except ValueError:
        out.append(f"{kind}\t{enc(text)}\t0\t-\t-")
        return
    prefix = str(iface.network.prefixlen) if "/" in text else "-"
    out.append(f"{kind}\t{enc(text)}\t1\t{iface.ip.packed.hex()}\t{prefix}")


def add_ip4(text):
    if ip4_comparable(text):
        add_address("ip4", ipaddress.IPv4Interface, text)


for fixed in ["0.0.0.0", "255.255.255.255", "10.0.0.1/24", "10.0.0.256", "10.0.0", "1.2.3.4.5",
              "10.0.0.1/33", "1.2.3.4/0", "1.2.3.4/32", "", ".1.2.3", "1.2.3.", "1..2.3",
              " 1.2.3.4", "1.2.3.4 ", "99999999999999999999.1.1.1", "1.2.3.-4", "1.2.3.+4"]:
    add_ip4(fixed)
for _ in range(1500):
    text = ip4_text()
    add_ip4(text)
    add_ip4(mutate(text, "0123456789./ a"))
    add_ip4(".".join(str(rng.randrange(1000)) for _ in range(rng.randint(3, 5))))


# IPv6 ------------------------------------------------------------------------------------------
def ip6_text():
    groups = [rng.choice([0, 0, rng.randrange(65536), rng.randrange(16)]) for _ in range(8)]
    texts = [format(g, rng.choice(["x", "04x", "X"])) for g in groups]
    # Compress one run of zero groups (any run, also a single group), or none.
    runs = [(i, j) for i in range(8) for j in range(i + 1, 9) if all(g == 0 for g in groups[i:j])]
    if runs and rng.random() < 0.7:
        i, j = rng.choice(runs)
        text = ":".join(texts[:i]) + "::" + ":".join(texts[j:])
    else:
        text = ":".join(texts)
    if rng.random() < 0.3:
        text += "/" + str(rng.randrange(129))
    return text


def ip6_comparable(text):
    slash = text.find("/")
    if slash >= 0:
        prefix = text[slash + 1:]
        if prefix == "" or re.match(r"0\d", prefix):
            return False
    return True


def add_ip6(text):
    if ip6_comparable(text):
        add_address("ip6", ipaddress.IPv6Interface, text)


for fixed in ["::", "::1", "1::", "fe80::1", "1:2:3:4:5:6:7:8", "1::2::3", "12345::", "fe80::/64",
              ":1::", "1:", ":", ":::", "1:::2", "1:2:3:4:5:6:7:8:", "1:2:3:4:5:6:7:8::",
              "::1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1:2:3:4::5:6:7:8",
              "::/0", "::/128", "::/129", "1::/", "1:2:3:4:5:6:7", "00000::", "0001::0002",
              "::g", "1::/64/64", "FFFF::ffff"]:
    add_ip6(fixed)
for _ in range(1500):
    text = ip6_text()
    add_ip6(text)
    add_ip6(mutate(text, "0123456789abcdefABCDEFg::/"))


# GUIDs -----------------------------------------------------------------------------------------
def add_guid(text):
    head = text[:36]
    shaped = len(head) == 36 and all(head[i] == "-" for i in (8, 13, 18, 23))
    shaped = shaped and re.fullmatch(r"[0-9a-fA-F-]{36}", head) is not None
    try:
        value = uuid.UUID(head) if shaped else None
    except ValueError:
        value = None
    if value is None:
        out.append(f"guid\t{enc(text)}\t0\t-")
    else:
        out.append(f"guid\t{enc(text)}\t1\t{value.bytes_le.hex()}")


for fixed in ["8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "8be4df61-93ca-11d2-aa0d-00e098032b8c",
              "8BE4DF61-93CA-11D2-AA0D-00E098032B8", "8BE4DF6193CA-11D2-AA0D-00E098032B8C0",
              "8BE4DF61-93CA-11D2-AA0D-00E098032B8C}", "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}",
              "00000000-0000-0000-0000-000000000000", ""]:
    add_guid(fixed)
for _ in range(1000):
    text = str(uuid.UUID(int=rng.getrandbits(128)))
    text = "".join(c.upper() if rng.random() < 0.5 else c for c in text)
    if rng.random() < 0.2:
        text += rng.choice(["x", "}", "-0", " trailing"])
    add_guid(text)
    add_guid(mutate(text, "0123456789abcdefABCDEF-g }"))


# Numbers ---------------------------------------------------------------------------------------
LIMIT = 2**64 - 1


def add_number(kind, text, start):
    """start: offset of the first digit after the skipped prefix."""
    base = 10 if kind == "dec" else 16
    digits = "0123456789" if base == 10 else "0123456789abcdefABCDEF"
    end = start
    value = 0
    while end < len(text) and text[end] in digits:
        nxt = int(text[start:end + 1], base)
        if nxt > LIMIT:
            out.append(f"{kind}\t{enc(text)}\t1\t{LIMIT}\t{end}")
            return
        value = nxt
        end += 1
    out.append(f"{kind}\t{enc(text)}\t0\t{value}\t{end}")


for _ in range(1500):
    for kind in ("dec", "hex"):
        blanks = "".join(rng.choice(" \t") for _ in range(rng.randrange(3)))
        zeros = "0" * rng.choice([0, 0, 1, 3])
        alphabet = "0123456789" if kind == "dec" else "0123456789abcdefABCDEF"
        length = rng.choice([0, 1, 5, 15, 16, 17, 19, 20, 21, 25])
        if kind == "dec" and rng.random() < 0.3:
            body = str(LIMIT + rng.randrange(-3, 4))
        else:
            body = "".join(rng.choice(alphabet) for _ in range(length))
        if kind == "dec" and body.startswith("0"):
            body = "1" + body[1:]
        suffix = rng.choice(["", "x", " 7", "g", ".5", "/"])
        if kind == "hex" and not body and suffix == "x":
            suffix = "g"  # an 'x' right after the zeros would be the prefix's
        if not body and not zeros and suffix.startswith(" "):
            suffix = "g"  # a blank right after the blanks would be skipped with them
        x = ""
        if kind == "hex" and rng.random() < 0.4:
            x = rng.choice(["x", "X"])
        if kind == "hex" and body[:1] in ("0",):
            body = "1" + body[1:]
        text = blanks + zeros + x + body + suffix
        start = len(blanks) + len(zeros) + len(x)
        if x and not zeros:
            # "x" not after a leading zero: 0 with End at the very start.
            out.append(f"hex\t{enc(text)}\t0\t0\t0")
            continue
        add_number(kind, text, start)

with open(sys.argv[1], "w") as f:
    f.write("\n".join(out) + "\n")
