#!/usr/bin/env bash
# Runs every fuzz target for a bounded time under AddressSanitizer and UndefinedBehaviorSanitizer,
# seeded from the test fixtures and the shared corpus, and fails on any finding: a crash, a
# sanitizer report, a leak, a timeout or running out of memory. Builds the fuzz preset first.
#
#   FUZZ_SECONDS  time per target, 60        FUZZ_TARGETS  the targets to run, all five
#   FUZZ_BUILD    build directory, build/fuzz
#   FUZZ_WORK     scratch directory for corpora, logs and findings; a new one, removed when clean
#   CORPUS        the shared models, ../shared/corpus beside the repository
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-$root/build/fuzz}
corpus=${CORPUS:-$root/../shared/corpus}
read -r -a targets <<<"${FUZZ_TARGETS:-fuzz_convert fuzz_mtl fuzz_line_reader fuzz_image fuzz_chunked_read}"
if [ -n "${FUZZ_WORK:-}" ]; then
  work=$FUZZ_WORK
  keep_work=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/meshport-fuzz.XXXXXX")
  keep_work=0
fi
mkdir -p "$work/findings" "$work/libs" "$work/tmp"

started=$SECONDS
if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset fuzz -B "$build")
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
echo "fuzz: built in $((SECONDS - started)) s"

[ -d "$corpus" ] || echo "fuzz: no shared corpus at $corpus; seeding from the fixtures only"
seed_dirs=("$root/tests/data" "$root/fuzz/seeds")
[ -d "$corpus" ] && seed_dirs+=("$corpus")

# Copies the files of the fixtures and the corpus that match the find expression into a folder.
copy_seeds() {
  local dest=$1 n=0 f
  shift
  mkdir -p "$dest"
  while IFS= read -r -d '' f; do
    cp "$f" "$dest/seed-$n"
    n=$((n + 1))
  done < <(find "${seed_dirs[@]}" -type f \( "$@" \) -print0)
}

# fuzz_convert looks a library name up in its working directory: the libraries of the fixtures.
while IFS= read -r -d '' f; do
  cp "$f" "$work/libs/$(basename "$f")"
done < <(find "${seed_dirs[@]}" -type f -name '*.mtl' -print0)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
  case $t in
    fuzz_convert) copy_seeds "$work/corpus/$t" -name '*.obj'; max_len=65536; dict=obj.dict ;;
    fuzz_mtl) copy_seeds "$work/corpus/$t" -name '*.mtl'; max_len=16384; dict=mtl.dict ;;
    fuzz_chunked_read) copy_seeds "$work/corpus/$t" -name '*.obj'; max_len=16384; dict=obj.dict ;;
    fuzz_line_reader)
      copy_seeds "$work/corpus/$t" -name '*.obj' -o -name '*.mtl'
      max_len=65536
      dict=line_reader.dict
      ;;
    fuzz_image)
      mkdir -p "$work/corpus/$t"
      cp "$root"/fuzz/images/* "$work/corpus/$t/"
      max_len=65536
      dict=image.dict
      ;;
    *) echo "fuzz: unknown target $t" >&2; exit 2 ;;
  esac
  log=$work/$t.log
  # The targets' own messages (-v) are closed off; libFuzzer and the sanitizers still report.
  rc=0
  (cd "$work/libs" && TMPDIR=$work/tmp "$build/fuzz/$t" "$work/corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -dict="$root/fuzz/$dict" -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$work/findings/$t-") >"$log" 2>&1 || rc=$?
  report='ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:'
  if [ $rc -eq 0 ] && grep -qE "$report" "$log"; then
    rc=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ $rc -eq 0 ]; then
    echo "fuzz: $t clean, ${execs:-?} executions in $seconds s"
  else
    status=1
    echo "fuzz: $t FOUND A FAULT (status $rc), ${execs:-?} executions; the end of its log:"
    tail -n 80 "$log"
  fi
done

echo "fuzz: done in $((SECONDS - started)) s"
if [ $status -ne 0 ]; then
  echo "fuzz: findings and logs are in $work (findings/); make each a fixture in tests/data/fuzz/"
  ls -l "$work/findings"
  exit 1
fi
[ $keep_work -eq 1 ] || rm -rf "$work"
