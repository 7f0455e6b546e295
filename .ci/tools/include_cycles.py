#!/usr/bin/env python3
"""Fails when source files include each other, directly or through others.

Reads the quoted #include lines of every C++ file under src/, tests/, bench/ and fuzz/, resolves
them as the build does (against src/, tests/, fuzz/ and the including file's folder), and looks
for a cycle among the units, a unit being a .cc file and the .h of the same name: x.cc including
y.h while y.cc includes x.h is a cycle too, since x and y then depend on each other.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FOLDERS = ["src", "tests", "bench", "fuzz"]
SEARCH = ["src", "tests", "fuzz"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def files():
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in names:
                if name.endswith((".cc", ".h")):
                    yield os.path.relpath(os.path.join(base, name), ROOT)


def resolve(including, target):
    for base in [os.path.dirname(including)] + SEARCH:
        candidate = os.path.normpath(os.path.join(base, target))
        if os.path.isfile(os.path.join(ROOT, candidate)):
            return candidate
    return None


def unit(path):
    return os.path.splitext(path)[0]


def main():
    edges = {}
    for path in files():
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as source:
            text = source.read()
        for target in INCLUDE.findall(text):
            resolved = resolve(path, target)
            if resolved is None:
                continue
            a, b = unit(path), unit(resolved)
            if a != b:
                edges.setdefault(a, set()).add(b)

    # Depth-first search with an explicit stack; a grey node met again closes a cycle.
    colour = {}
    for start in sorted(edges):
        if colour.get(start):
            continue
        stack = [(start, iter(sorted(edges.get(start, ()))))]
        path = [start]
        colour[start] = "grey"
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                colour[node] = "black"
                stack.pop()
                path.pop()
                continue
            state = colour.get(child)
            if state == "grey":
                cycle = path[path.index(child):] + [child]
                print("include cycle: " + " -> ".join(cycle), file=sys.stderr)
                return 1
            if state is None:
                colour[child] = "grey"
                path.append(child)
                stack.append((child, iter(sorted(edges.get(child, ())))))
    print(f"include cycles: none among {len(set(edges) | {b for v in edges.values() for b in v})} units")
    return 0


if __name__ == "__main__":
    sys.exit(main())
