"""Checks the release link's start-up files against what the link made
(cmake/startup/README.md says what to do when it fails):

- order.txt: the names the binary does not define. None of the project's
  own may be missing (a renamed or inlined start-up function); of the
  others (the C++ runtime's, the libraries') at most MAX_OTHER_SHARE, since
  another release of a library may lose a few.
- strings.ld: the lines that match no section of the objects the link took
  (the link map says which archive members it took): the same rule. And no line may name one object of a unity
  batch (libzarn_x.a:unity_0_cxx.cxx.o), since adding a source to a package
  deals its batches anew and the line would quietly name other code.

    python3 scripts/check_startup.py BINARY MAP ORDER_FILE STRINGS_SCRIPT
"""
import fnmatch
import os
import re
import subprocess
import sys

from elf_inputs import link_inputs, members, owner, sections

MAX_OTHER_SHARE = 0.02
# Mangled names of the project's own code: its namespaces, and the messages
# protoc generates for its schema files (responses, contextmanagement,
# jsonrules).
OWN = re.compile(r"4zarn|6halvex|9responses|17contextmanagement|9jsonrules")
UNITY = re.compile(r"unity_\d+_cxx\.cxx\.o")


def defined_names(binary):
    out = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True, check=True).stdout
    return {line.split()[-1] for line in out.splitlines() if len(line.split()) >= 3}


def linked_sections(binary, map_path):
    """{file: set of .rodata section names} of the objects the link used,
    an archive member's file named as the scripts name it,
    "archive:member". The link map tells which members the link took; the
    objects themselves tell their sections (the map shows the string
    sections merged, not one by one)."""
    build = os.path.dirname(os.path.abspath(binary))
    taken = set()
    member = re.compile(r"\s(\S+\.a)\(([^)]+)\):\(")
    with open(map_path, errors="replace") as f:
        for line in f:
            m = member.search(line)
            if m:
                taken.add(os.path.realpath(os.path.join(build, m.group(1))) + ":" + m.group(2))
    out = {}
    for path in link_inputs(binary):
        real = os.path.realpath(path)
        archive = path.endswith(".a")
        for name, body in members(path):
            file = real + ":" + name if archive else real
            if archive and file not in taken:
                continue
            out.setdefault(file, set()).update(n for n in sections(body) if n.startswith(".rodata."))
    return out


def script_lines(path):
    """(line number, file pattern, [section patterns]) of each line of the
    .rodata.startup rule."""
    lines, generic = [], False
    for number, raw in enumerate(open(path), 1):
        line = raw.strip()
        if line == "*(":
            generic = True
        elif generic and line == ")":
            generic = False
        elif generic and line:
            lines.append((number, "*", line.split()))
        else:
            m = re.match(r"^(\S+)\((.*)\)$", line)
            if m:
                lines.append((number, m.group(1), m.group(2).split()))
    return lines


def verdict(what, missing, total, own_missing):
    others = len(missing) - len(own_missing)
    allowed = int(MAX_OTHER_SHARE * total)
    ok = not own_missing and others <= allowed
    print("check_startup: %s: %d of %d match nothing (%d of the project's own, %d others, at most %d allowed)%s"
          % (what, len(missing), total, len(own_missing), others, allowed, "" if ok else ": FAILED"))
    if not ok:
        for item in (own_missing or missing)[:20]:
            print("    " + item)
    return ok


def main():
    binary, map_path, order_path, strings_path = sys.argv[1:5]
    ok = True

    names = [line.strip() for line in open(order_path) if line.strip()]
    have = defined_names(binary)
    missing = [n for n in names if n not in have]
    ok &= verdict("order.txt names", missing, len(names), [n for n in missing if OWN.search(n)])

    inputs = linked_sections(binary, map_path)
    owners = {owner(n) for names in inputs.values() for n in names}
    missing, own, unity = [], [], []
    lines = script_lines(strings_path)
    for number, file_pattern, patterns in lines:
        text = "%d: %s(%s)" % (number, file_pattern, " ".join(patterns))
        if UNITY.search(file_pattern):
            unity.append(text)
        if file_pattern == "*":
            # ".rodata.<name> .rodata.<name>.str*": the name's own section
            # or its literals.
            matched = any((p[:-len(".str*")] if p.endswith(".str*") else p) in owners for p in patterns)
        else:
            matched = any(fnmatch.fnmatchcase(file, file_pattern) and
                          any(fnmatch.fnmatchcase(n, p) for n in names for p in patterns)
                          for file, names in inputs.items())
        if not matched:
            missing.append(text)
            if OWN.search(text) or "libzarn_" in file_pattern:
                own.append(text)
    ok &= verdict("strings.ld lines", missing, len(lines), own)
    if unity:
        ok = False
        print("check_startup: strings.ld names objects of unity batches: FAILED")
        for text in unity[:20]:
            print("    " + text)
    return 0 if ok else 1


sys.exit(main())
