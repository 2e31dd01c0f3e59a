#!/usr/bin/env bash
# The headless walk as a test: its listing (a line a step) goes to walk.log beside its
# screenshots; the test's console shows only its last lines, and only when it fails.
set -u
demo=$1
shots=$2
mkdir -p "$shots"
"$demo" --headless --screenshots "$shots" >"$shots/walk.log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  tail -n 40 "$shots/walk.log"
  echo "(the whole walk: $shots/walk.log)"
fi
exit "$status"
