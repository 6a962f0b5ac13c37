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
import sys
import threading

# The shared controller and the pseudo-terminals, beside this script and in
# tests/support; nothing of them cached in the source tree.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]
import controller_registers  # noqa: E402
import pty_line  # noqa: E402

try:
    from pymodbus.datastore import (ModbusServerContext, ModbusSlaveContext,
                                    ModbusSparseDataBlock)
    from pymodbus.framer.rtu_framer import ModbusRtuFramer
    from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
except ImportError:
    print("pymodbus is missing (Debian package python3-pymodbus)", file=sys.stderr)
    sys.exit(3)


class Controller(ModbusSparseDataBlock):
    """Does what the controller does once the request that wrote to it is
    stored: runs a command, loads the page buffer."""

    def setValues(self, address, values, use_as_default=False):
        super().setValues(address, values, use_as_default)
        count = len(values) if isinstance(values, list) else 1
        controller_registers.after_write(self.values, address, count)


def null_modem(link):
    """Two pseudo-terminals joined master to master: returns the device
    pymodbus opens; LINK points at the other one."""
    served, linked, carry = pty_line.null_modem()
    pty_line.point_link(link, linked)
    threading.Thread(target=carry, daemon=True).start()
    return served


async def serve(port, slave, framing, link):
    # pymodbus logs every dropped connection as an error; the tests drop many.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    store = ModbusSlaveContext(hr=Controller(controller_registers.initial_registers()),
                               zero_mode=True)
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
