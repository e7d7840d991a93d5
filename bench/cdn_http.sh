#!/usr/bin/env bash
# casino-ops serve's CDN service against nginx on the same tree, measured with
# wrk on loopback:
#   - small files: 2,000 files of 1-30 KB, wrk's requests spread over all of
#     them, 2 threads and 16 kept-alive connections: requests a second
#     (target: at least 0.8x nginx's);
#   - one 20 MB file, 4 connections fetching it again and again: MB a second
#     (target: at least 0.9x nginx's).
# Both servers get one worker (serve runs every service on one thread), keep
# connections for 1,000 requests, send files by sendfile and write one log
# line per request to a file. Each run lasts CDN_HTTP_SECONDS (default 10).
#   bench/cdn_http.sh   (BENCH_NATIVE_BUILD overrides build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${BENCH_NATIVE_BUILD:-$root/build/native}
seconds=${CDN_HTTP_SECONDS:-10}
figure="$root/scripts/bench-figure"
command -v wrk >/dev/null || { echo "cdn_http: wrk is missing (scripts/packages/test)"; exit 1; }
command -v nginx >/dev/null || { echo "cdn_http: nginx is missing (scripts/packages/test)"; exit 1; }

cmake --build "$native" --target casino-ops -j2 >/dev/null
ops="$native/tools/casino-ops/casino-ops"
work="$root/build/bench-cdn-http"
rm -rf "$work"
mkdir -p "$work/cdn/files" "$work/nginx"

# The tree: small files of 1-30 KB (fixed sizes, random bytes) and the large one.
python3 - "$work/cdn/files" <<'PY'
import os, random, sys
random.seed(7)
for i in range(2000):
    with open(os.path.join(sys.argv[1], "f%04d.bin" % i), "wb") as f:
        f.write(os.urandom(random.randint(1000, 30000)))
PY
head -c 20000000 /dev/urandom > "$work/cdn/large.bin"

# wrk's request list: every small file, in turn per connection.
cat > "$work/small.lua" <<'LUA'
local paths = {}
for i = 0, 1999 do paths[#paths + 1] = string.format("/files/f%04d.bin", i) end
local next_path = 0
request = function()
  next_path = next_path % #paths + 1
  return wrk.format("GET", paths[next_path])
end
done = function(summary, latency, requests)
  local seconds = summary.duration / 1e6
  io.write(string.format("RESULT %.1f %.1f %d\n", summary.requests / seconds,
                         summary.bytes / seconds / 1e6,
                         summary.errors.status + summary.errors.read + summary.errors.connect))
end
LUA
sed -e '/^local paths/,/^end$/d' "$work/small.lua" > "$work/large.lua"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
nginx_port=$(free_port)
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $work/nginx/access.log;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/cdn;
  }
}
CONF
cat > "$work/casino.conf" <<CONF
name = Bench Casino
locator_port = 0
help_port = 0
cdn_root = cdn
cdn_port = 0
CONF

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
nginx -c "$work/nginx/nginx.conf" &
pids+=($!)
"$ops" serve --config "$work/casino.conf" --no-locator --no-reports --no-packages \
  --ready-file "$work/ready" > "$work/serve.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -f "$work/ready" ] && curl -s -o /dev/null "http://127.0.0.1:$nginx_port/large.bin" && break
  sleep 0.1
done
serve_port=$(awk '$1 == "cdn" { print $2 }' "$work/ready")

# run <port> <script> <threads> <connections> <path>: "requests/s MB/s errors"
run() {
  wrk -t"$3" -c"$4" -d"${seconds}s" -s "$work/$2" "http://127.0.0.1:$1$5" |
    awk '$1 == "RESULT" { print $2, $3, $4 }'
}
# A warm-up pass of each server, so that both read the tree from the page cache.
wrk -t1 -c4 -d2s -s "$work/small.lua" "http://127.0.0.1:$nginx_port/" >/dev/null
wrk -t1 -c4 -d2s -s "$work/small.lua" "http://127.0.0.1:$serve_port/" >/dev/null

read -r nginx_small_rps _ nginx_small_errors <<<"$(run "$nginx_port" small.lua 2 16 /)"
read -r serve_small_rps _ serve_small_errors <<<"$(run "$serve_port" small.lua 2 16 /)"
read -r _ nginx_large_mbs nginx_large_errors <<<"$(run "$nginx_port" large.lua 1 4 /large.bin)"
read -r _ serve_large_mbs serve_large_errors <<<"$(run "$serve_port" large.lua 1 4 /large.bin)"

calc() { python3 -c "print($1)"; }
verdict() { if [ "$(calc "int($1)")" = 1 ]; then echo met; else echo MISSED; fi; }
small_ratio=$(calc "round($serve_small_rps / $nginx_small_rps, 2)")
large_ratio=$(calc "round($serve_large_mbs / $nginx_large_mbs, 2)")
echo "cdn http: small files (1-30 KB): serve $serve_small_rps requests/s, nginx $nginx_small_rps" \
  "requests/s: ${small_ratio}x (target >= 0.8x); errors serve $serve_small_errors, nginx $nginx_small_errors"
echo "cdn http: 20 MB file: serve $serve_large_mbs MB/s, nginx $nginx_large_mbs MB/s:" \
  "${large_ratio}x (target >= 0.9x); errors serve $serve_large_errors, nginx $nginx_large_errors"
small_verdict=$(verdict "$small_ratio >= 0.8 and $serve_small_errors == 0")
large_verdict=$(verdict "$large_ratio >= 0.9 and $serve_large_errors == 0")
"$figure" "cdn http: small files, serve vs nginx (requests/s)" "${small_ratio}x" ">= 0.8x" "$small_verdict"
"$figure" "cdn http: 20 MB file, serve vs nginx (MB/s)" "${large_ratio}x" ">= 0.9x" "$large_verdict"
rm -rf "$work"
[ "$small_verdict" = met ] && [ "$large_verdict" = met ]
