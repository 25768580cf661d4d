#!/usr/bin/env python3
"""Makes a FAT16 image whose folder \\dir holds entries with names FAT cannot hold.

mkfs.fat and mcopy build a sound volume (keepme.txt and EVIL.TXT at the root, \\dir with ok.txt
and three more files); their names are then changed in place: a long name "..\\..\\keepme.txt",
an 8.3 name "..\\EVIL.TXT" and an 8.3 name "A:B.TXT". The long-name checksum covers only the
8.3 name, so the long name stays attached. Usage: make-hostile-fat.py IMAGE
"""
import os
import struct
import subprocess
import sys
import tempfile

image = sys.argv[1]
env = dict(os.environ, MTOOLS_SKIP_CHECK='1')


def run(*argv):
    subprocess.run(argv, check=True, env=env, stdout=subprocess.DEVNULL)


with tempfile.TemporaryDirectory() as stage:
    def put(name, text):
        path = os.path.join(stage, name.replace('/', '_'))
        with open(path, 'w') as out:
            out.write(text)
        run('mcopy', '-i', image, path, '::/' + name)

    run('mkfs.fat', '-C', '-F', '16', '-s', '4', '-n', 'HOSTILE', image, '16384')
    put('keepme.txt', 'keep me\n')
    put('EVIL.TXT', 'the root file\n')
    run('mmd', '-i', image, '::/dir')
    put('dir/ok.txt', 'fine\n')
    put('dir/zzzzzzkeepme.txt', 'overwritten\n')
    put('dir/XXEVIL.TXT', 'evil\n')
    put('dir/A_B.TXT', 'colon\n')

with open(image, 'r+b') as f:
    boot = f.read(512)
    sector, per_cluster, reserved, fats, root_entries = struct.unpack_from('<HBHBH', boot, 11)
    fat_size = struct.unpack_from('<H', boot, 22)[0]
    root = (reserved + fats * fat_size) * sector
    data = root + root_entries * 32
    f.seek(root)
    entries = f.read(root_entries * 32)
    cluster = None
    for at in range(0, len(entries), 32):
        if entries[at:at + 11] == b'DIR        ':
            cluster = struct.unpack_from('<H', entries, at + 26)[0]
    folder = data + (cluster - 2) * sector * per_cluster
    f.seek(folder)
    block = bytearray(f.read(sector * per_cluster))
    for at in range(0, len(block), 32):
        entry = block[at:at + 32]
        if entry[11] & 0x3F == 0x0F and entry[0] & 0x1F == 1 and entry[1] == ord('z'):
            # the first 13 characters: "zzzzzzkeepme." becomes "..\\..\\keepme."
            for k, c in enumerate('..\\..\\'):
                offset = [1, 3, 5, 7, 9, 14][k]
                block[at + offset] = ord(c)
        elif entry[:11] == b'XXEVIL  TXT':
            block[at:at + 11] = b'..\\EVIL TXT'
        elif entry[:11] == b'A_B     TXT':
            block[at + 1] = ord(':')
    f.seek(folder)
    f.write(block)
