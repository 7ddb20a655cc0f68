#!/usr/bin/env bash
# Configures and builds the project into $BUILD_DIR (default: build/).
set -euo pipefail
SRC_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$SRC_DIR/build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
JOBS=${JOBS:-$(nproc)}
# Clones in other folders (CI builds a fresh one each time) share the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$SRC_DIR} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S "$SRC_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" "$@"
