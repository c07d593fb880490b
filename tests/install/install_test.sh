#!/usr/bin/env bash
# Installs Meshport from its sources into a private prefix and uses it the way other projects
# do. One step per call, so that each is a test of its own:
#
#   install_test.sh STEP SOURCE WORK CXX VERSION
#
#   tree          build the product alone in WORK/build and install it into WORK/prefix
#   find_package  build the README's library example against it through find_package
#   pkg_config    build a program against it with pkg-config
#   deb           cpack -G DEB in WORK/build, and the contents of the package
#
# The build in WORK/build is a plain one of the product alone, whatever the enclosing build is.
set -euo pipefail

step=$1 source=$2 work=$3 cxx=$4 version=$5
build=$work/build
prefix=$work/prefix

fail() { echo "install_test: $*" >&2; exit 1; }

# quietly LOG COMMAND...: runs COMMAND with its output in WORK/LOG, shown only when it fails.
quietly() {
    local log=$work/$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}

# Every file an install holds, relative to its prefix.
installed_files=(
    bin/meshport
    include/pdms/pdms.h
    lib/cmake/pdms/pdmsConfig.cmake
    lib/cmake/pdms/pdmsConfigVersion.cmake
    lib/cmake/pdms/pdmsTargets-relwithdebinfo.cmake
    lib/cmake/pdms/pdmsTargets.cmake
    lib/libpdms.a
    lib/pkgconfig/pdms.pc
    share/man/man1/meshport.1
)

# same_files LISTING: LISTING (one path a line) holds exactly the installed files.
same_files() {
    diff -u <(printf '%s\n' "${installed_files[@]}" | sort) <(sort <<<"$1") ||
        fail "the file list above differs from what an install must hold"
}

step_tree() {
    quietly configure.log cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_COMPILER="$cxx" -DMESHPORT_SANITIZE=OFF -DMESHPORT_BENCH=OFF
    quietly build.log cmake --build "$build" -j "$(nproc)"
    rm -rf "$prefix"
    quietly install.log cmake --install "$build" --prefix "$prefix"
    same_files "$(cd "$prefix" && find . -type f -printf '%P\n')"
    cmp "$source/doc/meshport.1" "$prefix/share/man/man1/meshport.1"

    # The banner of the installed program carries the version of the build.
    "$prefix/bin/meshport" -h 2>"$work/help.txt" || fail "meshport -h failed"
    grep -qx "Meshport version 1.0 (build $version)" "$work/help.txt" ||
        fail "no version line for $version in the banner: $(sed -n 3p "$work/help.txt")"
}

step_find_package() {
    local example=$work/readme_example.cpp consumer=$work/consumer
    # The first C++ block of the README is its library example.
    awk '/^```cpp$/ { inside = 1; next } /^```$/ && inside { exit } inside' "$source/README.md" >"$example"
    [[ -s $example ]] || fail "README.md has no \`\`\`cpp block"
    rm -rf "$consumer"
    quietly consumer.log cmake -S "$source/tests/install/consumer" -B "$consumer" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_PREFIX_PATH="$prefix" -DREADME_EXAMPLE="$example"
    grep -qx "pdms_DIR:PATH=$prefix/lib/cmake/pdms" "$consumer/CMakeCache.txt" ||
        fail "find_package(pdms) did not take the package of $prefix: $(grep pdms_DIR "$consumer/CMakeCache.txt")"
    quietly consumer-build.log cmake --build "$consumer"
    local out
    out=$("$consumer/readme_example")
    [[ $out == "normal 0 0 1" ]] || fail "the README example printed '$out', not 'normal 0 0 1'"
}

step_pkg_config() {
    local out=$work/pc_consumer flags
    # Only the installed prefix: a pdms.pc elsewhere on the machine must not answer.
    flags=$(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --cflags --libs pdms)
    [[ $(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --modversion pdms) == 1.* ]] ||
        fail "pdms.pc gives the version $(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --modversion pdms)"
    # shellcheck disable=SC2086
    "$cxx" -Wall -Wextra -o "$out" "$source/tests/install/pc_consumer.cpp" $flags
    local text
    text=$("$out")
    [[ $text == "copied box: 4 vertices, 1 polygon, material oak" ]] || fail "pc_consumer printed '$text'"
}

step_deb() {
    local dir=$work/deb
    rm -rf "$dir"
    quietly cpack.log cpack --config "$build/CPackConfig.cmake" -G DEB -B "$dir"
    local packages=("$dir"/*.deb)
    [[ ${#packages[@]} == 1 && -f ${packages[0]} ]] || fail "cpack made no single .deb in $dir"
    local package=${packages[0]}
    [[ $(dpkg-deb -f "$package" Package) == meshport ]] || fail "package name $(dpkg-deb -f "$package" Package)"
    [[ $(dpkg-deb -f "$package" Version) == "$version" ]] ||
        fail "package version $(dpkg-deb -f "$package" Version)"

    # The package holds the files of an install, under /usr.
    local listing
    listing=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ { print $6 }')
    grep -v '^\./usr/' <<<"$listing" && fail "files outside /usr in the package"
    same_files "$(sed 's|^\./usr/||' <<<"$listing")"

    # Unpacked anywhere, its pdms.pc still points into the unpacked tree.
    rm -rf "$dir/root"
    dpkg-deb -x "$package" "$dir/root"
    local includedir
    includedir=$(PKG_CONFIG_LIBDIR=$dir/root/usr/lib/pkgconfig pkg-config --variable=includedir pdms)
    [[ -f $includedir/pdms/pdms.h ]] || fail "pdms.pc of the package gives the include folder $includedir"
}

case $step in
tree | find_package | pkg_config | deb) "step_$step" ;;
*) fail "unknown step $step" ;;
esac
