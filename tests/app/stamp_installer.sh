#!/usr/bin/env bash
# Stamps install.exe with every download field at its maximum length before the
# Windows test reads it back:  stamp_installer.sh <wine-exec> <test.exe> [args]
# Environment: CASINO_OPS (native casino-ops), CASINO_INSTALLER (install.exe).
set -euo pipefail
: "${CASINO_OPS:?}" "${CASINO_INSTALLER:?}"
work=$(pwd)/stamped-installer-run
rm -rf "$work"
mkdir -p "$work"
# Every field at its room (res/version_room.h): text fields start with U+1F3B0
# (two UTF-16 units) and go on with e-acute; the others with characters they allow.
python3 - "$work/fields.txt" <<'PY'
import sys
rooms = [("DownloadName", 64, "text"), ("DownloadEmail", 96, "email"),
         ("DownloadID", 32, "id"), ("DownloadAffiliateID", 32, "id")]
for n in range(1, 11):
    rooms += [("CustomName%02d" % n, 32, "text"), ("CustomValue%02d" % n, 64, "text")]
with open(sys.argv[1], "w", encoding="utf-8") as out:
    for i, (name, room, kind) in enumerate(rooms):
        if kind == "text":
            value = "\U0001F3B0" + "".join("\u00e9" if k % 3 else chr(65 + i) for k in range(room - 2))
        else:
            pattern = "a+b@x.example" if kind == "email" else "A-9._z"
            value = "".join(pattern[k % len(pattern)] for k in range(room))
        out.write("%s=%s\n" % (name, value))
PY
"$CASINO_OPS" stamp "$CASINO_INSTALLER" -o "$work/stamped.exe" --fields "$work/fields.txt"
cp "$CASINO_INSTALLER" "$work/unstamped.exe"
export CASINO_STAMP_FIELDS=$(winepath -w "$work/fields.txt" 2>/dev/null)
export CASINO_STAMPED_INSTALLER=$(winepath -w "$work/stamped.exe" 2>/dev/null)
export CASINO_UNSTAMPED_INSTALLER=$(winepath -w "$work/unstamped.exe" 2>/dev/null)
exec "$@"
