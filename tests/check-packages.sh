#!/usr/bin/env bash
# The packages CPack makes from a built tree, checked as a user receives them.
#
#   check-packages.sh deb BUILD   the Debian packages: their contents (dpkg-deb -c), their
#       metadata with the dependencies dpkg-shlibdeps found, that apt would install them here
#       (a simulation), and the program and its manual page (gzip -9n) from a throwaway root.
#   check-packages.sh zip BUILD   the Windows .zip of the MinGW-w64 build: runmultiproc.exe,
#       README.txt and LICENSE.txt, and the program run from the unpacked archive under Wine.
set -euo pipefail
mode=$1
build_dir=$(cd "$2" && pwd)
# shellcheck source=tests/install-check-support.sh
. "$(dirname "$0")/install-check-support.sh"
source_dir=$(cd "$script_dir/.." && pwd)
version=$(cache CMAKE_PROJECT_VERSION)

make_packages() {
    cpack -G "$1" --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
        cat "$work/cpack.log" >&2
        fail "cpack -G $1 failed"
    }
}

case "$mode" in
    deb)
        make_packages DEB
        runtime=$(find "$work/out" -maxdepth 1 -name "runmultiproc_${version}_*.deb")
        dev=$(find "$work/out" -maxdepth 1 -name "runmultiproc-dev_${version}_*.deb")
        if [ -z "$runtime" ] || [ -z "$dev" ]; then
            fail "expected two packages, made: $(ls "$work/out")"
        fi

        echo "-- contents"
        dpkg-deb -c "$runtime" | awk '{print $NF}' >"$work/runtime.txt"
        dpkg-deb -c "$dev" | awk '{print $NF}' >"$work/dev.txt"
        for f in ./usr/bin/runmultiproc ./usr/share/man/man1/runmultiproc.1.gz \
            ./usr/share/doc/runmultiproc/README.md; do
            grep -qx -- "$f" "$work/runtime.txt" || fail "runmultiproc's package lacks $f"
        done
        for f in ./usr/include/runmultiproc/TextFile.h \
            ./usr/lib/cmake/runmultiproc/runmultiprocConfig.cmake; do
            grep -qx -- "$f" "$work/dev.txt" || fail "runmultiproc-dev's package lacks $f"
        done
        grep -q '/librunmultiproc-textfile\.' "$work/dev.txt" || fail "runmultiproc-dev lacks the library"
        grep -qx ./usr/share/bash-completion/completions/runmultiproc "$work/runtime.txt" ||
            fail "runmultiproc's package lacks the bash completion"
        if grep -i -e velmor -e include/ "$work/runtime.txt"; then
            fail "runmultiproc's package holds files it should not (above)"
        fi
        if grep -e /bin/ -e /man/ "$work/dev.txt"; then
            fail "runmultiproc-dev holds the program's files (above)"
        fi

        echo "-- metadata"
        [ "$(dpkg-deb -f "$runtime" Package)" = runmultiproc ] || fail "wrong package name"
        [ "$(dpkg-deb -f "$runtime" Version)" = "$version" ] || fail "the version is not $version"
        [ "$(dpkg-deb -f "$runtime" Architecture)" = "$(dpkg --print-architecture)" ] ||
            fail "the architecture is not this machine's"
        depends=$(dpkg-deb -f "$runtime" Depends)
        for lib in libc6 libstdc++6; do
            echo "$depends" | grep "\\b$lib\\b" >/dev/null || fail "Depends ($depends) lacks $lib"
        done
        dpkg-deb -f "$runtime" Maintainer | grep '<.*@.*>' >/dev/null || fail "no maintainer address"
        dpkg-deb -f "$runtime" Description | grep wavelength >/dev/null || fail "no description"

        # Whether apt would take both packages here, their dependencies included.
        if command -v apt-get >/dev/null; then
            apt-get install -s -q "$runtime" "$dev" >"$work/apt.log" 2>&1 || {
                cat "$work/apt.log" >&2
                fail "apt-get would not install the packages"
            }
            grep -q '^Inst runmultiproc ' "$work/apt.log" || fail "apt-get would not install runmultiproc"
        fi

        echo "-- the program from a throwaway root"
        dpkg-deb -x "$runtime" "$work/root"
        "$work/root/usr/bin/runmultiproc" --version | grep -F "$version" >/dev/null ||
            fail "the packaged program does not say $version"
        # The packaged page renders cleanly and documents the packaged program's options.
        check_gzip_9n "$work/root/usr/share/man/man1/runmultiproc.1.gz" "$source_dir/docs/runmultiproc.1"
        check_man_page "$work/root/usr/bin/runmultiproc" "$work/root/usr/share/man/man1/runmultiproc.1.gz"
        ;;
    zip)
        make_packages ZIP
        archive=$(find "$work/out" -maxdepth 1 -name "runmultiproc-${version}-win64.zip")
        [ -n "$archive" ] || fail "no runmultiproc-${version}-win64.zip, made: $(ls "$work/out")"
        mkdir "$work/unpacked"
        (cd "$work/unpacked" && cmake -E tar xf "$archive")
        top=$work/unpacked/runmultiproc-${version}-win64
        [ -f "$top/bin/runmultiproc.exe" ] || fail "the archive lacks bin/runmultiproc.exe"
        [ -f "$top/README.txt" ] || fail "the archive lacks README.txt"
        grep -q $'\r$' "$top/README.txt" || fail "README.txt has no CR LF line ends"
        check_crlf_copy "$top/README.txt" "$source_dir/README.md"
        check_crlf_copy "$top/LICENSE.txt" "$source_dir/LICENSE"
        if find "$top" -iname 'velmor*' -o -name '*.h' -o -name '*.a' | grep .; then
            fail "the archive holds files it should not (above)"
        fi
        if [ -n "$emulator" ]; then
            (cd "$work" && "$emulator" "$top/bin/runmultiproc.exe" --version) | grep -F "$version" >/dev/null ||
                fail "the packaged program does not say $version"
        fi
        ;;
    *)
        fail "unknown mode '$mode'"
        ;;
esac
echo "check-packages: $mode: passed"
