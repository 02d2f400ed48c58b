"""Checks that the README names every command `make demo` runs
(scripts/demo.sh, its `step` and `step_on_terminal` lines), word for word,
each in a span of code of its own, so that the two cannot drift apart.

    python3 scripts/check_demo_readme.py SOURCE_DIR
"""
import os
import re
import shlex
import sys

# The demo's temporary folder, which the README names by what it holds.
PLACES = {"$work/images": "<folder>"}


def main():
    root = sys.argv[1]
    # Fenced blocks aside, whose backticks would pair with the spans'.
    readme = re.sub(r"```.*?```", "", open(os.path.join(root, "README.md")).read(), flags=re.S)
    spans = set()
    for span in re.findall(r"`([^`]+)`", readme):
        try:
            spans.add(tuple(shlex.split(span.replace("\n", " "))))
        except ValueError:
            pass
    missing = []
    script = open(os.path.join(root, "scripts", "demo.sh")).read().replace("\\\n", " ")
    for line in script.split("\n"):
        m = re.match(r"^(step|step_on_terminal) (.*)$", line.strip())
        if not m:
            continue
        text = m.group(2)
        words = tuple(PLACES.get(w, w) for w in shlex.split(text, posix=True))
        if words not in spans:
            missing.append(" ".join(words))
    for command in missing:
        print("README.md does not name the demo's command `%s`" % command)
    return 1 if missing else 0


sys.exit(main())
