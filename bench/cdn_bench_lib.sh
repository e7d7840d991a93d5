#!/usr/bin/env bash
# Shared by the benchmarks that install under Wine (bench/cdn_install.sh,
# bench/cdn_latency.sh); sourced, not run. Expects: root, work, ops, windows,
# installer, walker, BENCH_PRIVATE_NET and a `pids` array.
#
#   bench_inside_display "$@"   the part a script runs again under xvfb-run
#                               (first arguments --inside-display <work> <label>):
#                               walks one installation, samples its memory
#   install_run <kind> <label> cdn|delta [<cdn url>] [<delta rtt ms>]
#                               casino-ops serve (locator on 20000) and one
#                               installation; sets install_seconds (Install click
#                               to started casino.exe), peak_anon and peak_rss,
#                               page_cpu and server_cpu (CPU seconds of
#                               install.exe and of the prefix's wineserver on the
#                               download page); on the delta road a round trip
#                               other than 0 puts bench/relay/latency_relay.py
#                               before the package server
# shellcheck source=../scripts/serve-env
. "$root/scripts/serve-env"

calc() { python3 -c "print($1)"; }
verdict() { if [ "$(calc "int($1)")" = 1 ]; then echo met; else echo MISSED; fi; }

bench_inside_display() {
  work=$2 label=$3
  c="$WINEPREFIX/drive_c"
  wineserver -p >/dev/null 2>&1 </dev/null
  trap 'wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true' EXIT
  wine cmd /c exit 0 >/dev/null 2>&1 </dev/null
  (cd "$c/bench" && exec wine 'C:\bench\walker.exe' 'C:\bench\install.exe' - </dev/null \
    >"$work/$label.walker.log" 2>/dev/null) &
  walker=$!
  peak_anon=0 peak_rss=0
  # CPU ticks (user + system) of install.exe and of the prefix's wineserver when
  # the walker saw the download page, and when it saw casino.exe started. A
  # process that has ended counts with its last ticks seen. The loop reads /proc
  # with the shell's own reads (one pgrep and one sleep a turn), so that it takes
  # little of the CPU it measures.
  local server="" cpu=0 cpu_begin="" cpu_end="" server_begin=0 server_end=0 candidate ticks
  cpu_ticks=0
  local -A last_ticks=() installer=()
  deadline=$((SECONDS + 1800))
  while kill -0 "$walker" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    for pid in $(pgrep -f 'C:\\bench\\install.exe' 2>/dev/null || true); do
      # install.exe itself, not the walker that names it on its command line.
      if [ -z "${installer[$pid]:-}" ]; then
        installer[$pid]=no
        { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null |
          grep -qi '^C:\\bench\\install\.exe' && installer[$pid]=yes
      fi
      [ "${installer[$pid]}" = yes ] || continue
      bench_sample_memory "$pid"
      bench_cpu_ticks "$pid"
      [ "$cpu_ticks" -gt 0 ] && last_ticks[$pid]=$cpu_ticks
    done
    cpu=0
    for ticks in "${last_ticks[@]}"; do cpu=$((cpu + ticks)); done
    if [ -z "$cpu_begin" ] && bench_file_holds "$work/$label.walker.log" 'page 4'; then
      for candidate in $(pgrep wineserver 2>/dev/null || true); do
        tr '\0' '\n' <"/proc/$candidate/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" &&
          server=$candidate
      done
      cpu_begin=$cpu
      [ -n "$server" ] && bench_cpu_ticks "$server" && server_begin=$cpu_ticks
    fi
    if [ -n "$cpu_begin" ] && [ -z "$cpu_end" ] &&
      bench_file_holds "$work/$label.walker.log" 'casino.exe started'; then
      cpu_end=$cpu
      [ -n "$server" ] && bench_cpu_ticks "$server" && server_end=$cpu_ticks
    fi
    sleep 0.05
  done
  kill "$walker" 2>/dev/null || true
  wait "$walker" || true
  echo "$peak_anon $peak_rss" > "$work/$label.memory"
  local hz
  hz=$(getconf CLK_TCK)
  echo "$(calc "(${cpu_end:-0} - ${cpu_begin:-0}) / $hz") $(calc "($server_end - $server_begin) / $hz")" \
    > "$work/$label.cpu"
  exit 0
}

# Raises peak_anon and peak_rss (kB) to process $1's private and resident memory.
bench_sample_memory() {
  local key value rest
  while read -r key value rest; do
    case $key in
      RssAnon:) [ "$value" -gt "$peak_anon" ] && peak_anon=$value ;;
      VmHWM:) [ "$value" -gt "$peak_rss" ] && peak_rss=$value ;;
    esac
  done 2>/dev/null <"/proc/$1/status" || true
}

# Sets cpu_ticks to the user plus system CPU ticks of process $1 (every
# thread), 0 when it is gone.
bench_cpu_ticks() {
  local fields=()
  read -r -a fields 2>/dev/null <"/proc/$1/stat" || true
  cpu_ticks=$((${fields[13]:-0} + ${fields[14]:-0}))
}

# Whether file $1 has a line holding $2.
bench_file_holds() {
  local line
  while IFS= read -r line; do
    [[ $line == *"$2"* ]] && return 0
  done 2>/dev/null <"$1"
  return 1
}

# Runs casino-ops serve (the locator on port 20000, under the machine-wide lock)
# and one installation under Wine: install_run <kind> <label> cdn|delta. Sets
# install_seconds, peak_anon and peak_rss; exits when the installation did not
# finish.
install_run() {
  local kind=$1 label=$2 road=$3 cdn_url=${4:-http://127.0.0.1:${port:-0}} serve_pid="" begin end
  local delta_rtt=${5:-0} relay_pid=
  if [ "$road" = cdn ]; then
    printf 'name = Demo Casino\nlocator_port = 20000\nfirst_server = 127.0.0.1:15000\ncdn = %s\nhelp_port = 0\n' \
      "$cdn_url" > "$work/$label.conf"
  else
    # No content network: the package server serves the package folders, on the
    # port the installer derives from the first server's (+ 2052).
    local package_port client_port
    package_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    client_port=$package_port
    if [ "$delta_rtt" != 0 ]; then
      # The installer reaches the package server through the delaying relay.
      client_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
      rm -f "$work/$label.relay.ready"
      python3 "$root/bench/relay/latency_relay.py" --listen "$client_port" \
        --target "127.0.0.1:$package_port" --rtt-ms "$delta_rtt" --ready "$work/$label.relay.ready" &
      relay_pid=$!
      pids+=("$relay_pid")
      for _ in $(seq 100); do [ -f "$work/$label.relay.ready" ] && break; sleep 0.1; done
    fi
    printf 'name = Demo Casino\nlocator_port = 20000\nfirst_server = 127.0.0.1:%s\npackages = %s\npackage_port = %s\nhelp_port = 0\n' \
      "$((client_port - 2052))" "$work/$kind-src" "$package_port" > "$work/$label.conf"
  fi
  if [ "$BENCH_PRIVATE_NET" = 0 ]; then
    exec 9>/tmp/casino-fixed-ports.lock
    flock 9
  fi
  # Port 20000 may be held for a while by another run: try for a minute.
  if ! serve_start "$ops" "$work/$label.ready" "$work/$label.serve.log" 30 \
    --config "$work/$label.conf" --no-reports; then
    echo "bench: casino-ops serve did not start (is port 20000 taken?)" >&2
    exit 1
  fi
  serve_pid=$serve_started_pid
  pids+=("$serve_pid")
  export WINEPREFIX
  WINEPREFIX=$(wine_fresh_prefix "$windows" "bench-$label")
  mkdir -p "$WINEPREFIX/drive_c/bench"
  cp "$installer" "$WINEPREFIX/drive_c/bench/install.exe"
  cp "$walker" "$WINEPREFIX/drive_c/bench/walker.exe"
  if [ -n "${BENCH_TRACE_LEVEL:-}" ]; then
    # A diagnostic run: the download trace, written into the install folder.
    mkdir -p "$WINEPREFIX/drive_c/Program Files/Demo Casino"
    printf '[DownloadTrace]\r\nLogLevel=%s\r\n' "$BENCH_TRACE_LEVEL" \
      > "$WINEPREFIX/drive_c/Program Files/Demo Casino/DownloadTrace.ini"
  fi
  xvfb-run -a -s '-screen 0 1024x768x24' "$0" --inside-display "$work" "$label"
  kill "$serve_pid" 2>/dev/null || true
  wait "$serve_pid" 2>/dev/null || true
  if [ -n "$relay_pid" ]; then
    kill "$relay_pid" 2>/dev/null || true
    wait "$relay_pid" 2>/dev/null || true
  fi
  if [ "$BENCH_PRIVATE_NET" = 0 ]; then
    flock -u 9
    exec 9>&-
  fi
  begin=$(sed -n 's/^walker: +\([0-9]*\) ms page 3.*/\1/p' "$work/$label.walker.log" | tr -d '\r')
  end=$(sed -n 's/^walker: +\([0-9]*\) ms casino.exe started.*/\1/p' "$work/$label.walker.log" | tr -d '\r')
  read -r peak_anon peak_rss < "$work/$label.memory"
  read -r page_cpu server_cpu < "$work/$label.cpu"
  if [ -z "$begin" ] || [ -z "$end" ]; then
    echo "bench: the $label installation did not finish:" >&2
    cat "$work/$label.walker.log" >&2
    exit 1
  fi
  install_seconds=$(calc "($end - $begin) / 1000")
}

