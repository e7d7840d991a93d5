#!/usr/bin/env bash
# Adds files at the edges of the download protocols to the staged demo Lobby:
#   add_edge_files.sh <packages-folder> [many]
# lobby/edge/a.txt, an empty b.txt and c.txt (an empty file between two others);
# with "many" also lobby/many/f000.txt .. f299.txt, so that the Lobby holds more
# files than the package server's count byte can say.
set -euo pipefail
lobby=${1:?usage: add_edge_files.sh <packages-folder> [many]}/Lobby/lobby
mkdir -p "$lobby/edge"
printf 'first\n' >"$lobby/edge/a.txt"
: >"$lobby/edge/b.txt"
printf 'last\n' >"$lobby/edge/c.txt"
if [ "${2:-}" = many ]; then
  mkdir -p "$lobby/many"
  for i in $(seq -w 0 299); do printf 'file %s\n' "$i" >"$lobby/many/f$i.txt"; done
fi
