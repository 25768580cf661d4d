#!/usr/bin/env python3
"""Folder include cycles: a folder is one library, and folders include one another in one
direction only.

Reads every C/C++ source and header below the root, maps each quoted include to the folder of
the file it names and fails when the graph of folders has a cycle. An include is looked up
beside the including file, then from the root, then from include/; a generated string header
(<dir>/<Stem>Strings.h) belongs to the folder of its string source (<dir>/<Stem>.strings).
Includes that name nothing in the tree (system and generated headers) are left out.

Skipped: hidden folders, the build folders at the root (build*), and any folder below the root
holding a file named .includegraph, which marks a tree of its own (the checker's fixtures).

Exit status: 0 without cycles, 1 with cycles (each printed with one include per edge), 2 on a
bad root.
"""

import argparse
import collections
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
TREE_MARKER = '.includegraph'


def source_files(root):
    """Yields the path, relative to root, of every source file below root."""
    for folder, subfolders, files in os.walk(root):
        rel = os.path.relpath(folder, root)

        def keep(name):
            if name.startswith('.'):
                return False
            if rel == '.' and name.startswith('build'):
                return False
            return not os.path.exists(os.path.join(folder, name, TREE_MARKER))

        subfolders[:] = sorted(name for name in subfolders if keep(name))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(rel, name))


def resolve(root, including, name):
    """The path, relative to root, of the file that `#include "name"` in including names, or
    None when the tree has no such file."""
    for base in (os.path.dirname(including), '', 'include'):
        candidate = os.path.normpath(os.path.join(base, name))
        if candidate.startswith('..'):
            continue
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
        stem = os.path.basename(candidate)
        if stem.endswith('Strings.h'):
            strings = os.path.join(os.path.dirname(candidate), stem[:-len('Strings.h')] + '.strings')
            if os.path.isfile(os.path.join(root, strings)):
                return strings
    return None


def folder_of(path):
    return os.path.dirname(path) or '.'


def include_graph(root):
    """Edges between folders: {from: {to: (file, line, name)}}, one example include per edge."""
    edges = collections.defaultdict(dict)
    for path in source_files(root):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, path, match.group(1))
                if target is None:
                    continue
                source, dest = folder_of(path), folder_of(target)
                if source != dest:
                    edges[source].setdefault(dest, (path, number, match.group(1)))
    return edges


def strongly_connected(edges):
    """The groups of folders that reach one another (Tarjan, iterative), each sorted."""
    nodes = sorted(set(edges) | {d for targets in edges.values() for d in targets})
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, {}))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(edges.get(succ, {})))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return sorted(groups)


def shortest_cycle(edges, group):
    """A shortest cycle through the group's first folder, staying inside the group."""
    members = set(group)
    start = group[0]
    came_from = {start: None}
    queue = collections.deque([start])
    while queue:
        node = queue.popleft()
        for succ in sorted(edges.get(node, {})):
            if succ not in members:
                continue
            if succ == start:
                path = [node]
                while came_from[path[-1]] is not None:
                    path.append(came_from[path[-1]])
                return list(reversed(path)) + [start]
            if succ not in came_from:
                came_from[succ] = node
                queue.append(succ)
    return [start]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('root', nargs='?',
                        default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help='the tree to check (default: this repository)')
    args = parser.parse_args()
    if not os.path.isdir(args.root):
        print(f'includecycles: {args.root} is not a folder', file=sys.stderr)
        return 2

    edges = include_graph(args.root)
    groups = strongly_connected(edges)
    for group in groups:
        print('include cycle: ' + ' -> '.join(shortest_cycle(edges, group)))
        members = set(group)
        for source in group:
            for dest in sorted(d for d in edges.get(source, {}) if d in members):
                path, number, name = edges[source][dest]
                print(f'  {source} -> {dest}: {path}:{number}: #include "{name}"')
    if groups:
        print(f'includecycles: {len(groups)} group(s) of folders include one another')
        return 1
    folders = set(edges) | {d for targets in edges.values() for d in targets}
    count = sum(len(targets) for targets in edges.values())
    print(f'includecycles: no cycles among {len(folders)} folders ({count} edges)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
