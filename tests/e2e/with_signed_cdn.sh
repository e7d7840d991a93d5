#!/usr/bin/env bash
# The signed-content end-to-end test on the CDN road.
exec "$(dirname "$0")/run_signed_e2e.sh" cdn "$@"
