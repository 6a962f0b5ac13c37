#!/usr/bin/python3
"""An outside Modbus client against controller-sim: Debian's pymodbus reads
the anchored registers and starts and stops a program through the
documented register map alone (docs/register-map.md).

Usage: pymodbus_client.py [--rtu] PORT [SLAVE...]
With several slaves (units of one plant) it drives each in turn, each fresh
as if the others were not there, and asks a unit id between them that the
plant does not serve, which must answer exception 11 (0x0B) over Modbus TCP.
With --rtu it speaks RTU frames over TCP (pymodbus's RTU framer, as to a
transparent serial server, controller-sim's --rtu-listen), where a unit id
nobody serves gets no answer at all.
Exit 0 when every check held, 1 with the first failure, 77 when pymodbus is
not installed (the test then skips).
"""
import struct
import sys

try:
    from pymodbus.client import ModbusTcpClient
    from pymodbus.transaction import ModbusRtuFramer
except ImportError as error:
    print(f"skip: pymodbus is not installed for {sys.executable} ({error}); "
          "apt-get install python3-pymodbus")
    sys.exit(77)


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def read(client, address, count, slave):
    answer = client.read_holding_registers(address, count, slave=slave)
    if answer.isError():
        fail(f"read {address}+{count}: {answer}")
    return answer.registers


def write(client, address, values, slave):
    answer = client.write_registers(address, values, slave=slave)
    if answer.isError():
        fail(f"write {address}: {answer}")


def f32_words(value):
    high, low = struct.unpack(">HH", struct.pack(">f", value))
    return [high, low]


def drive(client, slave):
    if read(client, 0, 1, slave) != [0x4356]:
        fail("identity register 0 is not 0x4356")
    program, status = read(client, 22, 2, slave)
    auto_manual = read(client, 273, 1, slave)[0]
    fault = read(client, 2066, 1, slave)[0]
    print(f"22={program} 23={status} 273={auto_manual} 2066={fault}")
    if (program, status, auto_manual, fault) != (0, 0, 1, 0):
        fail("a fresh controller should read 22=0 23=0 273=1 2066=0")
    pv = struct.unpack(">f", struct.pack(">HH", *read(client, 8, 2, slave)))[0]
    if not 0 <= pv <= 400:
        fail(f"pv {pv} outside the measuring range")

    # Page 1: dwell 10 minutes, then End; header, one slot, load = 1.
    page = [1, 1, 1, 2, 1, 1] + f32_words(0.0) + f32_words(600000.0) + [3, 0, 0]
    write(client, 1000, page, slave)
    if read(client, 206, 1, slave)[0] & 1 != 1:
        fail("page 1 not shown as loaded in 206")
    # StartProgram on page 1, automatic: arguments and code in one request.
    write(client, 200, [1, 1] + f32_words(0.0) + [2], slave)
    program, status = read(client, 22, 2, slave)
    if program != 1 or status & 1 != 1:
        fail(f"after StartProgram: 22={program} 23={status}")
    # StopProgram by its code alone (function 6).
    answer = client.write_register(204, 3, slave=slave)
    if answer.isError():
        fail(f"StopProgram: {answer}")
    status = read(client, 23, 1, slave)[0]
    if status & 1 != 0:
        fail(f"after StopProgram the status still says running: {status}")
    # A write to a read-only register is exception 2.
    answer = client.write_register(2066, 1, slave=slave)
    if not answer.isError() or getattr(answer, "exception_code", None) != 2:
        fail(f"write to 2066 should be exception 2, got {answer}")


def main():
    arguments = sys.argv[1:]
    rtu = arguments[:1] == ["--rtu"]
    if rtu:
        arguments = arguments[1:]
    port = int(arguments[0])
    slaves = [int(arg) for arg in arguments[1:]] or [1]
    if rtu:
        client = ModbusTcpClient("127.0.0.1", port=port, framer=ModbusRtuFramer, timeout=2, retries=0)
    else:
        client = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
    if not client.connect():
        fail(f"cannot connect to 127.0.0.1:{port}")
    for slave in slaves:
        drive(client, slave)
    if len(slaves) > 1:
        others = sorted(set(range(min(slaves), max(slaves))) - set(slaves))
        if others:
            answer = client.read_holding_registers(0, 1, slave=others[0])
            code = getattr(answer, "exception_code", None)
            if rtu:
                # On a bus nobody answers for a unit that is not there.
                print(f"unit {others[0]}: " + ("no answer" if answer.isError() and code is None else str(answer)))
                if not answer.isError() or code is not None:
                    fail(f"unit {others[0]} is not served and should get no answer, got {answer}")
                # The units that are there still answer afterwards.
                drive_read = read(client, 0, 1, slaves[0])
                if drive_read != [0x4356]:
                    fail(f"unit {slaves[0]} after the silence: {drive_read}")
                client.close()
                print("ok")
                return
            print(f"unit {others[0]}: exception {code}")
            if code != 11:
                fail(f"unit {others[0]} is not served and should answer exception 11, got {answer}")
    client.close()
    print("ok")


if __name__ == "__main__":
    main()
