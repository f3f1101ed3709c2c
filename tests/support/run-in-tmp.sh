#!/bin/sh
# Runs one test binary in a fresh temporary working directory, removed afterwards.
d=$(mktemp -d "${TMPDIR:-/tmp}/qzfg-test.XXXXXX") || exit 1
cd "$d" || exit 1
"$@"
rc=$?
cd / && rm -rf "$d"
exit $rc
