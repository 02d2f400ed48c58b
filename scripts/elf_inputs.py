"""Reading the inputs of a link: the section headers of ELF64 little-endian
objects, the members of static archives, and the archives and objects a
build's link step names. Used by bench/startup_strings.py, which writes
cmake/startup/strings.ld, and scripts/check_startup.py, which checks it."""
import os
import re
import shlex
import struct
import subprocess

# The relocations of one symbol's own section; the group is the symbol's name.
RELOCATED = re.compile(r"\.rela\.(?:text|rodata|data\.rel\.ro\.local|data\.rel\.ro|data)\.(.+)$")
# What a section of string literals adds to the name of the section it
# belongs to (".rodata.<function>.str1.1" to ".rodata.<function>").
STR_SUFFIX = re.compile(r"\.str\d+\.\d+$")


def owner(name):
    """The section a string section belongs to, by its name (a plain one,
    ".rodata.str1.1", gives ".rodata"); another section itself."""
    return STR_SUFFIX.sub("", name)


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
