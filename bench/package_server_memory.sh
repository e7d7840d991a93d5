#!/usr/bin/env bash
# Peak resident memory of `casino-ops serve`'s package server beyond its idle
# size (target: at most 64 MB each), in two runs against one served 200 MB file
# (base64 of random bytes: text-like, so its literals go compressed and every
# connection runs the LZ encoder):
#   - 50 clients at once fetch the file with no installed copy, reading as fast
#     as they can for MEMORY_SECONDS (default 30);
#   - one client queues 40 requests for it, each with 2^21 block checksums that
#     share one rolling value, and never reads (held for MEMORY_SECONDS).
# The idle size is the resident size once the server has loaded the packages;
# the peak is VmHWM after a reset at the start of each run (clear_refs 5).
#   bench/package_server_memory.sh   (BENCH_NATIVE_BUILD overrides build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/serve-env
. "$root/scripts/serve-env"
native=${BENCH_NATIVE_BUILD:-$root/build/native}
seconds=${MEMORY_SECONDS:-30}
figure="$root/scripts/bench-figure"
clients="$root/bench/package_server/memory_clients.py"

cmake --build "$native" --target casino-ops -j2 >/dev/null
ops="$native/tools/casino-ops/casino-ops"
work="$root/build/bench-package-memory"
rm -rf "$work"
mkdir -p "$work/packages/Quorvellfetch" "$work/packages/Lobby"
cat > "$work/packages/publish.ini" <<INI
[casino]
casino_name = Memory
skin_name = s
casino_release = 1
[package Quorvellfetch]
version = 1
remote_folder = c
require = Lobby
[package Lobby]
version = 1
remote_folder = l
INI
echo x > "$work/packages/Quorvellfetch/casino.exe"
head -c 150000000 /dev/urandom | base64 -w 76 > "$work/packages/Lobby/big.bin"
size_mb=$(( $(stat -c %s "$work/packages/Lobby/big.bin") / 1000000 ))

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
package_port=$(free_port)
cat > "$work/casino.conf" <<CONF
name = Memory Casino
locator_port = 0
first_server = 127.0.0.1:$((package_port - 2052))
packages = packages
package_port = $package_port
help_port = 0
CONF

serve_pid=
cleanup() {
  if [ -n "$serve_pid" ]; then
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$serve_pid/status"; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
# A fresh server for each run, so that one run's freed but kept memory is not the next's.
start_server() {
  SERVE_READY_SECONDS=60 serve_start "$ops" "$work/ready" "$work/serve.log" 1 \
    --config "$work/casino.conf" --no-reports --no-locator --no-cdn \
    --package-max-per-address 512 ||
    { echo "package server memory: casino-ops serve did not start" >&2; exit 1; }
  serve_pid=$serve_started_pid
  sleep 1
  idle_kb=$(kb VmRSS)
}
stop_server() {
  kill -TERM "$serve_pid"
  wait "$serve_pid" || true
  serve_pid=
}
echo "package server memory: ${size_mb} MB file (load $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$(nproc) cores)"

status=0
run() {  # <label> <figure name> <client arguments...>
  local label=$1 name=$2
  shift 2
  start_server
  echo 5 > "/proc/$serve_pid/clear_refs"
  local result
  result=$(timeout --signal=KILL $((seconds + 120)) python3 "$clients" "$@" "$seconds" || echo failed)
  local peak_kb beyond_kb verdict
  peak_kb=$(kb VmHWM)
  beyond_kb=$(( peak_kb - idle_kb ))
  verdict=met
  [ "$beyond_kb" -le $((64 * 1024)) ] || verdict=MISSED
  [ "$verdict" = met ] || status=1
  echo "  $label: idle $(mb "$idle_kb") MB, peak $(mb "$peak_kb") MB, $(mb "$beyond_kb") MB" \
    "beyond idle (client: $result)  target <= 64 $verdict"
  stop_server
  "$figure" "package server: peak memory beyond idle, $name" "$(mb "$beyond_kb") MB" "<= 64 MB" "$verdict"
}
run "50 clients fetch the file for ${seconds} s" "50 clients fetching ${size_mb} MB" \
  fetch "$package_port" Lobby big.bin 50
run "1 client queues 40 requests with 2^21 checksums each, never reads" \
  "40 queued requests, never read" queue "$package_port" Lobby big.bin 40
grep -c 'checksum limit' "$work/serve.log" | sed 's/^/  log lines of the checksum limit: /'
rm -rf "$work"
exit $status
