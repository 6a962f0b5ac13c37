# shellcheck shell=bash
# Sourced by the scripts that start controller-sim on a free loopback port
# and wait for the line it prints once it serves there (startup_line.h says
# the same for the C++ tests).

# listening_port <file>: the PORT of the "listening on 127.0.0.1:PORT" line
# in the file, a Windows program's carriage return ignored; nothing while
# there is none.
listening_port() {
  tr -d '\r' <"$1" | sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p'
}
