#!/usr/bin/python3
"""The front panel of the real controller-sim in a real browser: Debian's
headless Chromium driven by Selenium, while sondex runs the demo program on
unit 2 and pymodbus reads the same units.

Usage: controller_sim_panel_test.py CONTROLLER_SIM SONDEX SCREENSHOT.png

Starts controller-sim --units 1-3 --http 127.0.0.1:0 --speed 50 and checks
that the page loads without a console error with one tile per unit, that
/api/units/N agrees with Modbus reads of unit N around it (values that do not
move equal, PV between the reads before and after), that the tiles show what
the API says, that the trend grows, and that a fault button makes a Modbus
client see the fault and clears it again; writes a screenshot of the panel
while sondex's program runs (tools/demo.sh's run; the README shows the one in
docs/front-panel.png).  Exit code 0 passed, 1 failed, 77 skipped (chromium,
chromedriver, python3-selenium or python3-pymodbus missing).
Run it with /usr/bin/python3 inside the loopback-only namespace.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import front_panel_test as panel  # noqa: E402  the shared browser helpers

from front_panel_test import Failure, check, wait_for, api  # noqa: E402

UNITS = [1, 2, 3]
SKIP = 77


def f32(words):
    return struct.unpack(">f", struct.pack(">HH", *words))[0]


class Modbus:
    def __init__(self, port):
        from pymodbus.client import ModbusTcpClient
        self.client = ModbusTcpClient("127.0.0.1", port=port, timeout=3)
        check(self.client.connect(), "pymodbus could not connect")

    def read(self, unit, address, count):
        answer = self.client.read_holding_registers(address, count, slave=unit)
        check(not answer.isError(), f"read {address}+{count} of unit {unit}: {answer}")
        return answer.registers

    def state(self, unit):
        """The registers the API shows, as a Modbus client reads them."""
        live = self.read(unit, 0, 31)
        return {
            "controller_type": live[2], "range_from": live[5], "range_to": live[6],
            "pv": f32(live[8:10]), "sv": f32(live[12:14]), "program_number": live[22],
            "current_page": live[21], "status_register": live[23],
            "command_count": self.read(unit, 205, 1)[0], "loaded_pages": self.read(unit, 206, 1)[0],
            "auto_manual": self.read(unit, 273, 1)[0], "fault_code": self.read(unit, 2066, 1)[0],
        }


def check_api_agrees_with_modbus(url, modbus):
    """/api/units/N between two Modbus reads of unit N: what did not move
    between the reads is what the API shows, and PV lies between them."""
    steady_keys = ("controller_type", "range_from", "range_to", "command_count", "loaded_pages",
                   "auto_manual", "fault_code", "program_number")
    for unit in UNITS:
        for _ in range(20):
            before = modbus.state(unit)
            time.sleep(0.25)  # a snapshot published after the first read
            shown = api(url, f"/api/units/{unit}")
            time.sleep(0.25)
            after = modbus.state(unit)
            if any(before[k] != after[k] for k in steady_keys + ("sv",)):
                continue  # a command landed in between: read again
            for key in steady_keys:
                check(shown[key] == before[key], f"unit {unit} {key}: API {shown[key]}, Modbus {before[key]}")
            # F32 registers: the API's double narrows to the register's float.
            check(struct.pack(">f", shown["sv"]) == struct.pack(">f", before["sv"]),
                  f"unit {unit} sv: API {shown['sv']}, Modbus {before['sv']}")
            low, high = sorted((before["pv"], after["pv"]))
            check(low <= shown["pv"] <= high, f"unit {unit} pv: API {shown['pv']} not in [{low}, {high}]")
            break
        else:
            raise Failure(f"unit {unit} never held still between two reads")


def newest_trend_point(driver):
    return driver.execute_script(
        "const c = Chart.getChart('trend'); const d = c ? c.data.datasets[0].data : [];"
        "return d.length ? d[d.length - 1].x : 0;")


def check_fault_seen_on_the_wire(driver, url, modbus):
    """The sensor-break button of unit 3: a Modbus client sees the fault,
    then sees it go."""
    button = "fault-sensor-break-3"
    for on in (True, False):
        driver.find_element("id", button).click()
        wait_for(f"{button} pressed={on}", lambda: driver.find_element("id", button).get_attribute(
            "aria-pressed") == ("true" if on else "false"))
        code = modbus.read(3, 2066, 1)[0]
        status = modbus.read(3, 23, 1)[0]
        op = f32(modbus.read(3, 16, 2))
        if on:
            check(code == 1 and status & 0x10 and op == 0, f"sensor break: 2066={code} 23={status} op={op}")
        else:
            check(code == 0 and not status & 0x10, f"cleared: 2066={code} 23={status}")
    check(not api(url, "/api/faults")["units"][2]["sensor_break"], "the fault stayed on")


def run(sim_path, sondex_path, screenshot_path):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        import pymodbus.client  # noqa: F401
    except ImportError as error:
        print(f"skipped: {error} (tools/install_deps.sh installs python3-selenium and python3-pymodbus)")
        return SKIP
    for path, package in ((panel.CHROMIUM, "chromium"), (panel.CHROMEDRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            print(f"skipped: {path} is missing (install {package}; tools/install_deps.sh does)")
            return SKIP

    server = subprocess.Popen([sim_path, "--listen", "127.0.0.1:0", "--units", "1-3",
                               "--http", "127.0.0.1:0", "--speed", "50"],
                              stdout=subprocess.PIPE, text=True)
    profile = tempfile.mkdtemp(prefix="panel-chromium-")
    driver = sondex = None
    try:
        first = server.stdout.readline().strip()
        second = server.stdout.readline().strip()
        check(first.startswith("listening on 127.0.0.1:"), f"unexpected first line {first!r}")
        check(second.startswith("front panel on http://127.0.0.1:") and second.endswith("/"),
              f"unexpected second line {second!r}")
        port = int(first.rsplit(":", 1)[1])
        url = second[len("front panel on "):]
        sondex = subprocess.Popen([sondex_path, "127.0.0.1", str(port), "2", "30", "5", "50"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        modbus = Modbus(port)

        options = webdriver.ChromeOptions()
        options.binary_location = panel.CHROMIUM
        for flag in panel.CHROMIUM_FLAGS + ["--no-proxy-server", f"--user-data-dir={profile}",
                                            "--window-size=1400,1000"]:
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(panel.CHROMEDRIVER), options=options)

        driver.get(url)
        wait_for("a tile per unit", lambda: len(driver.find_elements("css selector", ".tile[data-time]")) == 3)
        panel.UNITS = UNITS
        panel.check_tiles_agree_with_api(driver)
        check_api_agrees_with_modbus(url, modbus)

        # At 50 simulated seconds per second the span shown fills in seconds
        # and then slides: the trend grows at its newest end.
        driver.find_element("css selector", '.tile[data-unit="2"]').click()
        start = wait_for("trend points", lambda: newest_trend_point(driver))
        grown = wait_for("the trend to grow", lambda: newest_trend_point(driver) > start + 10 and
                         newest_trend_point(driver))
        print(f"trend's newest point went from second {start} to {grown}")

        check_fault_seen_on_the_wire(driver, url, modbus)

        # The screenshot while sondex's program runs on unit 2, its pages shown.
        wait_for("sondex's program on unit 2", lambda: api(url, "/api/units/2")["status_register"] & 1,
                 timeout=30)
        wait_for("unit 2's pages", lambda: driver.find_elements("css selector", "#pages table"))
        time.sleep(3)  # a few seconds of the program in the trend
        panel.check_tiles_agree_with_api(driver)
        errors = panel.severe_console_entries(driver)
        check(not errors, f"console errors: {errors}")
        height = driver.execute_script("return document.documentElement.scrollHeight")
        driver.set_window_size(1400, min(max(height, 1000), 4000))
        driver.execute_script("window.scrollTo(0, 0)")
        time.sleep(0.5)
        os.makedirs(os.path.dirname(os.path.abspath(screenshot_path)), exist_ok=True)
        check(driver.save_screenshot(screenshot_path), "the screenshot was not written")
        print(f"screenshot: {screenshot_path}")
        print("controller-sim's front panel: all checks passed")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        if driver is not None:
            driver.quit()
        for process in (sondex, server):
            if process is None:
                continue
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(profile, ignore_errors=True)


def main(argv):
    if len(argv) != 4:
        print("usage: controller_sim_panel_test.py CONTROLLER_SIM SONDEX SCREENSHOT.png", file=sys.stderr)
        return 2
    return run(argv[1], argv[2], argv[3])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
