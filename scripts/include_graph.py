#!/usr/bin/env python3
"""Include graph of a source folder, from its #include "..." lines.

A node is a unit: a header and its source file (x.h + x.cc) count as one, named by the path
without extension. An arrow A -> B means some file of A includes the header of B; arrows to
files outside the folder are ignored. Units are drawn on levels, each above what it includes:
the level of a unit is one more than the highest level it includes (0 when it includes no
unit of the folder). Inside a cycle no such drawing exists; the units of each strongly
connected group are ordered greedily (sinks last, sources first, else the unit with the most
outgoing minus incoming arrows first) and every arrow that then points up is a back arrow.
Mutual includes are pairs of units that include each other.

Usage: include_graph.py [--root source] FOLDER...   e.g. include_graph.py source/server
Prints one row per subfolder (arrows counted between units that both lie in it, the folder
itself counting only its own files) and one row for the whole folder.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
EXTS = (".h", ".hpp", ".cc", ".cpp", ".c")


def units_of(folder, root):
    units = {}
    for dirpath, _, files in os.walk(folder):
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext not in EXTS:
                continue
            path = os.path.join(dirpath, name)
            unit = os.path.relpath(os.path.join(dirpath, stem), root)
            units.setdefault(unit, []).append(path)
    return units


def arrows_of(units):
    edges = {u: set() for u in units}
    for unit, paths in units.items():
        for path in paths:
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = os.path.splitext(os.path.normpath(m.group(1)))[0]
                    if target in units and target != unit:
                        edges[unit].add(target)
    return edges


def strong_groups(nodes, edges):
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return groups


def greedy_order(group, edges):
    """Orders a strongly connected group so that few arrows point up (first = highest)."""
    left = set(group)
    head, tail = [], []
    while left:
        changed = True
        while changed:
            changed = False
            for v in sorted(left):
                if not (edges[v] & left):
                    tail.insert(0, v)
                    left.discard(v)
                    changed = True
            for v in sorted(left):
                if not any(v in edges[u] for u in left if u != v):
                    head.append(v)
                    left.discard(v)
                    changed = True
        if left:
            def score(v):
                out = len(edges[v] & left)
                inc = sum(1 for u in left if v in edges[u])
                return (out - inc, v)
            best = max(left, key=score)
            head.append(best)
            left.discard(best)
    return head + tail


def measure(nodes, edges):
    sub = {u: edges[u] & nodes for u in nodes}
    arrows = sum(len(v) for v in sub.values())
    mutual = sum(1 for a in sub for b in sub[a] if a < b and a in sub[b])
    rank = {}
    for group in strong_groups(nodes, sub):
        for i, v in enumerate(greedy_order(group, sub)):
            rank[v] = i
    group_of = {}
    for gi, group in enumerate(strong_groups(nodes, sub)):
        for v in group:
            group_of[v] = gi
    back = sum(1 for a in sub for b in sub[a] if group_of[a] == group_of[b] and rank[b] < rank[a])
    # Levels over the arrows that point down.
    level = {}

    def level_of(v, seen=()):
        if v in level:
            return level[v]
        down = [w for w in sub[v] if not (group_of[w] == group_of[v] and rank[w] < rank[v])]
        level[v] = 1 + max((level_of(w) for w in down), default=-1)
        return level[v]

    for v in nodes:
        level_of(v)
    levels = 1 + max(level.values(), default=-1)
    return len(nodes), levels, arrows, back, mutual


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", default="source", help="the directory #include paths start from")
    ap.add_argument("folders", nargs="+")
    args = ap.parse_args()
    print(f"{'folder':36} {'units':>6} {'levels':>6} {'arrows':>6} {'back':>5} {'mutual':>6}")
    for folder in args.folders:
        units = units_of(folder, args.root)
        edges = arrows_of(units)
        rows = {}
        for unit in units:
            rows.setdefault(os.path.dirname(unit), set()).add(unit)
        for sub_folder in sorted(rows):
            if len(rows) == 1:
                break
            n, lv, ar, bk, mu = measure(rows[sub_folder], edges)
            print(f"{sub_folder:36} {n:6} {lv:6} {ar:6} {bk:5} {mu:6}")
        n, lv, ar, bk, mu = measure(set(units), edges)
        name = os.path.relpath(folder, args.root) + " (all)"
        print(f"{name:36} {n:6} {lv:6} {ar:6} {bk:5} {mu:6}")


if __name__ == "__main__":
    main()
