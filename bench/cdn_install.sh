#!/usr/bin/env bash
# install.exe on both download roads, and against curl on the same nginx CDN, in
# the same run:
#   bench/cdn_install.sh        (BENCH_NATIVE_BUILD, BENCH_WINDOWS_BUILD override
#                                build/native and build/windows)
#   BENCH_BEFORE_INSTALLER=<an earlier install.exe> bench/cdn_install.sh
#                               each installation is made a second time by that
#                               install.exe, in a fresh prefix against the same
#                               server, and its peak private memory is printed
#                               beside this build's
# Three installations under Wine + Xvfb, each in a fresh prefix, walked by the
# demo's walker: over the CDN road, one of a 200 MB package (one file of
# incompressible bytes) and one of a package of 2,000 files of 16 KiB; over the
# package server's delta road (the locator names no CDN), the same 200 MB
# package. The installer's time is from the Install click to the started
# casino.exe (so it includes locating, the package list and the small client
# package). curl fetches the same remote files (one process, one kept-alive
# connection) from the same server. Prints MB/s and files/s of both, the ratios
# (targets: >= 0.5x curl's MB/s, >= 0.3x its files per second), the delta
# road's MB/s against the CDN road's (target >= 0.9x), and the installer's peak memory (target
# < 32 MB): the peak of the Wine process's private (anonymous) resident memory,
# and its peak resident set including Wine's mapped libraries.
# The locator listens on the branding's fixed port 20000. As root the whole run
# takes a loopback of its own (a network namespace: nginx, casino-ops serve, Xvfb
# and Wine all inside), so it never meets another run's ports; otherwise each
# installation holds /tmp/casino-fixed-ports.lock while its locator runs.
# For the 200 MB package on the CDN road it also prints what a build with a
# content key adds: the SHA-256 check of the package's signed statement
# (bench_content_check --seconds on the same files) as a share of the
# installer's time (target <= 10 %).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${BENCH_PRIVATE_NET:-}" = "" ] && [ "${1:-}" != --inside-display ]; then
  if [ "$(id -u)" = 0 ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    export BENCH_PRIVATE_NET=1
    exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
  fi
  export BENCH_PRIVATE_NET=0
fi

# shellcheck source=cdn_bench_lib.sh
. "$root/bench/cdn_bench_lib.sh"

if [ "${1:-}" = --inside-display ]; then
  bench_inside_display "$@"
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
before_installer=${BENCH_BEFORE_INSTALLER:-}
if [ -n "$before_installer" ] && [ ! -f "$before_installer" ]; then
  echo "bench: BENCH_BEFORE_INSTALLER names no file: $before_installer" >&2
  exit 1
fi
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

# The same installation by the earlier install.exe (BENCH_BEFORE_INSTALLER):
# before_run <kind> <label> cdn|delta sets before_anon, or "-" when none is given.
# install_seconds, peak_anon and peak_rss keep this build's figures.
before_run() {
  before_anon=-
  [ -n "$before_installer" ] || return 0
  local seconds=$install_seconds anon=$peak_anon rss=$peak_rss
  installer=$before_installer install_run "$1" "$2-before" "$3"
  before_anon=$peak_anon
  install_seconds=$seconds peak_anon=$anon peak_rss=$rss
}

results=()
for run in Bulk:cdn Many:cdn Bulk:delta; do
  kind=${run%:*} road=${run#*:}
  label=$kind-$road
  if [ "$road" = delta ]; then
    install_run "$kind" "$label" delta
    pids=()
    bytes=$(du -sb "$work/$kind-src/$kind" | cut -f1)
    sent=$(grep -o '[0-9]* bytes sent' "$work/$label.serve.log" | awk '{ s += $1 } END { print s + 0 }')
    before_run "$kind" "$label" delta
    pids=()
    results+=("$label $bytes - $install_seconds - $peak_anon $peak_rss $sent 0 $before_anon")
    continue
  fi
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
  pids=("$nginx_pid")
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.1
  done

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

  install_run "$kind" "$label" cdn
  install_requests=$(( $(wc -l < "$work/nginx-$kind/access.log") - curl_requests ))
  before_run "$kind" "$label" cdn
  stop_all
  pids=()
  check_seconds=0
  if [ "$label" = Bulk-cdn ]; then
    check_seconds=$("$native/bench/content_check/bench_content_check" --seconds "$work/$kind-src/$kind")
  fi
  results+=("$label $bytes $files $install_seconds $curl_seconds $peak_anon $peak_rss $install_requests $check_seconds $before_anon")
done

figure="$root/scripts/bench-figure"
echo
echo "bench: install.exe (Wine) against curl, same nginx, same files; and on the delta road"
status=0
cdn_bulk_mbps=0
for line in "${results[@]}"; do
  read -r label bytes files install_seconds curl_seconds peak_anon peak_rss requests check_seconds before_anon <<<"$line"
  case $label in
    Bulk-cdn)
      i=$(calc "$bytes / 1000000 / $install_seconds")
      cdn_bulk_mbps=$i
      c=$(calc "$bytes / 1000000 / $curl_seconds")
      ratio=$(calc "$i / $c")
      printf '  200 MB package:      install.exe %7.1f MB/s (%.2f s)   curl %7.1f MB/s (%.2f s)   ratio %.2fx (target >= 0.5x)\n' \
        "$i" "$install_seconds" "$c" "$curl_seconds" "$ratio"
      "$figure" "install.exe, CDN road, 200 MB package" "$(printf '%.1f MB/s' "$i")"
      "$figure" "curl, same nginx, same files" "$(printf '%.1f MB/s' "$c")"
      "$figure" "install.exe CDN road / curl (MB/s)" "$(printf '%.2f' "$ratio")" ">= 0.5" "$(verdict "$ratio >= 0.5")"
      [ "$(calc "int($ratio < 0.5)")" = 1 ] && status=1
      share=$(calc "$check_seconds / $install_seconds")
      printf '  200 MB package:      SHA-256 check of its signed statement %.3f s = %.1f %% of the install time (target <= 10 %%)\n' \
        "$check_seconds" "$(calc "100 * $share")"
      "$figure" "SHA-256 check / install time, 200 MB package" "$(printf '%.1f %%' "$(calc "100 * $share")")" "<= 10 %" "$(verdict "$share <= 0.10")"
      [ "$(calc "int($share > 0.10)")" = 1 ] && status=1
      detail="$requests HTTP requests" ;;
    Many-cdn)
      i=$(calc "$files / $install_seconds")
      c=$(calc "$files / $curl_seconds")
      ratio=$(calc "$i / $c")
      printf '  2,000 x 16 KiB files: install.exe %7.1f files/s (%.2f s)   curl %7.1f files/s (%.2f s)   ratio %.2fx (target >= 0.3x)\n' \
        "$i" "$install_seconds" "$c" "$curl_seconds" "$ratio"
      "$figure" "install.exe, CDN road, 2,000 x 16 KiB files" "$(printf '%.1f files/s' "$i")"
      "$figure" "install.exe CDN road / curl (files/s)" "$(printf '%.2f' "$ratio")" ">= 0.3" "$(verdict "$ratio >= 0.3")"
      [ "$(calc "int($ratio < 0.3)")" = 1 ] && status=1
      detail="$requests HTTP requests" ;;
    Bulk-delta)
      i=$(calc "$bytes / 1000000 / $install_seconds")
      ratio=$(calc "$i / $cdn_bulk_mbps")
      printf '  200 MB package, delta road: install.exe %7.1f MB/s (%.2f s)   CDN road %7.1f MB/s   delta / CDN %.2fx (target >= 0.9x)\n' \
        "$i" "$install_seconds" "$cdn_bulk_mbps" "$ratio"
      "$figure" "install.exe, delta road, 200 MB package" "$(printf '%.1f MB/s' "$i")"
      "$figure" "install.exe delta road / CDN road (MB/s)" "$(printf '%.2f' "$ratio")" ">= 0.9" "$(verdict "$ratio >= 0.9")"
      [ "$(calc "int($ratio < 0.9)")" = 1 ] && status=1
      detail="$requests bytes sent by the package server" ;;
  esac
  printf '    install.exe: %s; peak memory %.1f MB private, %.1f MB resident with Wine'"'"'s libraries (target < 32 MB)\n' \
    "$detail" "$(calc "$peak_anon / 1024")" "$(calc "$peak_rss / 1024")"
  "$figure" "install.exe peak private memory ($label)" "$(printf '%.1f MB' "$(calc "$peak_anon / 1024")")" \
    "< 32 MB" "$(verdict "$peak_anon / 1024 < 32")"
  if [ "$before_anon" != - ]; then
    # One run of each is noisy: the comparison is printed and recorded, and
    # only the 32 MB target decides the exit status.
    printf '    peak private memory: this install.exe %.1f MB   earlier install.exe %.1f MB   difference %+.1f MB (target <= 0)\n' \
      "$(calc "$peak_anon / 1024")" "$(calc "$before_anon / 1024")" "$(calc "($peak_anon - $before_anon) / 1024")"
    "$figure" "earlier install.exe peak private memory ($label)" "$(printf '%.1f MB' "$(calc "$before_anon / 1024")")"
    "$figure" "peak private memory, this - earlier install.exe ($label)" \
      "$(printf '%+.1f MB' "$(calc "($peak_anon - $before_anon) / 1024")")" "<= 0" "$(verdict "$peak_anon <= $before_anon")"
  fi
done
exit $status
