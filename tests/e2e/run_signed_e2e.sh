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
: "${CASINO_WINE_CLEAN_PREFIX:?run through scripts/wine-test}"
: "${CASINO_OPS:?}" "${CASINO_INSTALLER:?}" "${CASINO_DEMO_CASINO:?}" "${CASINO_SOURCE_DIR:?}"
here=$(cd "$(dirname "$0")" && pwd)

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

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
cdn_port=$(free_port)
package_port=$(free_port)
pids=()
serve_pid=
stop_all() {
  local pid
  for pid in "${pids[@]}" $serve_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" $serve_pid; do wait "$pid" 2>/dev/null || true; done
  WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$work/prefix wineserver -w >/dev/null 2>&1 || true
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

# Starts casino-ops serve; port 20000 may be held for a while by another run.
start_serve() {
  rm -f "$work/ready"
  for _ in $(seq 30); do
    "$CASINO_OPS" serve --config "$work/casino.conf" --ready-file "$work/ready" \
      >>"$work/serve.log" 2>&1 &
    serve_pid=$!
    for _ in $(seq 100); do
      [ -f "$work/ready" ] && return 0
      kill -0 "$serve_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
    serve_pid=
    sleep 2
  done
  echo "run_signed_e2e: casino-ops serve did not start (is port 20000 taken?)" >&2
  cat "$work/serve.log" >&2
  return 1
}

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
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$cdn_port/package_list.ini.crc" && break
    sleep 0.1
  done
fi

# The server road's swap: the signed packages once the test asks for them.
if [ "$road" = server ]; then
  (
    while [ ! -f "$work/swap-request" ]; do sleep 0.2; done
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
    write_config "$work/packages"
    start_serve && touch "$work/swap-done"
    # This subshell's serve is stopped with it.
    trap 'kill $serve_pid 2>/dev/null || true' EXIT
    wait "$serve_pid" 2>/dev/null || true
  ) &
  pids+=($!)
fi

cp -a "$CASINO_WINE_CLEAN_PREFIX" "$work/prefix"
rm -f "$work/prefix/.ready"
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export CASINO_E2E_WORK=$work CASINO_E2E_ROAD=$road
mkdir -p "$WINEPREFIX/drive_c/e2e"
cp "$CASINO_INSTALLER" "$WINEPREFIX/drive_c/e2e/install.exe"
cp -a "$work/packages" "$WINEPREFIX/drive_c/e2e/expected"
name=$(basename "$exe")
cp "$exe" "$WINEPREFIX/drive_c/e2e/$name"
wineserver -p >/dev/null 2>&1 </dev/null
wine cmd /c exit 0 >/dev/null 2>&1 </dev/null
cd "$WINEPREFIX/drive_c/e2e"
set +e
"$wine_exec" "c:\\e2e\\$name" "$@"
status=$?
set -e
exit $status
