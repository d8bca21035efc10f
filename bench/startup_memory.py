#!/usr/bin/env python3
"""Start-up time (process start to first finished page load) and resident memory (VmRSS of the UI
process at that moment) of the program and of the floor, on a virtual display, with the same page
from a loopback HTTP server. Usage: startup_memory.py <build dir> [runs]"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "..", "tests", "e2e", "pages")
SERVER = os.path.join(HERE, "..", "tests", "e2e", "server.py")


def start_display(env):
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = os.read(r, 16).decode().strip()
    os.close(r)
    env["DISPLAY"] = ":" + number
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    for _ in range(100):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True)
        if "window id" in out.stdout:
            break
        time.sleep(0.1)
    return [wm, xvfb]


def measure(program, url, env):
    start = time.monotonic()
    proc = subprocess.Popen([program, url], env=env, stdout=subprocess.PIPE, stderr=None if os.environ.get("KV_BENCH_VERBOSE") else subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    elapsed = time.monotonic() - start
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
    if not line.startswith("loaded"):
        raise RuntimeError("%s did not report a load (exit %s)" % (program, proc.returncode))
    rss = int(line.split("rss_kib=")[1])
    return elapsed * 1000.0, rss


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = tempfile.mkdtemp(prefix="kv-bench-")
    env = dict(os.environ, NO_AT_BRIDGE="1", GDK_BACKEND="x11", DBUS_SESSION_BUS_ADDRESS="disabled:",
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    os.makedirs(env["XDG_CACHE_HOME"], exist_ok=True)
    procs = start_display(env)
    server = subprocess.Popen([sys.executable, SERVER, PAGES], stdout=subprocess.PIPE, text=True)
    port = server.stdout.readline().strip()
    url = "http://127.0.0.1:%s/index.html" % port
    programs = {"kestravo": os.path.join(build, "bench", "bench_app"),
                "floor": os.path.join(build, "bench", "bench_floor")}
    results = {name: [] for name in programs}
    try:
        for name, program in programs.items():  # warm-up: profile folders, page cache, disk cache
            measure(program, url, env)
        for _ in range(runs):
            for name, program in programs.items():
                results[name].append(measure(program, url, env))
    finally:
        server.kill()
        for p in procs:
            p.kill()
        shutil.rmtree(work, ignore_errors=True)
    print("%-10s %16s %16s   (%d runs, median [min-max])" % ("program", "start-up ms", "VmRSS MiB", runs))
    for name, samples in results.items():
        times = [t for t, _ in samples]
        rss = [r / 1024.0 for _, r in samples]
        print("%-10s %6.0f [%4.0f-%4.0f] %6.1f [%4.1f-%4.1f]" % (
            name, statistics.median(times), min(times), max(times), statistics.median(rss), min(rss), max(rss)))


if __name__ == "__main__":
    main()
