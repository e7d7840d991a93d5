#!/usr/bin/env bash
# The signed-content end-to-end test on the package-server road.
exec "$(dirname "$0")/run_signed_e2e.sh" server "$@"
