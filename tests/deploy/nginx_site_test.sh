#!/usr/bin/env bash
# The shipped nginx site: `nginx -t` accepts it as shipped, and run on a free
# loopback port over a small tree it answers with the caching headers, ETag,
# ranges, conditional requests and content types the README promises.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d /tmp/nginx-site-test.XXXXXX)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "nginx_site_test: $*" >&2; cat "$work/error.log" 2>/dev/null >&2 || true; exit 1; }

wrapper() {  # wrapper <site-file>: an nginx.conf around one site
  cat <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log $work/access.log;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  include $1;
}
CONF
}
mkdir -p "$work/tmp"

# 1. As shipped.
wrapper "$source_dir/deploy/nginx/casino.conf" > "$work/shipped.conf"
nginx -t -q -c "$work/shipped.conf" -p "$work" 2>"$work/t.log" || { cat "$work/t.log" >&2; fail "nginx -t refused the shipped site"; }
echo "nginx_site_test: nginx -t accepts deploy/nginx/casino.conf"

# 2. Live on a free port.
mkdir -p "$work/cdn/games/installed"
printf '0123456789' > "$work/cdn/games/file.bin"
printf 'crc' > "$work/cdn/package_list.ini.crc"
printf 'zip' > "$work/cdn/games/installed/Lobby.ini.zip"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$here/local_nginx_site.sh" "$port" "$work/cdn" > "$work/site.conf"
{ echo "daemon off;"; echo "user $(id -un) $(id -gn);"; wrapper "$work/site.conf"; } > "$work/live.conf"
nginx -c "$work/live.conf" -p "$work" > "$work/stdout.log" 2>&1 &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

base="http://127.0.0.1:$port"
header() { curl -s -D - -o /dev/null --max-time 5 "${@:2}" "$base$1" | tr -d '\r'; }
expect() {  # expect <what> <text> <headers>
  grep -qi -- "$2" <<<"$3" || fail "$1: no '$2' in:"$'\n'"$3"
}
h=$(header /package_list.ini.crc); expect "list check value" "^Cache-Control: no-cache" "$h"; expect "list check value" "^Content-Type: text/plain" "$h"
h=$(header /games/installed/Lobby.ini.zip); expect "manifest" "^Cache-Control: no-cache" "$h"; expect "manifest" "^Content-Type: application/zip" "$h"
h=$(header /games/file.bin); expect "file" "^Cache-Control: public, max-age=300, must-revalidate" "$h"; expect "file" '^ETag: "' "$h"
tag=$(sed -n 's/^ETag: //Ip' <<<"$h")
h=$(header /games/file.bin -H "If-None-Match: $tag"); expect "If-None-Match" "^HTTP/1.1 304" "$h"
h=$(header /games/file.bin -H "Range: bytes=2-5"); expect "Range" "^HTTP/1.1 206" "$h"; expect "Range" "^Content-Range: bytes 2-5/10" "$h"
h=$(header /games/../../etc/passwd --path-as-is); expect "traversal" "^HTTP/1.1 400" "$h"
h=$(header /missing); expect "missing" "^HTTP/1.1 404" "$h"
echo "nginx_site_test: caching headers, ETag, 304, ranges, refusals as promised"

# 3. With its TLS lines turned on (a throw-away certificate): nginx accepts it and
# serves the same tree over HTTPS with the same headers.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=localhost' \
  -addext subjectAltName=DNS:localhost -keyout "$work/tls.key" -out "$work/tls.pem" >/dev/null 2>&1 ||
  fail "openssl could not make a certificate"
kill "$nginx_pid" 2>/dev/null || true
wait "$nginx_pid" 2>/dev/null || true
nginx_pid=
tls_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$here/local_nginx_site.sh" "$tls_port" "$work/cdn" "$work/tls.pem" "$work/tls.key" > "$work/site.conf"
nginx -t -q -c "$work/live.conf" -p "$work" 2>"$work/t.log" || { cat "$work/t.log" >&2; fail "nginx -t refused the site with TLS on"; }
nginx -c "$work/live.conf" -p "$work" > "$work/stdout.log" 2>&1 &
nginx_pid=$!
base="https://localhost:$tls_port"
for _ in $(seq 50); do curl -s --cacert "$work/tls.pem" -o /dev/null "$base/" && break; sleep 0.1; done
h=$(header /package_list.ini.crc --cacert "$work/tls.pem"); expect "list check value over TLS" "^HTTP/1.1 200" "$h"; expect "list check value over TLS" "^Cache-Control: no-cache" "$h"
h=$(header /games/file.bin --cacert "$work/tls.pem"); expect "file over TLS" "^Cache-Control: public, max-age=300, must-revalidate" "$h"
echo "nginx_site_test: the site's TLS lines turned on serve the tree over HTTPS"
