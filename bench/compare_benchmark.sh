#!/usr/bin/env bash
# The parallel-run benchmark, run by scripts/bench: `talvo compare` of a saved
# run of LOANS generated loans with a postings CSV of the same size that holds
# a few variances (one amount in 50,000 raised by 1000, one row in 70,001
# left out), as the text report, explanations included. Targets for 1,000,000
# loans (about 2.1 million postings): 3 s, 500 MB; the two sides are read at
# once, so the CPU column shows that one core would meet the time as well.
# Then the many-variance case: the same run against its own results with 5
# added to every amount (every posting a variance), as the text report and
# as --csv; it is measured to stay within a small machine's memory. Last, the
# workbook: a run of about 100,000 postings against its own results with 5
# added to each (every posting a variance) as --xlsx; targets 5 s, 100 MB.
# And the first case again with --record into a new register: the same
# targets, 3 s and 500 MB. Every comparison takes the SHA-256 of what it
# reads (the CSV as it is read, the database once after), so the two differ
# by the register's rows alone. Last, the diagnosis: a saved run of 1,000
# loans against its own results with 5 added to each amount, about 2,100
# variances of which the first 2,000 are diagnosed (each loan settled again
# some twenty times); target 2 s.
#
#   bench/compare_benchmark.sh BIN WORK LOANS
#     writes WORK/e2e-3-LOANS.txt, WORK/e2e-4-LOANS.txt, WORK/e2e-5-LOANS.txt,
#     WORK/e2e-6-LOANS.txt and WORK/e2e-7-LOANS.txt
set -euo pipefail
bin=$1 work=$2 loans=$3

db=$work/run-$loans.db
# scripts/bench has saved a run in it already; otherwise make one.
if [ ! -f "$db" ] || [ "$(sqlite3 "$db" 'SELECT count(*) FROM runs' 2>/dev/null || echo 0)" = 0 ]; then
  rm -f "$db" "$db-wal" "$db-shm"
  "$bin/talvo" generate --loans "$loans" "$db" >/dev/null
  "$bin/talvo" run --save "$db" >/dev/null
fi
own=$work/results-$loans.csv
"$bin/talvo" results --csv "$db" >"$own"
reference=$work/reference-$loans.csv
awk -F, -v OFS=, 'NR > 1 && NR % 50000 == 0 { $4 = $4 + 1000 } NR > 1 && NR % 70001 == 0 { next } { print }' \
  "$own" >"$reference"
# Every amount 5 more, written with all its digits (awk's default keeps 6).
every=$work/reference-every-$loans.csv
awk -F, -v OFS=, -v OFMT=%.17g -v CONVFMT=%.17g 'NR > 1 { $4 = $4 + 5 } { print }' "$own" >"$every"

# compare OUT LABEL TARGETS ARGS...: times `talvo compare ARGS`, its report
# to OUT; TARGETS are seconds and MiB ("- -" for none).
compare() {
  local out=$1 label=$2 targets=$3
  shift 3
  # Exit status 1 is the variances, as they should be; 2 is trouble.
  local status=0
  /usr/bin/time -o "$work/compare-time.txt" -f "%e %M %U %S" "$bin/talvo" compare "$@" \
    >"$work/compare-report.txt" || status=$?
  if [ "$status" -gt 1 ]; then
    echo "talvo compare failed (exit $status)" >&2
    exit 1
  fi
  # Wall seconds, peak KiB and CPU seconds (user and system).
  printf '%s\t%s\t%s\n' "$label" \
    "$(tail -n 1 "$work/compare-time.txt" | awk '{ printf "%s %s %.2f", $1, $2, $3 + $4 }')" \
    "$targets" >"$out"
}

targets="- -"
[ "$loans" = 1000000 ] && targets="3 500"
compare "$work/e2e-3-$loans.txt" \
  "talvo compare: $loans loans (saved run vs postings CSV)" "$targets" "$db" "$reference"
rm -f "$work/cycles.db"
compare "$work/e2e-6-$loans.txt" \
  "talvo compare --record: $loans loans (saved run vs postings CSV)" "$targets" \
  --record "$work/cycles.db" "$db" "$reference"
rm -f "$work/cycles.db"
compare "$work/e2e-4-$loans.txt" \
  "talvo compare: $loans loans, every posting a variance (report and --csv)" "- -" \
  --csv "$work/compare-variances.csv" "$db" "$every"
rm -f "$own" "$work/compare-variances.csv"

# The workbook of 100,000 variances (a thousandth of LOANS in the smoke run).
book_loans=$((loans * 48 / 1000))
book_db=$work/run-book-$book_loans.db
rm -f "$book_db" "$book_db-wal" "$book_db-shm"
"$bin/talvo" generate --loans "$book_loans" "$book_db" >/dev/null
"$bin/talvo" run --save "$book_db" >/dev/null
"$bin/talvo" results --csv "$book_db" >"$own"
book_every=$work/reference-book-$book_loans.csv
awk -F, -v OFS=, -v OFMT=%.17g -v CONVFMT=%.17g 'NR > 1 { $4 = $4 + 5 } { print }' "$own" >"$book_every"
variances=$(($(wc -l <"$own") - 1))
targets="- -"
[ "$loans" = 1000000 ] && targets="5 100"
compare "$work/e2e-5-$loans.txt" "talvo compare --xlsx: $variances variances" "$targets" \
  --xlsx "$work/compare-variances.xlsx" "$book_db" "$book_every"
rm -f "$own" "$book_every" "$book_db" "$book_db-wal" "$book_db-shm" "$work/compare-variances.xlsx"

# 2,000 variances diagnosed, whatever LOANS.
diagnosis_db=$work/run-diagnosis.db
rm -f "$diagnosis_db" "$diagnosis_db-wal" "$diagnosis_db-shm"
"$bin/talvo" generate --loans 1000 "$diagnosis_db" >/dev/null
"$bin/talvo" run --save "$diagnosis_db" >/dev/null
"$bin/talvo" results --csv "$diagnosis_db" >"$own"
diagnosis_every=$work/reference-diagnosis.csv
awk -F, -v OFS=, -v OFMT=%.17g -v CONVFMT=%.17g 'NR > 1 { $4 = $4 + 5 } { print }' "$own" >"$diagnosis_every"
compare "$work/e2e-7-$loans.txt" "talvo compare: 2000 variances diagnosed (1000 loans)" "2 -" \
  "$diagnosis_db" "$diagnosis_every"
grep -q '^Diagnosis  2000 variances' "$work/compare-report.txt" || {
  echo "the diagnosis benchmark diagnosed other than 2000 variances" >&2
  exit 1
}
rm -f "$own" "$diagnosis_every" "$diagnosis_db" "$diagnosis_db-wal" "$diagnosis_db-shm"
