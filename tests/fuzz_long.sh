#!/usr/bin/env bash
# A long fuzzing run: every fuzz target for an hour (or the seconds given as
# $1), each as several libFuzzer workers that go on after a finding, so that
# one run collects every crash, hang and sanitizer report it can reach.
#
#   tests/fuzz_long.sh [seconds] [workers per target] [target ...]
#
# Needs clang-14 and libfuzzer-14-dev (scripts/install-deps.sh). Findings are
# in build-fuzz/fuzz-runs/<target>/artifacts/; exits non-zero when there is
# any. Each finding, once fixed, belongs in fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
workers=${2:-$(( $(nproc) / 4 > 0 ? $(nproc) / 4 : 1 ))}
shift 2 || shift $# || true
FUZZ_FORK=$workers exec fuzz/run.sh "$seconds" "$@"
