#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program.
set -euo pipefail
SRC_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$SRC_DIR/build}
bash "$SRC_DIR/scripts/install-deps.sh"
BUILD_DIR=$BUILD_DIR bash "$SRC_DIR/scripts/build.sh" --target skimlark
# The launcher entry: "feed" and "skimlark" links and the Sync action reach this build.
bash "$SRC_DIR/packaging/install-desktop-file.sh" "$BUILD_DIR/App/skimlark" ||
    echo "start.sh: the desktop file was not installed" >&2
[[ $EUID -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
exec "$BUILD_DIR/App/skimlark" "$@"
