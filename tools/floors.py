#!/usr/bin/env python3
"""floors.py: the floors of a library folder, and the includes that run back up.

A unit is X.hpp with X.cpp; an installed header include/zorv/X.hpp belongs to the unit X of its
folder. A face is the unit that implements a folder's installed header, with the private headers
that only it uses (FACES below): it stands on the top floor, and nothing else in the folder
includes its files. The floors are the longest chains of includes below each unit, inside the
folder. An include runs back up when it reaches a face from below, or closes a loop of units.

Prints the floors (with -v) and every include that runs back up; exit 1 when there is one.
Usage: tools/floors.py [-v] [FOLDER...]   (default: linefiles; run from anywhere in the tree)
"""
import os
import re
import subprocess
import sys

# The faces of each folder, by unit: the first names the installed header's unit.
FACES = {
    "linefiles": [["LineFiles", "LineSlots"]],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def sources(folder):
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard",
                             folder], stdout=subprocess.PIPE, text=True, check=True).stdout
    return sorted(f for f in listed.split()
                  if f.endswith((".cpp", ".hpp")) and "/tests/" not in "/" + f)


def unit_of(folder, path):
    name = os.path.splitext(os.path.basename(path))[0]
    for face in FACES.get(folder, []):
        if name in face:
            return face[0]
    return name


def floors_of(folder, verbose):
    files = sources(folder)
    by_include = {}
    for f in files:
        rel = os.path.relpath(f, folder)
        if rel.startswith("include/"):
            by_include[rel[len("include/"):]] = f  # <zorv/X.hpp>
        by_include[f] = f  # "folder/X.hpp"
    faces = {face[0] for face in FACES.get(folder, [])}
    edges = {}
    found = []
    for f in files:
        u = unit_of(folder, f)
        edges.setdefault(u, {})
        with open(f, encoding="utf-8", errors="replace") as text:
            for name in INCLUDE.findall(text.read()):
                target = by_include.get(name)
                if target is None:
                    continue
                v = unit_of(folder, target)
                if v == u:
                    continue
                edges[u].setdefault(v, []).append(f"{f} includes {name}")
                if v in faces:
                    found.append(f"{f} includes {name}: the face {v} stands above it")

    # Loops: the strongly connected components of more than one unit (Tarjan).
    index, low, stack, on, loops = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in edges.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                loops.append(set(component))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    for loop in loops:
        for u in sorted(loop):
            for v, lines in sorted(edges[u].items()):
                if v in loop:
                    found.extend(f"{line}: in a loop of {', '.join(sorted(loop))}"
                                 for line in lines)

    if verbose and not loops:
        floor = {}

        def height(u):
            if u not in floor:
                below = [height(v) for v in edges.get(u, {}) if v not in faces]
                floor[u] = 1 + max(below, default=0)
            return floor[u]

        for u in edges:
            height(u)
        top = max([floor[u] for u in edges if u not in faces], default=0)
        for u in faces:
            floor[u] = top + 1
        print(f"{folder}/: {max(floor.values(), default=0)} floors")
        for level in range(max(floor.values(), default=0), 0, -1):
            print(f"  {level}: {' '.join(sorted(u for u in floor if floor[u] == level))}")
    return found


def main(argv):
    verbose = "-v" in argv
    folders = [a.rstrip("/") for a in argv if a != "-v"] or ["linefiles"]
    top = subprocess.run(["git", "rev-parse", "--show-toplevel"], stdout=subprocess.PIPE,
                         text=True, check=True).stdout.strip()
    os.chdir(top)
    found = []
    for folder in folders:
        found.extend(floors_of(folder, verbose))
    for line in found:
        print("runs back up: " + line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
