#!/usr/bin/env bash
# End-to-end tests of the veltrin program as a service, each in a temporary
# service-manager root and a temporary program folder of its own.
#
# usage: service_e2e.sh CASE PROGRAM SCM_TOOL
set -euo pipefail

case_name=$1
program=$2
scm=$3

work=$(mktemp -d /tmp/service_e2e.XXXXXX)
chmod 755 "$work"
roots=()

fail() {
  echo "FAIL ($case_name): $*" >&2
  exit 1
}

# expect ACTUAL EXPECTED WHAT
expect() {
  if [ "$1" != "$2" ]; then
    printf 'FAIL (%s): %s\n--- expected\n%s\n--- actual\n%s\n' "$case_name" "$3" "$2" "$1" >&2
    exit 1
  fi
}

# Stops whatever service a root still runs, then removes the work folder.
cleanup() {
  for root in "${roots[@]}"; do
    local pid
    pid=$(SCM_ROOT=$root "$scm" query VeltrinService 2>/dev/null | sed -n 's/^PID: //p' || true)
    if [ -n "$pid" ] && [ "$pid" != 0 ]; then
      kill -TERM "$pid" 2>/dev/null || true
      SCM_ROOT=$root "$scm" wait VeltrinService STOPPED 15 >/dev/null 2>&1 || kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A TCP port on which nothing listens now.
free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  fail "no free port"
}

# make_site NAME PORT: a program folder $work/NAME with the program and small
# seed documents; sets app and SCM_ROOT.
make_site() {
  app=$work/$1
  mkdir -p "$app/config" "$app/veltrin" "$app/user"
  cp "$program" "$app/veltrind"
  printf '<xConfig>\r\n  <ServiceProviderPort>%s</ServiceProviderPort>\r\n</xConfig>\r\n' "$2" \
    >"$app/config/configinit.xml"
  printf '<xBase/>\r\n' >"$app/veltrin/baseinit.xml"
  printf '<xUser>\r\n  <User>\r\n    <USER>admin</USER>\r\n    <PASSWORD>secret</PASSWORD>\r\n    <NAME>Admin</NAME>\r\n    <ADMIN/>\r\n  </User>\r\n</xUser>\r\n' \
    >"$app/user/userinit.xml"
  export SCM_ROOT=$work/scm-$1
  roots+=("$SCM_ROOT")
}

# run ARGS...: runs the program; sets out, err and rc.
run() {
  local rc_file=$work/rc
  out=$(timeout 60 "$app/veltrind" "$@" 2>"$work/stderr"; echo $? >"$rc_file")
  err=$(cat "$work/stderr")
  rc=$(cat "$rc_file")
}

wait_state() {
  "$scm" wait VeltrinService "$1" 30 || fail "service not $1"
}

# The day's log, each line checked for its time stamp and shown without it.
log_messages() {
  local line
  cat "$app"/*.log 2>/dev/null | while IFS= read -r line; do
    [[ $line =~ ^[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}:\ (.*)$'\r'$ ]] || fail "log line without time stamp or CR LF: $line"
    echo "${BASH_REMATCH[1]}"
  done
}

http_code() {
  curl -s -o /dev/null -m 10 -w '%{http_code}' "http://127.0.0.1:$1/veltrin/index.htm" || true
}

install_and_start() {
  run /INSTALL
  expect "$out|$err|$rc" "Service installed successfully||0" "install"
  run /START
  expect "$out|$err|$rc" "Starting service.||0" "start"
}

documents_written() {
  for doc in config/config.xml veltrin/base.xml user/user.xml; do
    [ -f "$app/$doc" ] || fail "$doc not written"
  done
  expect "$(cat "$app/veltrin/baseinit.xml")" "$(printf '<xBase/>\r')" "seed file unchanged"
  expect "$(od -An -c "$app/config/config.xml" | tr -s ' \n' ' ')" \
    "$(printf '<xConfig>\r\n  <ServiceProviderPort>%s</ServiceProviderPort>\r\n</xConfig>' "$port" | od -An -c | tr -s ' \n' ' ')" \
    "config.xml bytes"
}

case $case_name in
  install_start_pause_resume_stop)
    port=$(free_port)
    make_site app "$port"
    install_and_start
    grep -qxF "CommandLine=\"$app/veltrind\"" "$SCM_ROOT/services/VeltrinService.svc" || fail "registered command line"
    grep -qxF "DisplayName=Veltrin  - Web Based Address Books" "$SCM_ROOT/services/VeltrinService.svc" || fail "display name"
    wait_state RUNNING
    code=$(http_code "$port")
    [[ $code == 200 || $code == 401 ]] || fail "no HTTP answer on port $port ($code)"
    refused_start='Service "VeltrinService" failed to start with error: "System error 1056: The service is already running."'
    run /START
    expect "$out|$err|$rc" "|$refused_start|1" "start of a running service"
    run /pause
    expect "$out|$err|$rc" "Service paused.||0" "pause"
    wait_state PAUSED
    run /SILENT /START
    expect "$out|$err|$rc" "|$refused_start|1" "silent start of a paused service"
    wait_state PAUSED
    code=$(http_code "$port")
    [[ $code == 200 || $code == 401 ]] || fail "no HTTP answer while paused ($code)"
    run /SILENT /Resume
    expect "$out|$err|$rc" "||0" "silent resume"
    wait_state RUNNING
    run /STOP
    expect "$out|$err|$rc" "Stopping service.||0" "stop"
    wait_state STOPPED
    documents_written
    expect "$(log_messages)" "$(printf 'Starting Veltrin Version 1.0.1\nStopping Veltrin')" "log"
    expect "$(http_code "$port")" "000" "no HTTP answer after the stop"
    ;;

  start_fails_without_document)
    port=$(free_port)
    make_site app "$port"
    rm "$app/user/userinit.xml"
    install_and_start
    wait_state STOPPED
    expect "$(log_messages)" "$(printf 'Starting Veltrin Version 1.0.1\nCould not load file %s/user/userinit.xml: No such file or directory' "$app")" "log"
    [ ! -e "$app/config/config.xml" ] || fail "documents saved after a failed start"
    expect "$(http_code "$port")" "000" "no HTTP server"
    ;;

  start_fails_on_malformed_document)
    port=$(free_port)
    make_site app "$port"
    printf '<xBase><vCard></xBase>' >"$app/veltrin/base.xml"
    install_and_start
    wait_state STOPPED
    expect "$(log_messages)" "$(printf 'Starting Veltrin Version 1.0.1\nCould not load file %s/veltrin/base.xml: File: %s/veltrin/base.xml. Line: 1 Col: 23 Error: Opening and ending tag mismatch: vCard line 1 and xBase' "$app" "$app")" "log"
    ;;

  start_fails_on_bad_port)
    make_site app abc
    install_and_start
    wait_state STOPPED
    expect "$(log_messages)" "$(printf 'Starting Veltrin Version 1.0.1\nUnable to activate HTTP server.')" "log"
    ;;

  start_fails_on_port_in_use)
    port=$(free_port)
    make_site first "$port"
    install_and_start
    wait_state RUNNING
    make_site second "$port"
    install_and_start
    wait_state STOPPED
    expect "$(log_messages)" "$(printf 'Starting Veltrin Version 1.0.1\nUnable to activate HTTP server.')" "log"
    ;;

  sigterm_saves)
    port=$(free_port)
    make_site app "$port"
    install_and_start
    wait_state RUNNING
    pid=$("$scm" query VeltrinService | sed -n 's/^PID: //p')
    [ -n "$pid" ] && [ "$pid" != 0 ] || fail "no process id"
    kill -TERM "$pid"
    wait_state STOPPED
    documents_written
    expect "$(log_messages)" "$(printf 'Starting Veltrin Version 1.0.1\nStopping Veltrin')" "log"
    ;;

  uninstall)
    make_site app "$(free_port)"
    run /INSTALL
    run -UnInstall
    expect "$out|$err|$rc" "Service uninstalled successfully||0" "uninstall"
    [ ! -e "$SCM_ROOT/services/VeltrinService.svc" ] || fail "still registered"
    run /UNINSTALL /SILENT
    expect "$out|$err|$rc" \
      "|Service \"Veltrin  - Web Based Address Books\" failed to uninstall with error: \"System error 1060: The service does not exist.\"|0" \
      "uninstall of a service that is not registered"
    ;;

  non_root_refused)
    [ "$(id -u)" = 0 ] || { echo "needs root to act as another user"; exit 0; }
    port=$(free_port)
    make_site app "$port"
    install_and_start
    wait_state RUNNING
    as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups env "SCM_ROOT=$SCM_ROOT")
    out=$("${as_nobody[@]}" "$app/veltrind" /STOP 2>"$work/stderr") && rc=0 || rc=$?
    expect "$out|$(cat "$work/stderr")|$rc" "Stopping service.||0" "stop by another user"
    "$scm" wait VeltrinService RUNNING 1 || fail "another user stopped the service"
    out=$("${as_nobody[@]}" "$app/veltrind" /INSTALL 2>"$work/stderr") && rc=0 || rc=$?
    expect "$out|$(cat "$work/stderr")|$rc" "|System error 5: Access denied.|1" "install by another user"
    ;;

  service_road_from_shell)
    make_site app "$(free_port)"
    run
    expect "$out|$err|$rc" "||0" "program without arguments"
    event=$(cut -f2- "$SCM_ROOT/eventlog/Application.log")
    expect "$event" "$(printf 'Error\tveltrind\tThe service process could not connect to the service manager: System error 1063: The process was not started by the service manager.')" "event"
    [ -z "$(ls "$app"/*.log 2>/dev/null)" ] || fail "the service started"
    ;;

  *)
    fail "unknown case"
    ;;
esac
echo "ok: $case_name"
