"""A controller of our register map that answers wrongly or slowly on
purpose, over raw sockets, to show what calvion.dll does with answers it
must not take.  Apart from its one misbehaviour it is a correct controller:
the documented map with fixed live values, the commands and the page load.

    /usr/bin/python3 misbehaving_controller.py MODE [--from N] [--interval MS]
        [--rtu | --pty LINK [--hang-up-after N]] [--late MS]

MODE names the misbehaviour (see MODES for Modbus TCP, RTU_MODES for RTU).
It applies from the N-th request on each connection or line (default 2: the
identity read of a connect is answered properly, so Connect succeeds and the
later calls meet the fault); --from 1 includes the identity read.
--interval is the pause between trickled bytes (default 150 ms).  Prints
"listening on 127.0.0.1:PORT" once it accepts connections; serves 127.0.0.1
only, until killed.

--rtu serves RTU frames (unit id, PDU, CRC-16) over TCP instead of MBAP.
--pty LINK serves RTU on a pseudo-terminal: it makes LINK a symbolic link to
the terminal's device and prints "serial line on LINK".  As on a bus, a
frame with a bad CRC or for another unit gets silence.  --hang-up-after N
closes the terminal after N answers (the client sees the line hang up) and
points LINK at a new one, which serves on without hanging up.  --late is
when a late answer leaves, whole (default 400 ms after the request).
"""
import os
import socket
import struct
import sys
import threading
import time

# The shared controller and the pseudo-terminals, beside this script and in
# tests/support; nothing of them cached in the source tree.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]
import controller_registers  # noqa: E402
import pty_line  # noqa: E402
from controller_registers import PROGRAM_MEMORY, f32  # noqa: E402

UNASKED = 0xDEAD
# The register an unrequested frame carries: a value the next read of a Stop
# or a ClearAllPages would confirm (status 0: not running; 0 pages loaded),
# so that only the look for waiting bytes can refuse it.
STRAY = 0

# What the wire carries in the "nan" mode: values a controller may send when
# a sensor breaks, which the library must pass on as they are.
NAN_LIVE = {
    7: [1],
    8: [0x7FC0, 0] + f32(float("inf")),
    14: f32(float("-inf")),
    20: [0xFFFF, 0xFFFF, 0xFFFF],
    25: f32(float("nan")),
}


class Registers:
    """The controller's registers under one lock, as every connection
    shares them."""

    def __init__(self, live):
        self.lock = threading.Lock()
        self.values = controller_registers.initial_registers(live)

    def read(self, address, count):
        with self.lock:
            return [self.values.get(address + i, 0) for i in range(count)]

    def write(self, address, words):
        with self.lock:
            controller_registers.put(self.values, address, words)
            controller_registers.after_write(self.values, address, len(words))


def frame(tid, unit, pdu, protocol=0, length=None):
    if length is None:
        length = len(pdu) + 1
    return struct.pack(">HHHB", tid, protocol, length & 0xFFFF, unit) + pdu


def read_answer(words):
    return struct.pack(">BB", 3, 2 * len(words)) + b"".join(struct.pack(">H", w) for w in words)


def proper_pdu(registers, function, body, mode):
    """The PDU a correct controller answers (the read-back fault aside)."""
    if function == 3:
        address, count = struct.unpack(">HH", body[:4])
        words = registers.read(address, count)
        if mode == "readback" and address >= PROGRAM_MEMORY and count > 6:
            words[6] ^= 0x0001  # the first segment's target, stored wrongly
        return read_answer(words)
    if function == 6:
        address, value = struct.unpack(">HH", body[:4])
        registers.write(address, [value])
        return bytes([6]) + body[:4]
    if function == 16:
        address, count = struct.unpack(">HH", body[:4])
        words = list(struct.unpack(">%dH" % count, body[5:5 + 2 * count]))
        registers.write(address, words)
        return bytes([16]) + body[:4]
    return bytes([function | 0x80, 1])


def wrong_echo(mode, function, body):
    """A write's answer PDU echoing the address (echo-address) or the count
    or value (echo-count) one higher than the request's."""
    address, second = struct.unpack(">HH", body[:4])
    if mode == "echo-address":
        address += 1
    else:
        second += 1
    return bytes([function]) + struct.pack(">HH", address, second)


def misbehave(mode, tid, unit, function, body, pdu, interval):
    """What goes on the wire instead of the proper answer: a list of
    (bytes, pause after them in seconds), or None to close at once."""
    proper = frame(tid, unit, pdu)
    if mode == "trickle":
        return [(proper[i:i + 1], interval) for i in range(len(proper))]
    if mode == "wrong-unit":
        return [(frame(tid, unit + 6, pdu), 0)]
    if mode == "wrong-transaction":
        return [(frame((tid + 1) & 0xFFFF, unit, pdu), 0)]
    if mode == "protocol-1":
        return [(frame(tid, unit, pdu, protocol=1), 0)]
    if mode in ("length-0", "length-2", "length-65535"):
        return [(frame(tid, unit, pdu, length=int(mode.split("-")[1])), 0)]
    if mode == "length-plus-10":
        return [(frame(tid, unit, pdu, length=len(pdu) + 11) + b"\x5a" * 10, 0)]
    if mode in ("echo-address", "echo-count") and function in (6, 16):
        return [(frame(tid, unit, wrong_echo(mode, function, body)), 0)]
    if mode == "unrequested":
        # One send: the next transaction's "answer" is in the client's socket
        # before it asks anything.
        extra = frame((tid + 1) & 0xFFFF, unit, read_answer([STRAY]))
        return [(proper + extra, 0)]
    if mode == "half-silence":
        return [(proper[:len(proper) // 2], 3600)]
    if mode == "half-close":
        return [(proper[:len(proper) // 2], 0), (None, 0)]
    if mode == "twice":
        return [(proper + proper, 0)]
    if mode == "junk-first":
        return [(b"\x00\x00\x00" + proper, 0)]
    if mode == "huge":
        words = [UNASKED] * 125
        return [(frame(tid, unit, read_answer(words)) + b"\xa5" * 4096, 0)]
    if mode == "exception":
        return [(frame(tid, unit, bytes([function | 0x80, 4])), 0)]
    return [(proper, 0)]


MODES = ("correct", "trickle", "wrong-unit", "wrong-transaction", "protocol-1", "length-0",
         "length-2", "length-65535", "length-plus-10", "echo-address", "echo-count",
         "unrequested", "half-silence", "half-close", "twice", "junk-first", "huge",
         "exception", "readback", "nan")


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def rtu(unit, pdu, good_crc=True):
    body = bytes([unit]) + pdu
    crc = crc16(body) ^ (0 if good_crc else 0x5A5A)
    return body + bytes([crc & 0xFF, crc >> 8])


def late(answer, options):
    """The whole answer, after the client's deadline."""
    return [(b"", options["late"]), (answer, 0)]


def rtu_misbehave(mode, unit, function, body, pdu, options):
    """As misbehave, for RTU frames."""
    proper = rtu(unit, pdu)
    if mode == "trickle":
        return [(proper[i:i + 1], options["interval"]) for i in range(len(proper))]
    if mode == "bad-crc":
        return [(rtu(unit, pdu, good_crc=False), 0)]
    if mode == "wrong-unit":
        return [(rtu(unit + 6, pdu), 0)]
    if mode in ("late", "late-once"):
        return late(proper, options)
    if mode == "noise-first":
        return [(b"\x00\xff\x13" + proper, 0)]
    if mode == "truncated":
        return [(proper[:len(proper) // 2], 0)]
    if mode == "silence":
        return []
    if mode == "wrong-count" and function == 3:
        return [(rtu(unit, bytes([3, pdu[1] + 2]) + pdu[2:] + b"\x00\x00"), 0)]
    if mode in ("echo-address", "echo-count") and function in (6, 16):
        return [(rtu(unit, wrong_echo(mode, function, body)), 0)]
    if mode == "unrequested":
        return [(proper + rtu(unit, read_answer([STRAY])), 0)]
    if mode == "exception":
        return [(rtu(unit, bytes([function | 0x80, 4])), 0)]
    return [(proper, 0)]


RTU_MODES = ("correct", "trickle", "bad-crc", "wrong-unit", "late", "late-once", "noise-first",
             "truncated", "silence", "wrong-count", "echo-address", "echo-count", "unrequested",
             "exception", "readback", "nan")
SERVED_UNIT = 1


def serve_rtu(receive, send, registers, mode, first_bad, options):
    """RTU requests from receive(size) (None: the line or connection ended),
    answers through send(bytes); returns after options["answers"] answers
    (0: never), or when receive ends."""
    served = 0
    while True:
        head = receive(2)
        if head is None:
            return
        unit, function = head
        if function in (3, 6):
            rest = receive(6)
        elif function == 16:
            rest = receive(5)
            if rest is not None:
                more = receive(rest[4] + 2)
                rest = None if more is None else rest + more
        else:
            continue  # a function nobody here serves: its frame ends at a silence
        if rest is None:
            return
        frame = head + rest
        if crc16(frame[:-2]) != frame[-2] | frame[-1] << 8 or unit != SERVED_UNIT:
            continue  # on a bus: silence
        body = frame[2:-2]
        served += 1
        answer = proper_pdu(registers, function, body, mode)
        bad = served >= first_bad
        if mode == "late-once":
            # One late answer in the server's life, whichever connection.
            bad = bad and not options["late-sent"]
            if bad:
                options["late-sent"].append(served)
        plan = rtu_misbehave(mode, unit, function, body, answer, options) if bad else [
            (rtu(unit, answer), 0)]
        for data, pause in plan:
            send(data)
            if pause:
                time.sleep(pause)
        if options["answers"] and served >= options["answers"]:
            return


def serve_rtu_connection(connection, registers, mode, first_bad, options):
    try:
        with connection:
            serve_rtu(lambda size: receive_exactly(connection, size), connection.sendall,
                      registers, mode, first_bad, dict(options, answers=0))
    except OSError:
        pass


def open_pty(link):
    """A new pseudo-terminal in raw mode, LINK pointing at it."""
    master, slave = pty_line.open_line()
    pty_line.point_link(link, os.ttyname(slave))
    return master, slave


def serve_pty(link, registers, mode, first_bad, options):
    master, slave = open_pty(link)
    print("serial line on %s" % link, flush=True)

    def receive(size):
        data = b""
        while len(data) < size:
            try:
                chunk = os.read(master, size - len(data))
            except OSError:
                return None
            if not chunk:
                return None
            data += chunk
        return data

    def send(data):
        pty_line.write_all(master, data)

    while True:
        serve_rtu(receive, send, registers, mode, first_bad, options)
        # Hang up once, after the last answer had time to be read: the
        # client's next read sees it; a new terminal takes the link.
        time.sleep(0.1)
        options = dict(options, answers=0)
        os.close(master)
        os.close(slave)
        time.sleep(0.05)
        master, slave = open_pty(link)


def receive_exactly(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve_connection(connection, registers, mode, first_bad, interval):
    # A client that gives up on an answer closes its end; that ends this
    # connection and nothing else.
    try:
        with connection:
            serve_requests(connection, registers, mode, first_bad, interval)
    except OSError:
        pass


def serve_requests(connection, registers, mode, first_bad, interval):
    served = 0
    while True:
        header = receive_exactly(connection, 7)
        if header is None:
            return
        tid, _, length, unit = struct.unpack(">HHHB", header)
        if length < 2 or length > 254:
            return
        pdu = receive_exactly(connection, length - 1)
        if pdu is None:
            return
        function, body = pdu[0], pdu[1:]
        served += 1
        answer = proper_pdu(registers, function, body, mode)
        if served < first_bad:
            connection.sendall(frame(tid, unit, answer))
            continue
        for data, pause in misbehave(mode, tid, unit, function, body, answer, interval):
            if data is None:
                return
            connection.sendall(data)
            if pause:
                time.sleep(pause)


def main(argv):
    rtu_frames = "--rtu" in argv or "--pty" in argv
    if len(argv) < 2 or argv[1] not in (RTU_MODES if rtu_frames else MODES):
        print("usage: misbehaving_controller.py MODE [--from N] [--interval MS] [--rtu | --pty "
              "LINK [--hang-up-after N]] [--late MS]; modes: " + " ".join(MODES)
              + "; RTU modes: " + " ".join(RTU_MODES), file=sys.stderr)
        return 2
    mode = argv[1]
    first_bad = 2
    interval = 0.150
    rtu_options = {"interval": interval, "late": 0.400, "answers": 0, "late-sent": []}
    link = None
    options = [option for option in argv[2:] if option != "--rtu"]
    while options:
        name, value = options[0], options[1]
        options = options[2:]
        if name == "--from":
            first_bad = int(value)
        elif name == "--interval":
            interval = int(value) / 1000.0
            rtu_options["interval"] = interval
        elif name == "--late":
            rtu_options["late"] = int(value) / 1000.0
        elif name == "--pty":
            link = value
        elif name == "--hang-up-after":
            rtu_options["answers"] = int(value)
    registers = Registers(NAN_LIVE if mode == "nan" else {})
    if link is not None:
        serve_pty(link, registers, mode, first_bad, rtu_options)
        return 0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if rtu_frames:
            threading.Thread(target=serve_rtu_connection, daemon=True,
                             args=(connection, registers, mode, first_bad, rtu_options)).start()
        else:
            threading.Thread(target=serve_connection, daemon=True,
                             args=(connection, registers, mode, first_bad, interval)).start()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
