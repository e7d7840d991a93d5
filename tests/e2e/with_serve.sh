#!/usr/bin/env bash
# The end-to-end test with casino-ops serve's HTTP service as the CDN.
exec "$(dirname "$0")/run_e2e.sh" serve "$@"
