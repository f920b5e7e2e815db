#!/usr/bin/env bash
# The service behind nginx with the sample configuration
# scripts/nginx-veltrin.conf and a throw-away self-signed certificate, all
# on loopback ports, in a temporary folder: pages, form posts and uploads
# over https.
#
# The sample is used as it stands; only its ports, certificate paths and
# service port are replaced, and each replacement must match, so that the
# sample and this test cannot drift apart.
#
# usage: tls_proxy_e2e.sh APP_DIR SCM_TOOL NGINX_CONF
# Exit code 77 (skipped) when the service program, nginx, openssl or curl
# is missing.
set -euo pipefail

app_src=${1:?usage: tls_proxy_e2e.sh APP_DIR SCM_TOOL NGINX_CONF}
scm=${2:?usage: tls_proxy_e2e.sh APP_DIR SCM_TOOL NGINX_CONF}
sample=${3:?usage: tls_proxy_e2e.sh APP_DIR SCM_TOOL NGINX_CONF}

if [ ! -x "$app_src/veltrind" ]; then
  echo "SKIP: the service program $app_src/veltrind is not built"
  exit 77
fi
for tool in nginx openssl curl; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/tls_proxy_e2e.XXXXXX)
# nginx's worker processes run as another user when the test runs as root;
# they write request bodies under the work folder.
chmod 755 "$work"
app=$work/app
export SCM_ROOT=$work/scm
nginx_pid=""
installed=0

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$work/nginx/error.log" ]; then
    echo "--- nginx error log" >&2
    cat "$work/nginx/error.log" >&2
  fi
  exit 1
}

# expect ACTUAL EXPECTED WHAT
expect() {
  if [ "$1" != "$2" ]; then
    printf 'FAIL: %s\n--- expected\n%s\n--- actual\n%s\n' "$3" "$2" "$1" >&2
    exit 1
  fi
}

cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill -TERM "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  if [ "$installed" = 1 ]; then
    "$app/veltrind" /STOP /SILENT >/dev/null 2>&1 || true
    "$scm" wait VeltrinService STOPPED 15 >/dev/null 2>&1 || true
    "$app/veltrind" /UNINSTALL /SILENT >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A TCP port on 127.0.0.1 that nothing listens on now, below the range of
# ports that outgoing connections take.
free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 12768))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  fail "no free port"
}

service_port=$(free_port)
tls_port=$(free_port)
http_port=$(free_port)
[ "$tls_port" != "$service_port" ] && [ "$http_port" != "$service_port" ] && [ "$http_port" != "$tls_port" ] ||
  fail "the same free port was drawn twice"

# ---- The service: a fresh installation of the built program folder ----
cp -r "$app_src" "$app"
rm -f "$app/veltrin/base.xml" "$app/user/user.xml" "$app/config/config.xml" "$app"/*.log
sed -i "s/9555/$service_port/" "$app/config/configinit.xml"
grep -q "<ServiceProviderPort>$service_port<" "$app/config/configinit.xml" || fail "port in the seed configuration"
"$app/veltrind" /INSTALL /SILENT >/dev/null || fail "install"
installed=1
"$app/veltrind" /START /SILENT >/dev/null || fail "start"
"$scm" wait VeltrinService RUNNING 30 >/dev/null || fail "the service did not start"

# ---- A self-signed certificate for 127.0.0.1, made now ----
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.err" || fail "openssl: $(cat "$work/openssl.err")"

# ---- nginx with the sample configuration ----
mkdir -p "$work/nginx"
# replace PATTERN REPLACEMENT: one sed substitution of the sample that must
# change at least one line.
conf=$(cat "$sample")
replace() {
  local changed
  changed=$(printf '%s\n' "$conf" | sed "$1")
  [ "$changed" != "$conf" ] || fail "the sample no longer holds what '$1' replaces"
  conf=$changed
}
replace "/listen \[::\]:/d"
replace "s|listen 80;|listen 127.0.0.1:$http_port;|"
replace "s|listen 443 ssl;|listen 127.0.0.1:$tls_port ssl;|"
replace "s|/etc/letsencrypt/live/book.example.org/fullchain.pem|$work/cert.pem|"
replace "s|/etc/letsencrypt/live/book.example.org/privkey.pem|$work/key.pem|"
replace "s|proxy_pass http://127.0.0.1:9555;|proxy_pass http://127.0.0.1:$service_port;|"
printf '%s\n' "$conf" >"$work/nginx/veltrin.conf"

n=$work/nginx
cat >"$n/nginx.conf" <<EOF
pid $n/nginx.pid;
error_log $n/error.log;
worker_processes 1;
events { worker_connections 64; }
http {
  access_log $n/access.log;
  client_body_temp_path $n/body;
  proxy_temp_path $n/proxy;
  fastcgi_temp_path $n/fastcgi;
  uwsgi_temp_path $n/uwsgi;
  scgi_temp_path $n/scgi;
  include $n/veltrin.conf;
}
EOF
"$nginx_bin" -t -p "$n/" -e "$n/error.log" -c "$n/nginx.conf" >"$work/nginx-t.out" 2>&1 ||
  fail "nginx -t: $(cat "$work/nginx-t.out")"
"$nginx_bin" -p "$n/" -e "$n/error.log" -c "$n/nginx.conf" -g 'daemon off;' &
nginx_pid=$!

site=https://127.0.0.1:$tls_port
tls=(--cacert "$work/cert.pem" -s -m 30)
admin=(-u admin:veltrin)

for _ in $(seq 1 100); do
  code=$(curl "${tls[@]}" -o /dev/null -w '%{http_code}' "$site/veltrin/index.htm" || true)
  [ "$code" = 401 ] && break
  kill -0 "$nginx_pid" 2>/dev/null || fail "nginx ended"
  sleep 0.1
done

# status_of CURL_ARGS...: the status line's code and the Location, on one line.
status_of() {
  curl "${tls[@]}" -o "$work/body" -w '%{http_code} %header{location}' "$@" || true
}

# ---- plain http is only a redirect ----
expect "$(curl -s -m 30 -o /dev/null -w '%{http_code} %header{location}' "http://127.0.0.1:$http_port/veltrin/index.htm")" \
  "301 https://127.0.0.1/veltrin/index.htm" "plain http"

# ---- a page asks for credentials, then shows the signed-in user ----
expect "$(curl "${tls[@]}" -o /dev/null -w '%{http_code} %header{www-authenticate}' "$site/veltrin/index.htm")" \
  '401 Basic realm="Please select your account."' "without credentials"
expect "$(status_of "${admin[@]}" "$site/veltrin/index.htm")" "200 " "signed in"
grep -qF '<title>Contacts - Veltrin</title>' "$work/body" || fail "the address book page"
grep -qF '<span class="who">Signed in as Administrator</span>' "$work/body" ||
  fail "the signed-in user: $(grep -o '<span class="who">[^<]*' "$work/body" || true)"

# ---- a form post as the browser sends it from a page of the site ----
# insert_as ORIGIN FETCH_SITE NAME: posts a new entry with these headers.
insert_as() {
  status_of "${admin[@]}" -H "Origin: $1" -H "Referer: $1/veltrin/edit.htm" -H "Sec-Fetch-Site: $2" \
    --data-urlencode xPath= --data-urlencode Command=insert \
    --data-urlencode "XML=<vCard><FN>$3</FN></vCard>" --data-urlencode Redirect=index.htm?done=added \
    "$site/veltrin/index.htm"
}
listed() {
  curl "${tls[@]}" "${admin[@]}" "$site/veltrin/index.htm" | grep -c -F ">$1</span>" || true
}
expect "$(insert_as "$site" same-origin "Proxy Same")" "302 index.htm?done=added" "same-origin post"
expect "$(listed "Proxy Same")" 1 "the posted entry is listed"

# ---- a form post of another site ----
expect "$(insert_as https://evil.example cross-site "Proxy Evil")" "403 " "cross-site post"
expect "$(cat "$work/body")" "Cross-site request refused." "the refusal's text"
expect "$(listed "Proxy Evil")" 0 "nothing added by the cross-site post"

# ---- uploads: bigger than nginx's default limit, and over the service's ----
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Proxy Upload\r\nEND:VCARD\r\n' >"$work/card.vcf"
head -c $((2 * 1024 * 1024)) /dev/zero | tr '\0' x >"$work/pad.txt"
expect "$(status_of "${admin[@]}" -H "Origin: $site" -F vcfupload=1 -F "pad=<$work/pad.txt" \
  -F "vcffile=@$work/card.vcf;type=text/x-vcard" "$site/veltrin/index.htm")" \
  "302 importedmsg.htm?added=1&skipped=0" "an upload of 2 MiB"
expect "$(listed "Proxy Upload")" 1 "the uploaded card is listed"
truncate -s $((32 * 1024 * 1024 + 1)) "$work/big.vcf"
expect "$(status_of "${admin[@]}" -H "Origin: $site" -H "Content-Type: text/x-vcard" \
  --data-binary "@$work/big.vcf" "$site/veltrin/index.htm" | cut -d' ' -f1)" "413" "an upload over 32 MiB"
# nginx's own answer: it refuses before it takes the body in.
grep -qF '<center>nginx' "$work/body" || fail "the answer over 32 MiB does not come from nginx: $(cat "$work/body")"

echo "ok: tls_proxy_e2e"
