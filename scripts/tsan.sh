#!/usr/bin/env bash
# Builds Veltrin with ThreadSanitizer into build-tsan/ (or the folder given as
# $1) and runs the tests of the service, the platform layers and the XML
# layer there, the end-to-end tests of the service program included: the
# service that those tests start is the instrumented program too.
#
#   scripts/tsan.sh [build-folder]
#
# Every report, from a test program or from a service process that a test
# started through the service manager (whose standard streams go nowhere),
# is written under <build>/tsan-logs/; the script fails when a test fails or
# when any report was written. tests/tsan.supp holds the only suppressions,
# each with the reason why it is no race of ours.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-tsan}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

echo "== configuring and building $build"
cmake -S . -B "$build" -G Ninja -DVELTRIN_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 2; }
cmake --build "$build" -j"$(nproc)" || exit 2

logs="$build/tsan-logs"
rm -rf "$logs"
mkdir -p "$logs"
# A report fails the program that it comes from (exit code 66) and is kept
# in a file per process. history_size: deeper stacks for the older access.
export TSAN_OPTIONS="log_path=$logs/tsan halt_on_error=0 exitcode=66 history_size=4 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"

# The unit tests of service/, platform/ (code page, string list, HTTP server,
# service framework, service manager), xmldoc/ and logging/, and the
# end-to-end tests of the service program. Browser and launcher tests are
# left out: they test no code of the service process.
tests='^(ServiceModuleTest|RequestRulesTest|RequestUsersTest|RecordCommandsTest|RecordIdTest|RecordIdIndexTest|VCardFeedTest|PasswordStoreTest|PasswordCacheTest|HashPlainPasswordsTest|EntryTest|ServiceCtlTest|CodePageTest|StringListTest|HttpServerTest|WriteAnswerTest|ParseRequestTest|RequestReaderTest|UrlDecodeTest|SendLocalFileTest|SvcTest|SvcProcessTest|EventLoopTest|TimerTest|ScmTest|QuickDomTest|XmlStoreTest|TransformTest|ZorLoggerTest|RoadTest|RecordsE2ETest|RobustFaultTest)\.|^service_e2e_'
status=0
echo "== tests under ThreadSanitizer"
# The instrumented service is several times slower: fewer and smaller
# SIGKILL runs.
ROBUST_KILL_RUNS=10 ROBUST_KILL_ENTRIES=5000 \
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R "$tests" 2>&1 | tee "$build/tsan-ctest.log"
[ "${PIPESTATUS[0]}" = 0 ] || status=1

echo "== load test against the instrumented service"
# Shadow memory grows on its own: the resident-memory check stays off here.
"$build/tests/robust_load" --program "$build/app/veltrind" --scm "$build/platform/scm/scm" \
  --site "$root/site" --seconds 10 --connections 50 --idle 100 --users 20 --entries 500 \
  --check-memory no 2>&1 | tee "$build/tsan-load.log"
[ "${PIPESTATUS[0]}" = 0 ] || status=1

reports=$(find "$logs" -type f | sort)
if [ -n "$reports" ]; then
  status=1
  echo "== ThreadSanitizer reports ($(echo "$reports" | wc -l) processes)" >&2
  for f in $reports; do
    echo "--- $f" >&2
    cat "$f" >&2
  done
else
  echo "== no ThreadSanitizer reports"
fi
# "100% tests passed, 0 tests failed out of 213"
summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$build/tsan-ctest.log" | tail -n 1)
load=$(grep '^\[robust\] load ' "$build/tsan-load.log" | tr ' ' '\n')
echo "[robust] tsan tests=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"${summary:-out of ?}")" \
  "failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"${summary:-? tests failed}")" \
  "reports=$(find "$logs" -type f | wc -l)" \
  "load_requests=$(sed -n 's/^requests=//p' <<<"$load")" "load_errors=$(sed -n 's/^errors=//p' <<<"$load")"
exit $status
