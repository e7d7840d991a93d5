#!/usr/bin/env bash
# The soak of casino-ops serve: simulated installers (bench/soak, the installer's
# portable protocol code) against the locator, the package server and the CDN
# service of one `casino-ops serve` on loopback, every port a free one:
#   bench/soak.sh       (SOAK_SECONDS, default 600; SOAK_INSTALLERS, default 50;
#                        SOAK_PAUSE_MS between cycles of one installer, default 1000;
#                        BENCH_NATIVE_BUILD overrides build/native)
# Serves the demo casino's packages (with 2 MiB of lobby media) on both roads.
# Each installer locates, asks for the package list, installs by the delta
# session, updates a changed file, fetches the whole CDN tree, and starts again
# until the time is up. The server's resident memory is sampled every
# SOAK_SAMPLE_SECONDS (5). Prints requests served (the installers' count and the
# server's log), failures (target 0) and the memory samples, with the growth
# after warm-up (the first quarter of the run; target: flat, at most 8 MB or 10 %
# of the warm-up peak). The run is bounded: SOAK_SECONDS plus two minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/serve-env
. "$root/scripts/serve-env"
native=${BENCH_NATIVE_BUILD:-$root/build/native}
seconds=${SOAK_SECONDS:-600}
installers=${SOAK_INSTALLERS:-50}
sample=${SOAK_SAMPLE_SECONDS:-5}
figure="$root/scripts/bench-figure"

cmake --build "$native" --target casino-ops soak_installers -j2 >/dev/null
ops="$native/tools/casino-ops/casino-ops"
client="$native/bench/soak/soak_installers"
work="$root/build/bench-soak"
rm -rf "$work"
mkdir -p "$work"

echo "soak: $installers installers for $seconds s against casino-ops serve on loopback"
head -c 262144 /dev/urandom > "$work/casino.exe"
"$root/demo/stage-packages" "$work/casino.exe" "$work/packages" 2 >/dev/null
"$ops" publish --packages "$work/packages" --out "$work/cdn" --created-on soak --quiet

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
package_port=$(free_port)
cdn_port=$(free_port)
cat > "$work/casino.conf" <<CONF
name = Soak Casino
locator_port = 0
first_server = 127.0.0.1:$((package_port - 2052))
cdn = http://127.0.0.1:$cdn_port
cdn_root = cdn
cdn_port = $cdn_port
packages = packages
package_port = $package_port
help_port = 0
CONF

serve_pid=
sampler_pid=
cleanup() {
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
  if [ -n "$serve_pid" ]; then
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
# Every simulated player connects from 127.0.0.1, so the caps per address are
# raised to the caps in total; the totals stay at their defaults.
serve_start "$ops" "$work/ready" "$work/serve.log" 1 --config "$work/casino.conf" --no-reports \
  --locator-max-per-address 256 --package-max-per-address 512 ||
  { echo "soak: casino-ops serve did not start" >&2; exit 1; }
serve_pid=$serve_started_pid
renice -n 10 -p "$serve_pid" >/dev/null
locator_port=$(serve_port "$work/ready" locator)

# Memory samples: seconds since the start, resident KiB.
(
  start=$SECONDS
  while [ -r "/proc/$serve_pid/status" ]; do
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$serve_pid/status" 2>/dev/null || true)
    [ -n "$rss" ] && echo "$((SECONDS - start)) $rss" >> "$work/rss.samples"
    sleep "$sample"
  done
) &
sampler_pid=$!

status=0
timeout --signal=KILL $((seconds + 120)) nice -n 10 "$client" --casino "Soak Casino" \
  --locator-port "$locator_port" --packages "$work/packages" --cdn-root "$work/cdn" \
  --work "$work/installers" --installers "$installers" --seconds "$seconds" \
  --pause-ms "${SOAK_PAUSE_MS:-1000}" \
  | tee "$work/client.log" || status=$?
peak_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$serve_pid/status" 2>/dev/null || echo 0)
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
sampler_pid=
kill -TERM "$serve_pid"
wait "$serve_pid" || status=1
serve_pid=
rm -rf "$work/installers"

end_line=$(grep '^soak: end' "$work/client.log" || true)
if [ -z "$end_line" ]; then
  echo "soak: the installers did not finish within the bound" >&2
  "$figure" "soak: failures" "no result" "0" MISSED
  exit 1
fi
requests=$(awk '{ for (i = 1; i < NF; i++) if ($i == "requests") print $(i + 1) }' <<<"$end_line")
failures=$(awk '{ for (i = 1; i < NF; i++) if ($i == "failures") print $(i + 1) }' <<<"$end_line")
cycles=$(awk '{ for (i = 1; i < NF; i++) if ($i == "cycles") print $(i + 1) }' <<<"$end_line")
logged=$(grep -c -E ' (locator|package|cdn) ' "$work/serve.log" || true)

echo
echo "soak: server memory (resident MB), one sample a minute or so:"
total=$(wc -l < "$work/rss.samples")
step=$(( total / 12 > 0 ? total / 12 : 1 ))
awk -v step="$step" 'NR % step == 1 || step == 1 { printf "  %5d s  %7.1f MB\n", $1, $2 / 1024 }' \
  "$work/rss.samples"
read -r warm_peak late_peak < <(awk -v total="$total" '
  { rss[NR] = $2 }
  END {
    warm = 0; late = 0
    for (i = 1; i <= total; i++) {
      if (i <= total / 4) { if (rss[i] > warm) warm = rss[i] }
      else if (rss[i] > late) late = rss[i]
    }
    print warm, late
  }' "$work/rss.samples")
growth_kb=$(( late_peak > warm_peak ? late_peak - warm_peak : 0 ))
allowed_kb=$(( warm_peak / 10 > 8192 ? warm_peak / 10 : 8192 ))
flat=met
[ "$growth_kb" -le "$allowed_kb" ] || flat=MISSED
ok=met
[ "$failures" = 0 ] || ok=MISSED

mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
printf '\nsoak: %s installers, %s s: %s cycles, %s requests (server log: %s lines), %s failures\n' \
  "$installers" "$seconds" "$cycles" "$requests" "$logged" "$failures"
printf 'soak: server peak resident %.1f MB; warm-up peak %.1f MB, later peak %.1f MB: growth %.1f MB (%s)\n' \
  "$(mb "$peak_kb")" "$(mb "$warm_peak")" \
  "$(mb "$late_peak")" "$(mb "$growth_kb")" "$flat"
"$figure" "soak: installers x seconds" "$installers x $seconds s"
"$figure" "soak: requests served (cycles)" "$requests ($cycles)"
"$figure" "soak: failures" "$failures" "0" "$ok"
"$figure" "soak: server peak resident memory" "$(mb "$peak_kb") MB"
"$figure" "soak: memory growth after warm-up" "$(mb "$growth_kb") MB" \
  "<= $(mb "$allowed_kb") MB" "$flat"
[ "$ok" = met ] && [ "$flat" = met ] || status=1
exit $status
