#!/bin/sh
# Fails when the library exports a symbol that is not a QZ_FG_* function.
lib=$1
syms=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$')
[ -n "$syms" ] || { echo "no exported symbols in $lib"; exit 1; }
bad=$(printf '%s\n' "$syms" | grep -v '^QZ_FG_')
if [ -n "$bad" ]; then
  echo "unexpected exports:"; printf '%s\n' "$bad"; exit 1
fi
printf '%s\n' "$syms" | grep -q '^QZ_FG_GetIntValue$' || { echo "QZ_FG_GetIntValue missing"; exit 1; }
echo "$(printf '%s\n' "$syms" | wc -l) exports, all QZ_FG_*"
