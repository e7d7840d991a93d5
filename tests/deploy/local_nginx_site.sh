#!/usr/bin/env bash
# Prints the shipped nginx site (deploy/nginx/casino.conf) for a local run:
#   local_nginx_site.sh <port> <cdn-tree> [<certificate> <key>]
# listening on 127.0.0.1:<port> only and serving <cdn-tree>; everything else as
# shipped. With a certificate (PEM chain) and its key, the port speaks HTTPS
# through the site's own commented TLS lines, turned on. The end-to-end tests
# and the site's own test use it.
set -euo pipefail
usage="usage: local_nginx_site.sh <port> <cdn-tree> [<certificate> <key>]"
port=${1:?$usage}
tree=${2:?$usage}
certificate=${3:-}
key=${4:-}
site="$(cd "$(dirname "$0")/../.." && pwd)/deploy/nginx/casino.conf"
if [ -z "$certificate" ]; then
  sed -e "s|^\( *\)listen 80;|\1listen 127.0.0.1:$port;|" \
      -e '/listen \[::\]:80;/d' \
      -e "s|root /srv/casino/cdn;|root $tree;|" "$site"
  exit 0
fi
[ -n "$key" ] || { echo "$usage" >&2; exit 2; }
sed -e "s|^\( *\)listen 80;|\1listen 127.0.0.1:$port ssl;|" \
    -e '/listen \[::\]:80;/d' \
    -e '/#listen .*443 ssl;/d' \
    -e "s|#ssl_certificate .*;|ssl_certificate $certificate;|" \
    -e "s|#ssl_certificate_key .*;|ssl_certificate_key $key;|" \
    -e "s|root /srv/casino/cdn;|root $tree;|" "$site"
