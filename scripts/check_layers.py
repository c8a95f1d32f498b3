#!/usr/bin/env python3
"""Fails when a folder includes a folder above it.

The order is the one the build adds folders in: platform/, discovery/, typelib/, common/, server/, each in the order of
its CMakeLists.txt's folder list. A source (its tests and fuzz targets with it) may include its own folder
and any folder before it, never one after. Shared test helpers (tests/) and benchmarks stand above all.

  check_layers.py ROOT              checks the tree
  check_layers.py ROOT --self-test  plants an upward include and checks that the check reports it
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
FOREACH = re.compile(r'foreach\(dir ([^)]*)\)')
SOURCE_EXT = ('.h', '.hpp', '.c', '.cc', '.cpp', '.inc')


def folder_order(root):
    """Folder paths (like "server/core") from lowest to highest."""
    order = []
    for top in ('platform', 'discovery', 'typelib', 'common', 'server'):
        lists = os.path.join(root, top, 'CMakeLists.txt')
        text = open(lists, encoding='utf-8').read()
        match = FOREACH.search(text)
        if match is None:
            order.append(top)  # a single library folder
            continue
        order.extend(top + '/' + d for d in match.group(1).split())
    return order


def folder_of(path, order):
    """The longest listed folder holding the repository path, or None."""
    best = None
    for folder in order:
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def sources(root, order):
    for folder in order:
        base = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = [d for d in dirnames if not os.path.exists(os.path.join(dirpath, d, 'CMakeLists.txt'))
                           or os.path.relpath(os.path.join(dirpath, d), root) not in order]
            for name in filenames:
                if name.endswith(SOURCE_EXT):
                    full = os.path.join(dirpath, name)
                    yield os.path.relpath(full, root).replace(os.sep, '/'), open(full, encoding='utf-8',
                                                                                 errors='replace').read()


def violations(root, planted=()):
    """One line per upward include; planted (path, text) pairs are checked as if they were in the tree."""
    order = folder_order(root)
    rank = {folder: i for i, folder in enumerate(order)}
    found = []
    for rel, text in list(sources(root, order)) + list(planted):
        own = folder_of(rel, order)
        if own is None:
            continue
        for line_no, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if match is None:
                continue
            target = folder_of(match.group(1), order)
            if target is not None and rank[target] > rank[own]:
                found.append(f'{rel}:{line_no}: {own} includes "{match.group(1)}" of {target}, above it')
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    if len(argv) > 2 and argv[2] == '--self-test':
        # A metadata source that reaches into the core: the check must name it, and only it.
        planted = [('server/metadata/planted.cpp', '#include "server/metadata/metadata.h"\n'
                                                    '#include "server/core/item.h"\n')]
        found = violations(root, planted)
        expected = 'server/metadata/planted.cpp:2: server/metadata includes "server/core/item.h" of server/core, above it'
        if found != [expected]:
            print('the planted include was not reported alone:', *found, sep='\n  ', file=sys.stderr)
            return 1
        print('reported:', expected)
        return 0
    found = violations(root)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
