#!/usr/bin/env bash
# Runs the recovery scenarios on one download road, one scenario at a time:
#   run_faults.sh cdn|delta <wine-exec> <faults_test.exe> [test arguments...]
#   run_faults.sh cdn|delta --list      (the road's scenarios)
# Environment: CASINO_OPS, CASINO_INSTALLER, CASINO_DEMO_CASINO, CASINO_SOURCE_DIR,
# CASINO_WINE_CLEAN_PREFIX (scripts/wine-test); CASINO_FAULTS_ALL=1 runs every
# scenario of the road (scripts/faults), otherwise the short set below;
# CASINO_FAULTS_ONLY=<scenario> runs that one; CASINO_FAULTS_TABLE names the file
# that gets one line per scenario (scenario, road, outcome, seconds to recover).
#
# Every scenario gets a fresh prefix, a fresh copy of the published demo casino
# (24 MiB more in the Lobby, so that a large file is in flight) and its own
# casino-ops serve: the locator on the branding's port 20000, the package server
# and the CDN service on free ports behind throttle_proxy.py (4 MB/s), which
# listens where the installer connects: the CDN address of the locator's reply
# (cdn road) or the package server port 17052 (delta road: no CDN address).
#
# The test asks for what only this side can do by writing
# C:\faults\handshake\request.txt and waiting for reply.txt:
#   kill-installer-at <bytes>  kill -9 install.exe's Wine process once a
#                              transfer has carried <bytes>
#   kill-installer             kill -9 it now
#   stop-server / start-server casino-ops serve (all its services) down / up
#   restart-server-at <bytes> [<s>]  kill -9 serve once a transfer has carried
#                              <bytes> (its connections cut), start it again
#                              <s> (3) seconds later
#   stop-first-slot-at <bytes> stop the first package server slot (serve and
#                              its relay) for good
#   republish                  publish the packages again over the CDN tree
#   free-disk                  grow the small drive E: to 96 MiB
#   served-range <name>        whether the CDN service answered a range (206) of a
#                              file whose path holds <name>
#   served-whole-after-range <name>  whether a request for that file asked for a
#                              range the relay dropped (KilledMidFileServerWithoutRanges),
#                              and the CDN service's last answer for it was the
#                              whole file: 200 with all its bytes, never a 206
# Every process started here is stopped, and the small drive unmounted, on exit.
set -euo pipefail
road=$1

# Scenarios per road, in order; the short set runs in `make test`.
case $road in
  cdn)
    all=(KilledMidFileResumes KilledWhileMovingFinishes ServerRestartRetriesAfterCountdown
      LocatorDownThenLaterFinishes DamagedFileFailsThenRepublished DiskFullThenFreed
      SecondInstallerChangesNothing UninstallWhileCasinoRuns KilledMidFileServerWithoutRanges)
    short=(KilledMidFileResumes DamagedFileFailsThenRepublished)
    ;;
  delta)
    all=(KilledMidFileResumes KilledWhileMovingFinishes ServerRestartRetriesAfterCountdown
      SecondSlotTakesOver DiskFullThenFreed)
    short=(KilledMidFileResumes SecondSlotTakesOver)
    ;;
  *)
    echo "run_faults: road is cdn or delta" >&2
    exit 2
    ;;
esac
# run_faults.sh <road> --list: the road's scenarios, one a line.
if [ "${2:-}" = --list ]; then
  printf '%s\n' "${all[@]}"
  exit 0
fi
# As root, the scenarios run in a network namespace of their own (a private
# loopback), so the fixed ports (locator 20000, package server 17052, the second
# slot on 127.0.0.2) never meet another run's; otherwise they need the
# machine-wide lock of those ports (scripts/faults takes it then).
if [ "$(id -u)" = 0 ] && [ -z "${CASINO_FAULTS_PRIVATE_NET:-}" ] && command -v unshare >/dev/null; then
  export CASINO_FAULTS_PRIVATE_NET=1
  exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
wine_exec=$2 exe=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/wine_run_lib.sh"

if [ -n "${CASINO_FAULTS_ONLY:-}" ]; then
  rows=("$CASINO_FAULTS_ONLY")
elif [ "${CASINO_FAULTS_ALL:-0}" = 1 ]; then
  rows=("${all[@]}")
else
  rows=("${short[@]}")
fi

base=$(cd "$(dirname "$exe")" && pwd)/faults-$road${CASINO_FAULTS_ONLY:+-$CASINO_FAULTS_ONLY}
table=${CASINO_FAULTS_TABLE:-$base/table.txt}
rm -rf "$base"
mkdir -p "$base"
"$CASINO_SOURCE_DIR/demo/stage-packages" "$CASINO_DEMO_CASINO" "$base/packages" 24
"$CASINO_OPS" publish --packages "$base/packages" --out "$base/cdn" --created-on faults --quiet


pids=()
serve_pid="" slot_pid="" proxy_pid="" small=""
stop_all() {
  local pid
  [ -n "$serve_pid" ] && wine_run_stop "$serve_pid"
  [ -n "$slot_pid" ] && wine_run_stop "$slot_pid"
  [ -n "$proxy_pid" ] && wine_run_stop "$proxy_pid"
  for pid in "${pids[@]}"; do wine_run_stop "$pid"; done
  serve_pid="" slot_pid="" proxy_pid="" pids=()
  wine_run_end_wine
  if [ -n "$small" ] && mountpoint -q "$small"; then umount "$small" || umount -l "$small"; fi
  small=""
}
trap stop_all EXIT

# Starts casino-ops serve for the scenario in $work; waits until it listens.
start_server() { wine_run_start_serve "$work" run_faults; }
# Stops casino-ops serve: by SIGTERM, which lets transfers under way finish, or
# with "crash" by SIGKILL, which cuts them off.
stop_server() {
  if [ -n "$serve_pid" ] && [ "${1:-}" = crash ]; then kill -9 "$serve_pid" 2>/dev/null || true; fi
  [ -n "$serve_pid" ] && wine_run_stop "$serve_pid"
  serve_pid=""
}

# Starts the relay in front of the server ($listen -> $relay_upstream, at
# $relay_rate bytes per second, with $relay_options).
start_proxy() {
  # shellcheck disable=SC2086
  python3 "$here/throttle_proxy.py" "$listen" "$relay_upstream" "$relay_rate" "$work/proxy.status" \
    $relay_options >>"$work/proxy.log" 2>&1 &
  proxy_pid=$!
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $listen), 1)" \
      2>/dev/null && return 0
    sleep 0.1
  done
  echo "the relay on port $listen did not start within 10 s" >&2
  return 1
}
stop_proxy() {
  [ -n "$proxy_pid" ] && wine_run_stop "$proxy_pid"
  proxy_pid=""
}

# Waits (at most 3 minutes) until a transfer through the proxy has carried $1 bytes.
wait_for_bytes() {
  local deadline=$((SECONDS + 180)) carried
  while [ $SECONDS -lt $deadline ]; do
    carried=$(cat "$work/proxy.status" 2>/dev/null || echo 0)
    [ "${carried:-0}" -ge "$1" ] && return 0
    sleep 0.05
  done
  echo "no transfer carried $1 bytes" >&2
  return 1
}

# kill -9 of every Wine process of this prefix that runs an install.exe.
kill_installer() {
  local proc killed=0
  for proc in /proc/[0-9]*; do
    { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    { tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null | grep -qi 'install\.exe' || continue
    kill -9 "${proc#/proc/}" 2>/dev/null && killed=1
  done
  [ $killed = 1 ] || { echo "no install.exe running" >&2; return 1; }
}

# Whether a request for the CDN file whose path holds $1 asked for a range that
# the relay dropped, and the service's last answer for that file was 200 with
# every byte of it, with no 206 ever.
served_whole_after_range() {
  local name=$1 file size last
  grep -Eq "^dropped Range: bytes=[1-9][0-9]*- of GET [^ ]*${name}" "$work/proxy.log" ||
    { echo "no range asked for $name" >&2; return 1; }
  ! grep -Eq "GET [^ ]*${name}[^ ]* -> 206" "$work/serve.log" ||
    { echo "$name was answered by a range" >&2; return 1; }
  file=$(find "$work/cdn" -type f -path "*${name}*" | head -n 1)
  size=$(stat -c %s "$file")
  last=$(grep -E "GET [^ ]*${name}[^ ]* -> " "$work/serve.log" | tail -n 1)
  [[ "$last" =~ " -> 200 $size"$ ]] ||
    { echo "last answer for $name: ${last:-none} (the file has $size bytes)" >&2; return 1; }
}

# Carries out one request of the test; prints the reply.
serve_request() {
  local what=$1 argument=${2:-}
  case $what in
    kill-installer-at) wait_for_bytes "$argument" && kill_installer ;;
    kill-installer) kill_installer ;;
    stop-server) stop_server ;;
    start-server) start_server ;;
    restart-server-at)
      # The relay goes down and up with the server: while the server is down its
      # port refuses connections, as a restarting server's does.
      wait_for_bytes "$argument" && stop_server crash && stop_proxy && sleep "${3:-3}" &&
        start_server && start_proxy ;;
    stop-first-slot-at)
      # The whole first slot goes: its server and the relay in front of it.
      wait_for_bytes "$argument" && stop_server crash && stop_proxy ;;
    republish)
      "$CASINO_OPS" publish --packages "$work/packages" --out "$work/cdn" --created-on faults \
        --quiet ;;
    free-disk) mount -o remount,size=96m "$small" ;;
    # Whether the CDN service answered a range of a file whose path holds $2 (206).
    served-range) grep -Eq "GET [^ ]*${argument}[^ ]* -> 206" "$work/serve.log" ;;
    served-whole-after-range) served_whole_after_range "$argument" ;;
    *) echo "unknown request $what" >&2; return 1 ;;
  esac
}

run_row() {
  local row=$1
  shift
  work=$base/$row
  mkdir -p "$work"
  relay_rate=4000000 relay_options=""
  if [ "$row" = KilledMidFileServerWithoutRanges ]; then
    # A 100 MiB large file, behind a relay that drops every Range (a server that
    # does not honour it), fast enough that the whole file comes twice in seconds.
    "$CASINO_SOURCE_DIR/demo/stage-packages" "$CASINO_DEMO_CASINO" "$work/packages" 100
    "$CASINO_OPS" publish --packages "$work/packages" --out "$work/cdn" --created-on faults --quiet
    relay_rate=12000000 relay_options=--drop-ranges
  else
    cp -a "$base/packages" "$work/packages"
    cp -a "$base/cdn" "$work/cdn"
  fi
  local proxy_port upstream_port package_port
  proxy_port=$(wine_run_free_port)
  upstream_port=$(wine_run_free_port)
  package_port=$(wine_run_free_port)
  {
    echo "name = Demo Casino"
    echo "locator_port = 20000"
    echo "first_server = 127.0.0.1:15000"
    [ "$row" = SecondSlotTakesOver ] && echo "server = 127.0.0.2"
    [ "$road" = cdn ] && echo "cdn = http://127.0.0.1:$proxy_port"
    echo "cdn_root = cdn"
    echo "cdn_port = $([ "$road" = cdn ] && echo "$upstream_port" || echo "$(wine_run_free_port)")"
    echo "packages = packages"
    echo "package_port = $([ "$road" = delta ] && echo "$upstream_port" || echo "$package_port")"
    echo "help_port = 0"
  } >"$work/casino.conf"
  start_server
  # The installer reaches the CDN or the first package server slot through the proxy.
  listen=$proxy_port
  [ "$road" = delta ] && listen=17052
  relay_upstream=$upstream_port
  start_proxy
  if [ "$row" = SecondSlotTakesOver ]; then
    # The second slot: a package server of its own on 127.0.0.2, port 15000 + 2052.
    printf 'name = Demo Casino\npackages = packages\npackage_port = 17052\n' >"$work/slot.conf"
    serve_start "$CASINO_OPS" "$work/slot.ready" "$work/slot.log" 1 --config "$work/slot.conf" \
      --bind 127.0.0.2 --no-locator --no-cdn --no-reports ||
      { echo "the second slot's server did not start" >&2; return 1; }
    slot_pid=$serve_started_pid
  fi

  wine_run_new_prefix "$work/prefix"
  # The published tree, for scenarios that change what the CDN serves.
  export CASINO_FAULTS_CDN=$work/cdn CASINO_FAULTS_ROAD=$road
  local c=$WINEPREFIX/drive_c
  mkdir -p "$c/faults/handshake"
  # Where the end-to-end helpers look: the installer and the staged packages.
  cp "$CASINO_INSTALLER" "$c/e2e/install.exe"
  cp -a "$work/packages" "$c/e2e/expected"
  cp "$exe" "$c/faults/"
  if [ "$row" = DiskFullThenFreed ]; then
    # A small drive E: (tmpfs, 16 MiB) for the install folder.
    small=$work/small
    mkdir -p "$small"
    mount -t tmpfs -o size=16m tmpfs "$small"
    ln -sfn "$small" "$WINEPREFIX/dosdevices/e:"
  fi
  wine_run_start_wine

  local started=$SECONDS status
  (cd "$c/faults" && exec "$wine_exec" "c:\\faults\\$(basename "$exe")" \
    --gtest_filter="Faults.$row" "$@") &
  local test_pid=$!
  while kill -0 "$test_pid" 2>/dev/null; do
    if [ -f "$c/faults/handshake/request.txt" ]; then
      local request
      request=$(tr -d '\r' <"$c/faults/handshake/request.txt")
      rm -f "$c/faults/handshake/request.txt"
      echo "run_faults: $row asks: $request"
      # shellcheck disable=SC2086
      if serve_request $request 2>"$work/request.err"; then
        echo ok >"$c/faults/handshake/reply.tmp"
      else
        echo "run_faults: $request failed: $(cat "$work/request.err")" >&2
        echo failed >"$c/faults/handshake/reply.tmp"
      fi
      mv "$c/faults/handshake/reply.tmp" "$c/faults/handshake/reply.txt"
    fi
    sleep 0.05
  done
  set +e
  wait "$test_pid"
  status=$?
  set -e
  local outcome seconds
  outcome=$(tr -d '\r' 2>/dev/null <"$c/faults/outcome.txt" | cut -f1)
  seconds=$(tr -d '\r' 2>/dev/null <"$c/faults/outcome.txt" | cut -f2)
  [ $status = 0 ] || outcome="FAILED${outcome:+ ($outcome)}"
  printf '%s\t%s\t%s\t%s\n' "$row" "$road" "${outcome:-FAILED}" "${seconds:--}" |
    tee -a "$base/rows.txt" >>"$table"
  echo "run_faults: $row on the $road road: ${outcome:-FAILED}, ${seconds:--} s to recover" \
    "(scenario $((SECONDS - started)) s)"
  stop_all
  unset WINEPREFIX
  return $status
}

failed=0
: >"$base/rows.txt"
for row in "${rows[@]}"; do
  run_row "$row" "$@" || failed=1
done
echo "run_faults: the $road road"
printf '  %-38s %-6s %-70s %s\n' scenario road outcome "time to recover (s)"
while IFS=$'\t' read -r name on outcome seconds; do
  printf '  %-38s %-6s %-70s %s\n' "$name" "$on" "$outcome" "$seconds"
done <"$base/rows.txt"
exit $failed
