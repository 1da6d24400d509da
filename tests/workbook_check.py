#!/usr/bin/env python3
"""Reads `talvo compare --xlsx` back with a spreadsheet reader and checks it
against the same comparison's --json (classes, concepts) and --csv (every
variance row), for the worked example of examples/parallel-run: whole, with
its Variances sheet continued on further sheets, with texts a spreadsheet
would run, and with a text no cell holds (refused, the file left as it was).

  workbook_check.py BIN_DIR REPO
"""
import csv
import json
import pathlib
import subprocess
import sys
import tempfile
import zipfile

import openpyxl

HEADER = ("loan", "employee", "concept", "ours", "reference", "difference", "class",
          "accepted", "reason", "approved_by", "approved_on", "accepted_for",
          "reference_employee", "diagnosis")
AMOUNT_COLUMNS = {3, 4, 5, 11}
ACCEPTED_HEADER = ("line", "loan", "concept", "reason", "difference", "approved_by",
                   "approved_on")
FORMULA_LIKE = ("=1+1", "+1", "-1", "@A1", "\tx", "=HYPERLINK(\"http://x\")")

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def talvo(bin_dir, args, command="compare"):
    return subprocess.run([str(bin_dir / "talvo"), command, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


def sheet_values(path):
    book = openpyxl.load_workbook(path)
    return {name: list(book[name].iter_rows(values_only=True)) for name in book.sheetnames}


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def same_amount(cell, text, where):
    """An amount cell: empty where the CSV's is, else the number of its text."""
    if text == "":
        expect(cell.value is None, f"{where}: {cell.value!r} where the CSV has none")
        return
    expect(cell.data_type == "n" and is_number(cell.value) and cell.value == float(text),
           f"{where}: {cell.value!r} ({cell.data_type}) is not the number {text}")


def check_variances(book, csv_rows, sheet_rows):
    names = [n for n in book.sheetnames if n == "Variances" or n.startswith("Variances ")]
    expect(names == ["Variances"] + [f"Variances {i}" for i in range(2, len(names) + 1)],
           f"variance sheets {names}")
    cells = []
    for name in names:
        sheet = book[name]
        rows = list(sheet.iter_rows())
        expect(tuple(c.value for c in rows[0]) == HEADER, f"{name}: header")
        expect(len(rows) <= sheet_rows, f"{name}: {len(rows)} rows past {sheet_rows}")
        expect(sheet.freeze_panes == "A2", f"{name}: header not frozen")
        expect(sheet.auto_filter.ref == f"A1:{chr(ord('A') + len(HEADER) - 1)}{len(rows)}", f"{name}: filter {sheet.auto_filter.ref}")
        cells += rows[1:]
    expect(list(csv_rows[0]) == list(HEADER), f"the CSV's columns {list(csv_rows[0])}")
    expect(len(cells) == len(csv_rows), f"{len(cells)} variance rows, the CSV {len(csv_rows)}")
    for n, (row, expected) in enumerate(zip(cells, csv_rows)):
        for col, (cell, text) in enumerate(zip(row, expected.values())):
            where = f"variance {n + 1} {HEADER[col]}"
            if col in AMOUNT_COLUMNS:
                same_amount(cell, text, where)
            elif text.startswith("'"):
                # the CSV marks a formula-like text; a string cell needs no mark
                expect(cell.value == text[1:] and cell.data_type == "s", f"{where}: {cell.value!r}")
            else:
                expect((cell.value or "") == text, f"{where}: {cell.value!r}, the CSV {text!r}")
    return len(names)


def check_summary(book, document, report, options):
    rows = list(book["Summary"].iter_rows(values_only=True))
    about = {r[0]: r[1] for r in rows[1:rows.index((None,) * len(rows[0]))]}
    for side, label in (("ours", "Ours"), ("reference", "Reference")):
        expect(f"{label.ljust(10)} {about.get(side)}" in report.splitlines(),
               f"Summary {side}: {about.get(side)!r}")
    expect(about.get("program") == document["sources"]["program"], "Summary: no program version")
    # What was compared, as the JSON records it.
    for side in ("ours", "reference"):
        facts = document["sources"][side]
        for what, key in (("sha256", "sha256"), ("module", "module_hash"),
                          ("payroll type", "payroll_type")):
            shown = about.get(f"{side} {what}")
            unknown = ("not known", "none (not a file: a pipe or standard input)")
            expect(shown in unknown if facts[key] is None else shown == facts[key],
                   f"Summary {side} {what}: {shown!r}, the JSON {facts[key]!r}")
    for file in document["sources"]["files"]:
        expect(about.get(f"{file['option']} sha256") == file["sha256"],
               f"Summary {file['option']} sha256: {about.get(file['option'] + ' sha256')!r}")
    marks = {r[0]: r[2] for r in rows[1:rows.index((None,) * len(rows[0]))]}
    for name, option in document["options"].items():
        expect(about.get(name) == option["value"] and
               marks.get(name) == ("given" if option["given"] else "default"),
               f"Summary option {name}: {about.get(name)!r} {marks.get(name)!r}, the JSON {option}")
    for option, value in options.items():
        expect(about.get(option) == value, f"Summary {option}: {about.get(option)!r}, given {value!r}")
    start = [r[0] for r in rows].index("class") + 1
    classes = {r[0]: r[1:5] for r in rows[start:]}
    expect(list(classes) == list(document["classes"]), f"Summary classes {list(classes)}")
    for name, tally in document["classes"].items():
        expected = (tally["open"]["count"], float(tally["open"]["amount"]),
                    tally["accepted"]["count"], float(tally["accepted"]["amount"]))
        got = classes.get(name, ())
        expect(tuple(got) == expected and all(is_number(v) for v in got),
               f"Summary {name}: {got}, the JSON {expected}")


def check_concepts(book, document):
    rows = list(book["Concepts"].iter_rows(values_only=True))
    expect(rows[0] == ("concept", "ours", "reference", "difference"), "Concepts: header")
    expected = [(c["concept"], float(c["ours"]), float(c["reference"]), float(c["difference"]))
                for c in document["concepts"]]
    expect(rows[1:] == expected, f"Concepts {rows[1:]}, the JSON {expected}")


def check_accepted(book, accepted_file):
    entries = []
    if accepted_file:
        with open(accepted_file, newline="", encoding="utf-8") as f:
            entries = list(csv.DictReader(f))
    rows = list(book["Accepted"].iter_rows())
    expect(tuple(c.value for c in rows[0]) == ACCEPTED_HEADER, "Accepted: header")
    expect(len(rows) - 1 == len(entries), f"Accepted: {len(rows) - 1} rows, the file {len(entries)}")
    for n, (row, entry) in enumerate(zip(rows[1:], entries)):
        expect(row[0].value == n + 2, f"Accepted {n + 1}: line {row[0].value}")
        for cell, name in zip(row[1:], ACCEPTED_HEADER[1:]):
            text = entry.get(name) or ""
            if name == "difference":
                same_amount(cell, text, f"Accepted {n + 1} difference")
            else:
                expect((cell.value or "") == text and (cell.value is None or cell.data_type == "s"),
                       f"Accepted {n + 1} {name}: {cell.value!r}, the file {text!r}")


# The Summary's name of each option, and the default it shows when not given.
SUMMARY_OPTIONS = {"--map": ("map", "none"), "--accepted": ("accepted", "none"),
                   "--tolerance": ("tolerance", "0"), "--rounding": ("rounding", "1")}


def given_options(args):
    options = {name: default for name, default in SUMMARY_OPTIONS.values()}
    for option, value in zip(args, args[1:]):
        if option in SUMMARY_OPTIONS:
            options[SUMMARY_OPTIONS[option][0]] = value
    return options


def compare_all(bin_dir, work, args, sheet_rows=None):
    """Runs the comparison as report, JSON, CSV and workbook; checks the workbook."""
    accepted_file = given_options(args)["accepted"]
    accepted_file = None if accepted_file == "none" else accepted_file
    book_file, csv_file = work / "out.xlsx", work / "out.csv"
    extra = ["--xlsx-sheet-rows", str(sheet_rows)] if sheet_rows else []
    written = talvo(bin_dir, ["--xlsx", str(book_file), "--csv", str(csv_file), *extra, *args])
    expect(written.returncode in (0, 1), f"compare --xlsx: exit {written.returncode}: {written.stderr}")
    document = json.loads(talvo(bin_dir, ["--json", *args]).stdout)
    with open(csv_file, newline="", encoding="utf-8") as f:
        csv_rows = list(csv.DictReader(f))
    book = openpyxl.load_workbook(book_file)
    expect(book.sheetnames[:2] == ["Summary", "Concepts"] and book.sheetnames[-1] == "Accepted",
           f"sheets {book.sheetnames}")
    check_summary(book, document, written.stdout, given_options(args))
    check_concepts(book, document)
    sheets = check_variances(book, csv_rows, sheet_rows or 1_048_576)
    check_accepted(book, accepted_file)
    with zipfile.ZipFile(book_file) as archive:
        formulas = [n for n in archive.namelist() if b"<f>" in archive.read(n)]
    expect(not formulas, f"formulas in {formulas}")
    return sheets


def main():
    bin_dir, repo = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    example = repo / "examples" / "parallel-run"
    accepted = example / "accepted.csv"
    args = ["--map", str(example / "map.csv"), "--accepted", str(accepted),
            str(repo / "examples" / "payroll.json"), str(example / "reference.csv")]
    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(scratch)
        expect(compare_all(bin_dir, work, args) == 1, "the example: one variance sheet")
        # report --compare writes the same workbook as compare.
        page_book = work / "page.xlsx"
        page = talvo(bin_dir, ["--html", str(work / "page.html"), "--xlsx", str(page_book),
                               "--compare", args[5], *args[:4], args[4]], command="report")
        expect(page.returncode == 0, f"report --xlsx: exit {page.returncode}: {page.stderr}")
        expect(sheet_values(page_book) == sheet_values(work / "out.xlsx"),
               "report --compare --xlsx differs from compare --xlsx")
        # Options that change the classes and the amounts: each gives the same
        # figures as the JSON and the CSV.
        sides = args[4:]
        for options in ([], ["--tolerance", "1"], ["--rounding", "0"], ["--rounding", "100000"],
                        ["--map", args[1]], ["--map", args[1], "--tolerance", "5000.5",
                                             "--accepted", args[3]]):
            compare_all(bin_dir, work, [*options, *sides])
        # Six variance rows, two to a sheet besides the header.
        expect(compare_all(bin_dir, work, args, sheet_rows=3) == 3,
               "the example: three variance sheets of two rows")

        # Texts that a spreadsheet would run, accepted as reasons.
        formula_accepted = work / "formula-accepted.csv"
        with open(formula_accepted, "w", newline="", encoding="utf-8") as f:
            out = csv.writer(f)
            out.writerow(["loan", "concept", "reason"])
            out.writerow(["P-0002", "PRES", FORMULA_LIKE[-1]])
            for n, text in enumerate(FORMULA_LIKE[:-1]):
                out.writerow([f"X-{n}", "PRES", text])
        formula_args = list(args)
        formula_args[3] = str(formula_accepted)
        compare_all(bin_dir, work, formula_args)

        # A reason longer than a cell holds: refused, the file as it was.
        long_accepted = work / "long-accepted.csv"
        long_accepted.write_text("loan,concept,reason\nP-0002,PRES," + "r" * 40_000 + "\n")
        long_args = list(args)
        long_args[3] = str(long_accepted)
        book_file = work / "kept.xlsx"
        book_file.write_text("old output")
        refused = talvo(bin_dir, ["--xlsx", str(book_file), *long_args])
        expect(refused.returncode == 2, f"a text past a cell's room: exit {refused.returncode}")
        expect(f"{book_file}: sheet Variances, row 4, column 9: a text is longer than a cell holds"
               in refused.stderr, f"a text past a cell's room: {refused.stderr!r}")
        expect(book_file.read_text() == "old output", "a refused workbook replaced the file")
        expect(sorted(p.name for p in work.iterdir() if "partial" in p.name) == [],
               "a temporary file left")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
