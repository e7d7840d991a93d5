#!/usr/bin/env bash
# install.exe against curl on the same nginx CDN, in the same run:
#   bench/cdn_install.sh        (BENCH_NATIVE_BUILD, BENCH_WINDOWS_BUILD override
#                                build/native and build/windows)
# Two installations under Wine + Xvfb, each in a fresh prefix, walked by the
# demo's walker: one of a 200 MB package (one file of incompressible bytes) and
# one of a package of 2,000 files of 16 KiB. The installer's time is from the
# Install click to the started casino.exe (so it includes locating, the package
# list and the small client package). curl fetches the same remote files (one
# process, one kept-alive connection) from the same server. Prints MB/s and
# files/s of both, the ratios (targets: >= 0.5x curl's MB/s, >= 0.3x its files
# per second) and the installer's peak memory (target < 32 MB): the peak of the
# Wine process's private (anonymous) resident memory, and its peak resident set
# including Wine's mapped libraries. For the 200 MB package it also prints what
# a build with a content key adds: the SHA-256 check of the package's signed
# statement (bench_content_check --seconds on the same files) as a share of the
# installer's time (target <= 10 %).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = --inside-display ]; then
  work=$2 label=$3
  c="$WINEPREFIX/drive_c"
  wineserver -p >/dev/null 2>&1 </dev/null
  trap 'wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true' EXIT
  wine cmd /c exit 0 >/dev/null 2>&1 </dev/null
  (cd "$c/bench" && exec wine 'C:\bench\walker.exe' 'C:\bench\install.exe' - </dev/null \
    >"$work/$label.walker.log" 2>/dev/null) &
  walker=$!
  peak_anon=0 peak_rss=0
  deadline=$((SECONDS + 1800))
  while kill -0 "$walker" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    for pid in $(pgrep -f 'C:\\bench\\install.exe' 2>/dev/null || true); do
      [ -r "/proc/$pid/status" ] || continue
      anon=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
      rss=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
      [ "${anon:-0}" -gt "$peak_anon" ] && peak_anon=$anon
      [ "${rss:-0}" -gt "$peak_rss" ] && peak_rss=$rss
    done
    sleep 0.05
  done
  kill "$walker" 2>/dev/null || true
  wait "$walker" || true
  echo "$peak_anon $peak_rss" > "$work/$label.memory"
  exit 0
fi

native=${BENCH_NATIVE_BUILD:-$root/build/native}
windows=${BENCH_WINDOWS_BUILD:-$root/build/windows}
if [ ! -f "$windows/build.ninja" ]; then
  cmake --preset windows -DCASINO_NATIVE_BUILD_DIR="$native" >/dev/null
fi
cmake --build "$windows" --target casino_install demo_casino demo_walker -j"$(nproc)" >/dev/null
cmake --build "$native" --target casino-ops -j"$(nproc)" >/dev/null
ops="$native/tools/casino-ops/casino-ops"
installer="$windows/src/install.exe"  # the casino_install target
casino=$(find "$windows/demo" -name casino.exe | head -n 1)
walker=$(find "$windows/demo" -name walker.exe | head -n 1)
work="$root/build/bench-cdn"
rm -rf "$work"
mkdir -p "$work"

# Package sources: the demo casino's client and font, plus Bulk or Many.
make_sources() {
  local out=$1 kind=$2
  "$root/demo/stage-packages" "$casino" "$out" >/dev/null
  rm -rf "$out/Lobby"
  mkdir -p "$out/$kind"
  if [ "$kind" = Bulk ]; then
    python3 -c 'import random, sys
r = random.Random(200)
with open(sys.argv[1], "wb") as f:
    for _ in range(200):
        f.write(r.randbytes(1000000))' "$out/Bulk/bulk.bin"
  else
    python3 - "$out/Many" <<'PY'
import os, sys
root = sys.argv[1]
import random
r = random.Random(2000)
for i in range(2000):
    folder = os.path.join(root, "d%02d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.bin" % i), "wb") as f:
        f.write(r.randbytes(16384))
PY
  fi
  cat > "$out/publish.ini" <<INI
[casino]
casino_name    = Bench Casino
skin_name      = classic
casino_release = 1

[package Quorvellfetch]
version       = 1.0
remote_folder = client
require       = $kind

[package $kind]
version       = 1.0
remote_folder = $(echo "$kind" | tr 'A-Z' 'a-z')

[package Fonts - Latin]
version       = 2.37
remote_folder = fonts/latin
source        = Fonts - Latin
label         = DejaVu Sans
INI
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT

# shellcheck source=../scripts/wine-env
. "$root/scripts/wine-env"

# The remote files of package $2 in CDN tree $1, as URLs (from its manifest).
remote_urls() {
  local cdn=$1 package=$2 folder
  folder=$(tr 'A-Z' 'a-z' <<<"$package")
  unzip -p "$cdn/$folder/installed/$package.ini.zip" | tr -d '\r' |
    sed -n 's/^remote_file *= *//p' | sed "s|^|http://127.0.0.1:$port/$folder/|; s| |%20|g"
}

calc() { python3 -c "print($1)"; }
results=()
for kind in Bulk Many; do
  echo "bench: preparing $kind"
  make_sources "$work/$kind-src" "$kind"
  "$ops" publish --packages "$work/$kind-src" --out "$work/$kind-cdn" --created-on bench --quiet
  mkdir -p "$work/nginx-$kind/tmp"
  cat > "$work/nginx-$kind/nginx.conf" <<CONF
daemon off;
# Workers run as whoever runs this (the tree may sit in a folder only they can read).
user $(id -un) $(id -gn);
worker_processes 1;
pid $work/nginx-$kind/nginx.pid;
error_log $work/nginx-$kind/error.log;
events { worker_connections 256; }
http {
  access_log $work/nginx-$kind/access.log;
  client_body_temp_path $work/nginx-$kind/tmp;
  proxy_temp_path $work/nginx-$kind/tmp;
  fastcgi_temp_path $work/nginx-$kind/tmp;
  uwsgi_temp_path $work/nginx-$kind/tmp;
  scgi_temp_path $work/nginx-$kind/tmp;
  default_type application/octet-stream;
  sendfile on;
  server { listen 127.0.0.1:$port; root $work/$kind-cdn; }
}
CONF
  nginx -c "$work/nginx-$kind/nginx.conf" -p "$work/nginx-$kind" &
  nginx_pid=$!
  printf 'name = Demo Casino\nlocator_port = 20000\nfirst_server = 127.0.0.1:15000\ncdn = http://127.0.0.1:%s\nhelp_port = 0\n' \
    "$port" > "$work/$kind.conf"
  # Port 20000 may be held for a while by another run (tests): try for a minute.
  rm -f "$work/$kind.ready"
  for _ in $(seq 30); do
    "$ops" serve --config "$work/$kind.conf" --no-reports --ready-file "$work/$kind.ready" \
      > "$work/$kind.serve.log" 2>&1 &
    serve_pid=$!
    for _ in $(seq 100); do
      [ -f "$work/$kind.ready" ] && break
      kill -0 "$serve_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -f "$work/$kind.ready" ] && break
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
    sleep 2
  done
  pids=("$nginx_pid" "$serve_pid")
  if [ ! -f "$work/$kind.ready" ]; then
    echo "bench: casino-ops serve did not start (is port 20000 taken?)" >&2
    exit 1
  fi

  # curl: the same remote files over one connection.
  remote_urls "$work/$kind-cdn" "$kind" > "$work/$kind.urls"
  files=$(wc -l < "$work/$kind.urls")
  : > "$work/$kind.curlrc"
  while read -r url; do printf 'url = "%s"\noutput = "/dev/null"\n' "$url" >> "$work/$kind.curlrc"; done \
    < "$work/$kind.urls"
  start=$(date +%s.%N)
  curl -s -K "$work/$kind.curlrc"
  curl_seconds=$(calc "$(date +%s.%N) - $start")
  curl_requests=$(wc -l < "$work/nginx-$kind/access.log")
  bytes=$(du -sb "$work/$kind-src/$kind" | cut -f1)

  export WINEPREFIX
  WINEPREFIX=$(wine_fresh_prefix "$windows" "bench-$kind")
  mkdir -p "$WINEPREFIX/drive_c/bench"
  cp "$installer" "$WINEPREFIX/drive_c/bench/install.exe"
  cp "$walker" "$WINEPREFIX/drive_c/bench/walker.exe"
  xvfb-run -a -s '-screen 0 1024x768x24' "$0" --inside-display "$work" "$kind"
  begin=$(sed -n 's/^walker: +\([0-9]*\) ms page 3.*/\1/p' "$work/$kind.walker.log" | tr -d '\r')
  end=$(sed -n 's/^walker: +\([0-9]*\) ms casino.exe started.*/\1/p' "$work/$kind.walker.log" | tr -d '\r')
  read -r peak_anon peak_rss < "$work/$kind.memory"
  stop_all
  pids=()
  if [ -z "$begin" ] || [ -z "$end" ]; then
    echo "bench: the $kind installation did not finish:" >&2
    cat "$work/$kind.walker.log" >&2
    exit 1
  fi
  install_seconds=$(calc "($end - $begin) / 1000")
  # What a build with a content key adds: the check of the package's signed
  # statement (SHA-256 of every file and the signature), timed natively on the
  # same files.
  check_seconds=0
  if [ "$kind" = Bulk ]; then
    check_seconds=$("$native/bench/content_check/bench_content_check" --seconds "$work/$kind-src/$kind")
  fi
  install_requests=$(( $(wc -l < "$work/nginx-$kind/access.log") - curl_requests ))
  results+=("$kind $bytes $files $install_seconds $curl_seconds $peak_anon $peak_rss $install_requests $check_seconds")
done

echo
echo "bench: install.exe (Wine) against curl, same nginx, same files"
status=0
for line in "${results[@]}"; do
  read -r kind bytes files install_seconds curl_seconds peak_anon peak_rss requests check_seconds <<<"$line"
  if [ "$kind" = Bulk ]; then
    i=$(calc "$bytes / 1000000 / $install_seconds")
    c=$(calc "$bytes / 1000000 / $curl_seconds")
    ratio=$(calc "$i / $c")
    printf '  200 MB package:      install.exe %7.1f MB/s (%.2f s)   curl %7.1f MB/s (%.2f s)   ratio %.2fx (target >= 0.5x)\n' \
      "$i" "$install_seconds" "$c" "$curl_seconds" "$ratio"
    [ "$(calc "int($ratio < 0.5)")" = 1 ] && status=1
    share=$(calc "$check_seconds / $install_seconds")
    printf '  200 MB package:      SHA-256 check of its signed statement %.3f s = %.1f %% of the install time (target <= 10 %%)\n' \
      "$check_seconds" "$(calc "100 * $share")"
    [ "$(calc "int($share > 0.10)")" = 1 ] && status=1
  else
    i=$(calc "$files / $install_seconds")
    c=$(calc "$files / $curl_seconds")
    ratio=$(calc "$i / $c")
    printf '  2,000 x 16 KiB files: install.exe %7.1f files/s (%.2f s)   curl %7.1f files/s (%.2f s)   ratio %.2fx (target >= 0.3x)\n' \
      "$i" "$install_seconds" "$c" "$curl_seconds" "$ratio"
    [ "$(calc "int($ratio < 0.3)")" = 1 ] && status=1
  fi
  printf '    install.exe: %s HTTP requests; peak memory %.1f MB private, %.1f MB resident with Wine'"'"'s libraries (target < 32 MB)\n' \
    "$requests" "$(calc "$peak_anon / 1024")" "$(calc "$peak_rss / 1024")"
done
exit $status
