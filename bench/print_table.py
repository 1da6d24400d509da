#!/usr/bin/env python3
"""Prints the benchmark figures of one run of scripts/bench as one table.

Reads from the work folder: call.json, service.json and output.json (Google
Benchmark's JSON output), e2e-*.txt (one line each: label, a tab, wall seconds, peak KiB
and optionally CPU seconds, and optionally a tab and the targets: seconds and
MiB, "-" for none) and parser-*.txt (label, a tab, the figure, a tab, a note).
Every figure with a target shows its ratio to it: 1.00 or less meets the
target.
"""
import json
import pathlib
import sys


def medians(path):
    runs = json.loads(path.read_text())["benchmarks"]
    return {r["run_name"]: r for r in runs if r.get("aggregate_name", "median") == "median"}


# The targets each figure is held against; a ratio of 1.00 or less meets one.
MODULE_NS_TARGET = 250


def ratio(value, target):
    return f"{value / target:.2f} of target"


def main(folder):
    work = pathlib.Path(folder)
    rows = []
    calls = medians(work / "call.json")
    base = calls["call/baseline"]["real_time"]
    rows.append(("call: baseline (positioning + empty procedure)", f"{base:.1f} ns", "", ""))
    for name, run in calls.items():
        if name == "call/baseline":
            continue
        own = run["real_time"] - base
        lines = run.get("trace_lines", 0)
        target = ratio(own, MODULE_NS_TARGET) if lines == 0 else ""
        rows.append((f"{name}", f"{run['real_time']:.0f} ns",
                     f"module's own {own:.0f} ns, {lines:.0f} trace lines", target))
    service = medians(work / "service.json")
    remembered = service["service_answers/new_place:0"]
    afresh = service["service_answers/new_place:1"]
    asks = remembered.get("asks", 0)
    rows.append((f"services: a call's {asks:.0f} asks, remembered", f"{remembered['real_time']:.0f} ns",
                 "asked from the same places, as the module asks them", ""))
    rows.append((f"services: a call's {asks:.0f} asks, each at a new place",
                 f"{afresh['real_time']:.0f} ns",
                 f"remembering saves {afresh['real_time'] - remembered['real_time']:.0f} ns a call", ""))
    output = medians(work / "output.json")
    for name, label in (("spool/json:0/write_only:0", "report, through the result spool"),
                        ("in_memory/json:0", "report, the calls kept in memory"),
                        ("spool/json:1/write_only:0", "result document, through the result spool"),
                        ("in_memory/json:1", "result document, the calls kept in memory")):
        run = output[name]
        rows.append((f"output: 20,000 loans, {label}", f"{run['real_time']:.1f} ms",
                     f"holds {run.get('held_MiB', 0):.1f} MiB at most", ""))
    for path in sorted(work.glob("e2e-*.txt")):
        fields = path.read_text().rstrip("\n").split("\t")
        label, figures = fields[0], fields[1].split()
        targets = fields[2].split() if len(fields) > 2 else ["-", "-"]
        if figures[0] == "pending":
            rows.append((label, "pending", "needs the database subcommands", ""))
            continue
        seconds, mib = float(figures[0]), int(figures[1]) / 1024
        cpu = float(figures[2]) if len(figures) > 2 else None
        note = f"peak {mib:.0f} MiB" + (f", CPU {cpu:.2f} s" if cpu is not None else "")
        held = []
        if targets[0] != "-":
            held.append(f"time {ratio(seconds, float(targets[0]))}")
        if targets[1] != "-":
            held.append(f"memory {ratio(mib, float(targets[1]))}")
        rows.append((label, f"{seconds:.2f} s", note, ", ".join(held)))
    for path in sorted(work.glob("parser-*.txt")):
        rows.append(tuple(path.read_text().rstrip("\n").split("\t")) + ("",))
    width = max(len(r[0]) for r in rows)
    value_width = max(len(r[1]) for r in rows)
    print(f"| {'benchmark'.ljust(width)} | {'median'.rjust(value_width)} | note | against target |")
    print(f"|{'-' * (width + 2)}|{'-' * (value_width + 2)}|------|----------------|")
    for label, value, note, target in rows:
        print(f"| {label.ljust(width)} | {value.rjust(value_width)} | {note} | {target} |")


if __name__ == "__main__":
    main(sys.argv[1])
