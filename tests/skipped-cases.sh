#!/bin/sh
# ctest counts a test program as passed when some of its cases skipped themselves (those that
# need ../shared/modules, in a clone without it): name them after the summary, so that a run
# that proved less than all says so.
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
skipped=$(grep -h '^\[  SKIPPED \] [A-Za-z]' "$log" | sed 's/^\[  SKIPPED \] //; s/ (.*//' | sort -u)
[ -n "$skipped" ] || exit 0
echo "$(echo "$skipped" | wc -l) test cases skipped themselves (see their output for why):"
echo "$skipped" | sed 's/^/  /'
