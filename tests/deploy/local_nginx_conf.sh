#!/usr/bin/env bash
# Prints a main nginx.conf for a local run of the shipped site:
#   local_nginx_conf.sh <nginx-folder> <site.conf>...
# nginx in the foreground, one worker running as whoever runs this (the tree may
# sit in a folder only they can read), pid, logs and temporary files under
# <nginx-folder>, and each site file (from local_nginx_site.sh) included. The
# end-to-end tests use it; start nginx with
#   nginx -c <nginx-folder>/nginx.conf -p <nginx-folder>
set -euo pipefail
usage="usage: local_nginx_conf.sh <nginx-folder> <site.conf>..."
folder=${1:?$usage}
shift
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
mkdir -p "$folder/tmp"
cat <<CONF
daemon off;
user $(id -un) $(id -gn);
worker_processes 1;
pid $folder/nginx.pid;
error_log $folder/error.log;
events { worker_connections 64; }
http {
  access_log $folder/access.log;
  client_body_temp_path $folder/tmp;
  proxy_temp_path $folder/tmp;
  fastcgi_temp_path $folder/tmp;
  uwsgi_temp_path $folder/tmp;
  scgi_temp_path $folder/tmp;
CONF
for site in "$@"; do
  echo "  include $site;"
done
echo "}"
