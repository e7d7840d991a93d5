# shellcheck shell=bash
# Shell functions shared by the wrappers that run an installer test under Wine
# against servers started here (run_e2e.sh, run_e2e_delta.sh, run_signed_e2e.sh,
# with_nginx_https.sh, ../faults/run_faults.sh). Sourced, never run:
#   . "$CASINO_SOURCE_DIR/tests/e2e/wine_run_lib.sh"
# Every wrapper needs CASINO_OPS, CASINO_INSTALLER, CASINO_DEMO_CASINO,
# CASINO_SOURCE_DIR and CASINO_WINE_CLEAN_PREFIX (scripts/wine-test).

: "${CASINO_WINE_CLEAN_PREFIX:?run through scripts/wine-test}"
: "${CASINO_OPS:?}" "${CASINO_INSTALLER:?}" "${CASINO_DEMO_CASINO:?}" "${CASINO_SOURCE_DIR:?}"
# shellcheck source=../../scripts/serve-env
. "$CASINO_SOURCE_DIR/scripts/serve-env"

# wine_run_free_port: a TCP port free on the loopback now.
wine_run_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wine_run_stop <pid>: ends that process and waits for it (quietly, if it is gone).
wine_run_stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# wine_run_start_serve <work> <who> [serve options...]: starts casino-ops serve
# with <work>/casino.conf, its output appended to <work>/serve.log, and waits
# until it has written <work>/ready. Sets serve_pid. The branding's locator port
# 20000 may be held for a while by another run (the demo, another test), so it
# tries for up to a minute; then it says so as <who>, shows the log and fails.
wine_run_start_serve() {
  local work=$1 who=$2
  shift 2
  if serve_start "$CASINO_OPS" "$work/ready" "$work/serve.log" 30 \
    --config "$work/casino.conf" "$@"; then
    serve_pid=$serve_started_pid
    return 0
  fi
  echo "$who: casino-ops serve did not start (is port 20000 taken?)" >&2
  return 1
}

# wine_run_new_prefix <folder>: a copy of the clean prefix at <folder>, made the
# current one (WINEPREFIX; Wine's debug output off), with C:\e2e made.
wine_run_new_prefix() {
  cp -a "$CASINO_WINE_CLEAN_PREFIX" "$1"
  rm -f "$1/.ready"
  export WINEPREFIX=$1 WINEDEBUG=-all
  mkdir -p "$WINEPREFIX/drive_c/e2e"
}

# wine_run_start_wine: starts the current prefix's wineserver (kept until
# wine_run_end_wine) and waits until Wine runs a program in it.
wine_run_start_wine() {
  wineserver -p >/dev/null 2>&1 </dev/null
  wine cmd /c exit 0 >/dev/null 2>&1 </dev/null
}

# wine_run_end_wine [<prefix>]: ends every Wine process of that prefix (the
# current one by default) and waits until its wineserver is gone.
wine_run_end_wine() {
  local prefix=${1:-${WINEPREFIX:-}}
  [ -n "$prefix" ] || return 0
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true
}
