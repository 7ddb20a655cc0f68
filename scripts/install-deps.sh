#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: installs only what is missing,
# and refreshes the package lists only when there are none or the install fails on stale ones.
set -euo pipefail

# With --no-install-recommends, xauth (xvfb-run), libsecret-1-0 (loaded by QtKeychain at run time)
# and xdg-utils (xdg-open, xdg-mime) must be named explicitly. qt6-image-formats-plugins reads and
# writes the TIFF favicon files. libjs-highlight.js is the article page's syntax highlighter;
# libgumbo-dev reads markup as a browser does, for the tests of the article HTML cleaner.
# libssl-dev: the program tells OpenSSL (Qt's TLS) how to end before Qt first loads it.
PACKAGES=(
  g++ cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qtkeychain-qt6-dev libqt6sql6-sqlite
  libsqlite3-dev libxml2-dev libicu-dev libssl-dev qt6-image-formats-plugins libjs-highlight.js
  libgumbo-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-1-0 libsecret-tools xdg-utils openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
((${#missing[@]})) || exit 0

SUDO=
[[ $EUID -ne 0 ]] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
if ! compgen -G '/var/lib/apt/lists/*_Packages' >/dev/null; then $SUDO apt-get update -qq; fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" \
  || { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; }
