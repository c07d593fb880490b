#!/usr/bin/env bash
# Makes the README's pictures: a few scenes converted by meshport, rendered by the tests' own
# Coin renderer (tests/iv_render.cpp), kept as small PNG files beside this script.
#
#   docs/make_pictures.sh [BUILD_DIR]      (default: build/default)
#
# Needs the built meshport and iv_render, xvfb-run when there is no display, and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=$(cd "${1:-$source_dir/build/default}" && pwd)
meshport=$build/driver/meshport
render=$build/tests/iv_render
size=200
for program in "$meshport" "$render"; do
    [[ -x $program ]] || { echo "make_pictures.sh: $program is not built" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# the models, all inside the unit box the renderer looks at, tilted towards the viewer
tilt='function put(x, y, z,   c, s) { c = cos(0.45); s = sin(0.45);
          printf "v %.5f %.5f %.5f", 0.5 + x, 0.5 + y * c - z * s, 0.5 + y * s + z * c }'
awk "$tilt"' BEGIN { n = 16; m = 32; pi = 3.14159265
    for (i = 0; i <= n; i++) for (j = 0; j < m; j++) {
        t = pi * i / n; p = 2 * pi * j / m
        put(0.4 * sin(t) * cos(p), 0.4 * cos(t), 0.4 * sin(t) * sin(p)); print "" }
    print "usemtl wire"
    for (i = 1; i < n; i++) { printf "l"; for (j = 0; j <= m; j++) printf " %d", i * m + j % m + 1; print "" }
    for (j = 0; j < m; j += 2) { printf "l"; for (i = 0; i <= n; i++) printf " %d", i * m + j + 1; print "" } }' \
    > "$work/wireframe.obj"
printf 'newmtl wire\nKd 0.3 0.9 0.4\nillum 1\n' > "$work/wire.mtl"
sed -i '1i mtllib wire.mtl' "$work/wireframe.obj"

awk "$tilt"' BEGIN { srand(7); pi = 3.14159265
    for (k = 0; k < 30000; k++) {
        u = 2 * pi * rand(); v = 2 * pi * rand(); r = 0.12 + 0.01 * rand()
        put((0.28 + r * cos(v)) * cos(u), r * sin(v), (0.28 + r * cos(v)) * sin(u)); print "" } }' \
    > "$work/point_cloud.obj"

awk "$tilt"' BEGIN { n = 48
    for (i = 0; i <= n; i++) for (j = 0; j <= n; j++) {
        x = i / n - 0.5; z = j / n - 0.5; h = 0.12 * sin(9 * x) * cos(7 * z)
        put(0.8 * x, h, 0.8 * z)
        printf " %d %d %d\n", 60 + 1500 * (h + 0.12), 90 + 600 * (0.12 - h), 255 - 900 * (h + 0.12) }
    for (i = 0; i < n; i++) for (j = 0; j < n; j++) {
        a = i * (n + 1) + j + 1; printf "f %d %d %d %d\n", a, a + 1, a + n + 2, a + n + 1 } }' \
    > "$work/coloured.obj"

cp "$source_dir/examples/crate/crate.obj" "$source_dir/examples/crate/crate.mtl" \
   "$source_dir/examples/crate/crate.rgb" "$work/"

# PPM to PNG, with nothing but the standard library
to_png() {
    python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
head, rest = data.split(b'\n', 1)
size, rest = rest.split(b'\n', 1)
width, height = map(int, size.split())
pixels = rest.split(b'\n', 1)[1]
rows = b''.join(b'\0' + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) + \
      chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)
PY
}

picture() {  # name model view [meshport options]
    local name=$1 model=$2 view=$3
    shift 3
    (cd "$work" && "$meshport" -q "$@" "$model" "$name.iv")
    local command=("$render" "$name.iv" "$name.ppm" "$size" "$view")
    if [[ -n ${DISPLAY:-} ]] && (cd "$work" && "${command[@]}") 2>/dev/null; then :; else
        (cd "$work" && xvfb-run -a -s "-screen 0 640x480x24" "${command[@]}")
    fi
    to_png "$work/$name.ppm" "$here/$name.png"
    echo "docs/$name.png"
}

picture textured crate.obj back -t
picture wireframe wireframe.obj front
picture point_cloud point_cloud.obj front
picture coloured coloured.obj front
