#!/usr/bin/env bash
# Installs what is needed and runs every test:
#  - a plain build and a build with AddressSanitizer and
#    UndefinedBehaviorSanitizer, each with all unit, end-to-end and browser
#    tests;
#  - the fuzz targets for a bounded time each (FUZZ_SECONDS, 60 by default);
#  - a ThreadSanitizer build with the tests of the service and its layers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
bash scripts/build.sh build-asan -DVELTRIN_SANITIZE=ON -DVELTRIN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
status=0
echo "== fuzz targets (${FUZZ_SECONDS:-60} s each)"
bash fuzz/run.sh "${FUZZ_SECONDS:-60}" || status=1
echo "== ThreadSanitizer build"
bash scripts/tsan.sh || status=1
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer build)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" || status=1
echo "== tests (plain build)"
ctest --test-dir build --output-on-failure -j"$(nproc)" || status=1
exit $status
