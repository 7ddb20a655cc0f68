#!/usr/bin/env bash
# Installs the program's desktop file for the built binary given as the first argument into the
# user's applications folder, so the desktop offers it for "feed" and "skimlark" links, and
# refreshes the desktop database when the tool is there.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BINARY=$(realpath "${1:?usage: install-desktop-file.sh /path/to/skimlark}")
APPS=${XDG_DATA_HOME:-$HOME/.local/share}/applications
NAME=com.corvalen.Skimlark.desktop

# Exec takes the path quoted; a few characters would need escaping rules of their own.
if [[ $BINARY == *[\"\`\$\\]* ]]; then
    echo "install-desktop-file: cannot write a launcher for $BINARY (quote or backslash in the path)" >&2
    exit 1
fi
EXEC="\"$BINARY\""
TRYEXEC=$BINARY

mkdir -p "$APPS"
TMP=$(mktemp "$APPS/.$NAME.XXXXXX")
trap 'rm -f "$TMP"' EXIT
while IFS= read -r line || [[ -n $line ]]; do
    line=${line//@EXEC@/$EXEC}
    printf '%s\n' "${line//@TRYEXEC@/$TRYEXEC}"
done <"$HERE/$NAME.in" >"$TMP"
chmod 644 "$TMP"
mv -f "$TMP" "$APPS/$NAME"
trap - EXIT

if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$APPS" || true
fi
