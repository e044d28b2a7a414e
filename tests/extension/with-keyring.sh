#!/bin/sh
# Runs a command in a private D-Bus session (tests/support/with-private-bus: a scratch home and
# runtime folder of its own) with an unlocked GNOME Keyring (Secret Service): nothing of the
# user's own session or keyring is touched.
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../support/with-private-bus" sh -c \
  'eval "$(printf %s test-keyring | gnome-keyring-daemon --unlock --components=secrets)" && "$@"' \
  sh "$@"
