#!/usr/bin/env python3
"""Fails when a test against a real peer can skip where real peers are required.

A test that runs a real, independent peer (node and the packages under
tests/tools, python3 with PyYAML) ends with ZARN_MISSING_REAL_PEER
(tests/common/real_peer.h) when its peer is missing: a skip on a developer's
machine, a failure where ZARN_REQUIRE_REAL_PEERS is set, so that a green CI
run has run them all. A plain GTEST_SKIP skips there as well, unseen. So in
every C++ source that starts a real peer, or includes a header that does,
each GTEST_SKIP is reported with its line, whatever the reason it gives.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import INCLUDE, source_files  # noqa: E402

# The macro's own home, where its GTEST_SKIP is the sanctioned one.
MACRO_HOME = "tests/common/real_peer.h"

# What a source that starts a real peer says: the macro or its header, the
# peers' folder, the YAML module, node started as a program.
PEER_MARKS = re.compile(
    r"ZARN_MISSING_REAL_PEER|tests/common/real_peer\.h|tests/tools|PyYAML|\bimport[\w, ]*\byaml\b"
    r"|command -v node\b|[\"']node\s")
SKIP = re.compile(r"\bGTEST_SKIP_?\b")


def code_of(line):
    """The line without a trailing // comment (one after the code, not inside a text)."""
    at = line.find("//")
    while at != -1 and line.count('"', 0, at) % 2:
        at = line.find("//", at + 2)
    return line if at == -1 else line[:at]


def peer_files(texts):
    """The files (keys of `texts`, path -> content) that start a real peer, directly
    or through a header they include."""
    marked = {f for f, text in texts.items() if PEER_MARKS.search(text)}
    includes = {f: {m.group(1) for m in map(INCLUDE.match, text.splitlines()) if m} for f, text in texts.items()}
    grown = True
    while grown:
        more = {f for f, incs in includes.items() if f not in marked and incs & marked}
        marked |= more
        grown = bool(more)
    return marked


def check(texts):
    """Reports of the tree `texts` (path -> content), one "path:line: ..." each."""
    bad = []
    for f in sorted(peer_files(texts)):
        if f == MACRO_HOME:
            continue
        for n, line in enumerate(texts[f].splitlines(), 1):
            if SKIP.search(code_of(line)):
                bad.append(f"{f}:{n}: a test against a real peer skips with GTEST_SKIP, which passes where "
                           f"real peers are required; end it with ZARN_MISSING_REAL_PEER ({MACRO_HOME})")
    return bad


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    texts = {}
    for f in source_files(root):
        try:
            texts[f] = open(os.path.join(root, f), encoding="utf-8", errors="replace").read()
        except OSError:
            continue
    bad = check(texts)
    for b in bad:
        print(b)
    print(f"real peer check: {len(peer_files(texts))} files start a real peer, {len(bad)} plain skip(s) in them")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
