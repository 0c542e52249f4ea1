#!/usr/bin/env bash
# What a user of the installed project gets, checked on a real installed tree.
#
#   check-install.sh installed SOURCE BUILD   installs BUILD (a built tree) into a prefix,
#       moves the prefix elsewhere (nothing may point back into the source or build tree),
#       checks the layout (the licence, and the manual page compressed), runs the installed
#       program and renders its manual page, then builds the example consumer and the API
#       probe against the moved prefix and runs them on real files.
#   check-install.sh shared SOURCE BUILD      the same for a fresh build of SOURCE with
#       BUILD_SHARED_LIBS=ON and BUILD_TESTING=OFF, which must define no test or benchmark;
#       also checks that the shared library exports the public classes and none of its insides.
#   check-install.sh parent SOURCE BUILD      a parent project that includes CTest and adds
#       SOURCE gets none of its tests or benchmarks, unless it sets RUNMULTIPROC_BUILD_TESTS.
#
# BUILD gives the build type, compiler flags, toolchain file and emulator (Wine for the
# Windows cross build) that every project configured here uses too.
set -euo pipefail
mode=$1
source_dir=$(cd "$2" && pwd)
build_dir=$(cd "$3" && pwd)

# shellcheck source=tests/install-check-support.sh
. "$(dirname "$0")/install-check-support.sh"

build_type=$(cache CMAKE_BUILD_TYPE)
toolchain=$(cache CMAKE_TOOLCHAIN_FILE)
cxx_flags=$(cache CMAKE_CXX_FLAGS)
exe_linker_flags=$(cache CMAKE_EXE_LINKER_FLAGS)
shared_linker_flags=$(cache CMAKE_SHARED_LINKER_FLAGS)
windows=no
[ -n "$toolchain" ] && grep -q 'CMAKE_SYSTEM_NAME Windows' "$toolchain" && windows=yes
exe=
[ $windows = yes ] && exe=.exe

# The settings of BUILD, for every project configured here.
configure() {
    local args=(-DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_FLAGS="$cxx_flags"
        -DCMAKE_EXE_LINKER_FLAGS="$exe_linker_flags"
        -DCMAKE_SHARED_LINKER_FLAGS="$shared_linker_flags")
    [ -n "$toolchain" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
    cmake "${args[@]}" "$@" >"$work/configure.log" 2>&1 || {
        cat "$work/configure.log" >&2
        fail "configuring failed: cmake $*"
    }
}
run() {
    if [ $windows = yes ]; then "$emulator" "$@"; else "$@"; fi
}

# Installs the built tree $1, moves it, and checks everything a user of it touches.
check_installed_tree() {
    local built=$1 prefix=$work/prefix-first
    cmake --install "$built" --prefix "$prefix" >/dev/null
    mv "$prefix" "$work/prefix"
    prefix=$work/prefix

    echo "-- layout"
    local f
    for f in "bin/runmultiproc$exe" include/runmultiproc/TextFile.h \
        include/runmultiproc/CString.h include/runmultiproc/StdioFile.h \
        lib/cmake/runmultiproc/runmultiprocConfig.cmake \
        lib/cmake/runmultiproc/runmultiprocConfigVersion.cmake; do
        [ -f "$prefix/$f" ] || fail "not installed: $f"
    done
    if find "$prefix" -iname 'velmor*' | grep . >/dev/null; then
        fail "a stand-in solver was installed: $(find "$prefix" -iname 'velmor*')"
    fi
    if [ $windows = yes ]; then
        check_windows_texts "$prefix"
    else
        [ -f "$prefix/share/doc/runmultiproc/README.md" ] || fail "the README is not installed"
        cmp -s "$prefix/share/doc/runmultiproc/LICENSE" "$source_dir/LICENSE" ||
            fail "share/doc/runmultiproc/LICENSE is not the licence"
        check_gzip_9n "$prefix/share/man/man1/runmultiproc.1.gz" "$source_dir/docs/runmultiproc.1"
        # Debian's copyright file and changelog are the packages' own.
        if find "$prefix/share/doc" -name copyright -o -name 'changelog*' | grep .; then
            fail "a plain install holds the Debian packages' files (above)"
        fi
        [ -f "$prefix/share/bash-completion/completions/runmultiproc" ] ||
            fail "the bash completion is not installed"
        # The installed README's links lead to the installed documents and licence.
        bash "$source_dir/tests/check-doc-links.sh" "$prefix/share/doc/runmultiproc" >/dev/null ||
            fail "the installed README or documents link to what is not installed (above)"
    fi

    echo "-- the installed program"
    (cd "$work" && run "$prefix/bin/runmultiproc$exe" --help) >"$work/help.txt" ||
        fail "runmultiproc --help failed"
    grep -q -- '--joblog' "$work/help.txt" || fail "--help does not list the options"
    local version
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$built/CMakeCache.txt")
    (cd "$work" && run "$prefix/bin/runmultiproc$exe" --version) | grep -F "$version" >/dev/null ||
        fail "runmultiproc --version does not say $version"
    if [ $windows = no ]; then
        # The installed page renders cleanly and documents the installed program's options.
        check_man_page "$prefix/bin/runmultiproc" "$prefix/share/man/man1/runmultiproc.1.gz"
    fi

    echo "-- a consumer project against the installed tree"
    for project in examples/textfile-consumer tests/installed; do
        local name
        name=$(basename "$project")
        # A cross build searches for packages only under its own root; name ours outright.
        configure -S "$source_dir/$project" -B "$work/$name" -DCMAKE_PREFIX_PATH="$prefix" \
            -Drunmultiproc_DIR="$prefix/lib/cmake/runmultiproc"
        cmake --build "$work/$name" >"$work/build.log" 2>&1 || {
            cat "$work/build.log" >&2
            fail "building $project against the installed tree failed"
        }
        # Its headers come from the installed tree, never from the sources (the compile
        # flags are in flags.make, or in a response file for a Windows compiler).
        grep -rq -- "$prefix/include/runmultiproc" "$work/$name/CMakeFiles" ||
            fail "$project does not take the installed headers"
        if grep -rq -e "$source_dir/classlib" -e "$source_dir/textfile" "$work/$name/CMakeFiles"; then
            fail "$project reaches into the source tree"
        fi
    done
    # A DLL is found beside the program or on Wine's PATH.
    if [ $windows = yes ]; then export WINEPATH="$prefix/bin"; fi
    mkdir "$work/files"
    printf 'sphere\n\n   3 // count\n0.5 // wavelength\n' >"$work/files/case.inp"
    (cd "$work/files" && run "$work/textfile-consumer/param_scale$exe" case.inp 2 4) \
        >"$work/scale.txt" || fail "param_scale failed"
    grep -q '^0.5 -> 2  // wavelength' "$work/scale.txt" ||
        fail "param_scale printed: $(cat "$work/scale.txt")"
    tr -d '\r' <"$work/files/case.inp" >"$work/case.lf"
    printf 'sphere\n3 // count\n2.000000 // wavelength\n' | cmp -s - "$work/case.lf" ||
        fail "param_scale left: $(cat "$work/case.lf")"
    (cd "$work/files" && run "$work/installed/api_probe$exe" .) || fail "api_probe failed"
}

case "$mode" in
    installed)
        check_installed_tree "$build_dir"
        ;;
    shared)
        echo "-- a shared-library build with BUILD_TESTING=OFF"
        configure -S "$source_dir" -B "$work/build" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF
        cmake --build "$work/build" --target help >"$work/targets.txt"
        if grep -E '_tests$|_bench$|textfile_rewrite' "$work/targets.txt"; then
            fail "BUILD_TESTING=OFF still defines tests or benchmarks (above)"
        fi
        cmake --build "$work/build" -j2 >"$work/build.log" 2>&1 || {
            tail -40 "$work/build.log" >&2
            fail "the shared-library build failed"
        }
        check_installed_tree "$work/build"
        echo "-- the shared library's exports"
        if [ $windows = yes ]; then
            dll=$(find "$work/prefix/bin" -name '*.dll' | head -1)
            [ -n "$dll" ] || fail "no DLL installed in bin/"
            objdump=$(dirname "$(cache CMAKE_CXX_COMPILER)")/x86_64-w64-mingw32-objdump
            command -v "$objdump" >/dev/null || objdump=x86_64-w64-mingw32-objdump
            "$objdump" -p "$dll" | sed -n '/Ordinal\/Name Pointer/,$p' >"$work/exports.txt"
        else
            so=$(find "$work/prefix/lib" -name 'librunmultiproc-textfile.so.*' -type f | head -1)
            [ -n "$so" ] || fail "no shared library installed in lib/"
            nm -D --defined-only "$so" >"$work/exports.txt"
        fi
        grep -q '9CTextFile' "$work/exports.txt" || fail "CTextFile is not exported"
        grep -q '7CString' "$work/exports.txt" || fail "CString is not exported"
        # The file backend and the test seams are the library's insides.
        if grep -e '_ZN11filebackend' -e 'ArmAllocationFailure' "$work/exports.txt"; then
            fail "the shared library exports its insides (above)"
        fi
        ;;
    parent)
        mkdir "$work/parent"
        cat >"$work/parent/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(parent LANGUAGES CXX)
include(CTest)
add_subdirectory("$source_dir" runmultiproc)
EOF
        configure -S "$work/parent" -B "$work/plain"
        cmake --build "$work/plain" --target help >"$work/targets.txt"
        if grep -E '_tests$|_bench$' "$work/targets.txt"; then
            fail "a parent project gets our tests or benchmarks (above)"
        fi
        grep -q ' runmultiproc$' "$work/targets.txt" ||
            fail "a parent project does not get runmultiproc"
        configure -S "$work/parent" -B "$work/asked" -DRUNMULTIPROC_BUILD_TESTS=ON
        cmake --build "$work/asked" --target help >"$work/targets.txt"
        grep -q ' textfile_tests$' "$work/targets.txt" ||
            fail "RUNMULTIPROC_BUILD_TESTS=ON does not give a parent project our tests"
        ;;
    *)
        fail "unknown mode '$mode'"
        ;;
esac
echo "check-install: $mode: passed"
