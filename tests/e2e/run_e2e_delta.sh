#!/usr/bin/env bash
# Runs the package-server end-to-end test:
#   run_e2e_delta.sh <wine-exec> <test.exe> [test arguments...]
# Environment: CASINO_OPS (native casino-ops), CASINO_INSTALLER (install.exe),
# CASINO_DEMO_CASINO (the demo casino.exe), CASINO_SOURCE_DIR, and
# CASINO_WINE_CLEAN_PREFIX (from scripts/wine-test).
#
# Stages the demo casino's packages (demo/stage-packages, with 16 MiB of lobby
# media so that a file is in flight long enough to stop it, an empty file between
# two others and 300 more files: add_edge_files.sh) and runs
# casino-ops serve with the locator (the branding's port 20000, no content
# network) and the package server on a free port. The locator names two
# servers: slot 0 reaches the package server through package_proxy.py (which
# the test can tell to hold or drop a transfer), slot 1 reaches it directly.
#
# The test gets, as Windows paths (Z:\...):
#   CASINO_E2E_PACKAGES   the served package folders (it may change a file)
#   CASINO_E2E_SERVE_LOG  the package server's log
#   CASINO_E2E_PROXY_LOG  the proxy's log
#   CASINO_E2E_CONTROL    the proxy's control folder; a file "restart-serve"
#                         there makes this script restart casino-ops serve (the
#                         packages are read at start) and then remove the file.
# Every process started here is stopped on exit.
set -euo pipefail
wine_exec=$1 exe=$2
shift 2
. "$(dirname "$0")/wine_run_lib.sh"

work=$(cd "$(dirname "$exe")" && pwd)/e2e-delta-run
rm -rf "$work"
mkdir -p "$work/control"
"$CASINO_SOURCE_DIR/demo/stage-packages" "$CASINO_DEMO_CASINO" "$work/packages" 16
"$CASINO_SOURCE_DIR/tests/e2e/add_edge_files.sh" "$work/packages" many

# The installer adds 2052 to a server's port to reach its package server.
direct=$(wine_run_free_port)
proxied=$(wine_run_free_port)
while [ "$proxied" = "$direct" ]; do proxied=$(wine_run_free_port); done

pids=()
serve_pid=
stop_all() {
  local pid
  for pid in "${pids[@]}" $serve_pid; do wine_run_stop "$pid"; done
  wine_run_end_wine "$work/prefix"
}
trap stop_all EXIT

cat > "$work/casino.conf" <<CONF
name = Demo Casino
locator_port = 20000
first_server = 127.0.0.1:$((proxied - 2052))
server_port = $((direct - 2052))
server = 127.0.0.1
packages = packages
help_port = 0
CONF

start_serve() { wine_run_start_serve "$work" run_e2e_delta; }
stop_serve() {
  if [ -n "$serve_pid" ]; then
    wine_run_stop "$serve_pid"
    serve_pid=
  fi
}

start_serve
python3 "$CASINO_SOURCE_DIR/tests/e2e/package_proxy.py" "$proxied" "$direct" "$work/control" \
  "$work/proxy.ready" "$work/proxy.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -f "$work/proxy.ready" ] && break
  sleep 0.1
done
[ -f "$work/proxy.ready" ] || { echo "run_e2e_delta: the proxy did not start" >&2; exit 1; }

windows_path() { echo "Z:${1//\//\\}"; }
wine_run_new_prefix "$work/prefix"
CASINO_E2E_PACKAGES=$(windows_path "$work/packages")
CASINO_E2E_SERVE_LOG=$(windows_path "$work/serve.log")
CASINO_E2E_PROXY_LOG=$(windows_path "$work/proxy.log")
CASINO_E2E_CONTROL=$(windows_path "$work/control")
export CASINO_E2E_PACKAGES CASINO_E2E_SERVE_LOG CASINO_E2E_PROXY_LOG CASINO_E2E_CONTROL
cp "$CASINO_INSTALLER" "$WINEPREFIX/drive_c/e2e/install.exe"
name=$(basename "$exe")
cp "$exe" "$WINEPREFIX/drive_c/e2e/$name"
wine_run_start_wine
cd "$WINEPREFIX/drive_c/e2e"
"$wine_exec" "c:\\e2e\\$name" "$@" &
test_pid=$!
while kill -0 "$test_pid" 2>/dev/null; do
  if [ -f "$work/control/restart-serve" ]; then
    stop_serve
    echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) run_e2e_delta: casino-ops serve restarted" >>"$work/serve.log"
    start_serve || true
    rm -f "$work/control/restart-serve"
  fi
  sleep 0.1
done
status=0
wait "$test_pid" || status=$?
echo "run_e2e_delta: package server log $work/serve.log, proxy log $work/proxy.log"
if [ $status -ne 0 ]; then
  echo "--- package server requests"
  grep ' package ' "$work/serve.log" | cut -c1-240 || true
  echo "--- proxy"
  cat "$work/proxy.log" 2>/dev/null || true
fi
exit $status
