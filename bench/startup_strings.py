"""Writes the linker script that gathers the string literals a start reads
into one output section in front of .rodata (cmake/startup_strings.ld).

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
import shlex
import struct
import subprocess
import sys

# A literal that many objects hold ("true", "\n"), where nothing of the
# start-up order refers to a copy, is read from whichever copy the running
# function's object has; naming all of them would move a good part of the
# table, so such literals are left where they are.
MAX_HOLDERS = 8
PLAIN = re.compile(r"\.rodata\.str\d+\.\d+$")
# The relocations of one symbol's own section; the group is the symbol's name.
RELOCATED = re.compile(r"\.rela\.(?:text|rodata|data\.rel\.ro\.local|data\.rel\.ro|data)\.(.+)$")


def headers(elf):
    """[(name, type, address, offset, size, link)] of the sections of an
    ELF64 little-endian file, in their order; [] for another file."""
    if elf[:4] != b"\x7fELF":
        return []
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    entsize, count, names_at = struct.unpack_from("<HHH", elf, 0x3A)
    # name, type, flags, address, offset, size, link
    raw = [struct.unpack_from("<IIQQQQI", elf, shoff + i * entsize) for i in range(count)]
    strtab = raw[names_at][4]
    return [(elf[strtab + h[0]:elf.index(b"\0", strtab + h[0])].decode(), h[1], h[3], h[4], h[5], h[6])
            for h in raw]


def sections(elf):
    """{name: [(address, offset, size)]} of an ELF64 little-endian file."""
    out = {}
    for name, kind, addr, off, size, _ in headers(elf):
        if kind == 8:  # no bits in the file
            continue
        out.setdefault(name, []).append((addr, off, size))
    return out


def referenced_by(elf, symbols):
    """Names of the sections that the sections of `symbols` (a function's
    code, ".text.<name>", or an object's data, ".rodata.<name>",
    ".data.rel.ro.<name>", ...) refer to by relocation, in an ELF64
    little-endian relocatable file."""
    heads = headers(elf)
    out = set()
    for name, kind, _, off, size, link in heads:
        m = RELOCATED.match(name) if kind == 4 else None
        if not m or m.group(1) not in symbols:
            continue
        symtab = heads[link][3]
        for at in range(off, off + size, 24):
            info, = struct.unpack_from("<Q", elf, at + 8)
            shndx, = struct.unpack_from("<H", elf, symtab + (info >> 32) * 24 + 6)
            if 0 < shndx < len(heads):
                out.add(heads[shndx][0])
    return out


def members(path):
    """(member name, bytes) of a static archive, or the file itself."""
    blob = open(path, "rb").read()
    if blob[:8] != b"!<arch>\n":
        yield os.path.basename(path), blob
        return
    pos, long_names = 8, b""
    while pos + 60 <= len(blob):
        head = blob[pos:pos + 60]
        name, size = head[:16].decode().strip(), int(head[48:58].decode())
        body = blob[pos + 60:pos + 60 + size]
        if name == "//":
            long_names = body
        elif name.startswith("/") and name[1:].isdigit():
            at = int(name[1:])
            yield long_names[at:long_names.index(b"\n", at)].decode().rstrip("/"), body
        elif name not in ("/", "/SYM64/"):
            yield name.rstrip("/"), body
        pos += 60 + size + (size & 1)


def link_inputs(binary):
    """The archives and objects of the binary's link, from its build tree."""
    build = os.path.dirname(binary)
    cmd = subprocess.run(["ninja", "-C", build, "-t", "commands", os.path.basename(binary)],
                         capture_output=True, text=True, check=True).stdout.strip().splitlines()[-1]
    # The link is one step of the build's command (": && c++ ... -o zarncli
    # ... && checks"): the one that writes the binary.
    out = " -o " + os.path.basename(binary) + " "
    words = shlex.split(next(part for part in cmd.split(" && ") if out in part + " "))
    found = []
    for w in words:
        if w.endswith((".a", ".o")):
            path = w if os.path.isabs(w) else os.path.join(build, w)
            if os.path.exists(path):
                found.append(path)
    compiler = words[0]
    for lib in ("libstdc++.a",):
        path = subprocess.run([compiler, "-print-file-name=" + lib], capture_output=True, text=True).stdout.strip()
        if os.path.isabs(path):
            found.append(path)
    return found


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
    for path in link_inputs(binary):
        for member, body in members(path):
            names = sections(body)
            used = None
            for name, parts in names.items():
                if not name.startswith(".rodata.") or ".str" not in name:
                    continue
                plain = PLAIN.match(name) is not None
                owner = None if plain else re.sub(r"\.str\d+\.\d+$", "", name[len(".rodata."):])
                table = b"\0" + b"".join(body[off:off + size] for _, off, size in parts)
                for text in read:
                    if b"\0" + text + b"\0" in table:
                        if used is None:
                            used = referenced_by(body, hot_set)
                        holders[text].append((path, member, name, owner, name in used))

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
            named.setdefault((os.path.basename(path), member), set()).add(name)

    print("/* Written by bench/startup_strings.py (see bench/startup_order.sh): the string")
    print("   literals a start reads, in one section in front of .rodata, so that they")
    print("   share a few pages instead of lying scattered over the merged table. */")
    print("SECTIONS")
    print("{")
    print("  .rodata.startup : {")
    print("    *(")
    for name in hot:
        print("      .rodata.%s .rodata.%s.str*" % (name, name))
    print("    )")
    for (archive, member), names in sorted(named.items()):
        print("    *%s:%s(%s)" % (archive, member, " ".join(sorted(names))))
    print("  }")
    print("}")
    print("INSERT BEFORE .rodata;")


main()
