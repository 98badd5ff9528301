#!/usr/bin/env bash
# The subsystems are layers: platform < core < file < data < expr < index < relate < report.
# An object file of src/<subsystem>/ may call functions of its own subsystem and of those
# below it, never of one above. The calls are read from the symbols of the library's object
# files (given as one ;-separated list or as separate arguments): each undefined symbol is
# looked up among the symbols the other objects define.
set -euo pipefail

objects=()
for arg in "$@"; do
  IFS=';' read -r -a parts <<<"$arg"
  objects+=("${parts[@]}")
done
[ "${#objects[@]}" -gt 0 ] || { echo "usage: check_layers.sh OBJECT..."; exit 2; }

rank_of() {
  case "$1" in
    platform) echo 0 ;; core) echo 1 ;; file) echo 2 ;; data) echo 3 ;; expr) echo 4 ;;
    index) echo 5 ;; relate) echo 6 ;; report) echo 7 ;; *) echo -1 ;;
  esac
}

# The subsystem of an object: the folder right below src/ in its path.
subsystem_of() {
  local rest=${1##*/src/}
  [ "$rest" != "$1" ] || { echo ""; return; }
  echo "${rest%%/*}"
}

defs=$(mktemp)
uses=$(mktemp)
trap 'rm -f "$defs" "$uses"' EXIT
status=0
for obj in "${objects[@]}"; do
  sub=$(subsystem_of "$obj")
  if [ "$(rank_of "$sub")" -lt 0 ]; then
    echo "object outside the known subsystems: $obj"
    status=1
    continue
  fi
  # Strong definitions only: inline functions and templates (weak) may sit in many objects.
  nm --defined-only "$obj" | awk -v s="$sub" '$2 ~ /^[TDBRG]$/ {print $3, s}' >>"$defs"
  nm --undefined-only "$obj" | awk -v s="$sub" -v o="${obj##*/src/}" '{print $2, s, o}' >>"$uses"
done

# Joined on the symbol: "symbol definer user object"; each call between two subsystems
# becomes "user definer object symbol".
export LC_ALL=C
edges=$(join <(sort -u -k1,1 "$defs") <(sort -k1,1 "$uses") | awk '$2 != $3 {print $3, $2, $4, $1}')
while read -r from to obj sym; do
  [ -n "${from:-}" ] || continue
  if [ "$(rank_of "$to")" -gt "$(rank_of "$from")" ]; then
    echo "$from calls up into $to: $obj uses $(c++filt "$sym")"
    status=1
  fi
done <<<"$edges"

if [ "$status" = 0 ]; then
  summary=$(awk '{print $1 " -> " $2}' <<<"$edges" | sort -u | paste -sd ',' | sed 's/,/, /g')
  echo "layers ok (${#objects[@]} objects): ${summary:-no calls between subsystems}"
fi
exit $status
