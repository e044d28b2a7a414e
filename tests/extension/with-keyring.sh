#!/bin/sh
# Runs a command in a private D-Bus session with an unlocked GNOME Keyring (Secret Service), a
# private home and runtime directory: nothing of the user's own session or keyring is touched.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/.local/share"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset XDG_CURRENT_DESKTOP KDE_FULL_SESSION
dbus-run-session -- sh -c \
  'eval "$(printf %s test-keyring | gnome-keyring-daemon --unlock --components=secrets)" && "$@"' \
  sh "$@"
