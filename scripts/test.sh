#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test headless: offscreen Qt, a private D-Bus
# session with an unlocked gnome-keyring, and throw-away HOME and XDG folders.
# CTEST_ARGS="-R name" narrows the run.
set -euo pipefail
SRC_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$SRC_DIR/build}
JOBS=${JOBS:-$(nproc)}

bash "$SRC_DIR/scripts/install-deps.sh"
bash "$SRC_DIR/scripts/build.sh"

SCRATCH="$BUILD_DIR/test-env"
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH" && mkdir -m 700 "$SCRATCH"/{home,runtime,cache,config,data}
export HOME="$SCRATCH/home" XDG_RUNTIME_DIR="$SCRATCH/runtime" XDG_CACHE_HOME="$SCRATCH/cache" \
       XDG_CONFIG_HOME="$SCRATCH/config" XDG_DATA_HOME="$SCRATCH/data"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY QT_NO_GLIB
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
[[ $EUID -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
# Non-empty: an empty password makes the keyring daemon ask through a GUI prompt.
export KEYRING_PASSWORD=${KEYRING_PASSWORD:-skimlark-test}
export CTEST_OUTPUT_ON_FAILURE=1 JOBS CTEST_ARGS=${CTEST_ARGS:-}

# shellcheck disable=SC2016  # expanded by the inner shell, inside the D-Bus session
inner='
set -euo pipefail
printf %s "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
for i in $(seq 50); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
  sleep 0.1
done
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" $CTEST_ARGS
'
exec dbus-run-session -- bash -c "$inner"
