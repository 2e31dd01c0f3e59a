# Sourced by the tests' scripts that show a real window: starts an X server of the test's own
# (Xvfb) and sets DISPLAY to it and `xvfb` to its process (kill it when done).
#
# Each server takes a display number of its own, drawn from a wide range, never the lowest free
# one (what `-displayfd` alone picks): under load, a program started on a display that had just
# answered could not connect to it, the number having been another test's server's a moment
# before. A number already taken ends that server at once, and another is drawn. The server's
# options are the first line of xvfb-options beside this file, shared with the test programs.
# Answers 1 when no server could be started or the options could not be read.
start_virtual_display() {
  local number line options
  read -ra options <"${BASH_SOURCE[0]%/*}/xvfb-options" && [ ${#options[@]} -gt 0 ] || {
    echo "the virtual display's options could not be read from ${BASH_SOURCE[0]%/*}/xvfb-options" >&2
    return 1
  }
  for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    number=$((1000 + RANDOM % 30000))
    exec 4< <(exec Xvfb ":$number" -displayfd 5 "${options[@]}" 5>&1 >/dev/null 2>&1)
    xvfb=$!
    if read -r line <&4 && [ "$line" = "$number" ]; then
      export DISPLAY=":$number"
      return 0
    fi
    wait "$xvfb" 2>/dev/null
  done
  return 1
}
