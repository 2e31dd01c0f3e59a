#!/usr/bin/env bash
# The demo's command line and its end: --help prints the usage; an unknown option is an
# error with the usage (status 2) and starts nothing, as a screenshot folder that cannot be
# made (status 1); scripts/demo gives the same answers as
# the program before it installs or builds anything; Ctrl+C (SIGINT) during the walk ends
# the demo with status 130 and removes its data folder, which --keep-data keeps. OrvoMobile
# started on the demo's data folder while the demo runs ends at once (status 3), saying so.
# Usage: demo_end_test.sh PATH-TO-ORVO-DEMO PATH-TO-ORVOMOBILE
set -u
demo=$(realpath "$1")
orvomobile=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

out=$("$demo" --help 2>&1) || fail "--help ended with $?"
case $out in *"Usage: orvo-demo"*"--keep-data"*) ;; *) fail "--help printed: $out" ;; esac

out=$(cd "$work" && "$demo" --no-such-option 2>&1)
status=$?
[ "$status" -eq 2 ] || fail "an unknown option ended with $status"
case $out in *'unknown option "--no-such-option"'*"Usage: orvo-demo"*) ;; *) fail "an unknown option printed: $out" ;; esac
[ -z "$(ls -A "$work")" ] || fail "an unknown option left files: $(ls -A "$work")"

# A screenshot folder that cannot be made (below a file): said, naming it, and a failure
# status, not an abort; nothing is started.
: >"$work/a-file"
out=$(cd "$work" && "$demo" --headless --screenshots "$work/a-file/sub" 2>&1)
status=$?
{ [ "$status" -ne 0 ] && [ "$status" -lt 128 ]; } || fail "an uncreatable screenshot folder ended the demo with $status: $out"
case $out in *"the screenshot folder $work/a-file/sub could not be made: "*) ;;
  *) fail "an uncreatable screenshot folder printed: $out" ;; esac
case $out in *"data folder: "*) fail "an uncreatable screenshot folder started the demo: $out" ;; esac
rm "$work/a-file"

# scripts/demo answers --help and wrong options as the program does, and builds nothing for
# them: the build folder it is given stays unmade.
script=$(dirname "$(realpath "$0")")/../scripts/demo
for args in "--help" "--scale 2 --help" "--no-such-option" "--scale 9" "--scale" "--screenshots" "--help --bogus"; do
  # shellcheck disable=SC2086  # the words of $args are the options
  want=$("$demo" $args 2>&1)
  want_status=$?
  got=$(cd "$work" && BUILD_DIR="$work/build" "$script" $args 2>&1)
  got_status=$?
  [ "$got" = "$want" ] || fail "scripts/demo $args printed: $got (the program: $want)"
  [ "$got_status" -eq "$want_status" ] || fail "scripts/demo $args ended with $got_status, the program with $want_status"
done
want=$(ORVO_SCALE=x "$demo" 2>&1)
got=$(cd "$work" && ORVO_SCALE=x BUILD_DIR="$work/build" "$script" 2>&1)
[ "$got" = "$want" ] || fail "scripts/demo with a wrong ORVO_SCALE printed: $got (the program: $want)"
case $want in *'ORVO_SCALE must be a number'*) ;; *) fail "a wrong ORVO_SCALE printed: $want" ;; esac
# Help is help whatever ORVO_SCALE holds.
for program in "$demo" "$script"; do
  got=$(cd "$work" && ORVO_SCALE=abc BUILD_DIR="$work/build" "$program" --help 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "ORVO_SCALE=abc $program --help ended with $status: $got"
  case $got in "Usage: orvo-demo"*) ;; *) fail "ORVO_SCALE=abc $program --help printed: $got" ;; esac
done
[ ! -e "$work/build" ] || fail "scripts/demo built for an answer it could give at once"

# Starts the demo (the walk, unless DISPLAY is set), waits for the data folder's line, sends
# SIGINT; prints the folder and the status.
interrupted() {
  coproc DEMO { exec "$demo" --screenshots "$work/shots" "$@" 2>&1 </dev/null; }
  local pid=$DEMO_PID folder=""
  while IFS= read -r line <&"${DEMO[0]}"; do
    case $line in "data folder: "*) folder=${line#data folder: }; break ;; esac
  done
  [ -n "$folder" ] || fail "no data folder named"
  [ -d "$folder" ] || fail "data folder $folder missing while the demo runs"
  kill -INT "$pid"
  cat <&"${DEMO[0]}" >/dev/null
  wait "$pid"
  echo "$folder $?"
}

read -r folder status < <(interrupted --headless)
[ "$status" -eq 130 ] || fail "Ctrl+C ended the demo with $status"
[ ! -e "$folder" ] || fail "Ctrl+C left $folder"

# With a window (on a virtual display, when there is one to start): the same.
if command -v Xvfb >/dev/null; then
  . "$(dirname "$0")/../testing/home/virtual-display.sh"
  outer_display=${DISPLAY-}
  start_virtual_display || fail "no virtual display could be started"
  (
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
    # No session bus: the demo needs none, and with the variable unset the X programs' D-Bus
    # library starts one for the display (its address under ~/.dbus, its socket in /tmp) that
    # outlives the test; set to a user's own, the demo would join the user's session.
    export DBUS_SESSION_BUS_ADDRESS=disabled:
    read -r folder status < <(interrupted)
    [ "$status" -eq 130 ] || fail "Ctrl+C ended the windowed demo with $status"
    [ ! -e "$folder" ] || fail "Ctrl+C left $folder behind the window"
  ) || { kill "$xvfb"; exit 1; }
  kill "$xvfb"
  # What follows runs without a window, as before the display was started.
  if [ -n "$outer_display" ]; then export DISPLAY=$outer_display; else unset DISPLAY; fi
fi

# The demo holds its data folder as the application does: OrvoMobile started on it ends at
# once, saying so, and the demo goes on. The demo is held still meanwhile (SIGSTOP), so that
# it is surely still there; its watching process keeps the lock also when the walk ends.
for keep in "" "--keep-data"; do
  # shellcheck disable=SC2086  # $keep is no word or one
  coproc HELD { exec "$demo" --headless $keep --screenshots "$work/shots" 2>&1 </dev/null; }
  held_pid=$HELD_PID
  folder=""
  while IFS= read -r line <&"${HELD[0]}"; do
    case $line in "data folder: "*) folder=${line#data folder: }; break ;; esac
  done
  [ -n "$folder" ] || fail "no data folder named ($keep)"
  kill -STOP "$held_pid"
  out=$(XDG_DATA_HOME="$folder/data" XDG_CONFIG_HOME="$folder/config" XDG_RUNTIME_DIR="$folder/run" \
        timeout 120 "$orvomobile" 2>&1 </dev/null)  # one that runs beside the demo is ended
  status=$?
  kill -CONT "$held_pid"
  kill -INT "$held_pid"
  cat <&"${HELD[0]}" >/dev/null
  wait "$held_pid"
  [ -z "$keep" ] || rm -rf "$folder"
  [ "$status" -eq 3 ] || fail "OrvoMobile on the demo's data folder ($keep) ended with $status: $out"
  case $out in *"OrvoMobile is already running with this data folder."*) ;;
    *) fail "OrvoMobile on the demo's data folder ($keep) printed: $out" ;; esac
done

read -r folder status < <(interrupted --headless --keep-data)
[ "$status" -eq 130 ] || fail "Ctrl+C with --keep-data ended the demo with $status"
[ -d "$folder" ] || fail "--keep-data did not keep $folder"
rm -rf "$folder"

# Ctrl+C typed in a terminal (a pseudo-terminal of `script`, whose line discipline echoes
# "^C" and interrupts the demo): the kept folder is named on a line of its own.
if command -v script >/dev/null; then
  coproc TERMINAL { exec script -qfec "\"$demo\" --headless --keep-data --screenshots \"$work/shots\"" /dev/null 2>&1; }
  terminal_pid=$TERMINAL_PID
  seen=""
  while IFS= read -r line <&"${TERMINAL[0]}"; do
    case $line in "data folder: "*) seen=${line#data folder: }; break ;; esac
  done
  seen=${seen%$'\r'}
  [ -n "$seen" ] || fail "no data folder named in the terminal"
  printf '\003' >&"${TERMINAL[1]}"
  rest=$(cat <&"${TERMINAL[0]}")
  wait "$terminal_pid"
  rm -rf "$seen"
  case $rest in *"^Cdata folder kept"*) fail "the kept folder was named on the line of ^C: $rest" ;; esac
  case $rest in *$'\n'"data folder kept: $seen"*) ;; *) fail "the kept folder was not named on a line of its own: $rest" ;; esac
fi
echo "demo command line and end: ok"
