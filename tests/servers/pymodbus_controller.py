"""A controller served by pymodbus, not by our code: the documented register
map with fixed live values, the commands and the page load, and no model
behind them.  Tests point calvion.dll at it to show that the library speaks
the map, not just whatever controller-sim happens to do.

Run with Debian's python3-pymodbus:
    /usr/bin/python3 pymodbus_controller.py [PORT] [SLAVE] [--rtu | --pty LINK]
It prints "listening on 127.0.0.1:PORT" once it accepts connections (port 0
picks a free one) and serves 127.0.0.1 only.  --rtu serves RTU frames over
TCP (pymodbus's RTU framer).  --pty LINK serves RTU on a serial line instead:
pymodbus's serial server opens one pseudo-terminal, LINK is a symbolic link
to a second one, and a thread here carries the bytes between the two as a
null-modem cable would; it prints "serial line on LINK".
"""
import asyncio
import logging
import os
import select
import struct
import sys
import threading
import tty

try:
    from pymodbus.datastore import (ModbusServerContext, ModbusSlaveContext,
                                    ModbusSparseDataBlock)
    from pymodbus.framer.rtu_framer import ModbusRtuFramer
    from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
except ImportError:
    print("pymodbus is missing (Debian package python3-pymodbus)", file=sys.stderr)
    sys.exit(3)

PAGES = 10
PAGE_WORDS = 118
PAGE_BUFFER = 1000
PROGRAM_MEMORY = 3000
STRIDE = 128


def f32(value):
    high, low = struct.unpack(">HH", struct.pack(">f", value))
    return [high, low]


# The live values the tests expect in a telemetry record.
LIVE = {
    0: [0x4356, 1, 1, PAGES, 16, 0, 400, 0],
    8: f32(123.5) + f32(124.25) + f32(130.0) + f32(123.75) + f32(42.5),
    18: [0, 0, 0, 0, 0, 0, 0],
    25: f32(1.5) + f32(2.5) + f32(3.5),
}


def initial_registers():
    registers = {}
    for start, words in LIVE.items():
        for offset, word in enumerate(words):
            registers[start + offset] = word
    for address in range(200, 207):
        registers[address] = 0
    registers[273] = 1
    registers[2066] = 0
    for address in range(PAGE_BUFFER, PAGE_BUFFER + PAGE_WORDS):
        registers[address] = 0
    for page in range(1, PAGES + 1):
        start = PROGRAM_MEMORY + STRIDE * (page - 1)
        for offset in range(PAGE_WORDS):
            registers[start + offset] = 0
        registers[start] = page
    return registers


class Controller(ModbusSparseDataBlock):
    """Runs a command once the request that wrote 204 is stored, and loads
    the page buffer once the request that wrote its load register is."""

    def setValues(self, address, values, use_as_default=False):
        super().setValues(address, values, use_as_default)
        if isinstance(values, list):
            touched = range(address, address + len(values))
        else:
            touched = range(address, address + 1)
        if 204 in touched:
            self.run_command(self.values[204])
        if PAGE_BUFFER + 5 in touched and self.values[PAGE_BUFFER + 5] == 1:
            self.load_page()

    def put(self, address, words):
        for offset, word in enumerate(words):
            self.values[address + offset] = word

    def run_command(self, code):
        if code == 1:  # SetPoint
            self.put(12, [self.values[202], self.values[203]])
            self.values[273] = self.values[201]
            self.values[23] &= ~1
        elif code == 2:  # StartProgram
            page = self.values[200]
            self.put(20, [0, page, page, 1, 1])
            self.values[7] = 1
        elif code == 3:  # StopProgram
            self.values[23] &= ~1
        elif code == 4:  # ClearAllPages
            for page in range(1, PAGES + 1):
                self.values[PROGRAM_MEMORY + STRIDE * (page - 1) + 6 + 4] = 0
            self.values[206] = 0
        self.values[205] = (self.values[205] + 1) & 0xFFFF

    def load_page(self):
        page = self.values[PAGE_BUFFER]
        start = PROGRAM_MEMORY + STRIDE * (page - 1)
        for offset in range(PAGE_WORDS):
            self.values[start + offset] = self.values[PAGE_BUFFER + offset]
        self.values[start + 5] = 0
        self.values[PAGE_BUFFER + 5] = 0
        self.values[206] |= 1 << (page - 1)


def null_modem(link):
    """Two pseudo-terminals joined master to master: returns the device
    pymodbus opens; LINK points at the other one."""
    ends = []
    for _ in range(2):
        master, slave = os.openpty()
        tty.setraw(slave)
        ends.append((master, slave))
    temporary = link + ".new"
    os.symlink(os.ttyname(ends[1][1]), temporary)
    os.replace(temporary, link)

    def carry():
        masters = [ends[0][0], ends[1][0]]
        while True:
            ready, _, _ = select.select(masters, [], [])
            for source in ready:
                data = os.read(source, 4096)
                target = masters[1] if source == masters[0] else masters[0]
                while data:
                    data = data[os.write(target, data):]

    threading.Thread(target=carry, daemon=True).start()
    return os.ttyname(ends[0][1])


async def serve(port, slave, framing, link):
    # pymodbus logs every dropped connection as an error; the tests drop many.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    store = ModbusSlaveContext(hr=Controller(initial_registers()), zero_mode=True)
    context = ModbusServerContext(slaves={slave: store}, single=False)
    if link is not None:
        # A pseudo-terminal carries no parity: the line's framing is the
        # client's business, the bytes pass the same.
        server = ModbusSerialServer(context, framer=ModbusRtuFramer, port=null_modem(link),
                                    baudrate=19200, parity="N", stopbits=1, bytesize=8)
        await server.start()
        print(f"serial line on {link}", flush=True)
        await server.serve_forever()
        return
    kwargs = {"framer": ModbusRtuFramer} if framing == "rtu" else {}
    server = ModbusTcpServer(context, address=("127.0.0.1", port), allow_reuse_address=True,
                             **kwargs)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    bound = server.server.sockets[0].getsockname()[1]
    print(f"listening on 127.0.0.1:{bound}", flush=True)
    await task


if __name__ == "__main__":
    arguments = [argument for argument in sys.argv[1:] if argument != "--rtu"]
    link = None
    if "--pty" in arguments:
        at = arguments.index("--pty")
        link = arguments[at + 1]
        del arguments[at:at + 2]
    port = int(arguments[0]) if len(arguments) > 0 else 0
    slave = int(arguments[1]) if len(arguments) > 1 else 1
    asyncio.run(serve(port, slave, "rtu" if "--rtu" in sys.argv else "mbap", link))
