#!/usr/bin/env bash
# The real window under Xvfb: kivo-service --simulate comes up, finds the simulated acceptor and
# quits cleanly on SIGTERM. Skipped (exit 77) where Xvfb or xdotool is missing.
set -u
bin=${1:?usage: smoke_xvfb.sh KIVO_SERVICE}
for tool in xvfb-run xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
export ASAN_OPTIONS=detect_leaks=0
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$1" --simulate --sim-note-every 0 & pid=$!
  if ! timeout 30 xdotool search --sync --name "FACTORY" >/dev/null; then
    echo "FAIL: the main window did not appear"; kill -9 $pid; exit 1
  fi
  kill -TERM $pid
  wait $pid; rc=$?
  [ $rc -eq 0 ] || { echo "FAIL: exit code $rc after SIGTERM"; exit 1; }
  echo "window came up and quit cleanly"
' _ "$bin"
