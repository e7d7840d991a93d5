#!/usr/bin/env bash
# Runs the CD-ROM test program twice in a prefix of its own: once from drive D:,
# configured as a CD-ROM drive, and once from drive C:. Wine reads drive types when
# its server starts, so the drive is configured first and the server restarted.
#   run_from_cdrom.sh <wine-exec> <test.exe> [test arguments...]
set -euo pipefail
wine_exec=$1
exe=$2
shift 2
: "${CASINO_WINE_CLEAN_PREFIX:?run through scripts/wine-test}"

work=$(cd "$(dirname "$exe")" && pwd)/cdrom-run
rm -rf "$work"
mkdir -p "$work/cd"
cp -a "$CASINO_WINE_CLEAN_PREFIX" "$work/prefix"
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
name=$(basename "$exe")
cp "$exe" "$work/cd/$name"
mkdir -p "$WINEPREFIX/drive_c/cdrom-test"
cp "$exe" "$WINEPREFIX/drive_c/cdrom-test/$name"
ln -sfn "$work/cd" "$WINEPREFIX/dosdevices/d:"

stop_server() { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; }
cleanup() { stop_server; rm -rf "$work"; }
trap cleanup EXIT
wine reg add 'HKLM\Software\Wine\Drives' /v 'd:' /d cdrom /f >/dev/null 2>&1 </dev/null
stop_server
wineserver -p >/dev/null 2>&1 </dev/null

rc=0
(cd "$work/cd" && CASINO_EXPECT_DRIVE=cdrom "$wine_exec" "d:\\$name" "$@") || rc=1
(cd "$WINEPREFIX/drive_c/cdrom-test" &&
  CASINO_EXPECT_DRIVE=fixed "$wine_exec" "c:\\cdrom-test\\$name" "$@") || rc=1
exit $rc
