#!/usr/bin/env bash
# shellcheck disable=SC2317  # the generators are called through a table
# Converts pathological OBJ files with meshport and shows that the time and the memory grow in
# proportion to the input: each file is converted next to its twin of half the size.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: bench/pathological.sh [options]

Generates each pathological input at full and at half size into the scratch directory, converts
each with meshport (-q, to a file) and prints, for both sizes: the input size in MB, the best
wall time of the runs in seconds, seconds per MB, peak resident memory (from /usr/bin/time -v)
and whether the run ended with status 0; then the ratio of the full size's time to the half
size's, which stays near 2 when the conversion is linear.

Inputs (full size):
  groups        200,000 distinct g statements, each followed by a triangle
  materials     200,000 distinct usemtl names, each followed by a triangle (no library)
  comment       a single comment line of 100 MB
  face-line     a single face line of 100 MB (16.7 million references, 512 kept)
  face-refs     a face of 1,000,000 references
  joined        10 MB of backslash continuations: one face over 1.1 million physical lines

Options:
  --meshport PATH   the meshport to run (default: the first built of build/bench, build/default
                    of the source tree)
  --scratch DIR     inputs, scenes and logs (default: /tmp/meshport-pathological)
  --runs N          timed runs of each input; the best is shown (default 3)
  --scale F         multiply every full size by F, e.g. 0.1 for a quick check (default 1)
  --keep            keep the inputs and scenes (default: removed at the end)
  -h, --help        this text

Exit status 0 when every run ended with status 0, 1 otherwise, 2 on a wrong command line.
EOF
}

src_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
meshport=
scratch=/tmp/meshport-pathological
runs=3
scale=1
keep=0

die() { echo "pathological.sh: $*" >&2; exit 2; }
while [[ $# -gt 0 ]]; do
    case $1 in
    --meshport) [[ $# -ge 2 ]] || die "$1 needs a value"; meshport=$2; shift 2 ;;
    --scratch) [[ $# -ge 2 ]] || die "$1 needs a value"; scratch=$2; shift 2 ;;
    --runs) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || die "$1 needs a number"; runs=$2; shift 2 ;;
    --scale) [[ $# -ge 2 && $2 =~ ^[0-9]*\.?[0-9]+$ ]] || die "$1 needs a number"; scale=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) die "unknown option '$1' (try --help)" ;;
    esac
done

if [[ -z $meshport ]]; then
    for candidate in "$src_dir/build/bench/driver/meshport" "$src_dir/build/default/driver/meshport"; do
        [[ -x $candidate ]] && { meshport=$candidate; break; }
    done
fi
[[ -n $meshport && -x $meshport ]] || die "no meshport built (cmake --preset bench && cmake --build --preset bench, or --meshport PATH)"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is not installed (apt-get install time)"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
[[ $keep == 1 ]] || trap 'rm -f "$scratch"/*.obj "$scratch"/*.iv "$scratch"/run.time "$scratch"/run.err' EXIT

# ---------------------------------------------------------------------------------------------
# The inputs. Each generator writes its file for a count and reads nothing but its arguments;
# they are called through the table below.

count() { awk -v n="$1" -v f="$scale" -v d="$2" 'BEGIN { printf "%d", n * f / d }'; }

# a stream of TEXT repeated without end, cut to BYTES bytes
repeated() {
    (set +o pipefail; yes "$1" | tr -d '\n' | head -c "$2")
}

TRIANGLE=$'v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n'

gen_groups() {  # N OUT
    { printf '%s' "$TRIANGLE"; awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "g group%d\nf 1 2 3\n", i }'; } >"$2"
}
gen_materials() {  # N OUT
    { printf '%s' "$TRIANGLE"; awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "usemtl material%d\nf 1 2 3\n", i }'; } >"$2"
}
gen_comment() {  # BYTES OUT
    { printf '%s# ' "$TRIANGLE"; repeated 'comment ' "$1"; printf '\nf 1 2 3\n'; } >"$2"
}
gen_face_line() {  # BYTES OUT: " 1 2 3" is 6 bytes, 3 references
    { printf '%s' "$TRIANGLE"; printf 'f'; repeated ' 1 2 3' "$1"; printf '\nf 1 2 3\n'; } >"$2"
}
gen_face_refs() {  # N OUT: N references, four to " 1 2 3 4"
    { printf '%s' "$TRIANGLE"; printf 'f'; repeated ' 1 2 3 4' "$(($1 * 2))"; printf '\nf 1 2 3\n'; } >"$2"
}
gen_joined() {  # BYTES OUT: " 1 2 3 \" and a line end are 9 bytes
    # shellcheck disable=SC1003  # the backslash is the text
    { printf '%s' "$TRIANGLE"; printf 'f'; (set +o pipefail; yes ' 1 2 3 \' | head -c "$1"); printf ' 4\nf 1 2 3\n'; } >"$2"
}

names=(groups materials comment face-line face-refs joined)
generators=(gen_groups gen_materials gen_comment gen_face_line gen_face_refs gen_joined)
full_sizes=("$(count 200000 1)" "$(count 200000 1)" "$(count 100000000 1)" "$(count 100000002 1)"
            "$(count 1000000 1)" "$(count 10000008 1)")
half_sizes=("$(count 200000 2)" "$(count 200000 2)" "$(count 100000000 2)" "$(count 100000002 2)"
            "$(count 1000000 2)" "$(count 10000008 2)")

# ---------------------------------------------------------------------------------------------
# Runs

# measure FILE: sets seconds (best of the runs), peak_mib (of that run) and status (0 when every
# run ended with status 0 and wrote its scene)
measure() {
    local file=$1 best='' best_peak='' s=0 start end wall peak code
    for ((r = 0; r < runs; r++)); do
        rm -f "$scratch/out.iv"
        start=$(date +%s%N)
        code=0
        /usr/bin/time -v -o "$scratch/run.time" "$meshport" -q "$file" "$scratch/out.iv" \
            >/dev/null 2>"$scratch/run.err" || code=$?
        end=$(date +%s%N)
        [[ $code == 0 && -s $scratch/out.iv ]] || s=1
        wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
        peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$scratch/run.time")
        if [[ -z $best ]] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$wall best_peak=$peak
        fi
    done
    seconds=$best peak_mib=$best_peak status=$s
}

printf '%-10s %-5s %10s %9s %9s %10s %7s\n' input size MB seconds s/MB "peak MiB" status
failed=0
declare -A t
for i in "${!names[@]}"; do
    for size in full half; do
        if [[ $size == full ]]; then n=${full_sizes[$i]}; else n=${half_sizes[$i]}; fi
        file=$scratch/${names[$i]}-$size.obj
        "${generators[$i]}" "$n" "$file"
        mb=$(stat -c %s "$file" | awk '{ printf "%.2f", $1 / 1e6 }')
        measure "$file"
        [[ $status == 0 ]] || failed=1
        t[$size]=$seconds
        per_mb=$(awk -v s="$seconds" -v m="$mb" 'BEGIN { printf "%.4f", (m > 0 ? s / m : 0) }')
        printf '%-10s %-5s %10s %9s %9s %10s %7s\n' "${names[$i]}" "$size" "$mb" "$seconds" \
            "$per_mb" "$peak_mib" "$([[ $status == 0 ]] && echo ok || echo FAILED)"
        [[ $status == 0 ]] || sed 's/^/    /' "$scratch/run.err" | head -5
        [[ $keep == 1 ]] || rm -f "$file" "$scratch/out.iv"
    done
    awk -v n="${names[$i]}" -v a="${t[full]}" -v b="${t[half]}" \
        'BEGIN { printf "%-10s ratio of the times, full to half: %.2f\n", n, (b > 0 ? a / b : 0) }'
done
exit $failed
