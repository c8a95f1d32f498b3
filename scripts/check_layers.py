#!/usr/bin/env python3
"""Fails when a folder includes a folder above it.

The order is the one the build adds folders in: platform/, discovery/, typelib/, common/, server/, memmap/, each in the order of
its CMakeLists.txt's folder list. A source (its tests and fuzz targets with it) may include its own folder
and any folder before it, never one after. Shared test helpers (tests/) and benchmarks stand above all.

With --deps it checks instead that each library's DEPS in its folder's CMakeLists.txt (q7_library) list
what its sources include, no more and no less: every library and package that a header includes among the
public ones, every one that only its .cpp files include after PRIVATE. Link-only packages (threads, the math
library under the cipher library) may stand in DEPS without an include.

  check_layers.py ROOT                   checks the tree
  check_layers.py ROOT --self-test       plants an upward include and checks that the check reports it
  check_layers.py ROOT --deps            checks the DEPS lists
  check_layers.py ROOT --deps-self-test  plants wrong DEPS and checks that the check reports them
  check_layers.py ROOT --owners          checks that no part includes its owner (OWNERS) and that the parts of
                                         ONE_WAY_FOLDERS include each other one way
  check_layers.py ROOT --owners-self-test  plants parts that include their owners and checks that the check
                                           reports them
  check_layers.py ROOT --toolkit         checks that no source outside platform/gtk includes GTK, GDK or WebKit,
                                         and none outside platform/media GStreamer
  check_layers.py ROOT --toolkit-self-test  plants such includes and checks that the check reports them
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
    for top in ('platform', 'discovery', 'typelib', 'common', 'server', 'memmap'):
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


# Within a folder, a part (the header and source of one name) that an owner holds reaches it through an
# interface the owner implements (ICoreContext, IItemClient, IStreamOwner), never through the owner's own
# header. Each owner with the parts it holds; a part's parts are held by its owner too, so they include none
# of the owners above it either.
OWNERS = (
    ('server/core/context', ('server/core/client', 'server/core/server')),
    ('server/core/client', ('server/core/item',)),
    ('server/core/server', ('server/core/item',)),
    ('server/core/item', ('server/core/stream', 'server/core/input_stream', 'server/core/output_stream',
                          'server/core/output_routes')),
    ('server/core/input_stream', ('server/core/control_protocol',)),
)


def owners_of(part):
    """Every owner above the part, nearest first."""
    found = []
    pending = [part]
    while pending:
        current = pending.pop(0)
        for owner, parts in OWNERS:
            if current in parts and owner not in found:
                found.append(owner)
                pending.append(owner)
    return found


# Folders whose parts include one another one way only: no part reaches itself again through its includes.
ONE_WAY_FOLDERS = ('server/core',)


def owner_violations(root, planted=()):
    """One line per include of an owner's header by its part, then one per loop of parts that include each
    other in a one-way folder; planted (path, text) pairs are checked as if they were in the tree as well
    (a planted file adds to the real one of its name)."""
    files = []
    for folder in ONE_WAY_FOLDERS:
        base = os.path.join(root, folder)
        for name in sorted(os.listdir(base)):
            if name.endswith(SOURCE_EXT) and os.path.isfile(os.path.join(base, name)):
                files.append((folder + '/' + name, open(os.path.join(base, name), encoding='utf-8',
                                                        errors='replace').read()))
    files += list(planted)
    found = []
    includes = []  # (part, included part) within one folder
    for rel, text in files:
        part = os.path.splitext(rel)[0]
        headers = {owner + '.h': owner for owner in owners_of(part)}
        for line_no, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if match is None:
                continue
            target = os.path.splitext(match.group(1))[0]
            if match.group(1) in headers:
                found.append(f'{rel}:{line_no}: {part} includes "{match.group(1)}" of its owner '
                             f'{headers[match.group(1)]}')
            if target != part and os.path.dirname(target) == os.path.dirname(part):
                includes.append((part, target))
    edges = {}
    for part, target in includes:
        edges.setdefault(part, set()).add(target)

    def reach(start):
        seen, pending = set(), [start]
        while pending:
            for nxt in edges.get(pending.pop(), ()):
                if nxt not in seen:
                    seen.add(nxt)
                    pending.append(nxt)
        return seen

    reached = {part: reach(part) for part in edges}
    loops = []
    for part in sorted(edges):
        loop = sorted(other for other in reached[part] if part in reached.get(other, ()))
        if loop and loop not in loops:
            loops.append(loop)
    for loop in loops:
        folder = os.path.dirname(loop[0])
        found.append(f'{folder}: these parts include each other in a loop: '
                     + ', '.join(os.path.basename(p) for p in loop))
    return found


LIBRARY = re.compile(r'^\s*q7_library\(\s*(\S+)(.*?)\)\s*$', re.S | re.M)
KEYWORDS = ('DEPS', 'TEST_DEPS', 'SHARED', 'INTERFACE')
# A dependency linked with a feature ("$<LINK_LIBRARY:WHOLE_ARCHIVE,lib>") is still that library.
LINK_FEATURE = re.compile(r'^"?\$<LINK_LIBRARY:[^,>]+,([^>]+)>"?$')
ANGLE_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)
# A package by the start of the file name its headers are included by.
PACKAGES = (('fmt/', 'fmt::fmt'), ('zlib.h', 'ZLIB::ZLIB'), ('tomcrypt.h', 'PkgConfig::TOMCRYPT'),
            ('lzma.h', 'PkgConfig::LZMA'), ('sqlite3.h', 'SQLite::SQLite3'), ('avahi-', 'PkgConfig::AVAHI_CLIENT'),
            ('boost/', 'Boost'), ('rapidxml', 'q7::rapidxml'), ('http_parser.h', 'q7::http_parser'),
            ('tclap/', 'q7::tclap'), ('curl/', 'CURL::libcurl'), ('openssl/', 'OpenSSL'),
            ('cairo', 'PkgConfig::CAIRO'), ('pango/', 'PkgConfig::PANGOCAIRO'), ('fontconfig/', 'PkgConfig::FONTCONFIG'),
            ('gdk-pixbuf/', 'PkgConfig::GDK_PIXBUF'), ('gtk/', 'PkgConfig::GTK3'), ('gdk/', 'PkgConfig::GTK3'),
            ('glib', 'PkgConfig::GTK3'), ('gst/', 'PkgConfig::GSTREAMER'))
LINK_ONLY = {'Threads::Threads', 'PkgConfig::TOMMATH', '${CMAKE_DL_LIBS}'}
# Folders outside the q7_library ones whose headers a library may include, and the targets that give them.
OTHER_FOLDERS = {'discovery': ('voren_discovery', 'q7_discovery_proxy')}
# A library that q7_generate_interfaces gives generated interface headers includes what the generator
# writes into them.
GENERATOR = 'typelib/gen'
GENERATED_INCLUDE = re.compile(r'#include \\"([^"\\{]+)\\"')


def generated_includes(root):
    found = []
    base = os.path.join(root, GENERATOR)
    for name in sorted(os.listdir(base)):
        if name.endswith('.cpp'):
            found += GENERATED_INCLUDE.findall(open(os.path.join(base, name), encoding='utf-8').read())
    return found


def libraries(root, order):
    """(folder, target, public DEPS, private DEPS) of every q7_library, the DEPS as written."""
    found = []
    lists = []
    for folder in order:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            rel = os.path.relpath(dirpath, root).replace(os.sep, '/')
            dirnames[:] = [d for d in dirnames if d not in ('tests', 'fuzz') and rel + '/' + d not in order]
            if 'CMakeLists.txt' in filenames:
                lists.append(rel)
    for folder in lists:
        for match in LIBRARY.finditer(open(os.path.join(root, folder, 'CMakeLists.txt'), encoding='utf-8').read()):
            public, private, section, visibility = [], [], None, 'PUBLIC'
            for word in match.group(2).split():
                word = LINK_FEATURE.sub(r'\1', word)
                if word in KEYWORDS:
                    section, visibility = word, 'PUBLIC'
                elif section == 'DEPS' and word in ('PUBLIC', 'PRIVATE'):
                    visibility = word
                elif section == 'DEPS':
                    (private if visibility == 'PRIVATE' else public).append(word)
            found.append((folder, match.group(1), public, private))
    return found


def family(name):
    """Boost's targets count as one package, and OpenSSL's: any of them answers an include of it."""
    for package in ('Boost', 'OpenSSL'):
        if name.startswith(package + '::'):
            return package
    return name


def library_sources(root, folder):
    """(name, text) of the files that build into the folder's library: its own, not tests, fuzz or main.cpp."""
    base = os.path.join(root, folder)
    for name in sorted(os.listdir(base)):
        full = os.path.join(base, name)
        if os.path.isfile(full) and name.endswith(SOURCE_EXT) and name != 'main.cpp':
            yield name, open(full, encoding='utf-8', errors='replace').read()


def deps_violations(root, planted=()):
    """One line per DEPS entry that is missing, stale or of the wrong visibility. planted (folder, target,
    public DEPS, private DEPS, [(file name, text)]) libraries are checked as if they were in the tree."""
    order = folder_order(root)
    libs = libraries(root, order)
    target_of = {folder: target for folder, target, _, _ in libs}

    def library_of(include):
        best = None
        for folder in target_of:
            if include.startswith(folder + '/') and (best is None or len(folder) > len(best)):
                best = folder
        return best

    found = []
    for folder, target, public, private, *files in libs + list(planted):
        in_headers, in_sources = set(), set()
        if files:
            sources = files[0]
        else:
            sources = list(library_sources(root, folder))
            lists = open(os.path.join(root, folder, 'CMakeLists.txt'), encoding='utf-8').read()
            if re.search(r'q7_generate_interfaces\(\s*' + re.escape(target) + r'\s', lists):
                sources.append(('generated.h', ''.join(f'#include "{i}"\n' for i in generated_includes(root))))
        for name, text in sources:
            used = in_headers if name.endswith(('.h', '.hpp', '.inc')) else in_sources
            for include in INCLUDE.findall(text):
                other = library_of(include)
                if other is not None:
                    if target_of[other] != target:
                        used.add(target_of[other])
                elif include.split('/')[0] in OTHER_FOLDERS:
                    used.add(OTHER_FOLDERS[include.split('/')[0]])
            for include in ANGLE_INCLUDE.findall(text):
                for start, package in PACKAGES:
                    if include.startswith(start):
                        used.add(package)
        in_sources -= in_headers
        listed_public = {family(d) for d in public}
        listed_private = {family(d) for d in private}

        def listed(need, where):
            names = need if isinstance(need, tuple) else (need,)
            return any(n in where for n in names)

        for need in sorted(in_headers, key=str):
            if not listed(need, listed_public):
                state = 'PRIVATE' if listed(need, listed_private) else 'missing'
                found.append(f'{folder}: {target} includes {need} in a header: it belongs among its public DEPS ({state})')
        for need in sorted(in_sources, key=str):
            if not listed(need, listed_public | listed_private):
                found.append(f'{folder}: {target} includes {need}: it is missing from its DEPS')
            elif not listed(need, listed_private):
                found.append(f'{folder}: {target} includes {need} in its .cpp files only: it belongs after PRIVATE')
        used = set()
        for need in in_headers | in_sources:
            used.update(need if isinstance(need, tuple) else (need,))
        for dep in public + private:
            if family(dep) not in used and dep not in LINK_ONLY:
                found.append(f'{folder}: {target} lists {dep} in its DEPS but includes nothing of it')
    return found


# The display toolkit stays behind the window layer's backend, the media framework behind the media layer:
# only each one's folder includes its headers.
TOOLKIT_FOLDER = 'platform/gtk'
TOOLKIT_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]((?:gtk|gdk|webkit2)/[^>"]*)[>"]', re.M)
MEDIA_FOLDER = 'platform/media'
MEDIA_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](gst/[^>"]*)[>"]', re.M)
SKIPPED_DIRS = ('.git', 'node_modules')


def toolkit_violations(root, planted=()):
    """One line per include of GTK, GDK or WebKit outside the backend's folder, and of GStreamer outside the
    media layer's, in any source of the tree (build trees left out); planted (path, text) pairs are checked
    as if they were in the tree."""
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and not d.startswith('build'))
        for name in sorted(filenames):
            if name.endswith(SOURCE_EXT):
                full = os.path.join(dirpath, name)
                files.append((os.path.relpath(full, root).replace(os.sep, '/'),
                              open(full, encoding='utf-8', errors='replace').read()))
    found = []
    for rel, text in files + list(planted):
        for folder, pattern in ((TOOLKIT_FOLDER, TOOLKIT_INCLUDE), (MEDIA_FOLDER, MEDIA_INCLUDE)):
            if rel.startswith(folder + '/'):
                continue
            for line_no, line in enumerate(text.splitlines(), 1):
                match = pattern.match(line)
                if match is not None:
                    found.append(f'{rel}:{line_no}: includes <{match.group(1)}>, which only {folder} may include')
    return found


def planted_reported(found, expected, what):
    """0 when the check reported exactly the planted faults, else 1 with what it reported."""
    if found != expected:
        print(f'the planted {what} were not reported as expected:', *found, sep='\n  ', file=sys.stderr)
        return 1
    print('reported:', *found, sep='\n  ')
    return 0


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
        return planted_reported(found, [expected], 'upward include')
    if len(argv) > 2 and argv[2] == '--deps-self-test':
        # A library whose DEPS go wrong each way: storage, which its header includes, private; the application
        # library, which its header includes, and the file system one, which its .cpp includes, left out; fmt,
        # which only its .cpp includes, public; and the units library, which it never includes.
        sources = [('planted.h', '#include "common/storage/chunk.h"\n#include "common/app/log_mgr.h"\n'),
                   ('planted.cpp', '#include "server/planted/planted.h"\n#include <fmt/format.h>\n'
                                   '#include "platform/fs/file_system.h"\n')]
        planted = [('server/planted', 'q7_planted', ['fmt::fmt'], ['q7_storage', 'q7_units'], sources)]
        found = deps_violations(root, planted)
        name = 'server/planted: q7_planted'
        expected = [
            f'{name} includes q7_app in a header: it belongs among its public DEPS (missing)',
            f'{name} includes q7_storage in a header: it belongs among its public DEPS (PRIVATE)',
            f'{name} includes fmt::fmt in its .cpp files only: it belongs after PRIVATE',
            f'{name} includes q7_platform_fs: it is missing from its DEPS',
            f'{name} lists q7_units in its DEPS but includes nothing of it',
        ]
        return planted_reported(found, expected, 'DEPS')
    if len(argv) > 2 and argv[2] == '--owners-self-test':
        # An output that includes its item, and a control protocol that includes the context three owners up:
        # the check must name both owners' headers and the one loop of parts they close, and nothing of the tree.
        planted = [('server/core/output_stream.cpp', '#include "server/core/output_stream.h"\n'
                                                     '#include "server/core/item.h"\n'),
                   ('server/core/control_protocol.cpp', '#include "server/core/core_context.h"\n'
                                                        '#include "server/core/context.h"\n')]
        found = owner_violations(root, planted)
        expected = [
            'server/core/output_stream.cpp:2: server/core/output_stream includes "server/core/item.h" of its '
            'owner server/core/item',
            'server/core/control_protocol.cpp:2: server/core/control_protocol includes "server/core/context.h" of '
            'its owner server/core/context',
            'server/core: these parts include each other in a loop: client, context, control_protocol, '
            'input_stream, item, output_stream',
        ]
        return planted_reported(found, expected, 'owner includes')
    if len(argv) > 2 and argv[2] == '--toolkit-self-test':
        # The window layer's core and a test helper reaching GTK and WebKit directly, and the backend doing the
        # same: the check must name the first two, and nothing of the tree.
        planted = [('platform/ui/planted.cpp', '#include "platform/ui/window.h"\n#include <gtk/gtk.h>\n'),
                   ('tests/planted/planted.h', '#include "webkit2/webkit2.h"\n'),
                   ('platform/gtk/planted.cpp', '#include <gdk/gdkx.h>\n'),
                   ('common/ui/rich/planted.cpp', '#include <gst/gst.h>\n'),
                   ('platform/media/planted.cpp', '#include <gst/app/gstappsink.h>\n')]
        found = toolkit_violations(root, planted)
        expected = ['platform/ui/planted.cpp:2: includes <gtk/gtk.h>, which only platform/gtk may include',
                    'tests/planted/planted.h:1: includes <webkit2/webkit2.h>, which only platform/gtk may include',
                    'common/ui/rich/planted.cpp:1: includes <gst/gst.h>, which only platform/media may include']
        return planted_reported(found, expected, 'toolkit includes')
    mode = argv[2] if len(argv) > 2 else None
    found = {'--deps': deps_violations, '--owners': owner_violations,
             '--toolkit': toolkit_violations}.get(mode, violations)(root)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
