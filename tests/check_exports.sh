#!/usr/bin/env bash
# The shared library exports the C interface and nothing else: every name is a lower-case
# family name (d4open) or its upper-case alias (D4OPEN), and each comes with the other.
set -euo pipefail
lib=$1
names=$(nm -D --defined-only "$lib" | awk '$2 ~ /[TDBRVW]/ {print $3}' | sed 's/@.*//' | sort -u)
status=0
for n in $names; do
  case "$n" in
    [a-z]*4*) up=$(printf '%s' "$n" | tr 'a-z' 'A-Z')
              grep -qx "$up" <<<"$names" || { echo "missing upper-case alias $up for $n"; status=1; } ;;
    [A-Z]*4*) low=$(printf '%s' "$n" | tr 'A-Z' 'a-z')
              grep -qx "$low" <<<"$names" || { echo "upper-case $n has no lower-case name"; status=1; } ;;
    *) echo "unexpected exported symbol: $n"; status=1 ;;
  esac
done
count=$(wc -w <<<"$names")
[ "$status" = 0 ] && echo "exports ok: $count names"
exit $status
