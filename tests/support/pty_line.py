"""Pseudo-terminals standing in for serial hardware in the Wine COM-port
tests: the first line printed names the slave(s) a program opens, and from
then on it runs until killed.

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
    controller, line = pty.openpty()
    tty.setraw(line)  # no echo before the program sets the line up
    return controller, line


def complement():
    controller, line = open_line()
    print(os.ttyname(line), flush=True)
    while True:
        ready, _, _ = select.select([controller], [], [], 1.0)
        if ready:
            data = os.read(controller, 4096)
            os.write(controller, bytes(b ^ 0xFF for b in data))


def null_modem():
    ends = [open_line() for _ in range(2)]
    print(os.ttyname(ends[0][1]), os.ttyname(ends[1][1]), flush=True)
    a, b = ends[0][0], ends[1][0]
    while True:
        ready, _, _ = select.select([a, b], [], [], 1.0)
        for source in ready:
            try:
                data = os.read(source, 4096)
            except OSError:
                continue  # the other side closed its line: it opens it again
            os.write(b if source == a else a, data)


MODES = {"complement": complement, "null-modem": null_modem}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in MODES:
        sys.exit("usage: pty_line.py complement | null-modem")
    MODES[sys.argv[1]]()
