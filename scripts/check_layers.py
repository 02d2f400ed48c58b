#!/usr/bin/env python3
"""Fails when an include runs against the layer order of the tree.

Layers, top to bottom: main.cc -> cmd -> shortcuts -> internal -> sdk (obx beside it) -> base.
A file may include its own layer or any layer below it, never one above. A folder named
`internal` inside a layer (sdk/internal/...) is included only from inside that layer.
Test code (tests/, bench/, fuzz/, *_test.cc, testing_*.h/.cc) may include anything,
and only test code may include tests/.
"""
import os
import re
import subprocess
import sys

LAYERS = {"main.cc": 0, "cmd": 1, "shortcuts": 2, "internal": 3, "sdk": 4, "obx": 4, "base": 5}
TEST_TOPS = {"tests", "bench", "fuzz"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def top(path):
    return path.split("/", 1)[0]


def is_test(path):
    name = os.path.basename(path)
    return top(path) in TEST_TOPS or name.endswith("_test.cc") or name.startswith("testing_")


def private_root(path):
    """For a path inside <layer>/internal/..., the layer folder that owns it."""
    parts = path.split("/")
    if len(parts) > 2 and parts[1] == "internal" and parts[0] != "internal":
        return parts[0]
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    files = subprocess.run(["git", "-C", root, "ls-files", "*.h", "*.cc"], check=True,
                           capture_output=True, text=True).stdout.split()
    if not files:  # not a checkout: walk the folders instead
        for dirpath, _, names in os.walk(root):
            for n in names:
                if n.endswith((".h", ".cc")):
                    files.append(os.path.relpath(os.path.join(dirpath, n), root))
    bad = []
    for f in files:
        src_top = "main.cc" if f == "main.cc" else top(f)
        try:
            lines = open(os.path.join(root, f), encoding="utf-8", errors="replace").read().splitlines()
        except OSError:
            continue
        for n, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            inc = m.group(1)
            inc_top = top(inc)
            if inc_top in TEST_TOPS:
                if not is_test(f):
                    bad.append(f"{f}:{n}: production code includes test code {inc}")
                continue
            if is_test(f) or inc_top not in LAYERS or src_top not in LAYERS:
                continue
            owner = private_root(inc)
            if owner is not None and top(f) != owner:
                bad.append(f"{f}:{n}: {inc} is private to {owner}/")
            elif LAYERS[inc_top] < LAYERS[src_top]:
                bad.append(f"{f}:{n}: {src_top} includes {inc} from the layer above it")
    for b in bad:
        print(b)
    print(f"layer check: {len(files)} files, {len(bad)} include(s) against the order")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
