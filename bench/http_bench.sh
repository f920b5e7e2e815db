#!/usr/bin/env bash
# Requests per second of the HTTP server beside nginx, one request per
# connection, on loopback. Both answer the same 1 KiB body; nginx runs with
# keepalive_timeout 0 and wrk sends "Connection: close".
#
# wrk reports a read error for nearly every request to our server: the
# answer has no "Connection: close" line, so wrk sends a second request on
# the connection before it sees the close, and then connects anew. Completed
# requests are what the rate counts.
#
# Usage: http_bench.sh PATH/TO/http_bench_server
# Environment: DURATION (default 10s), CONNECTIONS (64), THREADS (4),
#              NGINX_PORT (19081), SERVER_PORT (19082).
set -euo pipefail

server_bin=${1:?usage: http_bench.sh PATH/TO/http_bench_server}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
nginx_port=${NGINX_PORT:-19081}
server_port=${SERVER_PORT:-19082}

work=$(mktemp -d /tmp/http_bench.XXXXXX)
chmod 755 "$work"
nginx_pid=""
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/logs" "$work/temp"
head -c 1024 /dev/zero | tr '\0' 'x' > "$work/www/index.html"
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/logs/error.log;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/temp;
  proxy_temp_path $work/temp;
  fastcgi_temp_path $work/temp;
  uwsgi_temp_path $work/temp;
  scgi_temp_path $work/temp;
  default_type text/html;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF

nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
"$server_bin" "$server_port" &
server_pid=$!

wait_port() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/index.html" && return 0
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  return 1
}
wait_port "$nginx_port"
wait_port "$server_port"

# Both must send the same 1 KiB body.
for port in "$nginx_port" "$server_port"; do
  size=$(curl -s "http://127.0.0.1:$port/index.html" | wc -c)
  [ "$size" -eq 1024 ] || { echo "port $port sent $size bytes, not 1024" >&2; exit 1; }
done

run_wrk() {  # PORT DURATION
  wrk -t "$threads" -c "$connections" -d "$2" -H 'Connection: close' \
    "http://127.0.0.1:$1/index.html"
}
rate() { awk '/^Requests\/sec:/ { print $2 }'; }

# A short warm-up each, then the measured runs.
run_wrk "$nginx_port" 2s > /dev/null
run_wrk "$server_port" 2s > /dev/null
nginx_out=$(run_wrk "$nginx_port" "$duration")
server_out=$(run_wrk "$server_port" "$duration")
echo "== nginx"; echo "$nginx_out"
echo "== Veltrin HTTP server"; echo "$server_out"
nginx_rps=$(echo "$nginx_out" | rate)
server_rps=$(echo "$server_out" | rate)
awk -v n="$nginx_rps" -v s="$server_rps" -v c="$connections" 'BEGIN {
  printf "connections %d: nginx %.0f req/s, Veltrin %.0f req/s, ratio %.2fx (goal 0.50x)\n", c, n, s, s / n
}'
