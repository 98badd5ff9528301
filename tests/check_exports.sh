#!/usr/bin/env bash
# The shared library exports the C interface and nothing else: every name is a lower-case
# family name (d4open) or its upper-case alias (D4OPEN), and each comes with the other.
# The key comparisons that applications hand to the sorter are exported once more with a
# leading underscore (_C4BCD_CMP); those five, and no other underscored name, must be there.
set -euo pipefail
lib=$1
names=$(nm -D --defined-only "$lib" | awk '$2 ~ /[TDBRVW]/ {print $3}' | sed 's/@.*//' | sort -u)
underscored="_C4BCD_CMP _T4DESC_BCD_CMP _T4CMP_DOUB _T4DESC_CMP_DOUB _T4DESC_MEMCMP"
status=0
for n in $underscored; do
  grep -qx "$n" <<<"$names" || { echo "missing $n"; status=1; }
done
for n in $names; do
  case "$n" in
    [a-z]*4*) up=$(printf '%s' "$n" | tr 'a-z' 'A-Z')
              grep -qx "$up" <<<"$names" || { echo "missing upper-case alias $up for $n"; status=1; } ;;
    _[A-Z]*4*) grep -qw -- "$n" <<<"$underscored" || { echo "unexpected underscored symbol: $n"; status=1; }
              low=$(printf '%s' "${n#_}" | tr 'A-Z' 'a-z')
              grep -qx "$low" <<<"$names" || { echo "underscored $n has no lower-case name"; status=1; } ;;
    [A-Z]*4*) low=$(printf '%s' "$n" | tr 'A-Z' 'a-z')
              grep -qx "$low" <<<"$names" || { echo "upper-case $n has no lower-case name"; status=1; } ;;
    *) echo "unexpected exported symbol: $n"; status=1 ;;
  esac
done
count=$(wc -w <<<"$names")
[ "$status" = 0 ] && echo "exports ok: $count names"
exit $status
