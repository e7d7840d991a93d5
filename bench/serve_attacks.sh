#!/usr/bin/env bash
# `casino-ops serve` under attack: one table, one row per attack, each run for
# ATTACK_SECONDS (default 20) against a live serve with every service (CDN,
# package server, report receiver, download URL when a Windows build has an
# install.exe), while an honest client of the attacked service asks every
# quarter second (bench/serve_attacks/attacks.py has the attacks). Per row:
# the honest client's longest wait (target: at most 1 s, none refused), the peak
# resident memory beyond serve's idle size (target: at most 256 MB for every
# row), and for the poison report the reports lost (target: 0).
#   bench/serve_attacks.sh   (BENCH_NATIVE_BUILD overrides build/native)
# As root it runs in a network namespace of its own (a private loopback).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${BENCH_PRIVATE_NET:-}" = "" ]; then
  if [ "$(id -u)" = 0 ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    export BENCH_PRIVATE_NET=1
    exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
  fi
  export BENCH_PRIVATE_NET=0
fi
# shellcheck source=../scripts/serve-env
. "$root/scripts/serve-env"
native=${BENCH_NATIVE_BUILD:-$root/build/native}
seconds=${ATTACK_SECONDS:-20}
figure="$root/scripts/bench-figure"
attacks="$root/bench/serve_attacks/attacks.py"
installer="$root/build/windows/src/install.exe"

cmake --build "$native" --target casino-ops -j2 >/dev/null
ops="$native/tools/casino-ops/casino-ops"
work="$root/build/bench-serve-attacks"
rm -rf "$work"
mkdir -p "$work/cdn" "$work/packages/Lobby" "$work/reports"
head -c 2000 /dev/urandom > "$work/cdn/small.bin"
cat > "$work/packages/publish.ini" <<INI
[casino]
casino_name = Attack
skin_name = s
casino_release = 1
[package Lobby]
version = 1
remote_folder = l
INI
head -c 2000 /dev/urandom > "$work/packages/Lobby/small.bin"
head -c 15000000 /dev/urandom | base64 -w 76 > "$work/packages/Lobby/big.bin"
cat > "$work/casino.conf" <<CONF
name = Attack Casino
locator_port = 0
packages = packages
package_port = 0
cdn_root = cdn
cdn_port = 0
help_port = 0
CONF
download=()
[ -f "$installer" ] && download=(--download-installer "$installer" --download-port 0)

serve_pid=
cleanup() { serve_stop "$serve_pid"; }
trap cleanup EXIT
SERVE_READY_SECONDS=60 serve_start "$ops" "$work/ready" "$work/serve.log" 1 \
  --config "$work/casino.conf" --report-db "$work/reports/reports.sqlite" "${download[@]}" ||
  { echo "serve attacks: casino-ops serve did not start" >&2; exit 1; }
serve_pid=$serve_started_pid
sleep 1
idle_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$serve_pid/status")
port() { serve_port "$work/ready" "$1"; }
echo "serve attacks: ${seconds} s a row (load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores," \
  "idle $((idle_kb / 1024)) MB)"
printf '  %-18s %-10s %-8s %-12s %s\n' attack worst_wait refused peak_beyond other
status=0
peak_beyond_kb=0
row() {  # <name> <ports...>
  local name=$1 line worst failed peak extra
  shift
  line=$(timeout --signal=KILL $((${seconds%.*} + 120)) python3 "$attacks" "$name" "$serve_pid" \
    "$seconds" "$@") || line="worst_ms 99999 failed 1 peak_kb 0 extra 0"
  read -r _ worst _ failed _ peak _ extra <<<"$line"
  local beyond=$(( peak > idle_kb ? peak - idle_kb : 0 ))
  (( beyond > peak_beyond_kb )) && peak_beyond_kb=$beyond
  printf '  %-18s %-10s %-8s %-12s %s\n' "$name" "${worst} ms" "$failed" \
    "$((beyond / 1024)) MB" "$([ "$name" = poison-report ] && echo "$extra lost")"
  local verdict=met
  if (( worst > 1000 || failed > 0 )); then verdict=MISSED; status=1; fi
  "$figure" "serve attacks: honest client's longest wait, $name" "${worst} ms, ${failed} refused" \
    "<= 1000 ms, 0 refused" "$verdict"
  if [ "$name" = poison-report ]; then
    verdict=met
    (( extra == 0 )) || { verdict=MISSED; status=1; }
    "$figure" "serve attacks: reports lost after a poison report" "$extra" "0" "$verdict"
  fi
}
row slowloris "$(port cdn)"
row header-flood "$(port cdn)"
if [ ${#download[@]} -gt 0 ]; then
  row download-clients "$(port download)"
else
  echo "  download-clients   skipped: no Windows build ($installer)"
fi
row queued-package "$(port package)"
row checksum-flood "$(port package)"
row poison-report "$(port report)" "$work/reports/reports.sqlite" "$work/reports/reports.sqlite.spool.dead"
verdict=met
(( peak_beyond_kb <= 256 * 1024 )) || { verdict=MISSED; status=1; }
"$figure" "serve attacks: peak memory beyond idle, every row" "$((peak_beyond_kb / 1024)) MB" \
  "<= 256 MB" "$verdict"
grep -cE "limit|deadline|refused|cut" "$work/serve.log" | sed 's/^/  log lines of limits acting: /'
rm -rf "$work"
exit $status
