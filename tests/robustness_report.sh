#!/usr/bin/env bash
# Runs the robustness checks at full length and writes tests/ROBUSTNESS.md:
# the fuzz targets (fuzz/run.sh), the fault tests of the service program,
# the load test (60 s, 200 connections, 500 idle ones) and the
# ThreadSanitizer run (scripts/tsan.sh).
#
#   tests/robustness_report.sh [fuzz-seconds]
#
# fuzz-seconds: time per fuzz target, 60 by default.
# Environment: REPORT_TSAN=0 leaves the ThreadSanitizer run out (its row
# then says so); REPORT_FUZZ=0 likewise for the fuzz targets.
#
# Build folders: build-robust (plain), build-robust-fuzz, build-tsan.
# Exits non-zero when any check failed; the table is written in any case.
# Takes about 6 minutes on 16 processors with the defaults once the builds
# are up to date.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
fuzz_seconds=${1:-60}
out=$root/tests/ROBUSTNESS.md
logs=$root/build-robust/report-logs
status=0

echo "== building build-robust"
cmake -S . -B build-robust -G Ninja -DVELTRIN_BENCH=OFF >/dev/null || exit 2
cmake --build build-robust -j"$(nproc)" >/dev/null || exit 2
rm -rf "$logs"
mkdir -p "$logs"

# field LINE KEY: the value of KEY=value in LINE; "?" when absent.
field() {
  local v
  v=$(tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p" | head -n 1)
  echo "${v:-?}"
}

# --- fuzz targets ---
fuzz_rows=""
if [ "${REPORT_FUZZ:-1}" != 0 ]; then
  echo "== fuzz targets, ${fuzz_seconds}s each"
  FUZZ_BUILD_DIR=build-robust-fuzz bash fuzz/run.sh "$fuzz_seconds" >"$logs/fuzz.log" 2>&1 || status=1
  # The table that run.sh prints last: "target executions crashes exit".
  fuzz_rows=$(awk '/^target +executions +crashes +exit/ {table = 1; next}
                   table && NF == 4 {printf "| %s | %s | %s |\n", $1, $2, $3}' "$logs/fuzz.log")
  [ -n "$fuzz_rows" ] || { fuzz_rows="| (run.sh printed no table: see build-robust/report-logs/fuzz.log) | | |"; status=1; }
else
  fuzz_rows="| (not run: REPORT_FUZZ=0) | | |"
fi

# --- fault tests ---
echo "== fault tests"
build-robust/tests/robust_fault_test >"$logs/fault.log" 2>&1 || status=1
kill_line=$(grep '^\[robust\] kill_during_saves ' "$logs/fault.log")
save_line=$(grep '^\[robust\] save_that_cannot_write ' "$logs/fault.log")
start_line=$(grep '^\[robust\] start_with_malformed_document ' "$logs/fault.log")
fault_result=$(grep -E '^\[  (PASSED|FAILED)  \]' "$logs/fault.log" | tr '\n' ' ')

# --- load test ---
echo "== load test, 60 s twice"
build-robust/tests/robust_load --program build-robust/app/veltrind \
  --scm build-robust/platform/scm/scm --site site --seconds 60 --connections 200 --idle 500 \
  --users 20 --entries 2000 >"$logs/load.log" 2>&1 || status=1
load_line=$(grep '^\[robust\] load ' "$logs/load.log")
load_failures=$(grep -c '^FAIL: ' "$logs/load.log")

# --- ThreadSanitizer ---
if [ "${REPORT_TSAN:-1}" != 0 ]; then
  echo "== ThreadSanitizer"
  bash scripts/tsan.sh >"$logs/tsan.log" 2>&1 || status=1
  tsan_line=$(grep '^\[robust\] tsan ' "$logs/tsan.log")
  tsan_row="| $(field "$tsan_line" tests) | $(field "$tsan_line" failed) | $(field "$tsan_line" reports) | $(field "$tsan_line" load_requests) | $(field "$tsan_line" load_errors) |"
else
  tsan_row="| (not run: REPORT_TSAN=0) | | | | |"
fi

kb_to_mb() { awk -v k="$1" 'BEGIN { if (k ~ /^[0-9]+$/) printf "%.1f MB", k / 1024; else print "?" }'; }
growth() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0) printf "%+.1f %%", (b - a) * 100 / a; else print "?" }'; }

rss_cold=$(field "$load_line" rss_cold_kb)
rss_before=$(field "$load_line" rss_before_kb)
rss_after=$(field "$load_line" rss_after_kb)

cat >"$out" <<EOF
# Robustness

Written by \`tests/robustness_report.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), at commit
$(git rev-parse --short HEAD), on $(nproc) processors. Overall result: **$([ $status = 0 ] && echo "all checks passed" || echo "FAILED")**.

## Fuzz targets

\`fuzz/run.sh $fuzz_seconds\`: every target for ${fuzz_seconds} s over a copy of its corpus.

| target | executions | crashes |
|---|---:|---:|
$fuzz_rows

## Fault tests

\`build-robust/tests/robust_fault_test\`: the real service in a temporary program folder with a
temporary service-manager root. Result: $fault_result

| fault test | runs | files found corrupt | further figures |
|---|---:|---:|---|
| SIGKILL in the middle of saves (timed save every 10 ms while inserting, or the stop's save) | $(field "$kill_line" runs) | $(field "$kill_line" corrupt) | kills that left a half-written temporary file: $(field "$kill_line" killed_mid_write); stop runs: $(field "$kill_line" stop_runs), of which the stop had finished before the kill: $(field "$kill_line" stop_finished_before_kill); inserts answered: $(field "$kill_line" inserts_answered); temporary files left after the next save: $(field "$kill_line" temp_files_left) |
| save that cannot write (RLIMIT_FSIZE of the service; read-only program folder), cleared, then a new change or the stop | $(field "$save_line" runs) | $(field "$save_line" corrupt) | failed saves in the event log: $(field "$save_line" failed_saves_logged); changes lost: $(field "$save_line" lost_changes) |
| start with a document file that is not well-formed (8 kinds of file) | $(field "$start_line" runs) | $(field "$start_line" files_touched) | the file is left byte for byte and with its time stamp |

A file counts as corrupt when it is not well-formed, or when it holds neither the state before
nor the state after a save: the address book must hold the entries of the last start followed
by the first k inserts of the run, in order, each once.

## Load test

\`build-robust/tests/robust_load --seconds 60 --connections 200 --idle 500 --users 20 --entries 2000\`:
page renders, static files, inserts and deletes by 20 users over 200 connections, beside 500
idle connections that sent half a request (the service drops those after 30 s; they are
opened again). The load runs twice the same way; the first run brings the heap to its working
size, the second is measured. Failures reported: $load_failures.

| requests | errors | lost inserts | duplicated inserts | memory before | memory after | growth | threads idle / peak / after |
|---:|---:|---:|---:|---:|---:|---:|---|
| $(field "$load_line" requests) | $(field "$load_line" errors) | $(field "$load_line" lost_inserts) | $(field "$load_line" duplicated) | $(kb_to_mb "$rss_before") | $(kb_to_mb "$rss_after") | $(growth "$rss_before" "$rss_after") | $(field "$load_line" threads_idle) / $(field "$load_line" threads_peak) / $(field "$load_line" threads_after) |

Requests by kind in the measured run: $(field "$load_line" pages) page renders, $(field "$load_line" statics) static
files, $(field "$load_line" inserts) inserts, $(field "$load_line" deletes) deletes; $(field "$load_line" first_run_requests) more in the first run.
Entries left by the clients and checked in the saved address book: $(field "$load_line" live_entries); deleted
entries found again: $(field "$load_line" resurrected). Resident memory right after the start and a
sign-in of every user: $(kb_to_mb "$rss_cold"). Idle connections opened: $(field "$load_line" idle_opened),
closed unanswered by the service: $(field "$load_line" idle_closed_by_service), answered: $(field "$load_line" idle_answered).

## ThreadSanitizer

\`scripts/tsan.sh\`: the unit tests of service/, platform/, xmldoc/ and logging/ and the end-to-end
tests of the service program in a build with \`-fsanitize=thread\`, then a 10 s load test against
the instrumented service. Suppressions: \`tests/tsan.supp\`.

| tests run | tests failed | reports | load requests | load errors |
|---:|---:|---:|---:|---:|
$tsan_row

## In CI

| command | what it runs | time here |
|---|---|---|
| \`ctest --test-dir build -R 'RobustFaultTest\\.\|robust_load'\` | the fault tests (50 SIGKILL runs) and the load test (10 s twice, 50 connections, 100 idle) | about 1.5 min |
| \`scripts/tsan.sh\` | the ThreadSanitizer build and its tests (10 SIGKILL runs) and load test | about 5 min with the build |
| \`tests/robustness_report.sh\` | everything above at full length, and the fuzz targets; writes this file | $((SECONDS / 60)) min |

Logs of this run: build-robust/report-logs/.
EOF
echo "== wrote $out"
exit $status
