#!/usr/bin/env bash
# The recovery scenarios on the content-network road.
exec "$(dirname "$0")/run_faults.sh" cdn "$@"
