#!/usr/bin/env bash
# Runs the signed-content end-to-end test on one road:
#   run_signed_e2e.sh cdn|server <wine-exec> <test.exe> [test arguments...]
# Environment as run_e2e.sh; CASINO_INSTALLER is the installer built with the
# tests' content key (content_test_key.pem beside this script).
#
# Publishes the demo casino signed with the test key, and an attacker's copy:
# the same packages with a modified casino.exe, published again WITHOUT the key,
# so the CRCs, sizes and MD4 digests agree with the modified file while the
# signed statement is still the old one.
#   cdn:    nginx serves $work/cdn. The test starts with the attacker's tree
#           there (the signed package list kept, the client's manifest and files
#           replaced, as an attacker who cannot sign would), then puts the
#           signed tree in its place.
#   server: the locator names no CDN, so the installer takes the package server
#           (casino-ops serve), which first serves the attacker's packages; when
#           the test asks for it (the file $work/swap-request) it is restarted
#           on the signed packages and the file $work/swap-done appears.
set -euo pipefail
road=$1 wine_exec=$2 exe=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_run_lib.sh"

work=$(cd "$(dirname "$exe")" && pwd)/e2e-signed-$road-run
rm -rf "$work"
mkdir -p "$work"
# The key file must be its owner's alone, which a checkout does not keep.
install -m 600 "$here/content_test_key.pem" "$work/content.key"
"$CASINO_SOURCE_DIR/demo/stage-packages" "$CASINO_DEMO_CASINO" "$work/packages"
"$CASINO_OPS" publish --packages "$work/packages" --out "$work/cdn-signed" --created-on e2e \
  --sign-key "$work/content.key" --quiet
# The attacker's packages: casino.exe modified, statements as signed before.
cp -a "$work/packages" "$work/packages-attack"
printf 'modified by an attacker' >> "$work/packages-attack/Quorvellfetch/casino.exe"
"$CASINO_OPS" publish --packages "$work/packages-attack" --out "$work/cdn-attack" --created-on e2e \
  --quiet
if [ "$road" = cdn ]; then
  cp -a "$work/cdn-signed" "$work/cdn"
  client=client  # the remote folder of Quorvellfetch in demo/packages/publish.ini
  rm -rf "${work:?}/cdn/${client:?}"
  cp -a "$work/cdn-attack/$client" "$work/cdn/$client"
fi

cdn_port=$(wine_run_free_port)
package_port=$(wine_run_free_port)
pids=()
serve_pid=
stop_all() {
  local pid
  for pid in "${pids[@]}" $serve_pid; do wine_run_stop "$pid"; done
  wine_run_end_wine "$work/prefix"
}
trap stop_all EXIT

# casino.conf for the packages folder $1: the CDN road names nginx, the server
# road names no CDN and serves the packages.
write_config() {
  {
    echo "name = Demo Casino"
    echo "locator_port = 20000"
    echo "help_port = 0"
    if [ "$road" = cdn ]; then
      echo "first_server = 127.0.0.1:15000"
      echo "cdn = http://127.0.0.1:$cdn_port"
    else
      echo "first_server = 127.0.0.1:$((package_port - 2052))"
      echo "cdn ="
      echo "packages = $1"
      echo "package_port = $package_port"
    fi
  } > "$work/casino.conf"
}

start_serve() { wine_run_start_serve "$work" run_signed_e2e; }

if [ "$road" = cdn ]; then
  mkdir -p "$work/nginx/tmp"
  "$CASINO_SOURCE_DIR/tests/deploy/local_nginx_site.sh" "$cdn_port" "$work/cdn" > "$work/nginx/site.conf"
  "$CASINO_SOURCE_DIR/tests/deploy/local_nginx_conf.sh" "$work/nginx" "$work/nginx/site.conf" \
    > "$work/nginx/nginx.conf"
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" >"$work/nginx/stdout.log" 2>&1 &
  pids+=($!)
  write_config ""
else
  write_config "$work/packages-attack"
fi
start_serve
if [ "$road" = cdn ]; then
  cdn_ready=0
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$cdn_port/package_list.ini.crc" && { cdn_ready=1; break; }
    sleep 0.1
  done
  [ "$cdn_ready" = 1 ] || { echo "FAILED: the CDN did not answer within 10 s" >&2; exit 1; }
fi

# The server road's swap: the signed packages once the test asks for them.
if [ "$road" = server ]; then
  (
    # Bounded: a run that never asks ends this subshell (and its test fails on its own).
    for _ in $(seq 1 1500); do [ -f "$work/swap-request" ] && break; sleep 0.2; done
    [ -f "$work/swap-request" ] || exit 1
    wine_run_stop "$serve_pid"
    write_config "$work/packages"
    start_serve && touch "$work/swap-done"
    # This subshell's serve is stopped with it.
    trap 'kill $serve_pid 2>/dev/null || true' EXIT
    wait "$serve_pid" 2>/dev/null || true
  ) &
  pids+=($!)
fi

wine_run_new_prefix "$work/prefix"
export CASINO_E2E_WORK=$work CASINO_E2E_ROAD=$road
cp "$CASINO_INSTALLER" "$WINEPREFIX/drive_c/e2e/install.exe"
cp -a "$work/packages" "$WINEPREFIX/drive_c/e2e/expected"
name=$(basename "$exe")
cp "$exe" "$WINEPREFIX/drive_c/e2e/$name"
wine_run_start_wine
cd "$WINEPREFIX/drive_c/e2e"
set +e
"$wine_exec" "c:\\e2e\\$name" "$@"
status=$?
set -e
exit $status
