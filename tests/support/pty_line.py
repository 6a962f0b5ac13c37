"""Pseudo-terminals standing in for serial hardware: run as a script for the
Wine COM-port tests, imported by the test controllers of tests/servers for
their serial lines.  As a script, the first line printed names the slave(s)
a program opens, and from then on it runs until killed.

complement  one pty whose other end answers every byte with its complement
null-modem  two ptys whose other ends are joined, like a null-modem cable:
            both slaves printed on one line, separated by a space

Usage: pty_line.py complement | null-modem
"""
import os
import pty
import select
import sys
import tty


def open_line():
    """A new pseudo-terminal: (master, slave), both held open by this
    process, so a program that closes the slave and opens it again finds
    the same line."""
    controller, line = pty.openpty()
    tty.setraw(line)  # no echo before the program sets the line up
    return controller, line


def point_link(link, device):
    """Makes link a symbolic link to device, replacing what it pointed at in
    one step: a program that opens link never finds it missing."""
    temporary = link + ".new"
    os.symlink(device, temporary)
    os.replace(temporary, link)


def write_all(descriptor, data):
    while data:
        data = data[os.write(descriptor, data):]


def null_modem():
    """Two pseudo-terminals whose masters are joined like a null-modem cable.
    Returns the two slaves' device names and carry(), which relays the bytes
    each side writes to the other until the process ends (run it in the
    main thread or in a thread of its own)."""
    ends = [open_line() for _ in range(2)]
    a, b = ends[0][0], ends[1][0]

    def carry():
        while True:
            ready, _, _ = select.select([a, b], [], [], 1.0)
            for source in ready:
                try:
                    data = os.read(source, 4096)
                except OSError:
                    continue  # the other side closed its line: it opens it again
                write_all(b if source == a else a, data)

    return os.ttyname(ends[0][1]), os.ttyname(ends[1][1]), carry


def complement():
    controller, line = open_line()
    print(os.ttyname(line), flush=True)
    while True:
        ready, _, _ = select.select([controller], [], [], 1.0)
        if ready:
            data = os.read(controller, 4096)
            write_all(controller, bytes(b ^ 0xFF for b in data))


def relay():
    first, second, carry = null_modem()
    print(first, second, flush=True)
    carry()


MODES = {"complement": complement, "null-modem": relay}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in MODES:
        sys.exit("usage: pty_line.py complement | null-modem")
    MODES[sys.argv[1]]()
