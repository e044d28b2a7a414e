# Sourced by the test wrappers of this folder: a scratch home for one test, and the end of every
# process the test left behind. A test sees a home that no desktop login ever filled, as on a
# fresh machine, and never the runner's own files, settings, keyring or desktop session.

# scratch_begin "$@": with the wrapped command, so that a listing is told apart (see below).
scratch_begin() {
  scratch_unless_listing "$@"
  scratch="$(mktemp -d)" || exit 1
  mkdir -p "$scratch/home/.config" "$scratch/home/.local/share" "$scratch/home/.local/state" \
    "$scratch/home/.cache" "$scratch/run"
  chmod 700 "$scratch/run"
  export HOME="$scratch/home"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_STATE_HOME="$HOME/.local/state"
  export XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$scratch/run"
  # The runner's desktop session is none of the test's business: no session bus (an address
  # where none listens, so that nothing tries to start one either) and no desktop.
  export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus"
  unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP XDG_SESSION_TYPE \
    DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID QT_QPA_PLATFORMTHEME
  # Every process started from here on carries this mark, also those a bus starts for the test
  # and those that leave their parent: the sweep at the end finds them by it.
  export PALOMET_TEST_SCRATCH="$scratch"
}

# A test program asked only to list its tests (the test command's discovery) runs none of them,
# and a failed listing stops the whole run, not only that program's tests. So a listing runs the
# program alone: none of the wrapper's set-up (a bus, an X server, a sound server), which could fail
# for reasons that are no fault of the tests listed, and no leak check, which has nothing of
# Palomet's to find there, only what the system's libraries leave at exit. A set-up that fails then
# fails each test that needs it, with the wrapper's own message.
# Call first in every wrapper, with the wrapped command; it returns only for a real run.
scratch_unless_listing() {
  for argument in "$@"; do
    if [ "$argument" = "--gtest_list_tests" ]; then
      export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
      # The wrapped command may be another wrapper: it sees the same argument and does the same.
      exec "$@"
    fi
  done
}

# The processes that carry this scratch's mark, but for the wrapper itself and the subshell that
# runs this sweep (its own commands run without the mark).
scratch_marked_processes() {
  env -u PALOMET_TEST_SCRATCH sh -c '
    grep -lzxF "PALOMET_TEST_SCRATCH=$1" /proc/[0-9]*/environ 2>/dev/null |
      sed -n "s|^/proc/\([0-9]*\)/environ\$|\1|p" | grep -vxe "$2" -e "$PPID"' sh "$scratch" "$$"
}

# Ends what the test left running (a bus-started service outlives the bus and would keep the
# test's output open), then removes the scratch folder.
scratch_end() {
  pids="$(scratch_marked_processes)"
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null
    tries=0
    while [ -n "$(scratch_marked_processes)" ] && [ "$tries" -lt 20 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    pids="$(scratch_marked_processes)"
    # shellcheck disable=SC2086
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  fi
  rm -rf "$scratch"
}
