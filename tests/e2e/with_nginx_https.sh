#!/usr/bin/env bash
# Runs the HTTPS CDN end-to-end test (e2e_https_test.cpp) under Wine:
#   with_nginx_https.sh <wine-exec> <test.exe> [test arguments...]
# Environment: CASINO_OPS, CASINO_INSTALLER, CASINO_DEMO_CASINO, CASINO_TRUST_CA
# (e2e_trust_ca.exe), CASINO_SOURCE_DIR, and CASINO_WINE_CLEAN_PREFIX (from
# scripts/wine-test).
#
# Makes, for this run only, a test CA and three server certificates (trusted:
# by the CA for "localhost"; wrong-host: by the CA for another name; self-signed:
# for "localhost", by no CA). Publishes the demo casino and serves it with the
# shipped nginx site over TLS, one free loopback port per certificate. The test
# CA goes into the root store of this run's Wine prefix only (e2e_trust_ca.exe
# run inside it), never into the machine's CA folders or the clean prefix. Then
# one phase per certificate, each in a fresh copy of that prefix, with the locator
# (casino-ops serve, the branding's port 20000) answering
# https://localhost:<port of that certificate> as the CDN address. Every process
# started here is stopped on exit.
set -euo pipefail
wine_exec=$1 exe=$2
shift 2
. "$(dirname "$0")/wine_run_lib.sh"
: "${CASINO_TRUST_CA:?}"

work=$(cd "$(dirname "$exe")" && pwd)/e2e-https-run
rm -rf "$work"
mkdir -p "$work/tls" "$work/nginx/tmp"
"$CASINO_SOURCE_DIR/demo/stage-packages" "$CASINO_DEMO_CASINO" "$work/packages"
"$CASINO_OPS" publish --packages "$work/packages" --out "$work/cdn" --created-on e2e --quiet

pids=()
prefix=
serve_pid=
stop_prefix() {
  [ -n "$prefix" ] && wine_run_end_wine "$prefix"
  prefix=
}
stop_all() {
  local pid
  stop_prefix
  for pid in "${pids[@]}" $serve_pid; do wine_run_stop "$pid"; done
}
trap stop_all EXIT

# --- The test CA and the three server certificates ---------------------------
tls=$work/tls
quiet() { "$@" >"$tls/openssl.log" 2>&1 || { cat "$tls/openssl.log" >&2; return 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Casino E2E Test CA' \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$tls/ca.key" -out "$tls/ca.pem"
quiet openssl x509 -in "$tls/ca.pem" -outform der -out "$tls/ca.der"
issue() {  # issue <name> <host>: a server certificate from the test CA
  quiet openssl req -newkey rsa:2048 -nodes -subj "/CN=$2" -keyout "$tls/$1.key" -out "$tls/$1.csr"
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" \
    >"$tls/$1.ext"
  quiet openssl x509 -req -in "$tls/$1.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 2 -extfile "$tls/$1.ext" -out "$tls/$1.pem"
}
issue trusted localhost
issue wrong-host wrong-host.invalid
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=localhost' \
  -addext subjectAltName=DNS:localhost -keyout "$tls/self-signed.key" -out "$tls/self-signed.pem"

# --- nginx: the shipped site over TLS, one port per certificate --------------
declare -A port
for kind in trusted wrong-host self-signed; do
  port[$kind]=$(wine_run_free_port)
  "$CASINO_SOURCE_DIR/tests/deploy/local_nginx_site.sh" "${port[$kind]}" "$work/cdn" \
    "$tls/$kind.pem" "$tls/$kind.key" >"$work/nginx/site-$kind.conf"
done
"$CASINO_SOURCE_DIR/tests/deploy/local_nginx_conf.sh" "$work/nginx" "$work/nginx/site-trusted.conf" \
  "$work/nginx/site-wrong-host.conf" "$work/nginx/site-self-signed.conf" >"$work/nginx/nginx.conf"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" >"$work/nginx/stdout.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  curl -sf --cacert "$tls/ca.pem" -o /dev/null \
    "https://localhost:${port[trusted]}/package_list.ini.crc" && break
  sleep 0.1
done
# The published tree reads whole over the trusted port, as an installer would,
# with the test CA as the only trusted root; the other two are refused.
if ! SSL_CERT_FILE=$tls/ca.pem "$CASINO_OPS" check "https://localhost:${port[trusted]}/" \
  >"$work/check.log" 2>&1; then
  echo "with_nginx_https: casino-ops check refused the trusted HTTPS CDN" >&2
  cat "$work/check.log" "$work/nginx/error.log" >&2 || true
  exit 1
fi
for kind in wrong-host self-signed; do
  if SSL_CERT_FILE=$tls/ca.pem "$CASINO_OPS" check "https://localhost:${port[$kind]}/" \
    >"$work/check-$kind.log" 2>&1; then
    echo "with_nginx_https: casino-ops check accepted the $kind certificate" >&2
    exit 1
  fi
done

# --- The prefix: the clean one with the test CA as a trusted root ------------
base=$work/prefix-base
wine_run_new_prefix "$base"
cp "$tls/ca.der" "$CASINO_TRUST_CA" "$base/drive_c/e2e/"
cp "$CASINO_INSTALLER" "$base/drive_c/e2e/install.exe"
cp -a "$work/packages" "$base/drive_c/e2e/expected"
cp "$exe" "$base/drive_c/e2e/"
prefix=$base
wineserver -p >/dev/null 2>&1 </dev/null
(cd "$base/drive_c/e2e" && "$wine_exec" "c:\\e2e\\$(basename "$CASINO_TRUST_CA")" 'c:\e2e\ca.der')
stop_prefix

# --- One phase per certificate ----------------------------------------------
start_locator() {  # start_locator <cdn address>: casino-ops serve on port 20000
  {
    echo "name = Demo Casino"
    echo "locator_port = 20000"
    echo "first_server = 127.0.0.1:15000"
    echo "cdn = $1"
    echo "help_port = 0"
  } >"$work/casino.conf"
  wine_run_start_serve "$work" with_nginx_https
}

status=0
name=$(basename "$exe")
for kind in self-signed wrong-host trusted; do
  filter='HttpsCdnEndToEnd.UntrustedCertificateFailsWithNothingInstalled'
  [ "$kind" = trusted ] && filter='HttpsCdnEndToEnd.TrustedCertificateInstalls'
  echo "with_nginx_https: the CDN shows the $kind certificate (port ${port[$kind]})"
  start_locator "https://localhost:${port[$kind]}"
  prefix=$work/prefix-$kind
  cp -a "$base" "$prefix"
  export WINEPREFIX=$prefix
  wine_run_start_wine
  set +e
  (cd "$prefix/drive_c/e2e" &&
    CASINO_E2E_CERTIFICATE=$kind "$wine_exec" "c:\\e2e\\$name" --gtest_filter="$filter" "$@")
  phase_status=$?
  set -e
  [ "$phase_status" -eq 0 ] || status=$phase_status
  stop_prefix
  wine_run_stop "$serve_pid"
  serve_pid=
done
echo "with_nginx_https: nginx served $(wc -l <"$work/nginx/access.log") requests ($work/nginx/access.log)"
exit $status
