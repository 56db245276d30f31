#!/usr/bin/env python3
"""The pages a release archive carries speak to the archive's reader.

  tests/release/pages.py TREE [--makefile MAKEFILE]

Checks every .md file under TREE (an unpacked archive, or the documents laid
out as they will ship) and fails, naming page and line, when a page
  - speaks of dist/ (the build's folder, which the reader does not have);
  - names a folder of the source tree that the archive lacks (tests/,
    scripts/, tools/, build-tools/, src/, bench/, hosts/nsis/...);
  - names a make target (`make dist`, release-check...);
  - has a relative link or image that does not resolve inside TREE, or an
    anchor that no heading of the target page makes.
Code blocks and code spans count for the words, not for the links.
"""
import argparse
import os
import re
import sys
import unicodedata
from urllib.parse import unquote

SOURCE_FOLDERS = ('tests', 'scripts', 'tools', 'build-tools', 'src', 'bench')
# Folders that the archive has too, whose subfolders are the source tree's own.
SOURCE_SUBFOLDERS = ('hosts/nsis', 'hosts/inno', 'hosts/node')

URL = re.compile(r'\b[a-z][a-z0-9+.-]*://\S+', re.I)
# A path component starts after a space, quote, bracket or the line's start:
# node_modules/korvel/nsis/ or build-tools/ are not tools/.
BEFORE = r'(?<![\w./\\-])'
DIST = re.compile(BEFORE + r'dist[/\\]')
SOURCE = re.compile(BEFORE + r'(' + '|'.join(re.escape(f) for f in SOURCE_FOLDERS) + r')[/\\]')
SOURCE_SUB = re.compile(BEFORE + r'(' + '|'.join(f.replace('/', r'[/\\]') for f in SOURCE_SUBFOLDERS)
                        + r')[/\\]')
FENCE = re.compile(r'^\s*(```+|~~~+)')
HEADING = re.compile(r'^(#{1,6})\s+(.*?)\s*#*\s*$')
CODE_SPAN = re.compile(r'(`+)(.+?)\1')
LINK = re.compile(r'!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)')
REFERENCE = re.compile(r'^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$')
HTML_LINK = re.compile(r'<(?:a|img)\b[^>]*?\b(?:href|src)="([^"]+)"', re.I)
HTML_ANCHOR = re.compile(r'<a\b[^>]*?\b(?:id|name)="([^"]+)"', re.I)
SCHEME = re.compile(r'^[a-z][a-z0-9+.-]*:', re.I)


def make_targets(makefile):
    """The Makefile's phony targets, and those its pattern rules make."""
    if not makefile or not os.path.isfile(makefile):
        return set()
    text = open(makefile, encoding='utf-8').read().replace('\\\n', ' ')
    targets = set()
    for line in text.splitlines():
        if line.startswith('.PHONY:'):
            targets.update(w for w in line.split()[1:] if '$' not in w)
    arches = re.search(r'^WINDOWS_ARCHES\s*:?=\s*(.*)$', text, re.M)
    names = re.search(r'^ARCHES\s*:?=\s*(.*)$', text, re.M)
    words = ' '.join(m.group(1) for m in (arches, names) if m)
    for arch in re.findall(r'[a-z0-9]+', words):
        targets.add('build-windows-' + arch)
    return targets


def slug(text):
    """The anchor GitHub gives a heading."""
    text = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', text)   # a link: its text
    text = CODE_SPAN.sub(lambda m: m.group(2), text)
    text = re.sub(r'<[^>]+>', '', text).strip().lower()
    kept = []
    for ch in text:
        if ch in ' -_' or unicodedata.category(ch)[0] in 'LN':
            kept.append('-' if ch == ' ' else ch)
    return ''.join(kept)


def lines_of(path):
    """(number, line, inside a code block) for each line of a page."""
    fence = None
    for number, line in enumerate(open(path, encoding='utf-8').read().split('\n'), 1):
        match = FENCE.match(line)
        if match:
            marker = match.group(1)
            if fence is None:
                fence = marker[0] * 3
                yield number, line, True
                continue
            if marker.startswith(fence):
                fence = None
                yield number, line, True
                continue
        yield number, line, fence is not None


def anchors_of(path, cache={}):
    if path not in cache:
        anchors, seen = set(), {}
        for _, line, code in lines_of(path):
            if code:
                continue
            heading = HEADING.match(line)
            if heading:
                base = slug(heading.group(2))
                count = seen.get(base, 0)
                seen[base] = count + 1
                anchors.add(base if count == 0 else f'{base}-{count}')
            anchors.update(HTML_ANCHOR.findall(line))
        cache[path] = anchors
    return cache[path]


def check_link(tree, page, target):
    """What is wrong with a link from page to target, or None."""
    if SCHEME.match(target) or target.startswith('//'):
        return None
    path, _, anchor = target.partition('#')
    path = unquote(path)
    if path.startswith('/'):
        return f'links {target}: an absolute path, which no reader has'
    resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
    if os.path.relpath(resolved, tree).startswith('..'):
        return f'links {target}, outside the archive'
    if not os.path.exists(resolved):
        return f'links {target}, which the archive lacks'
    if anchor:
        if not resolved.endswith('.md') or not os.path.isfile(resolved):
            return f'links {target}: an anchor into a file that is not a page'
        if unquote(anchor) not in anchors_of(resolved):
            return f'links {target}: {os.path.relpath(resolved, tree)} has no heading with that anchor'
    return None


def check_page(tree, page, targets):
    problems = []
    make = re.compile(r'\bmake\s+(?:-\S+\s+)*(' + '|'.join(sorted(map(re.escape, targets), key=len, reverse=True)) + r')\b') \
        if targets else None
    bare = re.compile(BEFORE + r'(' + '|'.join(sorted((re.escape(t) for t in targets if '-' in t),
                                                      key=len, reverse=True)) + r')\b') \
        if any('-' in t for t in targets) else None
    for number, line, code in lines_of(page):
        words = URL.sub('', line)
        for pattern, what in ((DIST, 'speaks of dist/, the build\'s folder'),
                              (SOURCE_SUB, 'names the source tree\'s {}/'),
                              (SOURCE, 'names the source tree\'s {}/')):
            match = pattern.search(words)
            if match:
                name = match.group(1).replace('\\', '/') if match.groups() else ''
                problems.append((number, what.format(name)))
        if make and make.search(words):
            problems.append((number, f'names a make target ({make.search(words).group(0)})'))
        elif bare and bare.search(words):
            problems.append((number, f'names a make target ({bare.search(words).group(1)})'))
        if code:
            continue
        prose = CODE_SPAN.sub('', line)
        found = LINK.findall(prose) + HTML_LINK.findall(prose)
        reference = REFERENCE.match(prose)
        if reference:
            found.append(reference.group(1))
        for target in found:
            problem = check_link(tree, page, target)
            if problem:
                problems.append((number, problem))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('tree')
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'Makefile')
    parser.add_argument('--makefile', default=default)
    options = parser.parse_args()
    tree = os.path.abspath(options.tree)
    if not os.path.isdir(tree):
        print(f'pages: no folder {tree}', file=sys.stderr)
        return 2
    targets = make_targets(options.makefile)
    pages = sorted(os.path.join(folder, name) for folder, _, names in os.walk(tree)
                   for name in names if name.endswith('.md'))
    failures = 0
    for page in pages:
        for number, problem in check_page(tree, page, targets):
            print(f'FAIL: {os.path.relpath(page, tree)}:{number}: {problem}')
            failures += 1
    if failures:
        print(f'pages: {failures} problem(s) in {len(pages)} page(s)')
        return 1
    if not pages:
        print(f'pages: no .md page under {tree}', file=sys.stderr)
        return 1
    print(f'pages: {len(pages)} page(s) speak of the archive\'s own layout, and every link resolves')
    return 0


if __name__ == '__main__':
    sys.exit(main())
