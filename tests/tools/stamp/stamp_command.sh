#!/usr/bin/env bash
# `casino-ops stamp` and `sign` on the command line:
#   stamp_command.sh <casino-ops> <install.exe> <casino.exe>
# A refused stamp prints why and leaves no output file (nor replaces an old
# one); a fields file works like --field options; stamping a signed file without
# a certificate says that the signature was removed; with one, it verifies.
set -euo pipefail
ops=$1 installer=$2 casino=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/stamp-command.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# refused <expected message> <stamp arguments...>
refused() {
  local message=$1
  shift
  if "$ops" stamp "$@" -o "$work/out.exe" 2>"$work/err.txt"; then fail "accepted: $*"; fi
  grep -qF -- "$message" "$work/err.txt" || fail "message for $*: $(cat "$work/err.txt")"
  grep -qF "nothing written" "$work/err.txt" || fail "no 'nothing written' for $*"
  [ ! -e "$work/out.exe" ] || fail "output written for $*"
}
refused "room for 32" "$installer" --field "DownloadAffiliateID=$(printf '1%.0s' {1..33})"
refused "character U+0020" "$installer" --field "DownloadAffiliateID=12 34"
refused "unknown field 'Affiliate'" "$installer" --field Affiliate=1
refused "not a Windows program" "$0" --field DownloadID=1
printf 'previous' >"$work/kept.exe"
"$ops" stamp "$installer" -o "$work/kept.exe" --field "DownloadID=a b" 2>/dev/null && fail "accepted a b"
[ "$(cat "$work/kept.exe")" = previous ] || fail "a refused stamp replaced an existing file"

printf '# campaign\nDownloadAffiliateID=1234\nDownload Name=Jörg\n' >"$work/fields.txt"
"$ops" stamp "$installer" -o "$work/a.exe" --fields "$work/fields.txt" >/dev/null
"$ops" stamp "$installer" -o "$work/b.exe" --field DownloadAffiliateID=1234 --field "DownloadName=Jörg" >/dev/null
cmp -s "$work/a.exe" "$work/b.exe" || fail "fields file and options differ"
[ "$("$ops" stamp "$work/a.exe" --print)" = $'DownloadName=Jörg\nDownloadAffiliateID=1234' ] ||
  fail "print: $("$ops" stamp "$work/a.exe" --print)"
# An unstamped build: no field lines, and a note that says so.
[ -z "$("$ops" stamp "$installer" --print 2>"$work/err.txt")" ] || fail "print of an unstamped build"
grep -qF "not stamped" "$work/err.txt" || fail "no note for an unstamped build: $(cat "$work/err.txt")"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Stamp Command Test' \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
"$ops" sign "$installer" -o "$work/signed.exe" --cert "$work/cert.pem" --key "$work/key.pem" >/dev/null
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" >/dev/null 2>&1 || fail "sign"
"$ops" sign "$casino" -o "$work/casino.exe" --cert "$work/cert.pem" --key "$work/key.pem" >/dev/null
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/casino.exe" >/dev/null 2>&1 || fail "sign casino"
"$ops" stamp "$work/signed.exe" -o "$work/plain.exe" --field DownloadID=7 >/dev/null 2>"$work/err.txt"
grep -q "the signature was removed" "$work/err.txt" || fail "no word about the removed signature"
"$ops" stamp "$work/signed.exe" -o "$work/resigned.exe" --field DownloadID=7 \
  --cert "$work/cert.pem" --key "$work/key.pem" >/dev/null
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/resigned.exe" >/dev/null 2>&1 ||
  fail "re-signed stamp does not verify"
"$ops" stamp "$work/resigned.exe" --print | grep -qx 'DownloadID=7' || fail "re-signed fields"
echo "stamp command: all checks passed"
