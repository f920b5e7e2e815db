#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer, assertions on) into build-fuzz/ and runs each
# for a bounded time over a copy of its seed corpus, all targets at once.
#
#   fuzz/run.sh [seconds] [target ...]
#
# seconds: time per target, 60 by default. Targets: document, xpath, vcard,
# http_request; all of them when none is named. fuzz/dict/<target>.dict, when
# present, is the target's dictionary.
#
# Environment:
#   FUZZ_BUILD_DIR  build folder (default build-fuzz, relative to the checkout)
#   FUZZ_FORK       run each target as that many libFuzzer worker processes
#                   that go on after a crash, to collect several findings
#   FUZZ_MAX_LEN    largest input libFuzzer makes up (default 4096)
#
# Prints executions and crashes per target; exits non-zero when any target
# found a crash, hang, leak or sanitizer report. Findings are kept in
# <build>/fuzz-runs/<target>/artifacts/; add each one, once fixed, to
# fuzz/corpus/<target>/ as a regression case.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(document xpath vcard http_request)
build=${FUZZ_BUILD_DIR:-build-fuzz}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
fork=${FUZZ_FORK:-0}
max_len=${FUZZ_MAX_LEN:-4096}

for t in "${targets[@]}"; do
  if [ ! -d "fuzz/corpus/$t" ]; then
    echo "unknown fuzz target: $t" >&2
    exit 2
  fi
done

if ! command -v clang++-14 >/dev/null; then
  echo "clang-14 is missing: run scripts/install-deps.sh" >&2
  exit 2
fi

echo "== building fuzz targets in $build"
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DVELTRIN_FUZZ=ON -DVELTRIN_BENCH=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 2; }
cmake --build "$build" --target fuzzers -j"$(nproc)" || exit 2

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

runs="$build/fuzz-runs"
# The targets' scratch files, in memory where possible; a crashed worker's
# files go with the folder.
scratch=$(mktemp -d /dev/shm/veltrin-fuzz-run.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
pids=()
for t in "${targets[@]}"; do
  dir="$runs/$t"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -a "fuzz/corpus/$t/." "$dir/corpus/"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="$root/fuzz/dict/$t.dict")
  if [ "$fork" -gt 0 ]; then
    args+=(-fork="$fork" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  echo "== $t: ${seconds}s"
  (cd "$dir" && exec "$build/fuzz/${t}_fuzz" "${args[@]}" corpus >log 2>&1) &
  pids+=($!)
done

status=0
printf '\n%-14s %12s %8s %s\n' target executions crashes exit
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  dir="$runs/$t"
  wait "${pids[$i]}"
  rc=$?
  # The last status line of libFuzzer ("#<n> ..." or, with workers,
  # "#<n>: ...") holds the executions so far.
  execs=$(grep -aoE '^#[0-9]+' "$dir/log" | tail -n 1 | tr -d '#')
  crashes=$(find "$dir/artifacts" -type f | wc -l)
  printf '%-14s %12s %8s %s\n' "$t" "${execs:-0}" "$crashes" "$rc"
  if [ "$rc" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    status=1
    echo "   log: $dir/log" >&2
    find "$dir/artifacts" -type f -printf '   finding: %p\n' >&2
  fi
done
exit $status
