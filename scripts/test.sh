#!/usr/bin/env bash
# Installs what is needed, builds Veltrin twice (plain, and with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
bash scripts/build.sh build-asan -DVELTRIN_SANITIZE=ON -DVELTRIN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
status=0
echo "== tests (plain build)"
ctest --test-dir build --output-on-failure -j"$(nproc)" || status=1
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer build)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" || status=1
exit $status
