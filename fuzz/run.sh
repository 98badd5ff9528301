#!/usr/bin/env bash
# Runs every fuzz target of a build folder for a bounded time, starting from its seed corpus
# (fuzz/seeds/<target>/, plus the shared fixtures when present).
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for f in "$build"/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$build/corpus-$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$here/seeds/$name" ] && seeds+=("$here/seeds/$name")
  # Data, index and memo files written by other programs join the seeds of the data file, index
  # file and memo file targets, copied into the build folder at run time (they are never part of
  # the project; a memo file's first 17 bytes then serve as the table the memo target makes).
  fixtures="$here/../../shared/fixtures/foreign"
  case "$name" in
    data_fuzz) pattern='*.dbf' ;;
    index_fuzz) pattern='*.mdx' ;;
    memo_fuzz) pattern='*.dbt' ;;
    *) pattern='' ;;
  esac
  if [ -n "$pattern" ] && [ -d "$fixtures" ]; then
    mkdir -p "$build/fixtures-$name"
    find "$fixtures" -iname "$pattern" -exec cp -f {} "$build/fixtures-$name/" \;
    chmod u+w "$build/fixtures-$name"/*
    seeds+=("$build/fixtures-$name")
  fi
  echo "== $name for ${seconds}s"
  if ! "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/$name-" \
       "$corpus" "${seeds[@]}" > "$build/$name.log" 2>&1; then
    tail -50 "$build/$name.log"; status=1
  else
    tail -3 "$build/$name.log"
  fi
done
exit $status
