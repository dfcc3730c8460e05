#!/bin/sh
# Fails when a program carries a symbol of the test kit (fixtures, simulator process, pty helper).
status=0
for program in "$@"; do
    found=$(nm -C "$program" | grep -E 'kivo::(sim::(SimProcess|SimRig|Bench|RecordingDisplay)|test::)')
    if [ -n "$found" ]; then
        echo "$program carries test code:"
        echo "$found" | head -20
        status=1
    else
        echo "$program: no test kit symbol"
    fi
done
exit $status
