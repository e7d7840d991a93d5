#!/usr/bin/env bash
# The recovery scenarios on the package-server road.
exec "$(dirname "$0")/run_faults.sh" delta "$@"
