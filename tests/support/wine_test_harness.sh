# shellcheck shell=bash
# Sourced by the Wine test scripts of this folder: a work directory that goes
# at exit together with whatever the script registered (a process it started,
# a link it made), fail, wait_for, and a COM port of the prefix mapped to a
# pseudo-terminal.

work=$(mktemp -d)
exit_steps=()

# at_exit <command> [<argument>...]: a step of the clean-up at exit.  Steps
# run last registered first, their errors ignored (a process may have ended
# already); the work directory goes last.
at_exit() {
  local step
  printf -v step '%q ' "$@"
  exit_steps+=("${step}")
}

clean_up() {
  local i
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do
    eval "${exit_steps[i]}" 2>/dev/null || true
  done
  rm -rf "${work}"
}
trap clean_up EXIT

# fail <reason>: prints the reason and every work file, and exits 1.
fail() {
  echo "FAIL: $*" >&2
  for f in "${work}"/*; do echo "--- ${f##*/}"; cat "${f}"; done >&2
  exit 1
}

# wait_for <file> <sed expression>: prints what the expression extracts once
# the file holds it (Wine's console adds a carriage return), within 30 s.
# The file may not be there yet: a program started in the background makes
# it with its redirection.
wait_for() {
  local found=""
  for _ in $(seq 300); do
    found=$(tr -d '\r' 2>/dev/null <"$1" | sed -n "$2" | head -n 1)
    [ -z "${found}" ] || { echo "${found}"; return 0; }
    sleep 0.1
  done
  return 1
}

# map_com_port <pts>: links the first free COM port of ${WINEPREFIX}, COM5 to
# COM99, to the pseudo-terminal, the link removed at exit, and sets com_port
# to its name (COMn); returns 1 when none is free.  Not to be called in a
# subshell, which would lose the link's removal.
map_com_port() {
  mkdir -p "${WINEPREFIX}/dosdevices"
  local n
  for n in $(seq 5 99); do
    if ln -s "$1" "${WINEPREFIX}/dosdevices/com${n}" 2>/dev/null; then
      at_exit rm -f "${WINEPREFIX}/dosdevices/com${n}"
      # shellcheck disable=SC2034  # the caller's result
      com_port="COM${n}"
      return 0
    fi
  done
  return 1
}
