#!/usr/bin/env bash
# Makes the Debian packages as a Debian package build would: a release build for /usr (so that
# the library and its CMake package go into the multiarch folder /usr/lib/<triplet>), compiled
# and linked with Debian's build flags (dpkg-buildflags, every hardening feature on), packed by
# `cpack -G DEB` into BUILD_DIR (build-deb) with JOBS compile jobs (all processors). Arguments
# go to cmake's configure step:
#   bash scripts/make-debs.sh -DRUNMULTIPROC_MAINTAINER="Jane Doe <jane@example.net>"
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-deb}
jobs=${JOBS:-$(nproc)}

for tool in dpkg-buildflags dpkg-shlibdeps; do
    if ! command -v $tool >/dev/null; then
        echo "make-debs: $tool is missing (Debian: dpkg-dev)" >&2
        exit 1
    fi
done
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
# CMake reads no CPPFLAGS: the preprocessor's flags (_FORTIFY_SOURCE) go with the compiler's, as
# debhelper passes them.
cxx_flags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
linker_flags=$(dpkg-buildflags --get LDFLAGS)
cmake --preset release -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$linker_flags" "$@"
cmake --build "$build" -j"$jobs"
(cd "$build" && cpack -G DEB)
