#!/usr/bin/env bash
# Prints the shipped nginx site (deploy/nginx/casino.conf) for a local run:
#   local_nginx_site.sh <port> <cdn-tree>
# listening on 127.0.0.1:<port> only and serving <cdn-tree>; everything else as
# shipped. The end-to-end tests and the site's own test use it.
set -euo pipefail
port=${1:?usage: local_nginx_site.sh <port> <cdn-tree>}
tree=${2:?usage: local_nginx_site.sh <port> <cdn-tree>}
site="$(cd "$(dirname "$0")/../.." && pwd)/deploy/nginx/casino.conf"
sed -e "s|^\( *\)listen 80;|\1listen 127.0.0.1:$port;|" \
    -e '/listen \[::\]:80;/d' \
    -e "s|root /srv/casino/cdn;|root $tree;|" "$site"
