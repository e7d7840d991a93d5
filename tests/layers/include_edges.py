#!/usr/bin/env python3
"""Checks the layers: every #include "x/..." between the folders of src/ (and from
tools/) must be an edge of ALLOWED below. Prints each other edge with the file and
line that makes it, and exits 1 when there is one.

Usage: include_edges.py <source root>
"""
import os
import re
import sys

# Folder -> the folders it may include from (besides itself). "res" is the
# string table's resource_ids.h; "generated" the build's own headers.
#   library <- packages <- cdn, delta, unzip, net <- app <- wizard; tools use the core.
ALLOWED = {
    "library": {"generated"},
    "packages": {"library", "generated"},
    # The URL tools unpack what they fetched with the zip reader.
    "cdn": {"library", "packages", "unzip", "generated"},
    # The delta session is a Net connection that reports to a DownloadOwner.
    "delta": {"library", "packages", "net", "generated"},
    "unzip": {"library", "packages", "generated"},
    "net": {"library", "packages", "generated"},
    "app": {"library", "packages", "cdn", "delta", "unzip", "net", "res", "generated"},
    "wizard": {"library", "packages", "cdn", "delta", "unzip", "net", "app", "res", "generated"},
    "tools": {"library", "packages", "cdn", "delta", "unzip", "net", "generated"},
}

# Headers that live outside src/, by the folder they count as; tools/ includes its
# own files as "casino-ops/...".
ROOT_HEADERS = {"resource_ids.h": "res", "build_settings.h": "generated"}
OWN_PREFIXES = {"tools": {"casino-ops"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of_include(target):
    if target in ROOT_HEADERS:
        return ROOT_HEADERS[target]
    if "/" in target:
        return target.split("/", 1)[0]
    return None  # a file beside the includer


def sources(root):
    for base in ("src", "tools"):
        top = os.path.join(root, base)
        for directory, _, files in os.walk(top):
            for name in sorted(files):
                if name.endswith((".h", ".cpp", ".c")):
                    path = os.path.join(directory, name)
                    rel = os.path.relpath(path, top).split(os.sep)
                    folder = "tools" if base == "tools" else rel[0]
                    if base == "src" and len(rel) == 1:
                        continue  # the executable's WinMain (src/win_main.cpp) sits on top of all
                    yield folder, path


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    bad = []
    checked = 0
    for folder, path in sources(root):
        if folder not in ALLOWED:
            bad.append(f"{path}: folder {folder} has no row in the table")
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                checked += 1
                target = folder_of_include(match.group(1))
                if target is None or target == folder or target in OWN_PREFIXES.get(folder, ()):
                    continue
                if target not in ALLOWED[folder]:
                    bad.append(f"{path}:{number}: {folder} -> {target} ({match.group(1)})")
    for line in bad:
        print(line)
    print(f"{checked} includes checked, {len(bad)} not allowed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
