#!/usr/bin/env bash
# A start that cannot take its data folder's lock (flock fails, through the preloaded
# library) on a display says why in a small window of its own, besides stderr: the window
# (titled "OrvoMobile") stays until the user closes it, and the program then ends with
# status 4, the folder as it was. Runs on a virtual display (Xvfb); skipped without one.
# Usage: startup_window_test.sh PATH-TO-ORVOMOBILE PATH-TO-FLOCK-FAILS-LIBRARY
set -u
program=$(realpath "$1")
shim=$(realpath "$2")
command -v Xvfb >/dev/null && command -v xwininfo >/dev/null && command -v xkill >/dev/null || {
  echo "no Xvfb, xwininfo or xkill: skipped"
  exit 77
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

. "$(dirname "$0")/../testing/home/virtual-display.sh"
start_virtual_display || fail "no virtual display could be started"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=disabled:  # see tools/demo_end_test.sh
# The display answers before the program is started on it: a program that cannot reach it
# would say so and end, and the test would fail for the display, not for the program.
for _ in $(seq 1200); do
  xwininfo -root >/dev/null 2>&1 && break
  sleep 0.1
done
xwininfo -root >/dev/null 2>&1 || { kill "$xvfb"; fail "the virtual display $DISPLAY never answered"; }
mkdir -p "$work/data/OrvoMobile"
# The loader splits LD_PRELOAD at blanks and colons with no escape: the shim goes by its bare
# name, looked up through LD_LIBRARY_PATH (split at colons only), so a clone under
# "My Projects" works too.
HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run \
  LD_LIBRARY_PATH="$(dirname "$shim")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" LD_PRELOAD="$(basename "$shim")" \
  ASAN_OPTIONS=verify_asan_link_order=0 KESTRA_FLOCK_ERROR=ENOLCK \
  "$program" >"$work/out" 2>&1 &
pid=$!
# The window, once it is mapped (the program waits for the user meanwhile).
window=""
for _ in $(seq 1200); do
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"OrvoMobile"/ { print $1; exit }')
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$window" ] || { kill "$xvfb"; fail "no window titled OrvoMobile: $(cat "$work/out")"; }
kill -0 "$pid" 2>/dev/null || { kill "$xvfb"; fail "the program did not wait for the window to close"; }
xkill -id "$window" >/dev/null 2>&1  # the user closes it (its connection goes)
wait "$pid"
status=$?
kill "$xvfb"
[ "$status" -eq 4 ] || fail "ended with $status: $(cat "$work/out")"
grep -q "OrvoMobile cannot use its data folder $work/data/OrvoMobile" "$work/out" || fail "said: $(cat "$work/out")"
[ -z "$(ls -A "$work/data/OrvoMobile")" ] || fail "the folder changed: $(ls -A "$work/data/OrvoMobile")"
echo "the start that cannot take the lock says so in a window: ok"
