#!/bin/sh
# Runs two copies of one test program at the same time, each in a folder of
# its own, as two suites side by side would: both must pass.
set -u
program=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-sidebyside.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/a" "$work/b"
(cd "$work/a" && exec "$program" "$@" >"$work/a.log" 2>&1) &
a=$!
(cd "$work/b" && exec "$program" "$@" >"$work/b.log" 2>&1) &
b=$!
status=0
wait "$a" || { echo "first copy failed:"; tail -n 40 "$work/a.log"; status=1; }
wait "$b" || { echo "second copy failed:"; tail -n 40 "$work/b.log"; status=1; }
exit $status
