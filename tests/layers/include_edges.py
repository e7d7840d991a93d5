#!/usr/bin/env python3
"""Checks the layers: every #include "..." between the folders of src/ and the
commands of tools/casino-ops/ must be an edge of ALLOWED below, and no two folders
may include each other. Prints each other edge with the file and line that makes
it, and exits 1 when there is one.

An include is resolved as the compiler would find it: "x/..." names the folder x
of src/ ("casino-ops/<command>/..." a command's folder); a bare "name.h" is the
file beside the includer when there is one, else the command folder of tools/
that holds it (the commands' libraries publish their folders to each other).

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
    "app": {"library", "packages", "res", "generated"},
    "wizard": {"library", "packages", "cdn", "delta", "unzip", "net", "app", "res", "generated"},
    # casino-ops: main.cpp and the headers every command shares ...
    "tools": {"packages"},
    # ... and one row per command.
    "tools/check": {"tools", "library", "packages", "cdn", "unzip"},
    "tools/publish": {"tools", "tools/check", "library", "packages", "cdn", "delta"},
    # serve publishes installed records, encodes and stamps on request.
    "tools/serve": {"tools", "tools/publish", "tools/stamp", "library", "packages", "delta", "net"},
    "tools/stamp": {"tools", "library"},
}

# Headers that live outside src/ and tools/, by the folder they count as.
ROOT_HEADERS = {"resource_ids.h": "res", "build_settings.h": "generated"}
TOOLS = os.path.join("tools", "casino-ops")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def sources(root):
    """(folder, path) of every source file of src/ and of the commands."""
    for base in ("src", TOOLS):
        top = os.path.join(root, base)
        for directory, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".c")):
                    continue
                path = os.path.join(directory, name)
                rel = os.path.relpath(path, top).split(os.sep)
                if base == "src":
                    if len(rel) == 1:
                        continue  # the executable's WinMain (src/win_main.cpp) sits on top of all
                    yield rel[0], path
                else:
                    yield ("tools/" + rel[0] if len(rel) > 1 else "tools"), path


def command_headers(root):
    """Bare header name -> the tools folder that holds it."""
    owners = {}
    top = os.path.join(root, TOOLS)
    for directory, _, files in os.walk(top):
        rel = os.path.relpath(directory, top).split(os.sep)
        folder = "tools" if rel == ["."] else "tools/" + rel[0]
        for name in files:
            if name.endswith(".h"):
                owners.setdefault(name, folder)
    return owners


def folder_of_include(target, includer, folder, owners):
    if target in ROOT_HEADERS:
        return ROOT_HEADERS[target]
    if "/" in target:
        first, rest = target.split("/", 1)
        if first == "casino-ops":
            return "tools/" + rest.split("/", 1)[0] if "/" in rest else "tools"
        return first
    if os.path.exists(os.path.join(os.path.dirname(includer), target)):
        return folder
    return owners.get(target)  # None: a system or third-party header


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    owners = command_headers(root)
    bad = []
    edges = {}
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
                target = folder_of_include(match.group(1), path, folder, owners)
                if target is None or target == folder:
                    continue
                edges.setdefault((folder, target), f"{path}:{number}")
                if target not in ALLOWED[folder]:
                    bad.append(f"{path}:{number}: {folder} -> {target} ({match.group(1)})")
    for (a, b), where in sorted(edges.items()):
        if a < b and (b, a) in edges:
            bad.append(f"{a} and {b} include each other: {where} and {edges[(b, a)]}")
    for line in bad:
        print(line)
    print(f"{checked} includes checked, {len(edges)} edges, {len(bad)} not allowed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
