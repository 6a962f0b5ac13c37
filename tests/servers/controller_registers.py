"""The controller that both test controllers of this folder serve: the
documented register map (docs/register-map.md) with fixed live values, and
what a write makes it do, a command of the command block or the load of a
program page.  No process behind it: a command changes only the registers a
client reads back to confirm it.

The registers are a plain dict of address to word that the caller owns and
guards; misbehaving_controller.py and pymodbus_controller.py run as scripts
from this folder and import this module from it.
"""
import struct

PAGES = 10
PAGE_WORDS = 118
PAGE_BUFFER = 1000
PAGE_LOAD = PAGE_BUFFER + 5  # the page header's load flag: 1 stores the buffer
PROGRAM_MEMORY = 3000
STRIDE = 128
COMMAND_BLOCK = range(200, 207)
COMMAND_CODE = 204
COMMAND_COUNT = 205
LOADED_PAGES = 206
AUTO_MANUAL = 273
FAULT_CODE = 2066


def f32(value):
    """A float32 as two registers, high word first."""
    return list(struct.unpack(">HH", struct.pack(">f", value)))


# The live values the tests expect in a telemetry record.
LIVE = {
    0: [0x4356, 1, 1, PAGES, 16, 0, 400, 0],
    8: f32(123.5) + f32(124.25) + f32(130.0) + f32(123.75) + f32(42.5),
    18: [0, 0, 0, 0, 0, 0, 0],
    25: f32(1.5) + f32(2.5) + f32(3.5),
}


def page_start(page):
    return PROGRAM_MEMORY + STRIDE * (page - 1)


def initial_registers(live=None):
    """Every register the controller serves, by address, as it powers on:
    LIVE with the blocks of live (start address to words) written over it,
    the command block, automatic mode, no fault, an empty page buffer, and
    empty pages that each hold their number in their first word."""
    values = {}
    for address in COMMAND_BLOCK:
        values[address] = 0
    values[AUTO_MANUAL] = 1
    values[FAULT_CODE] = 0
    for offset in range(PAGE_WORDS):
        values[PAGE_BUFFER + offset] = 0
    for page in range(1, PAGES + 1):
        for offset in range(PAGE_WORDS):
            values[page_start(page) + offset] = 0
        values[page_start(page)] = page
    for block in (LIVE, live or {}):
        for start, words in block.items():
            for offset, word in enumerate(words):
                values[start + offset] = word
    return values


def after_write(values, address, count):
    """What the controller does once a write of count registers at address
    is stored in values: runs the command it wrote to the command code, and
    loads the page buffer when it set the buffer's load flag."""
    touched = range(address, address + count)
    if COMMAND_CODE in touched:
        run_command(values, values[COMMAND_CODE])
    if PAGE_LOAD in touched and values[PAGE_LOAD] == 1:
        load_page(values)


def put(values, address, words):
    for offset, word in enumerate(words):
        values[address + offset] = word


def run_command(values, code):
    if code == 1:  # SetPoint: SV and the mode from the arguments
        put(values, 12, [values[202], values[203]])
        values[AUTO_MANUAL] = values[201]
        values[23] &= ~1
    elif code == 2:  # StartProgram: the page named in 200 runs from its first segment
        page = values[200]
        put(values, 20, [0, page, page, 1, 1])
        values[7] = 1
    elif code == 3:  # StopProgram
        values[23] &= ~1
    elif code == 4:  # ClearAllPages: an End segment first on every page
        for page in range(1, PAGES + 1):
            values[page_start(page) + 6 + 4] = 0
        values[LOADED_PAGES] = 0
    values[COMMAND_COUNT] = (values[COMMAND_COUNT] + 1) & 0xFFFF


def load_page(values):
    """Copies the page buffer to the page its first word names, the load
    flag cleared in both; a page number outside 1..PAGES loads nothing."""
    page = values[PAGE_BUFFER]
    if not 1 <= page <= PAGES:
        return
    start = page_start(page)
    for offset in range(PAGE_WORDS):
        values[start + offset] = values[PAGE_BUFFER + offset]
    values[start + 5] = 0
    values[PAGE_LOAD] = 0
    values[LOADED_PAGES] |= 1 << (page - 1)
