#!/usr/bin/env python3
"""Writes the network address corpus: what Python's ipaddress makes of address texts and masks.
One case a line, tab-separated:

  ip4   TEXT-HEX ACCEPTED BYTES      whole text, an optional /prefix ignored
  ip6   TEXT-HEX ACCEPTED BYTES
  mask  MASK PREFIX                  MASK in hex; PREFIX 33 when it is no contiguous netmask
  host  ADDRESS PREFIX NETWORK BROADCAST   (hex) the subnet's own two addresses

IPv4 numbers with leading zeros, prefixes other than plain decimal, and IPv6 texts with '.' or
'%' are left out: there the two parsers knowingly part ways."""
import ipaddress
import random
import re
import sys

rng = random.Random(1071)
out = []


def enc(text):
    return text.encode("ascii").hex() or "-"


def mutate(text, alphabet):
    chars = list(text)
    pos = rng.randint(0, len(chars))
    op = rng.randrange(3)
    if op == 0 and pos < len(chars):
        del chars[pos]
    elif op == 1:
        chars.insert(pos, rng.choice(alphabet))
    elif pos < len(chars):
        chars[pos] = rng.choice(alphabet)
    return "".join(chars)


def add_text(kind, cls, text, limit):
    if kind == "ip4" and re.search(r"(^|[./])0\d", text):
        return
    address, slash, prefix = text.partition("/")
    if slash and not re.fullmatch(r"[1-9]\d*|0", prefix):
        return
    if kind == "ip6" and re.search(r"[.%]", text):
        return
    try:
        packed = cls(address).packed
        if slash and int(prefix) > limit:
            raise ValueError
    except ValueError:
        out.append(f"{kind}\t{enc(text)}\t0\t-")
        return
    out.append(f"{kind}\t{enc(text)}\t1\t{packed.hex()}")


for text in ["0.0.0.0", "255.255.255.255", "192.168.1.1/24", "10.0.0.256", "1.2.3", "1.2.3.4.5",
             "1.2.3.4/33", "", " 1.2.3.4", "1.2.3.4 ", "1.2.3.4x"]:
    add_text("ip4", ipaddress.IPv4Address, text, 32)
for text in ["::", "::1", "fe80::1/64", "1::2::3", "12345::", ":::", "1:2:3:4:5:6:7:8:9",
             "fe80::/129", "g::"]:
    add_text("ip6", ipaddress.IPv6Address, text, 128)
for _ in range(800):
    text = str(ipaddress.IPv4Address(rng.getrandbits(32)))
    if rng.random() < 0.3:
        text += f"/{rng.randrange(34)}"
    add_text("ip4", ipaddress.IPv4Address, text, 32)
    add_text("ip4", ipaddress.IPv4Address, mutate(text, "0123456789./:a "), 32)
    address = ipaddress.IPv6Address(rng.getrandbits(128) & rng.choice([~0, (1 << 64) - 1, 0xFFFF]))
    text = rng.choice([address.compressed, address.exploded])
    if rng.random() < 0.3:
        text += f"/{rng.randrange(130)}"
    add_text("ip6", ipaddress.IPv6Address, text, 128)
    add_text("ip6", ipaddress.IPv6Address, mutate(text, "0123456789abcdefg:/ "), 128)


def prefix_of(mask):
    # ipaddress also takes host masks (0.0.0.255); only a netmask that reads back counts.
    try:
        network = ipaddress.IPv4Network(f"0.0.0.0/{ipaddress.IPv4Address(mask)}")
    except ValueError:
        return 33
    return network.prefixlen if int(network.netmask) == mask else 33


for length in range(33):
    mask = (0xFFFFFFFF << (32 - length)) & 0xFFFFFFFF
    out.append(f"mask\t{mask:08x}\t{prefix_of(mask)}")
    holed = mask ^ (1 << rng.randrange(32))
    out.append(f"mask\t{holed:08x}\t{prefix_of(holed)}")
for _ in range(300):
    mask = rng.getrandbits(32)
    out.append(f"mask\t{mask:08x}\t{prefix_of(mask)}")

for _ in range(600):
    length = rng.randrange(31)
    network = ipaddress.IPv4Network((rng.getrandbits(32), length), strict=False)
    first, last = int(network.network_address), int(network.broadcast_address)
    for address in {first, last, rng.randint(first, last)}:
        out.append(f"host\t{address:08x}\t{length}\t{first:08x}\t{last:08x}")

with open(sys.argv[1], "w") as f:
    f.write("\n".join(out) + "\n")
