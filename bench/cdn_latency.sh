#!/usr/bin/env bash
# The CDN road at the network's speed: install.exe's download page against curl
# on the same files from the same nginx, with no added delay and with a 50 ms
# round trip (bench/relay/latency_relay.py between the clients and nginx; no
# kernel delay module is needed):
#   bench/cdn_latency.sh     (BENCH_NATIVE_BUILD, BENCH_WINDOWS_BUILD override
#                             build/native and build/windows; LATENCY_RTTS="0 50",
#                             LATENCY_KINDS="Many Bulk" choose the runs;
#                             BENCH_TRACE_LEVEL=1 keeps the download trace)
# Two packages beside the demo casino's client and font: Many, 2,000 files of
# 1-30 KB (random bytes, seeded), and Bulk, one file of 100 MiB. For each
# package and round trip, one run of each: install.exe under Wine walked by the
# demo's walker (the download page: Install click to the started casino.exe),
# curl over one kept-alive connection, and curl --parallel --parallel-max 8.
# Targets: 2,000 files at 50 ms <= 1.2x curl --parallel-max 8; 2,000 files with
# no delay <= 5x curl over one connection; 100 MiB >= 0.5x curl's MB/s over the
# transfer itself (nginx's $request_time of the one GET of the big file).
# The 2,000 files also go over the package server's delta road (casino-ops
# serve, the same round trip added by a relay before it): its time against the
# CDN road's in the same run, targets <= 1.2x with no delay and <= 1.5x at 50 ms.
# Beside each run: install.exe's peak memory and the CPU seconds of install.exe
# and of its prefix's wineserver on the download page (per file for Many).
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
installer="$windows/src/install.exe"
casino=$(find "$windows/demo" -name casino.exe | head -n 1)
walker=$(find "$windows/demo" -name walker.exe | head -n 1)
work="$root/build/bench-latency"
rm -rf "$work"
mkdir -p "$work"
rtts=${LATENCY_RTTS:-0 50}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
relay_port=$(free_port)
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop_all EXIT
# shellcheck source=../scripts/wine-env
. "$root/scripts/wine-env"

make_sources() {
  local out=$1 kind=$2
  "$root/demo/stage-packages" "$casino" "$out" >/dev/null
  rm -rf "$out/Lobby"
  mkdir -p "$out/$kind"
  python3 - "$out/$kind" "$kind" <<'PY'
import os, random, sys
root, kind = sys.argv[1], sys.argv[2]
r = random.Random(2000)
if kind == "Bulk":
    with open(os.path.join(root, "bulk.bin"), "wb") as f:
        for _ in range(100):
            f.write(r.randbytes(1 << 20))
else:
    for i in range(2000):
        folder = os.path.join(root, "d%02d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%04d.bin" % i), "wb") as f:
            f.write(r.randbytes(r.randint(1000, 30000)))
PY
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

# nginx serving tree $1, logging each request with its time ($request_time).
start_nginx() {
  local tree=$1 dir=$work/nginx
  mkdir -p "$dir/tmp"
  : > "$dir/access.log"
  cat > "$dir/nginx.conf" <<CONF
daemon off;
user $(id -un) $(id -gn);
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 512; }
http {
  log_format timed '\$request_time \$status \$body_bytes_sent \$request_uri';
  access_log $dir/access.log timed;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 1000;
  server { listen 127.0.0.1:$port; root $tree; }
}
CONF
  nginx -c "$dir/nginx.conf" -p "$dir" &
  pids+=("$!")
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "bench: nginx did not start" >&2
  exit 1
}

# The remote files of package $2 in CDN tree $1, as URLs through $3.
remote_urls() {
  local cdn=$1 package=$2 base=$3 folder
  folder=$(tr 'A-Z' 'a-z' <<<"$package")
  unzip -p "$cdn/$folder/installed/$package.ini.zip" | tr -d '\r' |
    sed -n 's/^remote_file *= *//p' | sed "s|^|$base/$folder/|; s| |%20|g"
}

# Seconds curl needs for the URLs of file $1 (extra curl options after it).
curl_seconds() {
  local urls=$1 start
  shift
  : > "$work/curlrc"
  while read -r url; do printf 'url = "%s"\noutput = "/dev/null"\n' "$url" >> "$work/curlrc"; done < "$urls"
  start=$(date +%s.%N)
  curl -s "$@" -K "$work/curlrc"
  calc "$(date +%s.%N) - $start"
}

# Seconds nginx spent on the last GET of $1 in its log.
request_seconds() {
  awk -v uri="$1" '$4 == uri { t = $1 } END { print t + 0 }' "$work/nginx/access.log"
}

figure="$root/scripts/bench-figure"
status=0
echo "bench: install.exe's download page against curl, same nginx, same files"
for kind in ${LATENCY_KINDS:-Many Bulk}; do
  echo "bench: preparing $kind"
  make_sources "$work/$kind-src" "$kind"
  "$ops" publish --packages "$work/$kind-src" --out "$work/$kind-cdn" --created-on bench --quiet
  start_nginx "$work/$kind-cdn"
  bytes=$(du -sb "$work/$kind-src/$kind" | cut -f1)
  for rtt in $rtts; do
    base="http://127.0.0.1:$port"
    if [ "$rtt" != 0 ]; then
      rm -f "$work/relay.ready"
      python3 "$root/bench/relay/latency_relay.py" --listen "$relay_port" \
        --target "127.0.0.1:$port" --rtt-ms "$rtt" --ready "$work/relay.ready" &
      relay_pid=$!
      for _ in $(seq 100); do [ -f "$work/relay.ready" ] && break; sleep 0.1; done
      base="http://127.0.0.1:$relay_port"
    fi
    remote_urls "$work/$kind-cdn" "$kind" "$base" > "$work/$kind.urls"
    files=$(wc -l < "$work/$kind.urls")
    one=$(curl_seconds "$work/$kind.urls")
    curl_big=$(request_seconds "/bulk/bulk.bin")
    parallel=$(curl_seconds "$work/$kind.urls" --parallel --parallel-max 8 --parallel-immediate)
    label="$kind-rtt$rtt"
    install_run "$kind" "$label" cdn "$base"
    install_big=$(request_seconds "/bulk/bulk.bin")
    if [ "$rtt" != 0 ]; then
      kill "$relay_pid" 2>/dev/null || true
      wait "$relay_pid" 2>/dev/null || true
    fi
    if [ "$kind" = Many ]; then
      cdn_seconds=$install_seconds cdn_anon=$peak_anon
      install_run "$kind" "$label-delta" delta "" "$rtt"
      delta_seconds=$install_seconds
      install_seconds=$cdn_seconds peak_anon=$cdn_anon
      rd=$(calc "$delta_seconds / $cdn_seconds")
      target=$([ "$rtt" = 0 ] && echo 1.2 || echo 1.5)
      printf '  2,000 files of 1-30 KB, %s ms added: delta road %.2f s   CDN road %.2f s   delta / CDN %.2fx (target <= %sx)\n' \
        "$rtt" "$delta_seconds" "$cdn_seconds" "$rd" "$target"
      "$figure" "install.exe delta road, 2,000 files, ${rtt} ms" "$(printf '%.2f s' "$delta_seconds")"
      "$figure" "install.exe delta road / CDN road time, 2,000 files, ${rtt} ms" "$(printf '%.2f' "$rd")" "<= $target" "$(verdict "$rd <= $target")"
      [ "$(calc "int($rd > $target)")" = 1 ] && status=1
      r1=$(calc "$install_seconds / $one")
      r8=$(calc "$install_seconds / $parallel")
      printf '  2,000 files of 1-30 KB, %s ms added: install.exe %.2f s   curl one connection %.2f s (%.1fx)   curl 8 parallel %.2f s (%.2fx)\n' \
        "$rtt" "$install_seconds" "$one" "$r1" "$parallel" "$r8"
      "$figure" "install.exe download page, 2,000 files, ${rtt} ms" "$(printf '%.2f s' "$install_seconds")"
      "$figure" "curl one connection, 2,000 files, ${rtt} ms" "$(printf '%.2f s' "$one")"
      "$figure" "curl --parallel-max 8, 2,000 files, ${rtt} ms" "$(printf '%.2f s' "$parallel")"
      if [ "$rtt" = 0 ]; then
        "$figure" "install.exe / curl one connection, 2,000 files, 0 ms" "$(printf '%.2f' "$r1")" "<= 5" "$(verdict "$r1 <= 5")"
        [ "$(calc "int($r1 > 5)")" = 1 ] && status=1
      else
        "$figure" "install.exe / curl 8 parallel, 2,000 files, ${rtt} ms" "$(printf '%.2f' "$r8")" "<= 1.2" "$(verdict "$r8 <= 1.2")"
        [ "$(calc "int($r8 > 1.2)")" = 1 ] && status=1
      fi
    else
      ci=$(calc "$bytes / 1000000 / max($install_big, 0.001)")
      cc=$(calc "$bytes / 1000000 / max($curl_big, 0.001)")
      ratio=$(calc "$ci / $cc")
      printf '  100 MiB file, %s ms added: download page %.2f s; the transfer itself: install.exe %.1f MB/s (%.2f s)   curl %.1f MB/s (%.2f s)   ratio %.2fx\n' \
        "$rtt" "$install_seconds" "$ci" "$install_big" "$cc" "$curl_big" "$ratio"
      "$figure" "install.exe download page, 100 MiB, ${rtt} ms" "$(printf '%.2f s' "$install_seconds")"
      "$figure" "install.exe / curl MB/s, 100 MiB transfer, ${rtt} ms" "$(printf '%.2f' "$ratio")" ">= 0.5" "$(verdict "$ratio >= 0.5")"
      [ "$(calc "int($ratio < 0.5)")" = 1 ] && status=1
    fi
    printf '    install.exe peak memory %.1f MB private; CPU on the download page: install.exe %.2f s, its wineserver %.2f s\n' \
      "$(calc "$peak_anon / 1024")" "$page_cpu" "$server_cpu"
    if [ "$kind" = Many ]; then
      # The whole page's CPU over its files: the per-file work plus the page's
      # fixed work (the client package, registry, shortcuts, starting casino.exe).
      per_file=$(calc "$page_cpu * 1000 / $files")
      server_per_file=$(calc "$server_cpu * 1000 / $files")
      printf '    CPU per file (whole page / %d files): install.exe %.2f ms, wineserver %.2f ms\n' \
        "$files" "$per_file" "$server_per_file"
      "$figure" "install.exe CPU per file, 2,000 files, ${rtt} ms" "$(printf '%.2f ms' "$per_file")"
      "$figure" "wineserver CPU per file, 2,000 files, ${rtt} ms" "$(printf '%.2f ms' "$server_per_file")"
    fi
  done
  stop_all
done
exit $status
