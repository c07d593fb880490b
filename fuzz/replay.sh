#!/usr/bin/env bash
# Replays the inputs the fuzzers found faults with, and the fuzzers' own seeds, through the
# program in all four separation modes, with and without smooth shading, as ASCII and as binary
# scenes (-b): each run must end with status 0 or 1, in time, without a sanitizer report. An .obj
# file is the model; an .mtl file is the library of the fuzzed model mtl_model.obj.
#   replay.sh MESHPORT DIR...
set -uo pipefail
meshport=$1
shift
model=$(cd "$(dirname "$0")" && pwd)/mtl_model.obj
scratch=$(mktemp -d "${TMPDIR:-/tmp}/meshport-replay.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
runs=0
replay() {  # input, then the options of the run, if any
  local input=$1 rc
  shift
  timeout 60 "$meshport" -v "$@" "$input" "$scratch/out.iv" 2>"$scratch/err" >/dev/null
  rc=$?
  runs=$((runs + 1))
  if { [ $rc -ne 0 ] && [ $rc -ne 1 ]; } || grep -qE 'Sanitizer|runtime error:' "$scratch/err"; then
    echo "FAIL: $name ${*:-(default mode)}: status $rc"
    tail -n 30 "$scratch/err"
    failures=$((failures + 1))
  fi
}

shopt -s nullglob
fixtures=()
for dir in "$@"; do
  fixtures+=("$dir"/*.obj "$dir"/*.mtl)
done
for fixture in "${fixtures[@]}"; do
  name=$(basename "$fixture")
  case $fixture in
    *.obj) input=$fixture ;;
    *.mtl)
      input=$scratch/model.obj
      cp "$model" "$input"
      cp "$fixture" "$scratch/fuzz.mtl"
      ;;
  esac
  for binary in "" -b; do
    for smooth in "" -s; do
      for mode in "" -g -m -n; do
        # shellcheck disable=SC2086
        replay "$input" $mode $smooth $binary
      done
    done
  done
done

echo "replayed $runs runs, $failures failed"
[ $failures -eq 0 ]
