#!/usr/bin/env python3
"""Runs the sample commands of the README and docs/ and compares their output.

A ```console block holds commands after "$ " and, below each, what it prints
on standard output. Each block runs in a fresh scratch folder that sees the
repository's examples/ and tests/, with the built `talvo` first on PATH.

  doc_examples.py BIN_DIR REPO [--update]   --update rewrites the blocks
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

BLOCK = re.compile(r"^```console\n(.*?)^```\n", re.S | re.M)


def run_block(block, bin_dir, repo):
    """The block as it should read: each command followed by its output."""
    commands = [line[2:] for line in block.splitlines() if line.startswith("$ ")]
    out = []
    with tempfile.TemporaryDirectory() as scratch:
        for name in ("examples", "tests"):
            os.symlink(repo / name, pathlib.Path(scratch) / name)
        env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}", TZ="UTC")
        for command in commands:
            done = subprocess.run(["bash", "-c", command], cwd=scratch, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if done.returncode not in (0, 1):
                raise SystemExit(f"`{command}` exited {done.returncode}: {done.stderr.strip()}")
            out.append(f"$ {command}\n{done.stdout}")
    return "".join(out)


def main():
    bin_dir, repo = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    update = "--update" in sys.argv[3:]
    documents = [repo / "README.md", *sorted((repo / "docs").glob("*.md"))]
    failed = checked = 0
    for path in documents:
        text = path.read_text(encoding="utf-8")
        pieces, last = [], 0
        for match in BLOCK.finditer(text):
            checked += 1
            want = match.group(1)
            got = run_block(want, bin_dir, repo)
            if got != want:
                if update:
                    pieces.append(text[last:match.start(1)] + got)
                    last = match.end(1)
                    continue
                failed += 1
                print(f"{path.relative_to(repo)}: the block at offset {match.start()} drifted")
                import difflib
                sys.stdout.writelines(difflib.unified_diff(
                    want.splitlines(True), got.splitlines(True), "document", "program"))
        if update and pieces:
            path.write_text("".join(pieces) + text[last:], encoding="utf-8")
    if checked == 0:
        raise SystemExit("no ```console block found")
    print(f"{checked - failed} of {checked} sample blocks as documented")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
