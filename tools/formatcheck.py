#!/usr/bin/env python3
"""Format check: every C/C++ source of the tree is as clang-format, with the repository's
.clang-format, writes it.

usage: formatcheck.py [ROOT] [--clang-format PROGRAM] [--jobs N] [--verbose]

The files are git's tracked sources, or, outside a git checkout, every source below ROOT except
hidden and build folders. Each file that differs is named; --verbose adds clang-format's own
report of each difference.

Exit status: 0 when every file is formatted, 1 otherwise.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')
DIFFERENCE = re.compile(r'^(.*?):\d+:\d+: (?:error|warning): code should be clang-formatted')
BATCH = 40


def sources(root):
    """The sources to check, relative to root, sorted."""
    try:
        listed = subprocess.run(['git', '-C', root, 'ls-files', '-z', '--'] +
                                ['*' + suffix for suffix in SUFFIXES],
                                check=True, capture_output=True, text=True).stdout
        return sorted(name for name in listed.split('\0') if name)
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for folder, subfolders, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        subfolders[:] = [name for name in subfolders if not name.startswith('.') and
                         not (rel == '.' and name.startswith('build'))]
        found += [os.path.normpath(os.path.join(rel, name)) for name in files
                  if name.endswith(SUFFIXES)]
    return sorted(found)


def check(clang_format, root, batch):
    """clang-format's report on a batch of files: (exit status, output)."""
    run = subprocess.run([clang_format, '--dry-run', '--Werror'] + batch, cwd=root,
                         capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('root', nargs='?',
                        default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument('--clang-format', default='clang-format')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 1)
    parser.add_argument('--verbose', action='store_true')
    args = parser.parse_args()

    files = sources(args.root)
    batches = [files[i:i + BATCH] for i in range(0, len(files), BATCH)]
    differing = set()
    failed = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for status, output in pool.map(lambda b: check(args.clang_format, args.root, b), batches):
            if status == 0:
                continue
            failed = True
            names = {m.group(1) for m in map(DIFFERENCE.match, output.splitlines()) if m}
            differing |= names
            if args.verbose or not names:
                # Without a recognised difference the output is an error of clang-format itself.
                sys.stdout.write(output)
    for name in sorted(differing):
        print(f'not formatted: {name}')
    if failed:
        print(f'formatcheck: {len(differing)} of {len(files)} files differ from clang-format '
              '(clang-format -i FILE... rewrites them)')
        return 1
    print(f'formatcheck: {len(files)} files formatted')
    return 0


if __name__ == '__main__':
    sys.exit(main())
