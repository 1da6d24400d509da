#!/usr/bin/env python3
"""Prints the benchmark figures of one run of scripts/bench as one table.

Reads from the work folder: call.json and threads.json (Google Benchmark's
JSON output) and e2e-*.txt (one line each: label, a tab, wall seconds and peak KiB).
"""
import json
import pathlib
import sys


def medians(path):
    runs = json.loads(path.read_text())["benchmarks"]
    return {r["run_name"]: r for r in runs if r.get("aggregate_name", "median") == "median"}


def main(folder):
    work = pathlib.Path(folder)
    rows = []
    calls = medians(work / "call.json")
    base = calls["call/baseline"]["real_time"]
    rows.append(("call: baseline (positioning + empty procedure)", f"{base:.1f} ns", ""))
    for name, run in calls.items():
        if name == "call/baseline":
            continue
        own = run["real_time"] - base
        lines = run.get("trace_lines", 0)
        rows.append((f"{name}", f"{run['real_time']:.0f} ns",
                     f"module's own {own:.0f} ns, {lines:.0f} trace lines"))
    threads = medians(work / "threads.json")
    one = {}
    for name, run in threads.items():
        n = int(run["threads"])
        narrowed = "from_first_balance:1" in name
        gate = "turn from first O_SLDMSP" if narrowed else "whole calls gated"
        rate = run["items_per_second"]
        if n == 1:
            one[narrowed] = rate
        base = one.get(narrowed)
        scale = f"{rate / base:.2f} x one thread (target {0.8 * n:.1f})" if base else ""
        rows.append((f"settlement: {n} threads, {gate}", f"{rate / 1e3:.0f} k calls/s", scale))
    for path in sorted(work.glob("e2e-*.txt")):
        label, figures = path.read_text().rstrip("\n").split("\t")
        seconds, kib = figures.split()
        if seconds == "pending":
            rows.append((label, "pending", "needs the database subcommands"))
        else:
            rows.append((label, f"{float(seconds):.2f} s", f"peak {int(kib) / 1024:.0f} MiB"))
    width = max(len(r[0]) for r in rows)
    value_width = max(len(r[1]) for r in rows)
    print(f"| {'benchmark'.ljust(width)} | {'median'.rjust(value_width)} | note |")
    print(f"|{'-' * (width + 2)}|{'-' * (value_width + 2)}|------|")
    for label, value, note in rows:
        print(f"| {label.ljust(width)} | {value.rjust(value_width)} | {note} |")


if __name__ == "__main__":
    main(sys.argv[1])
