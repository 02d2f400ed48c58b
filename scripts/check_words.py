#!/usr/bin/env python3
"""Fails when production code carries words that belong to no production code.

Production code is every tracked source file outside tests/, bench/ and fuzz/,
except *_test.cc, testing_* helpers and *.md. In it, no name, comment or text
says that something is there for tests, exposed, an audit or a spec, or tells
that something is not built yet; and no name ends a test switch ("ForTest").
Texts the tool prints are kept byte for byte, so an exact printed text may be
listed in KEPT_TEXTS with the file that prints it.
"""
import os
import re
import subprocess
import sys

TEST_TOPS = {"tests", "bench", "fuzz"}
SOURCE_SUFFIXES = (".h", ".cc", ".py", ".sh", ".cmake", ".txt")
SOURCE_NAMES = {"Makefile", "CMakeLists.txt"}

# (pattern, what it stands for); matched without regard to letter case except
# the switch suffix.
RULES = [
    (re.compile(r"\bfor\s+(the\s+)?tests?\b", re.I), "a piece kept for tests"),
    (re.compile(r"\btests?\s+only\b", re.I), "a piece kept for tests"),
    (re.compile(r"\bexposed\b", re.I), "an exposed piece"),
    (re.compile(r"\baudit(s|ed|ing|or|ors)?\b", re.I), "an audit"),
    (re.compile(r"\bspecs?\b", re.I), "a document the code came from"),
    (re.compile(r"\bnot\s+(part\s+of|available\s+in)\s+this\s+build\b", re.I), "what is not built yet"),
    (re.compile(r"\bnot\s+(built|implemented|supported)\s+yet\b", re.I), "what is not built yet"),
    (re.compile(r"\bthis\s+build\s+yet\b", re.I), "what is not built yet"),
    (re.compile(r"ForTests?\b"), "a test switch"),
]

# Exact texts the tool prints, which stay as they are: (file, text).
KEPT_TEXTS = {
    ("shortcuts/docs/group.cc", "search, list, and fetch documentation and API specs"),
    ("shortcuts/docs/docs.cc", '"spec"'),
    ("shortcuts/docs/docs.cc", "Fetch Zarn API OpenAPI spec from Docs MCP by exactly one selector"),
    ("internal/docsclient/client.cc", "docs spec service or api_path is required"),
    ("internal/service/docs/docs.h", "Run zarncli docs apis spec --service <service> or --api-path <path> to fetch API spec."),
    ("internal/service/docs/docs.h", "Use the spec content as API reference."),
    ("sdk/service/zarnruntime/pkg/apiquery/apiquery.h", "The array indices format is not supported yet"),
    ("internal/service/billing/billing.cc", "(halv spec limits BillPeriod to within 24 months)"),
    ("internal/service/billing/billing.cc", "(wire spec)"),
    ("shortcuts/billing/billing.cc", "(wire spec)"),
}

THIS_FILE = "scripts/check_words.py"


def is_production(path):
    name = os.path.basename(path)
    if path.split("/", 1)[0] in TEST_TOPS:
        return False
    if name.endswith("_test.cc") or name.startswith("testing_") or name.endswith(".md"):
        return False
    if path == THIS_FILE:
        return False
    return name in SOURCE_NAMES or name.endswith(SOURCE_SUFFIXES)


def tracked_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    files = out.stdout.split("\n") if out.returncode == 0 else []
    files = [f for f in files if f]
    if files:
        return files
    walked = []
    for dirpath, dirnames, names in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in {".git", "build"}]
        for n in names:
            walked.append(os.path.relpath(os.path.join(dirpath, n), root))
    return walked


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    files = [f for f in tracked_files(root) if is_production(f)]
    bad = []
    for f in files:
        try:
            lines = open(os.path.join(root, f), encoding="utf-8", errors="replace").read().splitlines()
        except OSError:
            continue
        kept = [text for (path, text) in KEPT_TEXTS if path == f]
        for n, line in enumerate(lines, 1):
            checked = line
            for text in kept:
                checked = checked.replace(text, "")
            for pattern, what in RULES:
                m = pattern.search(checked)
                if m:
                    bad.append(f"{f}:{n}: {what}: {m.group(0)!r}")
    for b in bad:
        print(b)
    print(f"word check: {len(files)} files, {len(bad)} finding(s)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
