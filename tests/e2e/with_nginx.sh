#!/usr/bin/env bash
# The end-to-end test with nginx as the CDN.
exec "$(dirname "$0")/run_e2e.sh" nginx "$@"
