#!/bin/sh
# Runs the main job as a user would and checks what it leaves behind.
#   check_grab_demo.sh <demo binary>
set -e
"$1" 60 > demo.out
cat demo.out
grep -q "^grabbed [0-9]* frames .*: 0 lost" demo.out
[ "$(head -c 8 grab_last.png | od -An -tx1 | tr -d ' ')" = "89504e470d0a1a0a" ]
[ "$(head -c 2 grab_last.jpg | od -An -tx1 | tr -d ' ')" = "ffd8" ]
grep -q "GenApi persistence file" camera_features.xml
tail -n 1 demo.out | grep -qx done
