#!/usr/bin/env python3
"""Prints what the end-to-end scenarios reached, from gcovr's JSON report.

Per folder (each engine/ subfolder on its own, every other folder whole) the
share of production lines and functions reached, then, with --unreached, the
functions never reached, grouped by file (optionally only under the given
path prefixes).
"""
import argparse
import json
import subprocess
import sys
from collections import OrderedDict

# The figure the round is judged by: the positioning stack's own code.
CORE = ("engine/", "gpsd/", "supl/", "location_service/")


def folder_of(path):
    parts = path.split("/")
    if parts[0] == "engine" and len(parts) > 2:
        return "engine/" + parts[1]
    return parts[0]


def demangle(names):
    if not names:
        return names
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True,
                             text=True, check=True).stdout.splitlines()
        if len(out) == len(names):
            return out
    except (OSError, subprocess.CalledProcessError):
        pass
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("report")
    parser.add_argument("--unreached", action="store_true")
    parser.add_argument("--only", action="append", default=[],
                        help="list unreached functions only under this path prefix")
    args = parser.parse_args()

    with open(args.report, encoding="utf-8") as f:
        data = json.load(f)

    folders = OrderedDict()
    unreached = OrderedDict()
    for entry in sorted(data.get("files", []), key=lambda e: e["file"]):
        path = entry["file"]
        lines = [l for l in entry.get("lines", []) if not l.get("gcovr/noncode", False)]
        # A line counts once, however many instantiations or blocks it has.
        by_line = {}
        for l in lines:
            by_line[l["line_number"]] = by_line.get(l["line_number"], 0) + l["count"]
        # Template instantiations and clones share a name's line: one function.
        funcs = {}
        for fn in entry.get("functions", []):
            key = (fn.get("lineno", 0), fn["name"])
            funcs[key] = funcs.get(key, 0) + fn.get("execution_count", 0)
        by_fn_line = {}
        for (lineno, name), count in funcs.items():
            hit, first = by_fn_line.get(lineno, (0, name))
            by_fn_line[lineno] = (hit + count, first)
        folder = folder_of(path)
        total = folders.setdefault(folder, [0, 0, 0, 0])
        total[0] += sum(1 for c in by_line.values() if c > 0)
        total[1] += len(by_line)
        total[2] += sum(1 for c, _ in by_fn_line.values() if c > 0)
        total[3] += len(by_fn_line)
        missed = [(lineno, name) for lineno, (c, name) in sorted(by_fn_line.items()) if c == 0]
        if missed:
            unreached[path] = missed

    def pct(a, b):
        return 100.0 * a / b if b else 0.0

    print("Reached by the scenarios (production code, tests excluded)")
    print(f"{'folder':<28}{'lines':>18}{'':>8}{'functions':>16}{'':>8}")
    sums = {"engine (all)": [0, 0, 0, 0], "engine+gpsd+supl+location_service": [0, 0, 0, 0]}
    for folder, t in folders.items():
        print(f"{folder:<28}{t[0]:>9} / {t[1]:<7}{pct(t[0], t[1]):6.1f} %"
              f"{t[2]:>8} / {t[3]:<6}{pct(t[2], t[3]):6.1f} %")
        if folder.startswith("engine"):
            sums["engine (all)"] = [a + b for a, b in zip(sums["engine (all)"], t)]
        if (folder + "/").startswith(CORE) or folder.startswith("engine/"):
            key = "engine+gpsd+supl+location_service"
            sums[key] = [a + b for a, b in zip(sums[key], t)]
    print("-" * 86)
    for name, t in sums.items():
        print(f"{name:<28}{t[0]:>9} / {t[1]:<7}{pct(t[0], t[1]):6.1f} %"
              f"{t[2]:>8} / {t[3]:<6}{pct(t[2], t[3]):6.1f} %")

    if not args.unreached:
        return 0
    print()
    print("Functions never reached, by file")
    for path, missed in unreached.items():
        if args.only and not any(path.startswith(p) for p in args.only):
            continue
        names = demangle([name for _, name in missed])
        print(f"{path} ({len(missed)})")
        for (lineno, _), name in zip(missed, names):
            print(f"  {lineno:>6}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
