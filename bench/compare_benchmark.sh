#!/usr/bin/env bash
# The parallel-run benchmark, run by scripts/bench: `talvo compare` of a saved
# run of LOANS generated loans with a postings CSV of the same size that holds
# a few variances (one amount in 50,000 raised by 1000, one row in 70,001
# left out), as the text report, explanations included. Targets for 1,000,000
# loans (about 2.1 million postings): 3 s on one core, 500 MB.
#
#   bench/compare_benchmark.sh BIN WORK LOANS    writes WORK/e2e-3-LOANS.txt
set -euo pipefail
bin=$1 work=$2 loans=$3

db=$work/run-$loans.db
# scripts/bench has saved a run in it already; otherwise make one.
if [ ! -f "$db" ] || [ "$(sqlite3 "$db" 'SELECT count(*) FROM runs' 2>/dev/null || echo 0)" = 0 ]; then
  rm -f "$db" "$db-wal" "$db-shm"
  "$bin/talvo" generate --loans "$loans" "$db" >/dev/null
  "$bin/talvo" run --save --threads 1 "$db" >/dev/null
fi
reference=$work/reference-$loans.csv
"$bin/talvo" results --csv "$db" |
  awk -F, -v OFS=, 'NR > 1 && NR % 50000 == 0 { $4 = $4 + 1000 } NR > 1 && NR % 70001 == 0 { next } { print }' \
    >"$reference"

label="talvo compare: $loans loans (saved run vs postings CSV; target 3 s, 500 MB)"
# Exit status 1 is the variances, as they should be; 2 is trouble.
status=0
/usr/bin/time -o "$work/compare-time.txt" -f "%e %M" "$bin/talvo" compare "$db" "$reference" \
  >"$work/compare-report.txt" || status=$?
if [ "$status" -gt 1 ]; then
  echo "talvo compare failed (exit $status)" >&2
  exit 1
fi
figures=$(tail -n 1 "$work/compare-time.txt")
printf '%s\t%s\n' "$label" "$figures" >"$work/e2e-3-$loans.txt"
