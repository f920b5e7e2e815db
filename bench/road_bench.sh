#!/usr/bin/env bash
# The request road against bare rendering. The service runs in a temporary
# program folder (started through the service manager in a temporary root)
# over a 1,000-entry address book; wrk asks for the rendered listing with
# valid Basic credentials, with 1 and with 16 connections, one request per
# connection. The baseline is the same rendering done in-process by
# TQuickDom::Transform, measured in the same run, round by round.
#
# Ratio = in-process pages per second / HTTP requests per second: what the
# road (connection, parsing, authentication with its cache, document lock,
# rendering, prolog, answer) costs per page against the rendering alone.
# Goal: at most 1.3x.
#
# Usage: road_bench.sh ROAD_BENCH VELTRIND SCM_TOOL
# Environment: DURATION (default 10s), BASELINE_SECONDS (5), ROUNDS (3),
#              PORT (a free one).
set -euo pipefail

road_bench=${1:?usage: road_bench.sh ROAD_BENCH VELTRIND SCM_TOOL}
program=${2:?usage: road_bench.sh ROAD_BENCH VELTRIND SCM_TOOL}
scm=${3:?usage: road_bench.sh ROAD_BENCH VELTRIND SCM_TOOL}
duration=${DURATION:-10s}
baseline_seconds=${BASELINE_SECONDS:-5}
rounds=${ROUNDS:-3}

free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "no free port" >&2
  exit 1
}
port=${PORT:-$(free_port)}

work=$(mktemp -d /tmp/road_bench.XXXXXX)
chmod 755 "$work"
app=$work/app
export SCM_ROOT=$work/scm
installed=""
cleanup() {
  if [ -n "$installed" ]; then
    "$app/veltrind" /STOP /SILENT >/dev/null 2>&1 || true
    "$scm" wait VeltrinService STOPPED 30 >/dev/null 2>&1 || true
    "$app/veltrind" /UNINSTALL /SILENT >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$app"
cp "$program" "$app/veltrind"
"$road_bench" site "$app" "$port"
"$app/veltrind" /INSTALL /SILENT
installed=yes
"$app/veltrind" /START /SILENT

url=http://127.0.0.1:$port/veltrin/index.htm
auth="Authorization: Basic $(printf '%s' 'bench:bench pw' | base64)"
for _ in $(seq 100); do
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "$auth" "$url" || true)
  [ "$code" = 200 ] && break
  sleep 0.1
done
[ "$code" = 200 ] || { echo "the service does not answer 200 on $url ($code)" >&2; exit 1; }
size=$(curl -s -H "$auth" "$url" | wc -c)
[ "$size" -gt 100000 ] || { echo "the page has only $size bytes" >&2; exit 1; }

baseline() {
  ROAD_BENCH_SITE=$app "$road_bench" --benchmark_min_time="$baseline_seconds" \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_RenderInProcess/ { print $7 }'
}
run_wrk() {  # THREADS CONNECTIONS DURATION
  wrk -t "$1" -c "$2" -d "$3" -H 'Connection: close' -H "$auth" "$url"
}
rate() { awk '/^Requests\/sec:/ { print $2 }'; }
check() {  # wrk output: every answer must be a 200
  if grep -q 'Non-2xx' <<<"$1"; then
    echo "$1" >&2
    echo "wrk saw answers other than 200" >&2
    exit 1
  fi
}

# The machine may be busy with other work: rounds of baseline, 1 and 16
# connections follow each other closely, each ratio is taken within its round
# and the median round is reported.
run_wrk 1 1 2s >/dev/null
results=()
for round in $(seq 1 "$rounds"); do
  base=$(baseline)
  out1=$(run_wrk 1 1 "$duration")
  check "$out1"
  out16=$(run_wrk 4 16 "$duration")
  check "$out16"
  line="$base $(rate <<<"$out1") $(rate <<<"$out16")"
  results+=("$line")
  echo "round $round: in-process $base pages/s; HTTP 1 connection $(rate <<<"$out1") req/s; 16 connections $(rate <<<"$out16") req/s"
done
echo "== last wrk run, 16 connections"; echo "$out16"

printf '%s\n' "${results[@]}" | awk -v size="$size" '
  { base[NR] = $1; h1[NR] = $2; h16[NR] = $3; r1[NR] = $1 / $2; r16[NR] = $1 / $3 }
  function median(a, n,   i, j, t, b) {
    for (i = 1; i <= n; i++) b[i] = a[i]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (b[j] < b[i]) { t = b[i]; b[i] = b[j]; b[j] = t }
    return n % 2 ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2
  }
  END {
    n = NR
    printf "page: %d bytes, 1,000 entries; %d rounds, medians\n", size, n
    printf "in-process Transform:      %.1f pages/s\n", median(base, n)
    printf "HTTP road, 1 connection:   %.1f req/s, ratio %.2fx (goal 1.30x)\n", median(h1, n), median(r1, n)
    printf "HTTP road, 16 connections: %.1f req/s, ratio %.2fx (goal 1.30x)\n", median(h16, n), median(r16, n)
  }'
