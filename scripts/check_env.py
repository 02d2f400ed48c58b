#!/usr/bin/env python3
"""Fails when the tool's own layers read the process's environment outside the few places allowed.

The tool's layers (base/, internal/, cmd/, shortcuts/) take their variables and home folder from
the `zarn::Env` they are handed; production reads the process once, at the entry. So `getenv`,
`std::getenv`, `secure_getenv`, `environ` and `Env::FromProcess` appear only in the files below,
each with its reason. Test code (*_test.cc, testing_*.h/.cc, tests/) is not checked: a test may
set the environment of a child it starts. sdk/ and obx/ are libraries that read the process by
their nature and are not checked either.

Usage: check_env.py <source root>
"""
import os
import re
import sys

CHECKED_TOPS = ("base", "internal", "cmd", "shortcuts")

ALLOWED = {
    "base/core/env.cc": "Env::FromProcess itself: the one reader of environ and HOME",
    "cmd/root.cc": "the program's entry reads the process once and hands the Env to everything below",
    "base/tz/tz.cc": "TZDIR is the C library's own setting for where the zone files are, read with them",
    "internal/tui/style.cc": "colours follow the process's own terminal (NO_COLOR, TERM, COLORTERM, COLORFGBG), "
                             "as isatty(1) beside them does",
    "internal/confirm/prompt_helper_main.cc": "a program of the prompt tests: an entry of its own, started with the "
                                              "environment the test sets",
}

FORBIDDEN = re.compile(r"\b(?:std::)?(?:secure_)?getenv\b|\benviron\b|\bEnv::FromProcess\b")
LINE_COMMENT = re.compile(r"//.*$")
STRING = re.compile(r'"(?:\\.|[^"\\])*"')


def is_test(rel):
    base = os.path.basename(rel)
    return base.endswith("_test.cc") or base.startswith("testing_") or "/testing/" in rel


def code_of(line):
    return LINE_COMMENT.sub("", STRING.sub('""', line))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    problems = []
    for top in CHECKED_TOPS:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cc")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if is_test(rel) or rel in ALLOWED:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for n, line in enumerate(f, 1):
                        m = FORBIDDEN.search(code_of(line))
                        if m:
                            problems.append(f"{rel}:{n}: reads the process environment ({m.group(0)}); "
                                            "take it from the Env the caller hands")
    for rel in ALLOWED:
        if not os.path.exists(os.path.join(root, rel)):
            problems.append(f"{rel}: allowed to read the process environment but no longer exists")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
