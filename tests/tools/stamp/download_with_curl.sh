#!/usr/bin/env bash
# The installer download URL of `casino-ops serve`, driven by curl:
#   download_with_curl.sh <casino-ops> <install.exe>
# Starts serve on free ports of 127.0.0.1 with a throw-away certificate made by
# OpenSSL here, and checks: the stamped bytes carry the query's ids (read back by
# `casino-ops stamp --print`, the installer's reader) and a valid signature; bad
# ids get 400; the cache is bounded (a dropped copy is stamped again); a client
# over its rate gets 429; every request is one log line. Every wait is bounded.
set -euo pipefail
ops=$1 installer=$2
# shellcheck source=../../../scripts/serve-env
. "$(cd "$(dirname "$0")/../../.." && pwd)/scripts/serve-env"
work=$(mktemp -d "${TMPDIR:-/tmp}/download-curl.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for log in "$work"/serve-*.log; do echo "--- $log" >&2; cat "$log" >&2; done
  exit 1
}

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Download Test Operator' \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" \
  >/dev/null 2>&1
printf 'name = Demo Casino\n' >"$work/casino.conf"

# start_serve <name> <extra options...>: serve with only the download service;
# sets $port.
start_serve() {
  local name=$1
  shift
  serve_start "$ops" "$work/ready-$name" "$work/serve-$name.log" 1 --config "$work/casino.conf" \
    --no-locator --no-reports --no-cdn --download-installer "$installer" --download-port 0 "$@" ||
    fail "serve $name did not start"
  pids+=("$serve_started_pid")
  port=$(serve_port "$work/ready-$name" download)
}

get() {  # get <port> <query> <output>: prints the HTTP status
  curl -s --max-time 30 -o "$3" -w '%{http_code}' "http://127.0.0.1:$1/download/install.exe$2"
}

start_serve signed --download-cert "$work/cert.pem" --download-key "$work/key.pem" \
  --download-cache 2 --download-rate 1000
signed=$port

# The query's ids are stamped: affiliate into DownloadAffiliateID, ad into pair 10.
[ "$(get "$signed" '?affiliate=1234&ad=77' "$work/a.exe")" = 200 ] || fail "download a"
"$ops" stamp "$work/a.exe" --print >"$work/a.fields"
grep -qx 'DownloadAffiliateID=1234' "$work/a.fields" || fail "affiliate not stamped"
grep -qx 'CustomName10=Ad ID' "$work/a.fields" || fail "ad pair name not stamped"
grep -qx 'CustomValue10=77' "$work/a.fields" || fail "ad id not stamped"
[ "$(wc -l <"$work/a.fields")" = 3 ] || fail "other fields stamped: $(cat "$work/a.fields")"
# ... and the copy is validly signed.
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/a.exe" >"$work/verify.log" 2>&1 ||
  fail "signature does not verify: $(cat "$work/verify.log")"

# Ids with characters the fields do not allow, or that are too long, get 400.
for query in '?affiliate=12%2034' '?affiliate=%3Cscript%3E' '?ad=..%2F..%2Fetc' \
  '?affiliate=1&affiliate=2' '?campaign=1' '?affiliate=' "?ad=$(printf '7%.0s' {1..33})"; do
  [ "$(get "$signed" "$query" "$work/bad.txt")" = 400 ] || fail "no 400 for $query"
done

# The cache holds two copies: b and c push a out, so a is stamped again; b stays.
[ "$(get "$signed" '?affiliate=b' "$work/b.exe")" = 200 ] || fail "download b"
[ "$(get "$signed" '?affiliate=c' "$work/c.exe")" = 200 ] || fail "download c"
[ "$(get "$signed" '?affiliate=c' "$work/c2.exe")" = 200 ] || fail "download c again"
[ "$(get "$signed" '?affiliate=1234&ad=77' "$work/a2.exe")" = 200 ] || fail "download a again"
log=$work/serve-signed.log
misses=$(grep -c ' download .* 200 affiliate=1234 ad=77 .*cache miss' "$log" || true)
[ "$misses" = 2 ] || fail "a was not stamped again after leaving the cache ($misses misses)"
grep -q ' 200 affiliate=c ad= .*cache hit' "$log" || fail "c was not served from the cache"
cmp -s "$work/c.exe" "$work/c2.exe" || fail "cached copy differs"
# One log line per download request (5 downloads, 7 refusals).
[ "$(grep -c ' download 127.0.0.1:' "$log")" = 12 ] || fail "not one log line per request"

# A client over its rate gets 429 with Retry-After; unsigned copies have no signature.
start_serve limited --download-rate 2
limited=$port
# HEAD sends no installer and takes nothing from the allowance.
for _ in 1 2 3; do
  [ "$(curl -s --max-time 30 -I -o /dev/null -w '%{http_code}' \
    "http://127.0.0.1:$limited/download/install.exe?affiliate=1")" = 200 ] || fail "HEAD"
done
[ "$(get "$limited" '?affiliate=1' "$work/l1.exe")" = 200 ] || fail "limited 1"
[ "$(get "$limited" '?affiliate=1' "$work/l2.exe")" = 200 ] || fail "limited 2"
[ "$(get "$limited" '?affiliate=1' "$work/l3.txt")" = 429 ] || fail "no 429 over the rate"
curl -s --max-time 30 -D - -o /dev/null "http://127.0.0.1:$limited/download/install.exe" |
  grep -qi '^Retry-After: 30' || fail "no Retry-After"
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/l1.exe" >/dev/null 2>&1; then
  fail "an unsigned service handed out a signed copy"
fi
"$ops" stamp "$work/l1.exe" --print | grep -qx 'DownloadAffiliateID=1' || fail "limited stamp"
echo "download service: all checks passed"
