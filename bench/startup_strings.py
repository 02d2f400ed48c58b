"""Writes the linker script that gathers the string literals a start reads
into one output section in front of .rodata (cmake/startup/strings.ld).

The linker merges the string literals of all objects into one table sorted
by hash, so the few dozen strings a start reads lie scattered over some
half a megabyte, and each 64 KB window of them costs a page fault. The
compiler files the literals of a function in a section named after it
(".rodata.<function>.str1.1"), and its other constants (the jump tables of
its switches) in ".rodata.<function>", so the functions of the start-up
order are named here. The other literals a traced run read are found by
their text in the objects the binary is linked from: the sections holding
one that the code or data of the start-up order refers to are named (a
literal is filed under the first function of its file that uses it, which
the compiler may have inlined into the one that runs); otherwise, when few
objects hold it, those objects' plain string sections (tables of literals,
static initialisers, libraries built without per-function sections).

    python3 bench/startup_strings.py BIN ORDER_FILE MEM_FILE... > script

BIN is the release binary the traces came from, ORDER_FILE the symbol list
just written, each MEM_FILE the data addresses one traced run touched.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from elf_inputs import link_inputs, members, owner, referenced_by, sections  # noqa: E402

# A literal that many objects hold ("true", "\n"), where nothing of the
# start-up order refers to a copy, is read from whichever copy the running
# function's object has; naming all of them would move a good part of the
# table, so such literals are left where they are.
MAX_HOLDERS = 8


def main():
    binary, order, mems = sys.argv[1], sys.argv[2], sys.argv[3:]
    image = open(binary, "rb").read()
    secs = sections(image)
    # Where the literals may lie: .rodata, and the section this script made
    # last time (its literals must stay named).
    spans = [s for name in (".rodata", ".rodata.startup") for s in secs.get(name, [])]
    base = secs[".rodata"][0][0] - secs[".rodata"][0][1]  # address of file offset 0 in that segment

    read = set()
    for path in mems:
        for line in open(path):
            addr = int(line, 16)
            if not any(a <= addr < a + n for a, _, n in spans):
                continue
            off = addr - base
            start = image.rfind(b"\0", 0, off) + 1
            end = image.index(b"\0", off)
            text = image[start:end]
            if text and all(32 <= c < 127 or c in (9, 10) for c in text):
                read.add(text)

    hot = []
    for line in open(order):
        name = line.strip().split("'")[0]
        if re.fullmatch(r"[A-Za-z0-9_.$]+", name) and name not in hot:
            hot.append(name)
    hot_set = set(hot)

    # Each holder: (archive, member, section, owning function or None for a
    # plain section, whether start-up code or data refers to the section).
    holders = {text: [] for text in read}
    present = set()  # every .rodata section name of the link's inputs
    for path in link_inputs(binary):
        for member, body in members(path):
            names = sections(body)
            present.update(n for n in names if n.startswith(".rodata."))
            used = None
            for name, parts in names.items():
                if not name.startswith(".rodata.") or ".str" not in name:
                    continue
                section = owner(name)
                plain = section == ".rodata"
                function = None if plain else section[len(".rodata."):]
                table = b"\0" + b"".join(body[off:off + size] for _, off, size in parts)
                for text in read:
                    if b"\0" + text + b"\0" in table:
                        if used is None:
                            used = referenced_by(body, hot_set)
                        holders[text].append((path, member, name, function, name in used))

    # Identical literals merge only within one output section, so the copy
    # a run reads is the one in the section its code refers to: those are
    # named whoever else holds the text.
    named = {}
    for text, where in holders.items():
        pick = [w for w in where if w[4] and w[3] not in hot_set]
        if not pick:
            if not where or len(where) > MAX_HOLDERS or any(w[3] in hot_set for w in where):
                continue
            pick = [w for w in where if w[3] is None]
        for path, member, name, *_ in pick:
            # Our own libraries are compiled in unity batches, which adding a
            # source to a package deals anew: their sections are named for
            # the whole library, never for one batch.
            archive = os.path.basename(path)
            if archive.startswith("libzarn_"):
                member = "*"
            named.setdefault((archive, member), set()).add(name)

    print("/* Written by bench/startup_strings.py (see bench/startup_order.sh and")
    print("   cmake/startup/README.md): the string literals a start reads, in one section")
    print("   in front of .rodata, so that they share a few pages instead of lying")
    print("   scattered over the merged table. */")
    print("SECTIONS")
    print("{")
    print("  .rodata.startup : {")
    print("    *(")
    # Only the names that have such a section: scripts/check_startup.py
    # fails the release build's check when too many lines match nothing.
    str_owners = {owner(n) for n in present}
    for name in hot:
        if ".rodata." + name in str_owners:
            print("      .rodata.%s .rodata.%s.str*" % (name, name))
    print("    )")
    for (archive, member), names in sorted(named.items()):
        print("    *%s:%s(%s)" % (archive, member, " ".join(sorted(names))))
    print("  }")
    print("}")
    print("INSERT BEFORE .rodata;")


if __name__ == "__main__":
    main()
