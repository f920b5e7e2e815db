#!/usr/bin/env bash
# Veltrin beside the servers a user would pick instead: Radicale (CardDAV,
# Debian package) for the address book and nginx for static files. All three
# run on loopback in the same run, with the same users and the same cards,
# and every figure is the median of several repetitions.
#
# Measured, for N = 100, 1,000 and 10,000 generated cards:
#   import   Veltrin: one multipart vCard upload; Radicale: one PUT of the
#            whole file onto a new address book, and one PUT per card
#   export   Veltrin: GET /veltrin/all.vcf; Radicale: GET of the collection
#   page     one request: Veltrin's address-book page /veltrin/index.htm;
#            Radicale's PROPFIND (Depth 1) of the collection and GET of one
#            contact
#   rps1/16  the same pages with wrk at 1 and 16 connections
# and once: static-file throughput beside nginx (with and without Basic
# auth), resident memory after the import of 10,000 cards, and Veltrin's
# start-up with a 10,000-entry document beside `xmllint --noout` of the same
# file.
#
# Writes bench/peers/results.tsv (raw), bench/REPORT.md and bench/plots/*.png.
# Measures only; nothing here passes or fails on a timing.
#
# Usage: bench/peers.sh [--report-only]
# Environment:
#   SIZES          card counts (default "100 1000 10000")
#   REPEATS        repetitions of each timing (default 5)
#   REPEATS_LARGE  repetitions for N >= 10000 (default 3)
#   WRK_REPEATS    wrk runs per page throughput figure (default 3)
#   STATIC_REPEATS rounds of the static-file runs (default 5)
#   WRK_DURATION   shortest wrk run (default 10s); a run lasts about eight
#                  requests per connection for slow pages, up to WRK_MAX
#                  (default 120s)
#   EACH_MAX       largest N for Radicale's one PUT per card (default 1000:
#                  10,000 cards one by one take Radicale more than 600 s)
#   EACH_LIMIT     seconds one such import may take before it is given up
#                  (default 600); REPEATS_EACH its repetitions (default 3)
#   BUILD_DIR      Veltrin build folder (default build-peers)
#   PROFILE=1      also profile Veltrin with perf on one extra, unrecorded
#                  import, export and page request per N, into PROFILE_DIR
#                  (default build-peers/profiles)
#   RESULTS, REPORT, PLOT_DIR, KEEP_WORK=1   where results go; keep the
#                  temporary folder
set -euo pipefail

# The whole script is one compound command, so bash reads all of it before it
# runs any of it: editing the file during a long run cannot change that run.
{
bench=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$bench/.." && pwd)
peers=$bench/peers

SIZES=${SIZES:-"100 1000 10000"}
REPEATS=${REPEATS:-5}
REPEATS_LARGE=${REPEATS_LARGE:-3}
WRK_REPEATS=${WRK_REPEATS:-3}
STATIC_REPEATS=${STATIC_REPEATS:-5}
WRK_DURATION=${WRK_DURATION:-10s}
WRK_MAX=${WRK_MAX:-120s}
EACH_MAX=${EACH_MAX:-1000}
EACH_LIMIT=${EACH_LIMIT:-600}
REPEATS_EACH=${REPEATS_EACH:-3}
BUILD_DIR=${BUILD_DIR:-$root/build-peers}
PROFILE=${PROFILE:-0}
PROFILE_DIR=${PROFILE_DIR:-$BUILD_DIR/profiles}
RESULTS=${RESULTS:-$peers/results.tsv}
REPORT=${REPORT:-$bench/REPORT.md}
PLOT_DIR=${PLOT_DIR:-$bench/plots}
PY=/usr/bin/python3

user=bench
pass='bench-Pa55'
admin_pass='admin-Pa55'
auth="Authorization: Basic $(printf '%s:%s' "$user" "$pass" | base64)"

log() { printf '[peers %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

write_report() {
  local info=$1
  mkdir -p "$PLOT_DIR"
  "$PY" "$peers/report.py" "$RESULTS" "$info" "$peers/notes.md" "$REPORT" "$PLOT_DIR"
  log "report written to $REPORT, plots to $PLOT_DIR"
}

if [ "${1:-}" = "--report-only" ]; then
  info=$(mktemp)
  if [ -f "$peers/runinfo.txt" ]; then cp "$peers/runinfo.txt" "$info"; else echo "(no run information)" > "$info"; fi
  write_report "$info"
  rm -f "$info"
  exit 0
fi

# --- Packages (idempotent; this script is not part of CI) ------------------
packages=(radicale python3-passlib apache2-utils nginx wrk curl libxml2-utils gnuplot-nox
          cmake ninja-build linux-perf)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- Work folder and clean-up ----------------------------------------------
work=$(mktemp -d /tmp/veltrin-peers.XXXXXX)
chmod 755 "$work"
data=$work/data
mkdir -p "$data"
results_tmp=$work/results.tsv
checks=$work/checks.txt
: > "$results_tmp"
: > "$checks"

radicale_pid=""
nginx_pid=""
veltrin_app=""
export SCM_ROOT=$work/scm

# shellcheck disable=SC2317  # called through the EXIT trap
cleanup() {
  set +e
  if [ -n "$veltrin_app" ] && [ -f "$veltrin_app/veltrind" ]; then
    veltrin_stop >/dev/null 2>&1
    "$veltrin_app/veltrind" /UNINSTALL /SILENT >/dev/null 2>&1
  fi
  [ -n "$radicale_pid" ] && kill "$radicale_pid" 2>/dev/null && wait "$radicale_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  if [ "${KEEP_WORK:-0}" = 1 ]; then log "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

record() {  # METRIC SERVER N REP VALUE [NOTE]
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "${6:-}" >> "$results_tmp"
}
na() {  # METRIC SERVER N REASON
  record "$1" "$2" "$3" 0 NA "$4"
  log "not measured: $1 $2 $3: $4"
}
check() { echo "$*" >> "$checks"; log "check: $*"; }

reps_for() { if [ "$1" -ge 10000 ]; then echo "$REPEATS_LARGE"; else echo "$REPEATS"; fi; }

free_port() { "$PY" "$peers/peerbench.py" free-port; }

wait_http() {  # PORT: bounded wait until anything answers HTTP
  for _ in $(seq 600); do
    local code
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 "http://127.0.0.1:$1/" || true)
    [ "$code" != "000" ] && return 0
    sleep 0.05
  done
  return 1
}

# A server goes on with the requests that a wrk run left behind when it
# closed its connections; the next measurement must not share the machine
# with them. Waits until PID has used less than 5 % of one core for a second;
# returns 1 after LIMIT seconds.
wait_idle() {  # PID LIMIT
  "$PY" "$peers/peerbench.py" idle "$1" "$2"
}

# Times one request; prints "CODE SECONDS". Extra curl arguments follow.
timed() {
  curl -s -H "$auth" -H 'Expect:' --max-time 3600 -w '%{http_code} %{time_total}\n' "$@" || echo "000 0"
}

# wrk at CONNS connections for SECONDS; prints "RATE COMPLETED", or
# "NA reason". A request may take the whole run plus a minute.
run_wrk() {  # CONNS SECONDS URL [LUA]
  local conns=$1 seconds=$2 url=$3 script=${4:-} threads out rate errors completed
  threads=$(( conns < 4 ? conns : 4 ))
  out=$(wrk -t "$threads" -c "$conns" -d "${seconds}s" --timeout "$((seconds + 60))s" \
        -H "$auth" -H 'Connection: close' ${script:+-s "$script"} "$url" 2>&1) || { echo "NA wrk failed"; return; }
  rate=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  completed=$(awk '/ requests in / { print $1 }' <<<"$out")
  errors=$(awk '/Non-2xx or 3xx responses:/ { print $NF }' <<<"$out")
  if [ -n "$errors" ] && [ "$errors" != 0 ]; then echo "NA $errors answers were not 2xx"; return; fi
  if grep -q 'Socket errors:.*timeout [1-9]' <<<"$out"; then
    check "wrk -c $conns $url: $(grep -o 'timeout [0-9]*' <<<"$out") requests did not finish in time"
  fi
  [ -n "$rate" ] || { echo "NA no rate in wrk output"; return; }
  echo "$rate ${completed:-0}"
}

# Length of a wrk run: long enough that each connection completes about
# eight requests when requests are served one after another (from the median
# time of one request, LATENCY), at least WRK_DURATION, at most WRK_MAX.
wrk_seconds() {  # CONNS LATENCY
  "$PY" - "$1" "${2:-0}" "${WRK_DURATION%s}" "${WRK_MAX%s}" <<'PY'
import math, sys
conns, latency, low, high = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
try:
    want = 8 * conns * float(latency)
except ValueError:
    want = 0
print(int(math.ceil(min(high, max(low, want)))))
PY
}

settle() {  # SERVER: after a wrk run, until the server is idle again
  case $1 in
    radicale*)
      if ! wait_idle "$radicale_pid" 60; then
        check "Radicale was still busy 60 s after a wrk run and was restarted"
        radicale_restart
      fi ;;
    veltrin)
      wait_idle "$(veltrin_pid)" 600 || check "Veltrin was still busy 600 s after a wrk run" ;;
  esac
}

measure_wrk() {  # METRIC SERVER N CONNS URL [LUA [LATENCY_SERVER]]
  local metric=$1 server=$2 n=$3 conns=$4 url=$5 script=${6:-} latency_of=${7:-$2} seconds r v least=""
  seconds=$(wrk_seconds "$conns" "$(median_of page "$latency_of" "$n")")
  for r in $(seq "$WRK_REPEATS"); do
    v=$(run_wrk "$conns" "$seconds" "$url" "$script")
    settle "$server"
    case $v in
      NA*) na "$metric" "$server" "$n" "${v#NA }"; return ;;
      "0.00 0") na "$metric" "$server" "$n" "no request completed in a $seconds s run"; return ;;
      *) record "$metric" "$server" "$n" "$r" "${v% *}"
         if [ -z "$least" ] || [ "${v#* }" -lt "$least" ]; then least=${v#* }; fi ;;
    esac
  done
  log "$metric $server N=$n: $(median_of "$metric" "$server" "$n")/s (${seconds} s runs)"
  if [ "$least" -lt $((10 * conns)) ]; then
    check "wrk -c $conns $server N=$n: only $least requests completed in a ${seconds} s run"
  fi
}

median_of() {  # METRIC SERVER N
  # shellcheck disable=SC2046
  "$PY" "$peers/peerbench.py" median $(awk -F'\t' -v m="$1" -v s="$2" -v n="$3" \
      '$1 == m && $2 == s && $3 == n && $5 != "NA" { print $5 }' "$results_tmp") 2>/dev/null || echo "?"
}

# --- Cards ----------------------------------------------------------------
read -r -a sizes <<<"$SIZES"
largest=0
for n in "${sizes[@]}"; do [ "$n" -gt "$largest" ] && largest=$n; done
log "generating cards for N = ${sizes[*]}"
for n in "${sizes[@]}"; do
  "$PY" "$peers/gen_vcards.py" "$n" "$data/bare-$n.vcf" --types bare
  split=""
  [ "$n" -le "$EACH_MAX" ] && split="--split $data/each-$n"
  # shellcheck disable=SC2086
  "$PY" "$peers/gen_vcards.py" "$n" "$data/param-$n.vcf" --types param $split
done

# --- nginx: the static file, without and with Basic auth --------------------
htpasswd -cbm "$work/htpasswd" "$user" "$pass" 2>/dev/null
htpasswd -bm "$work/htpasswd" admin "$admin_pass" 2>/dev/null
mkdir -p "$work/www/veltrin" "$work/nginx/logs" "$work/nginx/temp"
cp "$root/site/veltrin/logo.gif" "$work/www/veltrin/logo.gif"
nginx_port=$(free_port)
nginx_auth_port=$(free_port)
while [ "$nginx_auth_port" = "$nginx_port" ]; do nginx_auth_port=$(free_port); done
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/temp;
  proxy_temp_path $work/nginx/temp;
  fastcgi_temp_path $work/nginx/temp;
  uwsgi_temp_path $work/nginx/temp;
  scgi_temp_path $work/nginx/temp;
  default_type application/octet-stream;
  types { image/gif gif; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
  server {
    listen 127.0.0.1:$nginx_auth_port;
    root $work/www;
    auth_basic "Please select your account.";
    auth_basic_user_file $work/htpasswd;
  }
}
CONF

# --- Radicale ---------------------------------------------------------------
radicale_port=$(free_port)
radicale_round=0
radicale_start() {  # a fresh process on a fresh, empty store
  radicale_stop
  radicale_round=$((radicale_round + 1))
  local dir=$work/radicale/$radicale_round
  mkdir -p "$dir"
  cat > "$dir/config" <<CONF
[server]
hosts = 127.0.0.1:$radicale_port
[auth]
type = htpasswd
htpasswd_filename = $work/htpasswd
htpasswd_encryption = md5
[rights]
type = owner_only
[storage]
filesystem_folder = $dir/collections
[logging]
level = warning
CONF
  radicale_run
}
radicale_restart() {  # a new process on the same store
  radicale_stop
  radicale_run
}
radicale_run() {
  local dir=$work/radicale/$radicale_round
  /usr/bin/radicale --config "$dir/config" >> "$dir/log" 2>&1 &
  radicale_pid=$!
  wait_http "$radicale_port" || { log "Radicale did not start: $(tail -3 "$dir/log")"; return 1; }
  # Warm-up: the first authenticated request loads the storage modules.
  curl -s -o /dev/null -H "$auth" -X PROPFIND -H 'Depth: 0' "http://127.0.0.1:$radicale_port/$user/" || true
}
radicale_stop() {  # Radicale finishes its open requests first: 10 s at most
  if [ -n "$radicale_pid" ]; then
    kill "$radicale_pid" 2>/dev/null || true
    local state
    for _ in $(seq 100); do
      state=$(ps -o stat= -p "$radicale_pid" 2>/dev/null || true)
      case $state in ''|Z*) break ;; esac
      sleep 0.1
    done
    kill -KILL "$radicale_pid" 2>/dev/null || true
    wait "$radicale_pid" 2>/dev/null || true
    radicale_pid=""
  fi
}
radicale_url="http://127.0.0.1:$radicale_port"
mkcol_body='<?xml version="1.0" encoding="utf-8"?><mkcol xmlns="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav"><set><prop><resourcetype><collection/><CR:addressbook/></resourcetype><displayname>Bench</displayname></prop></set></mkcol>'

# --- Veltrin ----------------------------------------------------------------
veltrin_port=$(free_port)
veltrin_url="http://127.0.0.1:$veltrin_port"
veltrin_reason=""

veltrin_build() {
  if ! [ -f "$root/service/CMakeLists.txt" ]; then
    veltrin_reason="the service program is not in the tree yet"; return 1
  fi
  log "building Veltrin in $BUILD_DIR"
  if ! cmake -S "$root" -B "$BUILD_DIR" -G Ninja -DVELTRIN_BENCH=OFF > "$work/build.log" 2>&1; then
    veltrin_reason="cmake configuration failed (see build log)"; return 1
  fi
  # Only what the benchmark runs: the program folder and the manager's tool.
  if cmake --build "$BUILD_DIR" --target help 2>/dev/null | grep -q '^veltrin:'; then
    cmake --build "$BUILD_DIR" --target veltrin site scm_tool >> "$work/build.log" 2>&1 || true
  else
    cmake --build "$BUILD_DIR" >> "$work/build.log" 2>&1 || true
  fi
  if ! [ -f "$BUILD_DIR/app/veltrind" ] || ! [ -x "$BUILD_DIR/app/veltrind" ]; then
    veltrin_reason="the service program is not built yet"; return 1
  fi
}

veltrin_setup() {
  veltrin_app=$work/veltrin
  cp -r "$BUILD_DIR/app" "$veltrin_app"
  mkdir -p "$SCM_ROOT" "$veltrin_app/config" "$veltrin_app/user"
  cat > "$veltrin_app/config/config.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1"?>
<xConfig>
  <ServiceProviderPort>$veltrin_port</ServiceProviderPort>
  <SiteName>Veltrin</SiteName>
</xConfig>
XML
  cat > "$veltrin_app/user/user.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1"?>
<xUser>
  <User>
    <USER>admin</USER>
    <PASSWORD>$admin_pass</PASSWORD>
    <NAME>Administrator</NAME>
    <ADMIN/>
  </User>
  <User>
    <USER>$user</USER>
    <PASSWORD>$pass</PASSWORD>
    <NAME>Bench User</NAME>
  </User>
</xUser>
XML
  rm -f "$veltrin_app/veltrin/base.xml"
  "$veltrin_app/veltrind" /INSTALL /SILENT > "$work/veltrin-install.log" 2>&1 || true
  [ -f "$SCM_ROOT/services/VeltrinService.svc" ] || {
    veltrin_reason="/INSTALL registered no service: $(head -c 300 "$work/veltrin-install.log")"; return 1; }
}

veltrin_pid() { "$PY" "$peers/peerbench.py" listener "$veltrin_port" 2>/dev/null || true; }

veltrin_start() {
  "$veltrin_app/veltrind" /START /SILENT > "$work/veltrin-start.log" 2>&1 || true
  for _ in $(seq 1200); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -H "$auth" "$veltrin_url/veltrin/logo.gif" || true)" = 200 ] && return 0
    sleep 0.05
  done
  veltrin_reason="/START brought up no HTTP answer on port $veltrin_port"
  return 1
}

veltrin_stop() {
  local pid
  pid=$(veltrin_pid)
  "$veltrin_app/veltrind" /STOP /SILENT > /dev/null 2>&1 || true
  [ -z "$pid" ] && return 0
  for _ in $(seq 2400); do  # at most 120 s: the stop saves the documents
    [ -d "/proc/$pid" ] || return 0
    sleep 0.05
  done
  log "Veltrin (pid $pid) did not stop within 120 s"
  return 1
}

veltrin_fresh() {  # stopped, empty address book, started
  veltrin_stop && rm -f "$veltrin_app/veltrin/base.xml" && veltrin_start
}

veltrin_count() {  # cards that the export gives back
  curl -s -H "$auth" --max-time 600 "$veltrin_url/veltrin/all.vcf" | grep -c '^BEGIN:VCARD' || true
}

perf_pid=""
# Profiles are taken on one extra request after the measured ones, so that
# perf never slows a recorded repetition.
profile_start() {  # NAME
  mkdir -p "$PROFILE_DIR"
  perf record -F 199 --call-graph dwarf,16384 -p "$(veltrin_pid)" -o "$PROFILE_DIR/$1.data" \
    > "$PROFILE_DIR/$1.log" 2>&1 &
  perf_pid=$!
  sleep 1
}
profile_stop() {  # NAME
  [ -n "$perf_pid" ] || return 0
  kill -INT "$perf_pid" 2>/dev/null || true
  wait "$perf_pid" 2>/dev/null || true
  perf_pid=""
  perf report -i "$PROFILE_DIR/$1.data" --stdio --children --sort symbol -g none --percent-limit 1 \
    > "$PROFILE_DIR/$1.txt" 2>/dev/null || true
  log "profile: $PROFILE_DIR/$1.txt"
}
profile_get() {  # NAME PATH: one profiled GET
  [ "$PROFILE" = 1 ] || return 0
  profile_start "$1"
  timed -o /dev/null "$veltrin_url$2" > /dev/null
  profile_stop "$1"
}

veltrin_ok=1
if veltrin_build && veltrin_setup && veltrin_start; then
  log "Veltrin answers on port $veltrin_port"
else
  veltrin_ok=0
  log "Veltrin is not measured: $veltrin_reason"
fi

# --- Measurements per N -----------------------------------------------------
largest_imported=0
for n in "${sizes[@]}"; do
  reps=$(reps_for "$n")
  uid=$(grep -m1 '^UID:' "$data/param-$n.vcf" | cut -d: -f2 | tr -d '\r')

  # Radicale, one PUT per card (each repetition on a fresh store).
  if [ "$n" -le "$EACH_MAX" ]; then
    each_reps=$reps
    [ "$each_reps" -gt "$REPEATS_EACH" ] && each_reps=$REPEATS_EACH
    for r in $(seq "$each_reps"); do
      radicale_start || { na import radicale-each "$n" "Radicale did not start"; break; }
      curl -s -o /dev/null -H "$auth" -X MKCOL -H 'Content-Type: application/xml' \
        --data-binary "$mkcol_body" "$radicale_url/$user/each/"
      status=0
      t=$("$PY" "$peers/peerbench.py" put-each "$radicale_url/$user/each/" "$user" "$pass" "$data/each-$n" \
          "$EACH_LIMIT") || status=$?
      case $status in
        0) record import radicale-each "$n" "$r" "$t" ;;
        3) na import radicale-each "$n" "given up after $EACH_LIMIT s with ${t%% *} of $n cards stored"; break ;;
        *) na import radicale-each "$n" "a PUT was refused"; break ;;
      esac
    done
    log "import radicale-each N=$n: $(median_of import radicale-each "$n") s"
  else
    na import radicale-each "$n" "one PUT per card is measured up to N=$EACH_MAX"
  fi

  # Radicale, one PUT of the whole file; the last repetition stays for the
  # export and page measurements.
  for r in $(seq "$reps"); do
    radicale_start || { na import radicale "$n" "Radicale did not start"; break; }
    read -r code t < <(timed -o /dev/null -X PUT -H 'Content-Type: text/vcard; charset=utf-8' \
      --data-binary "@$data/param-$n.vcf" "$radicale_url/$user/book/")
    if [ "$code" = 201 ]; then record import radicale "$n" "$r" "$t"; else na import radicale "$n" "PUT answered $code"; break; fi
  done
  log "import radicale N=$n: $(median_of import radicale "$n") s"
  if [ "$n" -ge 10000 ] && [ -n "$radicale_pid" ]; then
    record rss radicale "$n" 1 "$("$PY" "$peers/peerbench.py" rss "$radicale_pid")"
  fi

  got=$(curl -s -H "$auth" "$radicale_url/$user/book/" | grep -c '^BEGIN:VCARD' || true)
  check "Radicale N=$n: the collection gives back $got cards"
  timed -o /dev/null "$radicale_url/$user/book/" > /dev/null  # warm-up
  for r in $(seq "$reps"); do
    read -r code t < <(timed -o /dev/null "$radicale_url/$user/book/")
    if [ "$code" = 200 ]; then record export radicale "$n" "$r" "$t"; else na export radicale "$n" "GET answered $code"; break; fi
  done
  log "export radicale N=$n: $(median_of export radicale "$n") s"
  for r in $(seq "$reps"); do
    read -r code t < <(timed -o /dev/null -X PROPFIND -H 'Depth: 1' -H 'Content-Type: application/xml; charset=utf-8' \
      --data-binary "@$peers/propfind.xml" "$radicale_url/$user/book/")
    if [ "$code" = 207 ]; then record page radicale-propfind "$n" "$r" "$t"; else na page radicale-propfind "$n" "PROPFIND answered $code"; break; fi
  done
  for r in $(seq "$reps"); do
    read -r code t < <(timed -o /dev/null "$radicale_url/$user/book/$uid.vcf")
    if [ "$code" = 200 ]; then record page radicale-get "$n" "$r" "$t"; else na page radicale-get "$n" "GET answered $code"; break; fi
  done
  for c in 1 16; do
    measure_wrk "rps$c" radicale-propfind "$n" "$c" "$radicale_url/$user/book/" "$peers/propfind.lua"
    measure_wrk "rps$c" radicale-get "$n" "$c" "$radicale_url/$user/book/$uid.vcf" ""
  done
  radicale_stop

  # Veltrin: each import repetition on a freshly started, empty service; the
  # last one stays for the export and page measurements.
  imported=0
  why=$veltrin_reason
  if [ "$veltrin_ok" = 1 ]; then
    total=$reps
    [ "$PROFILE" = 1 ] && total=$((reps + 1))
    for r in $(seq "$total"); do
      veltrin_fresh || { why=$veltrin_reason; veltrin_ok=0; imported=0; break; }
      [ "$r" -gt "$reps" ] && profile_start "import-$n"
      read -r code t < <(timed -o /dev/null -F vcfupload=1 -F "vcffile=@$data/bare-$n.vcf;type=text/vcard" \
        "$veltrin_url/veltrin/index.htm")
      [ "$r" -gt "$reps" ] && profile_stop "import-$n"
      if [ "$code" != 302 ]; then why="the upload answered $code"; imported=0; break; fi
      got=$(veltrin_count)
      if [ "$got" != "$n" ]; then why="the upload stored $got of $n cards"; imported=0; break; fi
      [ "$r" -le "$reps" ] && record import veltrin "$n" "$r" "$t"
      imported=$r
    done
    [ "$imported" -ge "$reps" ] && imported=$reps
  fi
  if [ "$imported" = "$reps" ]; then
    log "import veltrin N=$n: $(median_of import veltrin "$n") s"
    [ "$n" = "$largest" ] && largest_imported=1
    if [ "$n" -ge 10000 ]; then record rss veltrin "$n" 1 "$("$PY" "$peers/peerbench.py" rss "$(veltrin_pid)")"; fi
    timed -o /dev/null "$veltrin_url/veltrin/all.vcf" > /dev/null  # warm-up
    for r in $(seq "$reps"); do
      read -r code t < <(timed -o /dev/null "$veltrin_url/veltrin/all.vcf")
      if [ "$code" = 200 ]; then record export veltrin "$n" "$r" "$t"; else na export veltrin "$n" "all.vcf answered $code"; break; fi
    done
    log "export veltrin N=$n: $(median_of export veltrin "$n") s"
    profile_get "export-$n" /veltrin/all.vcf
    for r in $(seq "$reps"); do
      read -r code t < <(timed -o /dev/null "$veltrin_url/veltrin/index.htm")
      if [ "$code" = 200 ]; then record page veltrin "$n" "$r" "$t"; else na page veltrin "$n" "index.htm answered $code"; break; fi
    done
    profile_get "page-$n" /veltrin/index.htm
    shown=$(curl -s -H "$auth" "$veltrin_url/veltrin/index.htm" | grep -o '<li>' | wc -l)
    check "Veltrin N=$n: index.htm lists $shown entries"
    for c in 1 16; do
      measure_wrk "rps$c" veltrin "$n" "$c" "$veltrin_url/veltrin/index.htm"
    done
  else
    na import veltrin "$n" "$why"
    for m in export page rps1 rps16; do na "$m" veltrin "$n" "no import of $n cards: $why"; done
    [ "$n" -ge 10000 ] && na rss veltrin "$n" "no import of $n cards: $why"
  fi
done

# --- Start-up with the largest document -------------------------------------
startup_times() {  # SERVER N REPS: /START until the first 200, then /STOP
  local r t
  for r in $(seq "$3"); do
    t=$("$PY" "$peers/peerbench.py" startup "$veltrin_port" "$user" "$pass" /veltrin/logo.gif -- \
        "$veltrin_app/veltrind" /START /SILENT) || { na startup "$1" "$2" "no answer after /START"; return; }
    record startup "$1" "$2" "$r" "$t"
    veltrin_stop
  done
}
reps=$(reps_for "${largest:-0}")
if [ "$veltrin_ok" = 1 ] && [ "$largest_imported" = 1 ]; then
  # The document holds the last import of the largest N; the stop saves it.
  veltrin_stop
  cp "$veltrin_app/veltrin/base.xml" "$data/base-$largest.xml"
  entries=$(grep -o '<vCard>' "$data/base-$largest.xml" | wc -l)
  check "start-up document: $entries entries, $(stat -c %s "$data/base-$largest.xml") bytes"
  startup_times veltrin "$largest" "$reps"
  for r in $(seq "$reps"); do
    t=$("$PY" "$peers/peerbench.py" run -- xmllint --noout "$data/base-$largest.xml")
    record startup xmllint "$largest" "$r" "$t"
  done
  log "start-up: Veltrin $(median_of startup veltrin "$largest") s, xmllint $(median_of startup xmllint "$largest") s"
else
  na startup veltrin "$largest" "no saved document of $largest entries: ${why:-$veltrin_reason}"
  na startup xmllint "$largest" "needs Veltrin's saved document of $largest entries"
fi
if [ "$veltrin_ok" = 1 ]; then
  veltrin_stop
  rm -f "$veltrin_app/veltrin/base.xml"
  startup_times veltrin-empty "$largest" "$reps"
  veltrin_start || veltrin_ok=0
else
  na startup veltrin-empty "$largest" "$veltrin_reason"
fi

# --- Static file beside nginx -----------------------------------------------
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
wait_http "$nginx_port" && wait_http "$nginx_auth_port"
# The three servers take turns, round after round, so that other work on the
# machine weighs on all of them alike.
[ "$veltrin_ok" = 1 ] || { na static1 veltrin "" "$veltrin_reason"; na static16 veltrin "" "$veltrin_reason"; }
for c in 1 16; do
  for _ in $(seq "$STATIC_REPEATS"); do
    WRK_REPEATS=1 measure_wrk "static$c" nginx "" "$c" "http://127.0.0.1:$nginx_port/veltrin/logo.gif"
    WRK_REPEATS=1 measure_wrk "static$c" nginx-auth "" "$c" "http://127.0.0.1:$nginx_auth_port/veltrin/logo.gif"
    if [ "$veltrin_ok" = 1 ]; then
      WRK_REPEATS=1 measure_wrk "static$c" veltrin "" "$c" "$veltrin_url/veltrin/logo.gif"
    fi
  done
done
nginx_pids=$(cat "$work/nginx/nginx.pid" 2>/dev/null; ps -o pid= --ppid "$(cat "$work/nginx/nginx.pid" 2>/dev/null || echo 1)" 2>/dev/null || true)
# shellcheck disable=SC2086
record rss nginx 10000 1 "$("$PY" "$peers/peerbench.py" rss $nginx_pids)"

# --- Run information and report ---------------------------------------------
info=$work/runinfo.txt
{
  echo "date:      $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine:   $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, $(uname -sr)"
  echo "load:      $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end (1, 5, 15 min; other work shares the machine)"
  echo "Veltrin:   commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null), build type $(grep -m1 '^CMAKE_BUILD_TYPE:' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null | cut -d= -f2 | grep . || echo "RelWithDebInfo (the project's default)")"
  echo "Radicale:  $(/usr/bin/radicale --version 2>&1 | head -1) (htpasswd md5, owner_only, default max_connections)"
  echo "nginx:     $(nginx -v 2>&1 | sed 's/^nginx version: //') (worker_processes auto, keepalive_timeout 0)"
  echo "wrk:       $(wrk -v 2>&1 | head -1 | cut -d' ' -f1-2), Connection: close, $WRK_REPEATS runs of $WRK_DURATION to $WRK_MAX (about 8 requests per connection for slow pages), time-out run + 60 s"
  echo "xmllint:   $(xmllint --version 2>&1 | head -1)"
  echo "timings:   $REPEATS repetitions ($REPEATS_LARGE for N >= 10000; at most $REPEATS_EACH for one PUT per card), curl time_total"
  for n in "${sizes[@]}"; do
    echo "cards:     N=$n: $(stat -c %s "$data/bare-$n.vcf") bytes (bare types, to Veltrin), $(stat -c %s "$data/param-$n.vcf") bytes (TYPE= types, to Radicale)"
  done
  sed 's/^/check:     /' "$checks"
} > "$info"
cp "$results_tmp" "$RESULTS"
[ "$RESULTS" = "$peers/results.tsv" ] && cp "$info" "$peers/runinfo.txt"
write_report "$info"
exit
}
