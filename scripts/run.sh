#!/usr/bin/env bash
# Starts tandrel. Secrets live in the Secret Service; on a machine without a desktop session bus
# (a server, a container) the app runs inside a private D-Bus session with its own
# gnome-keyring, unlocked with the password from TANDREL_KEYRING_PASSWORD or asked for here.
set -euo pipefail
app="$1"
shift

# With a display the shell opens its desktop windows and tray icon; without one it runs its web
# back end and prints the address that opens it. A --shell given here comes later and wins.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  set -- --web "$@"
else
  set -- --shell=gtk "$@"
fi

# The keyring password goes to the keyring daemon on its standard input and nowhere else: not
# into the environment of the app or of anything the session starts.
password="${TANDREL_KEYRING_PASSWORD:-}"
unset TANDREL_KEYRING_PASSWORD

if [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  exec "$app" "$@"
fi

if [[ -z "$password" ]]; then
  if [[ ! -t 0 ]]; then
    echo "run: no session bus and no TANDREL_KEYRING_PASSWORD; cannot unlock a keyring" >&2
    exit 1
  fi
  read -r -s -p "Keyring password (no session bus found; a private keyring is used): " password
  echo
fi
if [[ -z "$password" ]]; then
  echo "run: an empty keyring password leaves no keyring to store secrets in" >&2
  exit 1
fi

# The password reaches the daemon on standard input only, never on a command line.
export TANDREL_RUN_APP="$app"
# Ctrl+C reaches every process of the terminal's group. The private bus and keyring ignore it, so
# that the app, which stops on it, closes its store while they still serve it; the session then
# ends with the app and with its exit status.
trap '' INT
printf '%s' "$password" | exec dbus-run-session -- bash -c '
  eval "$(gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  exec "$TANDREL_RUN_APP" "$@"' tandrel "$@"
