#!/usr/bin/env bash
# The packages CPack makes, checked as a user receives them.
#
#   check-packages.sh deb BUILD   the Debian packages of BUILD's version, made as
#       scripts/make-debs.sh makes them (a release build of these sources for /usr, with Debian's
#       build flags) and checked: their contents (the library and its CMake package in the
#       multiarch folder), their copyright files (Debian's format, with LICENSE), changelogs and
#       manual page (gzip -9n), their metadata with the dependencies dpkg-shlibdeps found, their
#       md5sums, lintian's verdict, that apt would install them here (a simulation), the
#       program and its manual page from a throwaway root, and the example consumer built
#       against the packaged library. Then the builds that make none (for another prefix, or of
#       a shared library), and the maintainer setting: taken in Debian's form, refused otherwise.
#   check-packages.sh zip BUILD   the Windows .zip of the MinGW-w64 build: runmultiproc.exe,
#       README.txt, LICENSE.txt and docs/, and the program run from the unpacked archive under
#       Wine.
#
# lintian may report no error, and no warning but those allowed below. Where it is missing, its
# check is skipped, unless RUNMULTIPROC_NEED_LINTIAN=1 (as in CI).
set -euo pipefail
mode=$1
build_dir=$(cd "$2" && pwd)
# shellcheck source=tests/install-check-support.sh
. "$(dirname "$0")/install-check-support.sh"
source_dir=$(cd "$script_dir/.." && pwd)
version=$(cache CMAKE_PROJECT_VERSION)

# The warnings lintian may give on the Debian packages, each as "PACKAGE TAG" below a comment
# that says why it stays.
lintian_allowed=()

# The text $2 is in the file $1, whose lines may break it anywhere between words (as CMake's
# messages do).
says() {
    tr '\n' ' ' <"$1" | tr -s ' ' | grep -qF -- "$2"
}

make_packages() {
    cpack -G "$1" --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
        cat "$work/cpack.log" >&2
        fail "cpack -G $1 failed"
    }
}

# The copyright file $1: Debian's machine-readable format, with the notice of LICENSE and, in
# the License field, its text (each line indented by a blank, an empty one written " .").
check_copyright() {
    local format=https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
    [ "$(head -1 "$1")" = "Format: $format" ] || fail "$1 is not in Debian's machine-readable format"
    local notice
    notice=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
    grep -qx "Copyright: $notice" "$1" || fail "$1 lacks 'Copyright: $notice'"
    grep -qx 'License: Expat' "$1" || fail "$1 does not name the licence Expat"
    awk '/^License:/ { field = 1; next }
        field && /^[ \t]+$/ { print "(a line of blanks, which the format reads as none)"; next }
        field && /^ / { line = substr($0, 2); print (line == "." ? "" : line); next }
        { field = 0 }' "$1" >"$work/licence-field.txt"
    # LICENSE's text: what follows the notice, without the blank lines before it.
    sed '1,/^Copyright (c)/d' "$source_dir/LICENSE" | sed '/./,$!d' >"$work/licence-text.txt"
    cmp -s "$work/licence-text.txt" "$work/licence-field.txt" || {
        diff "$work/licence-text.txt" "$work/licence-field.txt" >&2 || true
        fail "$1 does not hold the text of LICENSE (above: LICENSE <, $1 >)"
    }
}

# The Debian package $1, unpacked into $work/root: an md5sums file listing exactly its files,
# each with its checksum.
check_md5sums() {
    local name
    name=$(basename "$1")
    rm -rf "$work/control"
    dpkg-deb -e "$1" "$work/control"
    [ -f "$work/control/md5sums" ] || fail "$name has no md5sums"
    (cd "$work/root" && md5sum --quiet -c "$work/control/md5sums") ||
        fail "$name: its md5sums do not match its files"
    dpkg-deb -c "$1" | awk '/^-/ { sub(/^\.\//, "", $NF); print $NF }' | sort >"$work/files.txt"
    awk '{ print $2 }' "$work/control/md5sums" | sort | cmp -s - "$work/files.txt" ||
        fail "$name: its md5sums do not list exactly its files"
}

# lintian on the packages $@: no error, no warning outside lintian_allowed; its notes are shown.
check_lintian() {
    if ! command -v lintian >/dev/null; then
        [ "${RUNMULTIPROC_NEED_LINTIAN:-0}" != 1 ] || fail "lintian is not installed (Debian: lintian)"
        echo "lintian is not installed: the packages' lintian check is skipped (Debian: lintian)"
        return
    fi
    local status=0
    lintian --display-info "$@" >"$work/lintian.txt" 2>"$work/lintian.err" || status=$?
    # 1 says that it found something, which its lines tell; more is a failure of its own.
    [ $status -le 1 ] || fail "lintian failed ($status): $(cat "$work/lintian.err")"
    cat "$work/lintian.txt"
    if grep -q '^E: ' "$work/lintian.txt"; then
        fail "lintian reports errors (above)"
    fi
    local level package tag rest entry allowed
    while read -r level package tag rest; do
        [ "$level" = W: ] || continue
        allowed=no
        for entry in ${lintian_allowed[@]+"${lintian_allowed[@]}"}; do
            [ "$entry" != "${package%:} $tag" ] || allowed=yes
        done
        [ $allowed = yes ] ||
            fail "lintian warns: ${package%:} $tag $rest (fix it, or allow it with its reason)"
    done <"$work/lintian.txt"
}

# Builds that cannot make the Debian packages, the build $1 configured anew: cpack refuses them
# and says why.
check_refusals() {
    local options reason
    while IFS='|' read -r options reason; do
        # shellcheck disable=SC2086 # the options are words
        cmake -S "$source_dir" -B "$1" $options >"$work/refusal.log" 2>&1 || {
            cat "$work/refusal.log" >&2
            fail "configuring with $options failed"
        }
        if cpack -G DEB --config "$1/CPackConfig.cmake" -B "$work/refused" >"$work/refusal.log" 2>&1; then
            fail "cpack made Debian packages of a build with $options"
        fi
        says "$work/refusal.log" "$reason" || {
            cat "$work/refusal.log" >&2
            fail "cpack did not say why it made no Debian packages of a build with $options"
        }
    done <<'EOF'
-DCMAKE_INSTALL_PREFIX=/usr/local -DBUILD_SHARED_LIBS=OFF|made from a build configured for /usr
-DCMAKE_INSTALL_PREFIX=/opt/runmultiproc -DBUILD_SHARED_LIBS=OFF|made from a build configured for /usr
-DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON|hold the static library
EOF
}

# RUNMULTIPROC_MAINTAINER, set when the build $1 is configured: taken in Debian's form (a name
# and an address) as the packages' maintainer, refused otherwise.
check_maintainer_setting() {
    local verdict maintainer status
    while IFS='|' read -r verdict maintainer; do
        status=0
        cmake -S "$source_dir" -B "$1" -DRUNMULTIPROC_MAINTAINER="$maintainer" \
            >"$work/maintainer.log" 2>&1 || status=$?
        case $verdict in
            taken)
                [ $status -eq 0 ] || fail "RUNMULTIPROC_MAINTAINER='$maintainer' is refused"
                grep -qF "set(CPACK_PACKAGE_CONTACT \"$maintainer\")" "$1/CPackConfig.cmake" ||
                    fail "RUNMULTIPROC_MAINTAINER='$maintainer' is not the packages' maintainer"
                ;;
            refused)
                [ $status -ne 0 ] || fail "RUNMULTIPROC_MAINTAINER='$maintainer' is taken"
                says "$work/maintainer.log" "RUNMULTIPROC_MAINTAINER is '$maintainer'" ||
                    fail "the refusal of '$maintainer' does not say what was wrong"
                ;;
        esac
    done <<'EOF'
taken|Jane Doe <jane@example.net>
taken|J. Q. Public-Doe <j.q+deb@mail.example.net>
refused|jane@example.net
refused|Jane Doe
refused|<jane@example.net>
refused|Doe, Jane <jane@example.net>
refused|Jane Doe <jane>
refused|Jane Doe <jane@example.net> trailing
EOF
}

case "$mode" in
    deb)
        echo "-- the packages, made by scripts/make-debs.sh"
        BUILD_DIR=$work/build JOBS=${JOBS:-2} bash "$source_dir/scripts/make-debs.sh" \
            >"$work/make-debs.log" 2>&1 || {
            tail -40 "$work/make-debs.log" >&2
            fail "scripts/make-debs.sh failed"
        }
        runtime=$(find "$work/build" -maxdepth 1 -name "runmultiproc_${version}_*.deb")
        dev=$(find "$work/build" -maxdepth 1 -name "runmultiproc-dev_${version}_*.deb")
        if [ -z "$runtime" ] || [ -z "$dev" ]; then
            fail "expected two packages, made: $(cd "$work/build" && ls -- *.deb)"
        fi
        multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

        echo "-- contents"
        dpkg-deb -c "$runtime" | awk '{print $NF}' >"$work/runtime.txt"
        dpkg-deb -c "$dev" | awk '{print $NF}' >"$work/dev.txt"
        for f in ./usr/bin/runmultiproc ./usr/share/man/man1/runmultiproc.1.gz \
            ./usr/share/doc/runmultiproc/README.md ./usr/share/doc/runmultiproc/copyright \
            ./usr/share/doc/runmultiproc/changelog.gz \
            ./usr/share/doc/runmultiproc/docs/command-line.md; do
            grep -qx -- "$f" "$work/runtime.txt" || fail "runmultiproc's package lacks $f"
        done
        for f in ./usr/include/runmultiproc/TextFile.h \
            "./usr/lib/$multiarch/cmake/runmultiproc/runmultiprocConfig.cmake" \
            "./usr/lib/$multiarch/librunmultiproc-textfile.a" \
            ./usr/share/doc/runmultiproc-dev/copyright ./usr/share/doc/runmultiproc-dev/changelog.gz; do
            grep -qx -- "$f" "$work/dev.txt" || fail "runmultiproc-dev's package lacks $f"
        done
        grep -q '/librunmultiproc-textfile\.' "$work/dev.txt" || fail "runmultiproc-dev lacks the library"
        grep -qx ./usr/share/bash-completion/completions/runmultiproc "$work/runtime.txt" ||
            fail "runmultiproc's package lacks the bash completion"
        if grep '^\./usr/lib/.' "$work/dev.txt" | grep -v "^\./usr/lib/$multiarch/"; then
            fail "runmultiproc-dev puts files beside the multiarch folder $multiarch (above)"
        fi
        if grep -i -e velmor -e include/ "$work/runtime.txt"; then
            fail "runmultiproc's package holds files it should not (above)"
        fi
        if grep -e /bin/ -e /man/ "$work/dev.txt"; then
            fail "runmultiproc-dev holds the program's files (above)"
        fi
        dpkg-deb -x "$runtime" "$work/root"
        dpkg-deb -x "$dev" "$work/root"
        # Stripped as Debian's package builds strip: no debugging data, no compiler notes.
        for f in usr/bin/runmultiproc "usr/lib/$multiarch/librunmultiproc-textfile.a"; do
            if readelf -S -W "$work/root/$f" | grep -E '\.(debug_[a-z]+|comment)\b'; then
                fail "$f is not stripped (above)"
            fi
        done
        for package in runmultiproc runmultiproc-dev; do
            check_copyright "$work/root/usr/share/doc/$package/copyright"
            check_gzip_9n "$work/root/usr/share/doc/$package/changelog.gz" \
                "$source_dir/cmake/debian/changelog"
        done
        [ "$(dpkg-parsechangelog -l "$source_dir/cmake/debian/changelog" -S Version)" = "$version" ] ||
            fail "the changelog's newest entry is not for $version"
        check_gzip_9n "$work/root/usr/share/man/man1/runmultiproc.1.gz" "$source_dir/docs/runmultiproc.1"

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
        check_md5sums "$runtime"
        check_md5sums "$dev"

        echo "-- lintian"
        check_lintian "$runtime" "$dev"

        # Whether apt would take both packages here, their dependencies included.
        if command -v apt-get >/dev/null; then
            apt-get install -s -q "$runtime" "$dev" >"$work/apt.log" 2>&1 || {
                cat "$work/apt.log" >&2
                fail "apt-get would not install the packages"
            }
            grep -q '^Inst runmultiproc ' "$work/apt.log" || fail "apt-get would not install runmultiproc"
        fi

        echo "-- the program from a throwaway root"
        "$work/root/usr/bin/runmultiproc" --version | grep -F "$version" >/dev/null ||
            fail "the packaged program does not say $version"
        # The packaged page renders cleanly and documents the packaged program's options.
        check_man_page "$work/root/usr/bin/runmultiproc" "$work/root/usr/share/man/man1/runmultiproc.1.gz"

        echo "-- a consumer project against the packaged library"
        {
            cmake -S "$source_dir/examples/textfile-consumer" -B "$work/consumer" \
                -DCMAKE_BUILD_TYPE=Release \
                -Drunmultiproc_DIR="$work/root/usr/lib/$multiarch/cmake/runmultiproc" &&
                cmake --build "$work/consumer"
        } >"$work/consumer.log" 2>&1 || {
            cat "$work/consumer.log" >&2
            fail "building examples/textfile-consumer against the packaged library failed"
        }
        grep -rq -- "$work/root/usr/include/runmultiproc" "$work/consumer/CMakeFiles" ||
            fail "examples/textfile-consumer does not take the packaged headers"
        printf '0.5 // wavelength\n' >"$work/case.inp"
        "$work/consumer/param_scale" "$work/case.inp" 0 4 >/dev/null || fail "param_scale failed"
        [ "$(cat "$work/case.inp")" = '2.000000 // wavelength' ] ||
            fail "param_scale left: $(cat "$work/case.inp")"

        echo "-- builds that make none"
        check_refusals "$work/build"
        echo "-- the maintainer setting"
        check_maintainer_setting "$work/build"
        ;;
    zip)
        make_packages ZIP
        archive=$(find "$work/out" -maxdepth 1 -name "runmultiproc-${version}-win64.zip")
        [ -n "$archive" ] || fail "no runmultiproc-${version}-win64.zip, made: $(ls "$work/out")"
        mkdir "$work/unpacked"
        (cd "$work/unpacked" && cmake -E tar xf "$archive")
        top=$work/unpacked/runmultiproc-${version}-win64
        [ -f "$top/bin/runmultiproc.exe" ] || fail "the archive lacks bin/runmultiproc.exe"
        check_windows_texts "$top"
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
