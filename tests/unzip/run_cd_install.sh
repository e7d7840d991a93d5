#!/usr/bin/env bash
# Sets up an installation CD and runs the CD installation test against it:
#   run_cd_install.sh <wine-exec> <test.exe> [test arguments...]
# Environment: CASINO_OPS (native casino-ops), CASINO_INSTALLER (install.exe),
# CASINO_FAKE_CASINO (the stand-in casino.exe), CASINO_WINE_CLEAN_PREFIX (from
# scripts/wine-test).
#
# The CD image is published by `casino-ops publish --cd` from two packages:
# Quorvellfetch (casino.exe) and Lobby (a few files in folders). It is mounted
# as drive D:, configured as a CD-ROM drive in a prefix of its own (Wine reads
# drive types when its server starts, so the server is restarted after). No
# locator or any other service runs: the installation must not need one.
#
# CASINO_CD_SIGN_KEY (an Ed25519 key file): the packages are published signed
# with it (for an installer built with its public key). CASINO_CD_ATTACK=1 with
# it: the CD then carries a casino.exe modified after signing, published again
# without the key (consistent CRCs, the old signed statement).
set -euo pipefail
wine_exec=$1
exe=$2
shift 2
: "${CASINO_WINE_CLEAN_PREFIX:?run through scripts/wine-test}"
: "${CASINO_OPS:?}" "${CASINO_INSTALLER:?}" "${CASINO_FAKE_CASINO:?}"

work=$(cd "$(dirname "$exe")" && pwd)/cd-install-run-$(basename "$exe" .exe)
rm -rf "$work"
mkdir -p "$work/src/Quorvellfetch" "$work/src/Lobby/tables/poker" "$work/src/Lobby/sounds"
cp "$CASINO_FAKE_CASINO" "$work/src/Quorvellfetch/casino.exe"
head -c 150000 /dev/urandom > "$work/src/Lobby/tables/poker/deck.dat"
printf 'rooms=3\r\n' > "$work/src/Lobby/lobby.cfg"
head -c 60000 /dev/zero | tr '\0' c > "$work/src/Lobby/sounds/chime.wav"
cat > "$work/src/publish.ini" <<'INI'
[casino]
casino_name = CD Test Casino
skin_name = classic
casino_release = 1

[package Quorvellfetch]
version = 1
remote_folder = installer
require = Lobby

[package Lobby]
version = 4
remote_folder = lobby
INI
sign=()
if [ -n "${CASINO_CD_SIGN_KEY:-}" ]; then
  # A signing key must be its owner's alone, which a checkout does not keep.
  install -m 600 "$CASINO_CD_SIGN_KEY" "$work/content.key"
  sign=(--sign-key "$work/content.key")
fi
"$CASINO_OPS" publish --packages "$work/src" --out "$work/cdn" --cd "$work/cd" \
  --installer "$CASINO_INSTALLER" --created-on test --quiet "${sign[@]}"
if [ "${CASINO_CD_ATTACK:-}" = 1 ]; then
  cp -a "$work/src" "$work/src-attack"
  printf 'modified by an attacker' >> "$work/src-attack/Quorvellfetch/casino.exe"
  "$CASINO_OPS" publish --packages "$work/src-attack" --out "$work/cdn-attack" --cd "$work/cd" \
    --installer "$CASINO_INSTALLER" --created-on test --quiet
fi

cp -a "$CASINO_WINE_CLEAN_PREFIX" "$work/prefix"
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
ln -sfn "$work/cd" "$WINEPREFIX/dosdevices/d:"
name=$(basename "$exe")
mkdir -p "$WINEPREFIX/drive_c/cd-install-test"
cp "$exe" "$WINEPREFIX/drive_c/cd-install-test/$name"
# What the test compares the installation with.
cp -a "$work/src" "$WINEPREFIX/drive_c/cd-install-test/expected"

stop_server() { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; }
trap stop_server EXIT
wine reg add 'HKLM\Software\Wine\Drives' /v 'd:' /d cdrom /f >/dev/null 2>&1 </dev/null
stop_server
wineserver -p >/dev/null 2>&1 </dev/null

cd "$WINEPREFIX/drive_c/cd-install-test"
"$wine_exec" "c:\\cd-install-test\\$name" "$@"
