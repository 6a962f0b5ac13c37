#!/usr/bin/python3
"""What the front panel costs the Modbus side, in one run of controller-sim
(--units 1-3 --http 127.0.0.1:0 --speed 50):

- Modbus read latency (p50, p99) of one client reading the live block of
  unit 2 back to back, with no panel open and then with PANELS panels open:
  each panel a process that fetches the routes at the page's own rates
  (/api/units, the chosen unit's trend since its last point and its pages
  every 500 ms; /api/faults and /api/traffic every second);
- controller-sim's CPU (user + system, % of one core) over each phase;
- the panel's first load in headless Chromium (navigation timing), when
  Selenium and Chromium are installed.

Usage: run_panel_bench.py CONTROLLER_SIM [READS] [PANELS]   (defaults 5000, 5)
Loopback only; run it as tools/test.sh runs tests (unshare -n) when root.
A benchmark, not a test: it prints figures and checks nothing.
"""

import http.client
import json
import multiprocessing
import os
import socket
import struct
import subprocess
import sys
import time


def read_frame(transaction, unit, address, count):
    return struct.pack(">HHHBBHH", transaction, 0, 6, unit, 3, address, count)


def modbus_latencies(port, reads):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    expected = 9 + 2 * 31
    samples = []
    for i in range(reads):
        start = time.perf_counter()
        sock.sendall(read_frame(i & 0xFFFF, 2, 0, 31))
        got = b""
        while len(got) < expected:
            chunk = sock.recv(expected - len(got))
            if not chunk:
                raise SystemExit("controller-sim closed the connection")
            got += chunk
        samples.append(time.perf_counter() - start)
    sock.close()
    samples.sort()
    return samples[len(samples) // 2] * 1e6, samples[int(len(samples) * 0.99)] * 1e6


def panel_poller(http_port, stop):
    """One open panel, as the page polls."""
    connection = http.client.HTTPConnection("127.0.0.1", http_port, timeout=5)

    def get(path):
        connection.request("GET", path, headers={"Host": f"127.0.0.1:{http_port}"})
        return json.loads(connection.getresponse().read())

    since = -1
    next_fast = next_slow = time.monotonic()
    while not stop.is_set():
        now = time.monotonic()
        if now >= next_fast:
            get("/api/units")
            points = get(f"/api/units/2/trend?since={since}")["points"]
            if points:
                since = points[-1]["t"]
            get("/api/units/2/pages")
            next_fast += 0.5
        if now >= next_slow:
            get("/api/faults")
            get("/api/traffic")
            next_slow += 1.0
        time.sleep(max(0.0, min(next_fast, next_slow) - time.monotonic()))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(label, pid, port, reads):
    cpu0, wall0 = cpu_seconds(pid), time.monotonic()
    p50, p99 = modbus_latencies(port, reads)
    cpu = (cpu_seconds(pid) - cpu0) / (time.monotonic() - wall0) * 100
    print(f"{label:>10}: Modbus read p50 {p50:7.1f} us  p99 {p99:7.1f} us   "
          f"controller-sim CPU while reading {cpu:5.1f} %")


def idle_cpu(label, pid, seconds=10):
    cpu0, wall0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    cpu = (cpu_seconds(pid) - cpu0) / (time.monotonic() - wall0) * 100
    print(f"{label:>10}: controller-sim CPU without Modbus traffic {cpu:5.1f} %")


def first_load(url):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None
    import tempfile
    import shutil
    profile = tempfile.mkdtemp(prefix="panel-bench-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-proxy-server", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get(url)
        time.sleep(1)
        return driver.execute_script(
            "const n = performance.getEntriesByType('navigation')[0];"
            "return [n.responseEnd, n.domContentLoadedEventEnd, n.loadEventEnd];")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main(argv):
    if len(argv) < 2:
        print(__doc__.split("\n\n")[-2], file=sys.stderr)
        return 2
    reads = int(argv[2]) if len(argv) > 2 else 5000
    panels = int(argv[3]) if len(argv) > 3 else 5
    server = subprocess.Popen([argv[1], "--listen", "127.0.0.1:0", "--units", "1-3",
                               "--http", "127.0.0.1:0", "--speed", "50"], stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().strip().rsplit(":", 1)[1])
        url = server.stdout.readline().strip()[len("front panel on "):]
        http_port = int(url.rstrip("/").rsplit(":", 1)[1])
        time.sleep(1)
        print(f"controller-sim --units 1-3 --speed 50; {reads} reads of 31 registers per phase")
        idle_cpu("no panel", server.pid)
        measure("no panel", server.pid, port, reads)
        stop = multiprocessing.Event()
        pollers = [multiprocessing.Process(target=panel_poller, args=(http_port, stop)) for _ in range(panels)]
        for poller in pollers:
            poller.start()
        time.sleep(2)
        idle_cpu(f"{panels} panels", server.pid)
        measure(f"{panels} panels", server.pid, port, reads)
        stop.set()
        for poller in pollers:
            poller.join(10)
        loaded = first_load(url)
        if loaded is None:
            print("first load: skipped (python3-selenium or chromium missing)")
        else:
            print(f"first load in headless Chromium: response end {loaded[0]:.0f} ms, "
                  f"DOMContentLoaded {loaded[1]:.0f} ms, load {loaded[2]:.0f} ms")
    finally:
        server.terminate()
        server.wait(10)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
