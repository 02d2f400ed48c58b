#!/usr/bin/env python3
"""Fails when a shortcut reads a flag outside its options binding.

A shortcut's flags are read in one place: the binding function that fills the command's
options record (`common::BindRun(bind, run)`); the run function works from the record.
This check finds every call of a flag reader of the runtime context (`.Str(`, `.Strs(`,
`.StrsCSV(`, `.Bool(`, `.Int(`, `.FlagChanged(`, `.GlobalFlagChanged(`, `.IsDryRun(`, and
`OptionalInt/OptionalBool/OptionalFloat(`) in the production code of shortcuts/ and allows
it only inside a function whose name starts with `bind` or `Bind` (a lambda or a block
inside such a function counts as inside it). A helper that reads flags for bindings is a
binding itself and is named so. shortcuts/common/runtime_context.* defines the readers.
"""
import os
import re
import sys

from check_layers import source_files

READER = re.compile(
    r"(?:\.|->)\s*(Str|Strs|StrsCSV|Bool|Int|FlagChanged|GlobalFlagChanged|IsDryRun)\s*\("
    r"|\b(Optional(?:Int|Bool|Float))\s*\(")
EXEMPT = {"shortcuts/common/runtime_context.h", "shortcuts/common/runtime_context.cc"}
NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof"}
QUALIFIER = re.compile(r"(?:\s+|\b(?:const|noexcept|override|final|mutable)\b)$")
TRAILING_RETURN = re.compile(r"->\s*[\w:<>,\s*&]+$")
NAME = re.compile(r"(~?\w+)\s*$")


def is_test(path):
    name = os.path.basename(path)
    return name.endswith("_test.cc") or name.startswith("testing_")


def blank_out(text):
    """The text with comments and the insides of string and character literals replaced by
    spaces (line breaks kept), so that braces and calls in them are not seen."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            close = text.find(")" + delim + '"', open_paren)
            j = n if close < 0 else close + len(delim) + 2
            out.append('R"' + re.sub(r"[^\n]", " ", text[i + 2:j - 1]) + '"')
            i = j
        elif c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
            out.append(c)  # a digit separator (1'000)
            i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def block_name(text, brace):
    """What the `{` at `brace` opens: ("function", name), ("lambda", "") or ("block", "")."""
    head = text[max(0, brace - 4000):brace]
    while True:
        stripped = QUALIFIER.sub("", head)
        stripped = TRAILING_RETURN.sub("", stripped) if not stripped.endswith(")") else stripped
        if stripped == head:
            break
        head = stripped
    if not head.endswith(")"):
        return ("block", "")
    depth = 0
    for k in range(len(head) - 1, -1, -1):
        if head[k] == ")":
            depth += 1
        elif head[k] == "(":
            depth -= 1
            if depth == 0:
                before = head[:k].rstrip()
                if before.endswith("]"):
                    return ("lambda", "")
                m = NAME.search(before)
                if not m or m.group(1) in NOT_FUNCTIONS:
                    return ("block", "")
                return ("function", m.group(1))
    return ("block", "")


def check_file(path, text):
    code = blank_out(text)
    reads = [(m.start(), m.group(1) or m.group(2)) for m in READER.finditer(code)]
    if not reads:
        return []
    bad = []
    stack = []  # (kind, name) of each open brace
    r = 0
    for pos, c in enumerate(code):
        while r < len(reads) and reads[r][0] < pos:
            start, reader = reads[r]
            functions = [name for kind, name in stack if kind == "function"]
            if not any(name.startswith(("bind", "Bind")) for name in functions):
                line = code.count("\n", 0, start) + 1
                where = functions[-1] if functions else "file scope"
                bad.append(f"{path}:{line}: {reader}( reads a flag in {where}, outside a binding function (bind*/Bind*)")
            r += 1
        if c == "{":
            stack.append(block_name(code, pos))
        elif c == "}" and stack:
            stack.pop()
    for start, reader in reads[r:]:
        bad.append(f"{path}:{code.count(chr(10), 0, start) + 1}: {reader}( reads a flag at file scope")
    return bad


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    files = source_files(root, "shortcuts")
    bad = []
    checked = 0
    for f in sorted(files):
        if is_test(f) or f in EXEMPT:
            continue
        try:
            text = open(os.path.join(root, f), encoding="utf-8", errors="replace").read()
        except OSError:
            continue
        checked += 1
        bad.extend(check_file(f, text))
    for b in bad:
        print(b)
    print(f"flag check: {checked} files, {len(bad)} flag read(s) outside a binding")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
