#!/usr/bin/env bash
# Times meshport against tinyobjloader on generated models and records the SHA-256 of every
# scene, so that a faster meshport can be checked to write the very same bytes.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: bench/run.sh [options]

Generates the benchmark models into the scratch directory when they are missing, converts each
with meshport (default mode, -q, to a file), converts the large grid once more with smooth
shading (-s: the program meshport-s of the table) and once as binary Inventor (-b: meshport-b),
reads each with tinyobj_read (when it is built), and reads the large grid's ASCII and binary
scenes with Coin (coin-ascii, coin-binary: coin_read, when Coin is installed), whole processes
taking turns, a warm-up and then the timed runs, and prints a table of
the figures: model, size, triangles, median wall time (min-max), input MB/s, faces/s, peak
resident memory, the median of the run-by-run ratios to tinyobjloader's time, and the SHA-256 of
each scene.

Models (kept in the scratch directory under names that carry their parameters, and made again
when gen_model or its options changed):
  grid      --large T triangles (default 2000000: a 1001 x 1001 grid), faces v/vt,
            16 groups, 8 materials, 64 runs of g/usemtl
  sibling   the same with --small T triangles (default 500000)
  groups    --many T triangles (default 1000000), --many-groups G (20000) groups and
            --many-materials M (500) materials, every group back --many-repeat R (5) times
  scale     with --scale T only: the grid with T triangles (20000000 makes about 1.4 GB),
            to show how time and memory grow with the model

Options:
  --build DIR        build directory holding driver/meshport and bench/ (default: build/bench
                     of the source tree; configure it with `cmake --preset bench`)
  --scratch DIR      models, scenes and logs (default: DIR/bench-data of the build directory)
  --runs N           timed runs per program and model (default 5)
  --warmup N         untimed runs before them (default 1)
  --large T, --small T, --many T, --many-groups G, --many-materials M, --many-repeat R
                     model sizes, as above
  --scale T          add the scale model of T triangles (not made unless asked for)
  --smoke            tiny models, 1 run, no warm-up: checks the whole pipeline quickly (CI)
  --regen            generate the models again even when they exist
  --timer KIND       run_stat (default: bench/run_stat, microsecond wall time) or gnu
                     (/usr/bin/time -v, 10 ms wall time)
  --overwrite        let each meshport run replace the scene of the run before, as a batch
                     that converts again does (by default the scene is removed before each run)
  --pin LIST         also run meshport and tinyobj_read both pinned (taskset) to the first N of
                     the processors this run may use, for each N of LIST (default "8 2 1"; "" for
                     none), on the large grid and the groups model: the programs meshport@N and
                     tinyobj@N; an N above the processors there are is left out. With --scale,
                     meshport on the most processors of the list converts the scale model too
  --no-tinyobj       skip the tinyobjloader runs
  --no-meshport      skip the meshport runs
  --check FILE       compare the scenes with the SHA-256 sums in FILE (a scenes.sha256 written
                     by an earlier run); exit 1 when one differs
  -h, --help         this text

The sums of this run are written to SCRATCH/scenes.sha256. Exit status 0 when every run
succeeded (and every scene matched with --check), 1 otherwise, 2 on a wrong command line.
EOF
}

src_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$src_dir/build/bench
scratch=
runs=5
warmup=1
large=2000000
small=500000
many=1000000
many_groups=20000
many_materials=500
many_repeat=5
scale=0
smoke=0
regen=0
timer=run_stat
use_tinyobj=1
overwrite=0
use_meshport=1
check_file=
pins="8 2 1"
runs_set=0
warmup_set=0
sizes_set=0

die() { echo "run.sh: $*" >&2; exit 2; }
need_value() { [[ $# -ge 2 && -n $2 ]] || die "$1 needs a value"; }
need_count() { [[ $2 =~ ^[0-9]+$ ]] || die "$1 needs a number, not '$2'"; }

while [[ $# -gt 0 ]]; do
    case $1 in
    --build) need_value "$@"; build_dir=$2; shift 2 ;;
    --scratch) need_value "$@"; scratch=$2; shift 2 ;;
    --runs) need_value "$@"; need_count "$1" "$2"; runs=$2; runs_set=1; shift 2 ;;
    --warmup) need_value "$@"; need_count "$1" "$2"; warmup=$2; warmup_set=1; shift 2 ;;
    --large) need_value "$@"; need_count "$1" "$2"; large=$2; sizes_set=1; shift 2 ;;
    --small) need_value "$@"; need_count "$1" "$2"; small=$2; sizes_set=1; shift 2 ;;
    --many) need_value "$@"; need_count "$1" "$2"; many=$2; sizes_set=1; shift 2 ;;
    --many-groups) need_value "$@"; need_count "$1" "$2"; many_groups=$2; sizes_set=1; shift 2 ;;
    --many-materials) need_value "$@"; need_count "$1" "$2"; many_materials=$2; sizes_set=1; shift 2 ;;
    --many-repeat) need_value "$@"; need_count "$1" "$2"; many_repeat=$2; sizes_set=1; shift 2 ;;
    --scale) need_value "$@"; need_count "$1" "$2"; scale=$2; shift 2 ;;
    --smoke) smoke=1; shift ;;
    --regen) regen=1; shift ;;
    --timer) need_value "$@"; timer=$2; shift 2
        [[ $timer == run_stat || $timer == gnu ]] || die "--timer is run_stat or gnu" ;;
    --overwrite) overwrite=1; shift ;;
    --pin) [[ $# -ge 2 ]] || die "--pin needs a value"; pins=$2; shift 2
        [[ $pins =~ ^[0-9\ ]*$ ]] || die "--pin takes processor counts, not '$pins'" ;;
    --no-tinyobj) use_tinyobj=0; shift ;;
    --no-meshport) use_meshport=0; shift ;;
    --check) need_value "$@"; check_file=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) die "unknown option '$1' (try --help)" ;;
    esac
done

if [[ $smoke == 1 ]]; then
    [[ $sizes_set == 1 ]] || { large=20000; small=5000; many=10000; many_groups=200; many_materials=20; }
    [[ $runs_set == 1 ]] || runs=1
    [[ $warmup_set == 1 ]] || warmup=0
fi
[[ $runs -ge 1 ]] || die "--runs must be at least 1"
[[ -n $check_file && ! -r $check_file ]] && die "cannot read $check_file"
# Read now: the reference may be the very file this run is going to rewrite.
check_sums=
[[ -n $check_file ]] && check_sums=$(cat "$check_file")

build_dir=$(cd "$build_dir" 2>/dev/null && pwd) ||
    die "no build directory $build_dir (cmake --preset bench && cmake --build --preset bench)"
scratch=${scratch:-$build_dir/bench-data}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)

meshport=$build_dir/driver/meshport
gen_model=$build_dir/bench/gen_model
run_stat=$build_dir/bench/run_stat
tinyobj=$build_dir/bench/tinyobj_read
coin_read=$build_dir/bench/coin_read
[[ -x $gen_model ]] || die "$gen_model is not built (configure with -DMESHPORT_BENCH=ON)"
[[ $timer == gnu || -x $run_stat ]] || die "$run_stat is not built"
[[ $timer == run_stat || -x /usr/bin/time ]] || die "/usr/bin/time is not installed"
failed=0
if [[ $use_meshport == 1 && ! -x $meshport ]]; then
    echo "run.sh: $meshport is not built: meshport is left out" >&2
    use_meshport=0
    failed=1
fi
if [[ $use_tinyobj == 1 && ! -x $tinyobj ]]; then
    echo "run.sh: $tinyobj is not built (no tinyobjloader): no yardstick" >&2
    use_tinyobj=0
fi

# ---------------------------------------------------------------------------------------------
# The models: label, file stem, gen_model options

label_of() {  # 2000000 -> 2M, 500000 -> 500k
    awk -v n="$1" 'BEGIN {
        if (n >= 1000000 && n % 100000 == 0) printf "%gM", n / 1000000
        else if (n >= 1000 && n % 100 == 0) printf "%gk", n / 1000
        else printf "%d", n }'
}

labels=() stems=() options=() triangles=()
add_model() {
    labels+=("$1") stems+=("$2") options+=("$3") triangles+=("$4")
}
add_model "grid-$(label_of "$large")" "grid_t${large}_g16_m8_r64" "-t $large -g 16 -m 8 -r 64" "$large"
add_model "grid-$(label_of "$small")" "grid_t${small}_g16_m8_r64" "-t $small -g 16 -m 8 -r 64" "$small"
add_model "groups-$(label_of "$many")" \
    "groups_t${many}_g${many_groups}_m${many_materials}_R${many_repeat}" \
    "-t $many -g $many_groups -m $many_materials -R $many_repeat" "$many"
[[ $scale -gt 0 ]] &&
    add_model "grid-$(label_of "$scale")" "grid_t${scale}_g16_m8_r64" "-t $scale -g 16 -m 8 -r 64" "$scale"

# A model is made again when the generator or its options changed since it was written.
cd "$scratch"
gen_id=$(sha256sum "$gen_model" | awk '{ print $1 }')
for i in "${!stems[@]}"; do
    stem=${stems[$i]}
    stamp="$gen_id ${options[$i]}"
    if [[ $regen == 1 || ! -s $stem.obj || ! -f $stem.stamp || $(<"$stem.stamp") != "$stamp" ]]; then
        # Generate aside and move into place, so that an interrupted run leaves no half model.
        tmp=$scratch/.gen.$$
        rm -rf "$tmp" && mkdir "$tmp"
        # shellcheck disable=SC2086
        "$gen_model" -q ${options[$i]} "$tmp/$stem.obj" || die "gen_model failed for $stem"
        mv -f "$tmp/$stem.mtl" "$scratch/$stem.mtl"
        mv -f "$tmp/$stem.obj" "$scratch/$stem.obj"
        rmdir "$tmp"
        echo "$stamp" >"$stem.stamp"
    fi
done

# ---------------------------------------------------------------------------------------------
# Timed runs. Every program runs in the scratch directory on the model's bare file name: the
# scene names its input, so this keeps the scenes' bytes independent of where the scratch is.

mkdir -p "$scratch/logs"

# run_once STATFILE LOG COMMAND...: sets wall, rss_kib and status of one whole process
run_once() {
    local stat=$1 log=$2
    shift 2
    if [[ $timer == run_stat ]]; then
        "$run_stat" -o "$stat" "$@" >"$log" 2>&1 || true
        read -r wall rss_kib status < <(awk '{
            for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
            print v["wall_s"], v["maxrss_kib"], v["status"] }' "$stat")
    else
        /usr/bin/time -v -o "$stat" "$@" >"$log" 2>&1 || true
        read -r wall rss_kib status < <(awk -F': ' '
            /Elapsed \(wall clock\)/ { n = split($2, t, ":"); w = 0
                                       for (i = 1; i <= n; i++) w = w * 60 + t[i] }
            /Maximum resident set size/ { r = $2 }
            /Exit status/ { s = $2 }
            /Command terminated by signal/ { split($0, a, "signal "); sig = 128 + a[2] }
            END { print w, r, sig ? sig : s }' "$stat")
    fi
}

# Results per model and program, keyed "model:program"
declare -A r_median r_min r_max r_peak r_ok r_sha r_note r_walls
# The run-by-run ratios meshport / tinyobj (and meshport-s / tinyobj) of each model, keyed the
# same: the programs take turns, so that a drift of the machine's speed falls on all alike
declare -A p_median p_min p_max

# runs_on PROGRAM INDEX: whether PROGRAM runs on model INDEX; smooth shading, the binary scene
# and its reading on the large grid only, the pinned runs on the large grid and the groups model,
# and on the scale model meshport pinned to the most processors of the list (scale_pin), to set
# against the large grid on as many
scale_pin=
runs_on() {
    case $1 in
    *@*) [[ $2 == 0 || $2 == 2 ]] || [[ $2 == 3 && $1 == "meshport@$scale_pin" ]] ;;
    *) [[ $1 == meshport || $1 == tinyobj || $2 == 0 ]] ;;
    esac
}

# The processors of the pinned runs: the first N of those this run may use, as taskset takes
# them ("0,1,2"); empty when there are fewer.
usable_cpus=()
IFS=, read -r -a cpu_ranges < <(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status 2>/dev/null)
for range in "${cpu_ranges[@]}"; do
    if [[ $range == *-* ]]; then
        for ((c = ${range%-*}; c <= ${range#*-}; c++)); do usable_cpus+=("$c"); done
    elif [[ -n $range ]]; then
        usable_cpus+=("$range")
    fi
done
first_cpus() {
    (($1 >= 1 && $1 <= ${#usable_cpus[@]})) || return 0
    local IFS=,
    echo "${usable_cpus[*]:0:$1}"
}

# partner PROGRAM: the tinyobjloader run a meshport run is held against
partner() {
    case $1 in
    *@*) echo "tinyobj@${1#*@}" ;;
    *) echo tinyobj ;;
    esac
}

# writes_scene PROGRAM: whether PROGRAM is a meshport run
writes_scene() { [[ $1 == meshport* ]]; }

# scene_of PROGRAM INDEX: the scene file that PROGRAM writes for model INDEX
scene_of() {
    case $1 in
    meshport) echo "${stems[$2]}.iv" ;;
    meshport-s) echo "${stems[$2]}.s.iv" ;;
    meshport-b) echo "${stems[$2]}.b.iv" ;;
    meshport@*) echo "${stems[$2]}.iv" ;;  # the same scene, which names its file
    esac
}

# run_step INDEX PROGRAM N: the N-th run of PROGRAM on model INDEX
run_step() {
    local i=$1 prog=$2 n=$3 stem=${stems[$1]} key="$1:$2"
    [[ ${r_ok[$key]} == 1 ]] || return 0
    local log=$scratch/logs/$stem.$prog.$n.log cmd=() scene
    scene=$(scene_of "$prog" "$i")
    case $prog in
    meshport) cmd=("$meshport" -q "$stem.obj" "$scene") ;;
    meshport-s) cmd=("$meshport" -q -s "$stem.obj" "$scene") ;;
    meshport-b) cmd=("$meshport" -q -b "$stem.obj" "$scene") ;;
    tinyobj) cmd=("$tinyobj" "$stem.obj") ;;
    coin-ascii) cmd=("$coin_read" "$(scene_of meshport "$i")") ;;
    coin-binary) cmd=("$coin_read" "$(scene_of meshport-b "$i")") ;;
    meshport@*) cmd=(taskset -c "$(first_cpus "${prog#*@}")" "$meshport" -q "$stem.obj" "$scene") ;;
    tinyobj@*) cmd=(taskset -c "$(first_cpus "${prog#*@}")" "$tinyobj" "$stem.obj") ;;
    esac
    writes_scene "$prog" && [[ $overwrite == 0 ]] && rm -f "$scene"
    run_once "$scratch/logs/$stem.$prog.$n.stat" "$log" "${cmd[@]}"
    if [[ $status != 0 ]]; then
        r_ok[$key]=0 r_note[$key]="exit status $status, see $log"
        return 0
    fi
    if writes_scene "$prog"; then
        if [[ ! -s $scene ]]; then
            r_ok[$key]=0 r_note[$key]="no scene written, see $log"
            return 0
        fi
        local s
        s=$(sha256sum "$scene" | awk '{ print $1 }')
        if [[ -n ${r_sha[$key]} && $s != "${r_sha[$key]}" ]]; then
            r_ok[$key]=0 r_note[$key]="the scene differs between runs"
            return 0
        fi
        r_sha[$key]=$s
    fi
    if ((n > warmup)); then
        r_walls[$key]+="$wall "
        ((rss_kib > r_peak[$key])) && r_peak[$key]=$rss_kib
    fi
    return 0
}

# median min max of the numbers given
stats() {
    printf '%s\n' "$@" | sort -g | awk '
        { v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              print m, v[1], v[NR] }'
}

measure() {  # measure INDEX: every program on model INDEX, in turns
    local i=$1 prog n
    for prog in "${programs[@]}"; do
        local key="$i:$prog"
        r_ok[$key]=1 r_peak[$key]=0 r_sha[$key]="" r_walls[$key]=""
        runs_on "$prog" "$i" || r_ok[$key]=""
    done
    for ((n = 1; n <= warmup + runs; n++)); do
        for prog in "${programs[@]}"; do
            run_step "$i" "$prog" "$n"
        done
    done
    for prog in "${pinned_meshport[@]}"; do
        # the same scene on fewer processors
        local key="$i:$prog"
        if [[ ${r_ok[$key]} == 1 && -n ${r_sha[$i:meshport]} && ${r_sha[$key]} != "${r_sha[$i:meshport]}" ]]; then
            r_ok[$key]=0 r_note[$key]="the scene differs from the one of meshport on every processor"
        fi
    done
    for prog in "${programs[@]}"; do
        local key="$i:$prog"
        [[ ${r_ok[$key]} == 1 ]] || continue
        # shellcheck disable=SC2086
        read -r "r_median[$key]" "r_min[$key]" "r_max[$key]" < <(stats ${r_walls[$key]})
    done
    for prog in meshport meshport-s "${pinned_meshport[@]}"; do
        local key="$i:$prog" other
        other=$(partner "$prog")
        [[ ${r_ok[$key]:-0} == 1 && ${r_ok[$i:$other]:-0} == 1 ]] || continue
        local m t ratios=()
        read -r -a m <<<"${r_walls[$key]}"
        read -r -a t <<<"${r_walls[$i:$other]}"
        for n in "${!m[@]}"; do
            ratios+=("$(awk -v a="${m[$n]}" -v b="${t[$n]}" 'BEGIN { print (b > 0 ? a / b : 0) }')")
        done
        read -r "p_median[$key]" "p_min[$key]" "p_max[$key]" < <(stats "${ratios[@]}")
    done
}

programs=()
[[ $use_meshport == 1 ]] && programs+=(meshport meshport-s meshport-b)
[[ $use_tinyobj == 1 ]] && programs+=(tinyobj)
if [[ $use_meshport == 1 && -x $coin_read ]]; then
    programs+=(coin-ascii coin-binary)  # after meshport and meshport-b, which write their scenes
elif [[ $use_meshport == 1 ]]; then
    echo "run.sh: $coin_read is not built (no Coin): the scenes' reading is not timed" >&2
fi
pinned_meshport=()
if [[ -n ${pins// /} ]] && ! command -v taskset >/dev/null; then
    echo "run.sh: taskset is not installed: no pinned runs" >&2
    pins=
fi
for n in $pins; do
    if [[ -z $(first_cpus "$n") ]]; then
        echo "run.sh: fewer than $n processors to pin to: no @$n runs" >&2
        continue
    fi
    [[ $use_meshport == 1 ]] && programs+=("meshport@$n") pinned_meshport+=("meshport@$n")
    [[ -n $scale_pin && $scale_pin -ge $n ]] || scale_pin=$n
    [[ $use_tinyobj == 1 ]] && programs+=("tinyobj@$n")
done
[[ ${#programs[@]} -gt 0 ]] || die "nothing to run: neither meshport nor tinyobj_read is built"

for i in "${!stems[@]}"; do
    here=()
    for prog in "${programs[@]}"; do
        runs_on "$prog" "$i" && here+=("$prog")
    done
    echo "run.sh: ${labels[$i]}: ${here[*]} in turns, $warmup warm-up + $runs timed runs each" >&2
    measure "$i"
    for prog in "${programs[@]}"; do
        runs_on "$prog" "$i" || continue
        [[ ${r_ok[$i:$prog]} == 1 ]] || failed=1
    done
done

# ---------------------------------------------------------------------------------------------
# Report

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
commit=$(git -C "$src_dir" describe --always --dirty 2>/dev/null || echo unknown)
echo
echo "meshport benchmark  $(date -u '+%Y-%m-%d %H:%M UTC')  commit $commit"
echo "machine: ${cpu:-unknown}, $(nproc) CPUs; timer: $timer; $warmup warm-up + $runs timed runs"
echo "meshport: $meshport -q IN.obj OUT.iv (default mode, $( ((overwrite)) && echo "replacing the last run's scene" || echo "a new scene file each run"))   tinyobj: LoadObj, no triangulation"
echo "meshport-s, meshport-b: the same with -s (smooth shading), with -b (binary Inventor), on ${labels[0]} only"
echo "coin-ascii, coin-binary: Coin reads the scene of meshport, of meshport-b (coin_read)"
[[ -n ${pins// /} ]] && echo "meshport@N, tinyobj@N: the same, both pinned to the first N processors (taskset -c), on ${labels[0]} and ${labels[2]}"
echo

fmt='%-12s %-10s %8s %10s  %-26s %7s %8s %9s %9s  %s\n'
# shellcheck disable=SC2059
printf "$fmt" model program MB triangles "wall s: median (min-max)" "MB/s" "faces/s" "peak MiB" "x tinyobj" "scene SHA-256"
for i in "${!stems[@]}"; do
    stem=${stems[$i]}
    mb=$(stat -c %s "$scratch/$stem.obj" | awk '{ printf "%.1f", $1 / 1e6 }')
    for prog in "${programs[@]}"; do
        runs_on "$prog" "$i" || continue
        key=$i:$prog
        if [[ ${r_ok[$key]} != 1 ]]; then
            # shellcheck disable=SC2059
            printf "$fmt" "${labels[$i]}" "$prog" "$mb" "${triangles[$i]}" "FAILED (see below)" - - - - -
            continue
        fi
        ratio=-
        if writes_scene "$prog" && [[ -n ${p_median[$key]:-} ]]; then
            ratio=$(awk -v r="${p_median[$key]}" 'BEGIN { printf "%.2f", r }')
        elif [[ $prog == tinyobj || $prog == tinyobj@* ]]; then
            ratio=1.00
        fi
        read -r wall_text mbs fps peak < <(awk -v m="${r_median[$key]}" -v lo="${r_min[$key]}" \
            -v hi="${r_max[$key]}" -v mb="$mb" -v t="${triangles[$i]}" -v kib="${r_peak[$key]}" 'BEGIN {
            printf "%.3f_(%.3f-%.3f) ", m, lo, hi
            if (m > 0) printf "%.1f %.2fM ", mb / m, t / m / 1e6; else printf "- - "
            printf "%.1f\n", kib / 1024 }')
        # shellcheck disable=SC2059
        printf "$fmt" "${labels[$i]}" "$prog" "$mb" "${triangles[$i]}" "${wall_text//_/ }" \
            "$mbs" "$fps" "$peak" "$ratio" "${r_sha[$key]:--}"
    done
done
echo

for i in "${!stems[@]}"; do
    for prog in "${programs[@]}"; do
        runs_on "$prog" "$i" || continue
        key=$i:$prog
        [[ ${r_ok[$key]} == 1 ]] && continue
        echo "${labels[$i]} $prog FAILED: ${r_note[$key]}"
        log=${r_note[$key]##*see }
        [[ -f $log ]] && head -n 5 "$log" | sed 's/^/    /'
    done
done

for i in "${!stems[@]}"; do
    for prog in meshport meshport-s "${pinned_meshport[@]}"; do
        key=$i:$prog
        [[ -n ${p_median[$key]:-} ]] || continue
        awk -v m="${p_median[$key]}" -v lo="${p_min[$key]}" -v hi="${p_max[$key]}" -v l="${labels[$i]}" \
            -v p="$prog" -v t="$(partner "$prog")" 'BEGIN {
            printf "run-by-run ratio %s / %s, %s: median %.2f (%.2f-%.2f)\n", p, t, l, m, lo, hi }'
    done
done

# what smooth shading costs on the large grid
if [[ ${r_ok[0:meshport]:-0} == 1 && ${r_ok[0:meshport-s]:-0} == 1 ]]; then
    awk -v a="${r_median[0:meshport-s]}" -v b="${r_median[0:meshport]}" -v pa="${r_peak[0:meshport-s]}" \
        -v pb="${r_peak[0:meshport]}" -v l="${labels[0]}" 'BEGIN {
        ratio = b > 0 ? sprintf("%.2f", a / b) : "-"
        printf "meshport-s / meshport, %s: median wall %s, peak %.1f / %.1f MiB\n", l, ratio,
            pa / 1024, pb / 1024 }'
fi

# the binary scene: its size and writing time against the ASCII scene's, and Coin's reading time
binary_size=0 ascii_size=0 write_ratio=0 read_ratio=0
if [[ ${r_ok[0:meshport]:-0} == 1 && ${r_ok[0:meshport-b]:-0} == 1 ]]; then
    ascii_size=$(stat -c %s "$scratch/$(scene_of meshport 0)")
    binary_size=$(stat -c %s "$scratch/$(scene_of meshport-b 0)")
    write_ratio=$(awk -v a="${r_median[0:meshport-b]}" -v b="${r_median[0:meshport]}" \
        'BEGIN { print (b > 0 ? a / b : 0) }')
    awk -v r="$write_ratio" -v a="$binary_size" -v b="$ascii_size" -v l="${labels[0]}" 'BEGIN {
        printf "meshport-b / meshport, %s: median wall %.2f, scene %.1f / %.1f MB (%.2f)\n", l, r,
            a / 1e6, b / 1e6, a / b }'
fi
if [[ ${r_ok[0:coin-ascii]:-0} == 1 && ${r_ok[0:coin-binary]:-0} == 1 ]]; then
    read_ratio=$(awk -v a="${r_median[0:coin-binary]}" -v b="${r_median[0:coin-ascii]}" \
        'BEGIN { print (b > 0 ? a / b : 0) }')
    awk -v r="$read_ratio" -v l="${labels[0]}" 'BEGIN {
        printf "coin-binary / coin-ascii, %s: median wall %.2f\n", l, r }'
fi

# large / small: how the time grows with the model
for prog in meshport tinyobj; do
    [[ " ${programs[*]} " == *" $prog "* ]] || continue
    if [[ ${r_ok[0:$prog]} == 1 && ${r_ok[1:$prog]} == 1 ]]; then
        awk -v a="${r_median[0:$prog]}" -v b="${r_median[1:$prog]}" -v p="$prog" \
            -v l="${labels[0]} / ${labels[1]}" 'BEGIN {
            printf "ratio %s, median wall, %s: ", l, p
            if (b > 0) printf "%.2f\n", a / b; else print "-" }'
    fi
done

# the scale model against the large one: time, and peak memory per triangle
if [[ $scale -gt 0 && ${r_ok[0:meshport]} == 1 && ${r_ok[3:meshport]} == 1 ]]; then
    awk -v a="${r_median[3:meshport]}" -v b="${r_median[0:meshport]}" -v l0="${labels[0]}" \
        -v l3="${labels[3]}" -v k3="${r_peak[3:meshport]}" -v t3="$scale" -v k0="${r_peak[0:meshport]}" \
        -v t0="$large" 'BEGIN {
        printf "ratio %s / %s, median wall, meshport: %s\n", l3, l0, (b > 0 ? sprintf("%.2f", a / b) : "-")
        printf "peak bytes per triangle, meshport: %s %.1f, %s %.1f\n", l0, k0 * 1024 / t0, l3, k3 * 1024 / t3 }'
fi

# The goals of the tuning rounds hold for the default models only; a machine of two processors
# or fewer has a goal of its own for the large model.
if [[ $smoke == 0 && $sizes_set == 0 && $use_meshport == 1 && $use_tinyobj == 1 &&
    ${r_ok[0:meshport]} == 1 && ${r_ok[0:tinyobj]} == 1 ]]; then
    echo
    awk -v r0="${p_median[0:meshport]}" -v p0="${r_peak[0:meshport]}" -v cpus="$(nproc)" \
        -v ps="${r_peak[0:meshport-s]:-0}" -v oks="${r_ok[0:meshport-s]:-0}" \
        -v m0="${r_median[0:meshport]}" -v m1="${r_median[1:meshport]:-0}" -v ok1="${r_ok[1:meshport]}" \
        -v r2="${p_median[2:meshport]:-0}" -v ok2="${r_ok[2:meshport]}${r_ok[2:tinyobj]}" \
        -v scale="$scale" -v m3="${r_median[3:meshport]:-0}" -v p3="${r_peak[3:meshport]:-0}" \
        -v ok3="${r_ok[3:meshport]:-}" 'BEGIN {
        limit = cpus <= 2 ? 0.9 : 0.6
        printf "targets: grid-2M <= %.2f x tinyobj (%d CPUs): %.2f %s\n", limit, cpus, r0, r0 <= limit ? "met" : "not met"
        printf "         grid-2M peak <= 400 MiB: %.1f %s\n", p0 / 1024, p0 / 1024 <= 400 ? "met" : "not met"
        if (oks == "1")
            printf "         grid-2M -s peak <= 400 MiB: %.1f %s\n", ps / 1024, ps / 1024 <= 400 ? "met" : "not met"
        if (ok2 == "11" && cpus > 2)
            printf "         groups-1M <= 0.60 x tinyobj: %.2f %s\n", r2, r2 <= 0.6 ? "met" : "not met"
        if (ok1 == "1")
            printf "         grid-2M / grid-500k <= 4.4: %.2f %s\n", m0 / m1, m0 / m1 <= 4.4 ? "met" : "not met"

        if (scale == 20000000 && ok3 == "1") {
            printf "         grid-20M / grid-2M <= 11: %.2f %s\n", m3 / m0, m3 / m0 <= 11 ? "met" : "not met"
            b = p3 * 1024 / scale
            printf "         grid-20M peak <= 175 bytes per triangle: %.1f %s\n", b, b <= 175 ? "met" : "not met"
        }
    }'
fi

# The goals of the pinned runs: meshport against tinyobjloader on the same processors
if [[ $smoke == 0 && $sizes_set == 0 && ${#pinned_meshport[@]} -gt 0 ]]; then
    echo
    first=targets:
    for goal in "0 8 0.40" "2 8 0.40" "0 2 0.65" "0 1 0.75"; do
        read -r i n limit <<<"$goal"
        r=${p_median[$i:meshport@$n]:-}
        [[ -n $r ]] || continue
        awk -v r="$r" -v lim="$limit" -v l="${labels[$i]}" -v n="$n" -v f="$first" 'BEGIN {
            printf "%-8s %s on %d processors <= %.2f x tinyobj: %.2f %s\n", f, l, n, lim, r,
                r <= lim ? "met" : "not met" }'
        first=
    done
    if [[ $scale == 20000000 && -n $scale_pin && ${r_ok[3:meshport@$scale_pin]:-} == 1 &&
        ${r_ok[0:meshport@$scale_pin]:-} == 1 ]]; then
        awk -v a="${r_median[3:meshport@$scale_pin]}" -v b="${r_median[0:meshport@$scale_pin]}" \
            -v p="${r_peak[3:meshport@$scale_pin]}" -v n="$scale_pin" -v t="$scale" 'BEGIN {
            printf "         grid-20M / grid-2M on %d processors <= 10.5: %.2f %s\n", n, a / b,
                a / b <= 10.5 ? "met" : "not met"
            printf "         grid-20M peak on %d processors <= 165 bytes per triangle: %.1f %s\n", n,
                p * 1024 / t, p * 1024 / t <= 165 ? "met" : "not met" }'
    fi
fi

# The binary scene's goals, against the ASCII scene of the default large model
if [[ $smoke == 0 && $sizes_set == 0 && $binary_size -gt 0 ]]; then
    echo
    awk -v bs="$binary_size" -v as="$ascii_size" -v wr="$write_ratio" -v rr="$read_ratio" 'BEGIN {
        printf "targets: grid-2M -b scene <= 0.50 x ASCII: %.2f %s\n", bs / as, bs / as <= 0.5 ? "met" : "not met"
        printf "         grid-2M -b writing <= 1.00 x ASCII: %.2f %s\n", wr, wr <= 1 ? "met" : "not met"
        if (rr > 0)
            printf "         grid-2M -b read by Coin <= 0.35 x ASCII: %.2f %s\n", rr, rr <= 0.35 ? "met" : "not met"
    }'
fi

# Scene sums, in the form sha256sum reads
sums=$scratch/scenes.sha256
: >"$sums"
for i in "${!stems[@]}"; do
    for prog in meshport meshport-s meshport-b; do
        [[ -n ${r_sha[$i:$prog]:-} ]] && echo "${r_sha[$i:$prog]}  $(scene_of "$prog" "$i")" >>"$sums"
    done
done
echo
echo "models (SHA-256), in $scratch:"
for i in "${!stems[@]}"; do
    echo "  $(sha256sum "${stems[$i]}.obj" | awk '{ print $1 }')  ${stems[$i]}.obj"
done
echo "scene sums: $sums"

if [[ -n $check_file ]]; then
    echo
    for i in "${!stems[@]}"; do
        for prog in meshport meshport-s meshport-b; do
            runs_on "$prog" "$i" || continue
            name=$(scene_of "$prog" "$i")
            want=$(awk -v n="$name" '$2 == n { print $1 }' <<<"$check_sums")
            have=${r_sha[$i:$prog]:-}
            if [[ -z $want ]]; then
                echo "check $name: not in $check_file"
            elif [[ $want == "$have" ]]; then
                echo "check $name: unchanged"
            else
                echo "check $name: CHANGED (${have:-no scene}, was $want)"
                failed=1
            fi
        done
    done
fi

exit $failed
