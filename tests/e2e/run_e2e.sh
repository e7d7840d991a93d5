#!/usr/bin/env bash
# Runs the content-network end-to-end test against one kind of CDN server:
#   run_e2e.sh nginx|serve <wine-exec> <test.exe> [test arguments...]
# Environment: CASINO_OPS (native casino-ops), CASINO_INSTALLER (install.exe),
# CASINO_DEMO_CASINO (the demo casino.exe), CASINO_SOURCE_DIR, and
# CASINO_WINE_CLEAN_PREFIX (from scripts/wine-test).
#
# Publishes the demo casino (demo/stage-packages, with 24 MiB more in the Lobby
# so that a download is in flight when the test cancels it, and an empty file
# between two others: add_edge_files.sh), serves the CDN tree
# on a free loopback port with nginx or with casino-ops serve's HTTP service,
# runs the locator (casino-ops serve, the branding's port 20000) pointing at it,
# and runs the test in a prefix of its own. Every process started here is
# stopped on exit.
#
# With casino-ops serve the installer itself comes from serve's download URL
# (?affiliate=1234&ad=77), stamped and signed there with a throw-away certificate
# made here; the test then expects those values in the registry record. With
# nginx the unstamped build is installed and the record's fields are empty.
set -euo pipefail
kind=$1 wine_exec=$2 exe=$3
shift 3
. "$(dirname "$0")/wine_run_lib.sh"

work=$(cd "$(dirname "$exe")" && pwd)/e2e-$kind-run
rm -rf "$work"
mkdir -p "$work"
"$CASINO_SOURCE_DIR/demo/stage-packages" "$CASINO_DEMO_CASINO" "$work/packages" 24
"$CASINO_SOURCE_DIR/tests/e2e/add_edge_files.sh" "$work/packages"
"$CASINO_OPS" publish --packages "$work/packages" --out "$work/cdn" --created-on e2e --quiet

port=$(wine_run_free_port)
pids=()
serve_pid=
stop_all() {
  local pid
  for pid in "${pids[@]}" $serve_pid; do wine_run_stop "$pid"; done
  wine_run_end_wine "$work/prefix"
}
trap stop_all EXIT

{
  echo "name = Demo Casino"
  echo "locator_port = 20000"
  echo "first_server = 127.0.0.1:15000"
  echo "cdn = http://127.0.0.1:$port"
  echo "help_port = 0"
  if [ "$kind" = serve ]; then
    echo "cdn_root = cdn"
    echo "cdn_port = $port"
  fi
} > "$work/casino.conf"

download_options=()
export CASINO_E2E_AFFILIATE="" CASINO_E2E_AD=""
if [ "$kind" = serve ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=E2E Test Operator' \
    -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" \
    >/dev/null 2>&1
  download_options=(--download-installer "$CASINO_INSTALLER" --download-port 0
    --download-cert "$work/cert.pem" --download-key "$work/key.pem")
  export CASINO_E2E_AFFILIATE=1234 CASINO_E2E_AD=77
fi

if [ "$kind" = nginx ]; then
  mkdir -p "$work/nginx/tmp"
  "$CASINO_SOURCE_DIR/tests/deploy/local_nginx_site.sh" "$port" "$work/cdn" > "$work/nginx/site.conf"
  "$CASINO_SOURCE_DIR/tests/deploy/local_nginx_conf.sh" "$work/nginx" "$work/nginx/site.conf" \
    > "$work/nginx/nginx.conf"
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" >"$work/nginx/stdout.log" 2>&1 &
  pids+=($!)
fi

wine_run_start_serve "$work" run_e2e "${download_options[@]}"
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/package_list.ini.crc" && break
  sleep 0.1
done
if ! curl -sf -o /dev/null "http://127.0.0.1:$port/package_list.ini.crc"; then
  echo "run_e2e: the $kind CDN did not come up" >&2
  cat "$work/serve.log" "$work/nginx/error.log" 2>/dev/null >&2 || true
  exit 1
fi

wine_run_new_prefix "$work/prefix"
# The published tree, for tests that change what the CDN serves.
export CASINO_E2E_CDN=$work/cdn
if [ "$kind" = serve ]; then
  download_port=$(awk '$1 == "download" { print $2 }' "$work/ready")
  curl -sf --max-time 60 -o "$work/install.exe" \
    "http://127.0.0.1:$download_port/download/install.exe?affiliate=$CASINO_E2E_AFFILIATE&ad=$CASINO_E2E_AD"
  osslsigncode verify -CAfile "$work/cert.pem" -in "$work/install.exe" >"$work/verify.log" 2>&1 || {
    echo "run_e2e: the downloaded installer's signature does not verify" >&2
    cat "$work/verify.log" >&2
    exit 1
  }
  cp "$work/install.exe" "$WINEPREFIX/drive_c/e2e/install.exe"
else
  cp "$CASINO_INSTALLER" "$WINEPREFIX/drive_c/e2e/install.exe"
fi
cp -a "$work/packages" "$WINEPREFIX/drive_c/e2e/expected"
name=$(basename "$exe")
cp "$exe" "$WINEPREFIX/drive_c/e2e/$name"
wine_run_start_wine
cd "$WINEPREFIX/drive_c/e2e"
set +e
"$wine_exec" "c:\\e2e\\$name" "$@"
status=$?
set -e
if [ "$kind" = nginx ]; then
  echo "run_e2e: nginx served $(wc -l < "$work/nginx/access.log") requests ($work/nginx/access.log)"
else
  echo "run_e2e: casino-ops serve served $(grep -c ' cdn ' "$work/serve.log") requests ($work/serve.log)"
fi
exit $status
