#!/usr/bin/python3
"""The front panel in a real browser: Debian's headless Chromium driven by
Selenium against controller-sim serving units 1, 2 and 5, with sondex running
the demo program on unit 1 and holding 80 ℃ on unit 5 (unit 2 stays idle).

Usage: front_panel_test.py CONTROLLER_SIM SONDEX SCREENSHOT.png

Checks that the page loads without a console error, shows one tile per unit
whose numbers agree with /api/units at the same instant, that the trend grows
and shows the program's segments, that the pages and the traffic are shown,
that fault buttons switch faults on and off (as /api/faults then says), that
the layout fits a phone-width window, and that it follows a Chinese browser
language; writes a screenshot of the whole page.  Exit code 0 passed, 1
failed, 77 skipped (chromium, chromedriver or python3-selenium missing).
Run it with /usr/bin/python3 inside the loopback-only namespace: the browser
talks to 127.0.0.1 only, and its background services are switched off.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync"]
UNITS = [1, 2, 5]  # what run() starts controller-sim with
# Simulated seconds per wall-clock second: the demo program (about 2100
# simulated seconds) outlasts the test, and the trend still grows fast.
SPEED = 10
SKIP = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=15.0, interval=0.2):
    """Calls probe until it returns something true; returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


# Straight to loopback, whatever proxy the environment names.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def api(url, path, body=None):
    request = urllib.request.Request(url + path.lstrip("/"))
    if body is not None:
        request.data = json.dumps(body).encode()
        request.add_header("Content-Type", "application/json")
    with OPENER.open(request, timeout=5) as response:
        return json.load(response)


def severe_console_entries(driver):
    return [entry for entry in driver.get_log("browser") if entry.get("level") == "SEVERE"]


# Reads every tile and /api/units within one script run, so both show the
# same instant unless a snapshot was published in between (then the times
# differ and the caller tries again).
READ_TILES_AND_API = """
const done = arguments[arguments.length - 1];
const tiles = [...document.querySelectorAll('.tile')].map(tile => ({
  unit: Number(tile.dataset.unit), time: Number(tile.dataset.time),
  pv: tile.querySelector('[data-field="pv"]').textContent,
  sv: tile.querySelector('[data-field="sv"]').textContent,
  op: tile.querySelector('[data-field="op"]').textContent,
  faultCode: tile.querySelector('[data-field="faultCode"]').textContent,
  status: tile.querySelector('[data-field="status"]').textContent,
  segment: tile.querySelector('[data-field="segment"]').textContent,
  remaining: tile.querySelector('[data-field="remaining"]').textContent,
  currents: tile.querySelector('[data-field="currents"]').textContent}));
fetch('/api/units', {cache: 'no-store'}).then(r => r.json()).then(api => done({tiles, api}),
                                                                 e => done({error: String(e)}));
"""


def check_tiles_agree_with_api(driver):
    for _ in range(40):
        seen = driver.execute_async_script(READ_TILES_AND_API)
        check("error" not in seen, f"fetch from the page failed: {seen.get('error')}")
        tiles, units = seen["tiles"], seen["api"]["units"]
        check([tile["unit"] for tile in tiles] == UNITS,
              f"one tile per unit in served order: {[tile['unit'] for tile in tiles]}")
        if any(tile["time"] != unit["time_s"] for tile, unit in zip(tiles, units)):
            time.sleep(0.1)
            continue
        for tile, unit in zip(tiles, units):
            for field in ("pv", "sv", "op"):
                check(tile[field] == f"{unit[field]:.2f}",
                      f"unit {unit['unit']} {field}: tile {tile[field]}, API {unit[field]}")
            check(tile["faultCode"].startswith(f"{unit['fault_code']} "),
                  f"unit {unit['unit']} fault code: tile {tile['faultCode']!r}, API {unit['fault_code']}")
            check(tile["status"].startswith(f"{unit['status_register']} "),
                  f"unit {unit['unit']} status: tile {tile['status']!r}, API {unit['status_register']}")
            check(tile["segment"].startswith(str(unit["segment_index"])),
                  f"unit {unit['unit']} segment: tile {tile['segment']!r}, API {unit['segment_index']}")
            check(f"({unit['remaining_seconds']} s)" in tile["remaining"],
                  f"unit {unit['unit']} remaining: tile {tile['remaining']!r}, API {unit['remaining_seconds']}")
            currents = " / ".join(f"{unit[k]:.2f}" for k in
                                  ("phase_current_a", "phase_current_b", "phase_current_c"))
            check(tile["currents"] == currents + " A",
                  f"unit {unit['unit']} currents: tile {tile['currents']!r}, API {currents}")
        return
    raise Failure("the tiles never showed the instant /api/units answered")


def trend_length(driver):
    return driver.execute_script(
        "const c = Chart.getChart('trend'); return c ? c.data.datasets[0].data.length : 0;")


def check_fault_button(driver, url, button_id, state_of):
    for on in (True, False):
        driver.find_element("id", button_id).click()
        wait_for(f"{button_id} pressed={on}",
                 lambda: driver.find_element("id", button_id).get_attribute("aria-pressed") ==
                 ("true" if on else "false"))
        check(state_of(api(url, "/api/faults")) == on, f"{button_id}: /api/faults does not show it {on}")


def start_plant(sim_path, sondex_path, processes):
    """Starts controller-sim, then sondex running the demo program on unit 1
    and sondex holding 80 ℃ on unit 5, each added to processes as it starts;
    returns the panel's URL."""
    server = subprocess.Popen([sim_path, "--listen", "127.0.0.1:0", "--units", ",".join(map(str, UNITS)),
                               "--http", "127.0.0.1:0", "--speed", str(SPEED)],
                              stdout=subprocess.PIPE, text=True)
    processes.append(server)
    first = server.stdout.readline().strip()
    second = server.stdout.readline().strip()
    check(first.startswith("listening on 127.0.0.1:"), f"unexpected first line {first!r}")
    check(second.startswith("front panel on http://127.0.0.1:") and second.endswith("/"),
          f"unexpected second line {second!r}")
    port = first.rsplit(":", 1)[1]
    # sondex's arguments: address, port, unit, seconds of sampling, seconds
    # of hold, set-point.
    for args in ((port, "1", "600", "0", "50"), (port, "5", "0", "600", "80")):
        processes.append(subprocess.Popen([sondex_path, "127.0.0.1", *args],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    return second[len("front panel on "):]


def wait_for_plant(url):
    """Unit 1 runs its program with its two pages loaded, unit 5 holds 80 ℃,
    unit 2 sits idle."""
    def unit(n):
        try:
            return api(url, f"/api/units/{n}")
        except OSError:  # 503 before the first snapshot
            return None
    wait_for("the program on unit 1", lambda: (unit(1) or {}).get("status_register", 0) & 1, timeout=30)
    wait_for("80 ℃ on unit 5", lambda: (unit(5) or {}).get("sv") == 80.0, timeout=30)
    check(unit(1)["loaded_pages"] == 0b11, f"unit 1's pages (206, a bit per page): {unit(1)['loaded_pages']}")
    check(unit(2)["status_register"] == 0 and unit(2)["op"] == 0, f"unit 2 is not idle: {unit(2)}")


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run(sim_path, sondex_path, screenshot_path):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        print("skipped: python3-selenium is missing (tools/install_deps.sh installs it)")
        return SKIP
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            print(f"skipped: {path} is missing (install {package}; tools/install_deps.sh does)")
            return SKIP

    processes = []
    profile = tempfile.mkdtemp(prefix="panel-chromium-")
    driver = None
    try:
        url = start_plant(sim_path, sondex_path, processes)
        wait_for_plant(url)

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in CHROMIUM_FLAGS + ["--no-proxy-server", f"--user-data-dir={profile}",
                                      "--window-size=1400,1000"]:
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)

        driver.get(url)
        wait_for("a tile per unit", lambda: len(driver.find_elements("css selector", ".tile[data-time]")) == 3)
        loaded = driver.execute_script(
            "const n = performance.getEntriesByType('navigation')[0]; return [n.domContentLoadedEventEnd, n.loadEventEnd];")
        print(f"first load: DOMContentLoaded {loaded[0]:.0f} ms, load {loaded[1]:.0f} ms")
        check(driver.execute_script("return document.documentElement.lang") == "en", "English by default")

        check_tiles_agree_with_api(driver)

        first = wait_for("trend points", lambda: trend_length(driver))
        grown = wait_for("the trend to grow", lambda: trend_length(driver) > first and trend_length(driver))
        check(driver.execute_script("return Chart.getChart('trend').$bands.length") > 0,
              "the trend shows no segment band")
        print(f"trend grew from {first} to {grown} points")
        wait_for("the pages table", lambda: len(driver.find_elements("css selector", "#pages table")) == 2)
        wait_for("the traffic log", lambda: len(driver.find_elements("css selector", "#frames tbody tr")) > 0)

        check_fault_button(driver, url, "fault-sensor-break-2",
                           lambda faults: faults["units"][1]["sensor_break"])
        check_fault_button(driver, url, "fault-phase-loss-5-b",
                           lambda faults: faults["units"][2]["phase_loss"] == "b")
        check_fault_button(driver, url, "fault-stop-answering",
                           lambda faults: faults["link"]["stop_answering"])
        check_fault_button(driver, url, "fault-reply-delay",
                           lambda faults: faults["link"]["reply_delay_ms"] == 500)

        # A fault shows on its unit's tile as the plant reports it.
        api(url, "/api/faults", {"kind": "sensor-break", "unit": 1, "on": True})
        wait_for("unit 1's tile to show the sensor break", lambda: driver.find_element(
            "css selector", '.tile[data-unit="1"] [data-field="faultCode"]').text.startswith("1 "))
        check_tiles_agree_with_api(driver)

        errors = severe_console_entries(driver)
        check(not errors, f"console errors: {errors}")

        height = driver.execute_script("return document.documentElement.scrollHeight")
        driver.set_window_size(1400, min(max(height, 1000), 4000))
        driver.execute_script("window.scrollTo(0, 0)")
        time.sleep(0.5)
        os.makedirs(os.path.dirname(os.path.abspath(screenshot_path)), exist_ok=True)
        check(driver.save_screenshot(screenshot_path), "the screenshot was not written")
        print(f"screenshot: {screenshot_path}")

        # A phone: 390 CSS pixels wide, as Chromium's device emulation has it.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
        widths = wait_for("the phone-width layout", lambda: driver.execute_script(
            "const e = document.documentElement;"
            "return e.scrollWidth <= e.clientWidth ? [e.scrollWidth, e.clientWidth] : null;"), timeout=5)
        print(f"phone width: page {widths[0]} px in a {widths[1]} px window")
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

        # A browser whose language is Chinese.
        user_agent = driver.execute_script("return navigator.userAgent")
        driver.execute_cdp_cmd("Emulation.setUserAgentOverride",
                               {"userAgent": user_agent, "acceptLanguage": "zh-CN,zh"})
        driver.refresh()
        wait_for("the Chinese tiles", lambda: len(driver.find_elements("css selector", ".tile[data-time]")) == 3)
        check(driver.execute_script("return document.documentElement.lang") == "zh-CN",
              "the page did not follow the browser's language")
        text = driver.find_element("id", "units").text
        for label in ("测量PV", "设定SV", "输出OP", "状态寄存器", "手自动", "段索引", "故障码", "相电流"):
            check(label in text, f"Chinese page lacks {label}")
        check(any(name in text for name in ("RampRate(升温斜率)", "Dwell(恒温)", "RampTime(定时升降温)")),
              "Chinese page lacks the program's mode names")
        errors = severe_console_entries(driver)
        check(not errors, f"console errors: {errors}")
        print("front panel: all checks passed")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        if driver is not None:
            driver.quit()
        for process in reversed(processes):
            stop(process)
        shutil.rmtree(profile, ignore_errors=True)


def main(argv):
    if len(argv) != 4:
        print("usage: front_panel_test.py CONTROLLER_SIM SONDEX SCREENSHOT.png", file=sys.stderr)
        return 2
    return run(argv[1], argv[2], argv[3])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
