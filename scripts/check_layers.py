#!/usr/bin/env python3
"""Fails when an include runs against the layer order of the tree.

Layers, top to bottom: main.cc -> cmd -> shortcuts -> internal -> sdk (obx beside it) -> base.
A file may include its own layer or any layer below it, never one above. A folder named
`internal` inside a layer (sdk/internal/...) is included only from inside that layer.
Test code (tests/, bench/, fuzz/, *_test.cc, testing_*.h/.cc) may include anything,
and only test code may include tests/.

Inside obx/ and sdk/ includes also run one way: each has an order of its parts (the files of
obx/ by name, the folders of sdk/), bottom first, and a part includes only itself and the parts
listed before it. A new part takes its place in the list; one that has none is reported.

The JSON library's header comes in only through base/core/json_library.h, which declares the
library's parser and writer as compiled once; a file that includes the library's own header
compiles them again.
"""
import os
import re
import subprocess
import sys

LAYERS = {"main.cc": 0, "cmd": 1, "shortcuts": 2, "internal": 3, "sdk": 4, "obx": 4, "base": 5}
TEST_TOPS = {"tests", "bench", "fuzz"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
JSON_LIBRARY = "base/core/json_library.h"
JSON_HEADER = re.compile(r'^\s*#\s*include\s+<nlohmann/json\.hpp>')

# The files of obx/ (by name without .h/.cc), bottom first.
OBX_ORDER = [
    "client_options",  # what the transport and the builder need of the client's settings
    "request", "content_type", "crc64", "logger", "errors", "retry", "dns_cache", "signer",
    "readers", "chunked", "access_log",
    "transport",
    "client",
    "builder", "presign",
    "bucket", "frame", "object", "object_write", "acl", "multipart", "copy",
    "list", "object_change", "bucket_config", "bucket_rules", "object_set", "fetch", "control",
    "older",
    "checkpoint", "task_group", "resumable_session", "upload_file", "download_file", "resumable_copy",
]

# The folders of sdk/, bottom first.
SDK_ORDER = [
    # the SDK's own ground floor
    "sdk/internal/nethttp", "sdk/internal/shape", "sdk/internal/jmespath", "sdk/internal/redact",
    "sdk/internal/sdkrand", "sdk/internal/shareddefaults", "sdk/internal/httpxclient",
    "sdk/internal/sdkerr", "sdk/internal/ini",
    "sdk/private/protocol", "sdk/private/protocol/query/queryutil",
    # the core
    "sdk/halvex/halvexerr", "sdk/halvex/response", "sdk/halvex/client/metadata", "sdk/halvex/base",
    "sdk/halvex/custom", "sdk/halvex/credentials", "sdk/halvex/credentials/processcreds",
    "sdk/halvex",
    "sdk/halvex/halvexutil", "sdk/halvex/endpoints",
    "sdk/halvex/request", "sdk/halvex/request/pagination", "sdk/halvex/special",
    "sdk/halvex/halvexbody", "sdk/halvex/halvexquery", "sdk/halvex/signer/halv",
    "sdk/halvex/client", "sdk/halvex/corehandlers", "sdk/halvex/defaults",
    "sdk/halvex/session", "sdk/halvex/universal",
    "sdk/halvsdk/base", "sdk/halvsdk/sts",
    # the services
    "sdk/service/zarn",
    "sdk/service/zarnruntime/pkg/param", "sdk/service/zarnruntime/pkg/apiform",
    "sdk/service/zarnruntime/pkg/apiquery", "sdk/service/zarnruntime/pkg/errgroup",
    "sdk/service/zarnruntime/model/jsonrules", "sdk/service/zarnruntime/model/responses",
    "sdk/service/zarnruntime/model", "sdk/service/zarnruntime/pkg/encryption",
    "sdk/service/zarnruntime",
]

RANKS = {
    "obx": {name: i for i, name in enumerate(OBX_ORDER)},
    "sdk": {name: i for i, name in enumerate(SDK_ORDER)},
}


def part(path):
    """The part of obx/ or sdk/ a file belongs to: its name in obx/, its folder in sdk/."""
    if top(path) == "obx":
        return os.path.splitext(os.path.basename(path))[0]
    return os.path.dirname(path)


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


def source_files(root, folder=""):
    """The .h and .cc files under `folder` of the tree at `root` (all of it when empty),
    relative to `root`: those git tracks, or every one when `root` is not a checkout."""
    prefix = folder + "/" if folder else ""
    files = subprocess.run(["git", "-C", root, "ls-files", prefix + "*.h", prefix + "*.cc"], check=True,
                           capture_output=True, text=True).stdout.split()
    if not files:  # not a checkout: walk the folders instead
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for n in names:
                if n.endswith((".h", ".cc")):
                    files.append(os.path.relpath(os.path.join(dirpath, n), root))
    return files


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    files = source_files(root)
    bad = []
    for f in files:
        src_top = "main.cc" if f == "main.cc" else top(f)
        try:
            lines = open(os.path.join(root, f), encoding="utf-8", errors="replace").read().splitlines()
        except OSError:
            continue
        if src_top in RANKS and not is_test(f) and part(f) not in RANKS[src_top]:
            bad.append(f"{f}: {part(f)} has no place in the order of {src_top}/")
        for n, line in enumerate(lines, 1):
            if f != JSON_LIBRARY and JSON_HEADER.match(line):
                bad.append(f"{f}:{n}: includes <nlohmann/json.hpp>; {JSON_LIBRARY} stands for it")
                continue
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
            elif inc_top == src_top and src_top in RANKS:
                ranks = RANKS[src_top]
                src_part, inc_part = part(f), part(inc)
                if src_part not in ranks:
                    continue  # reported once above
                if inc_part not in ranks:
                    bad.append(f"{f}:{n}: {inc} has no place in the order of {src_top}/")
                elif ranks[inc_part] > ranks[src_part]:
                    bad.append(f"{f}:{n}: {src_part} includes {inc} from above it in {src_top}/")
    for b in bad:
        print(b)
    print(f"layer check: {len(files)} files, {len(bad)} include(s) against the order")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
