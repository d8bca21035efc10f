#!/usr/bin/env python3
"""Start-up time (process start to first finished page load) and resident memory (VmRSS of the UI
process at that moment) of the program and of the floor, on a virtual display, with the same page
from a loopback HTTP server; each figure with the floor's and their ratio (difference for memory),
and the machine's load average. With --timeline, the steps of both start-up paths as times after
the process was started (medians), from their debug records (KESTRAVO_LOG=debug).
Usage: startup_memory.py <build dir> [runs] [--timeline]"""
import os
import re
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
    """Xvfb and openbox; retried when the display does not answer (another Xvfb of this machine
    may have raced for the same number)."""
    for _ in range(5):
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
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
                                 text=True)
            if "window id" in out.stdout:
                return [wm, xvfb]
            time.sleep(0.1)
        wm.kill()
        xvfb.kill()
    raise RuntimeError("no virtual display")


STEP = re.compile(r"^\[kestravo debug\] start-up: (.*) at ([0-9.]+) ms$")


def measure(program, url, env, timeline):
    """Start-up ms, VmRSS KiB and, with `timeline`, {step: ms after the start} (first of each)."""
    if timeline:
        env = dict(env, KESTRAVO_LOG="debug")
        stderr = subprocess.PIPE
    else:
        stderr = None if os.environ.get("KV_BENCH_VERBOSE") else subprocess.DEVNULL
    start = time.monotonic()
    proc = subprocess.Popen([program, url], env=env, stdout=subprocess.PIPE, stderr=stderr, text=True)
    line = proc.stdout.readline()
    elapsed = time.monotonic() - start
    try:
        _, err = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
    if not line.startswith("loaded"):
        raise RuntimeError("%s did not report a load (exit %s)" % (program, proc.returncode))
    rss = int(line.split("rss_kib=")[1])
    steps = {}
    for record in (err or "").splitlines():
        m = STEP.match(record)
        if m and m.group(1) not in steps:
            steps[m.group(1)] = float(m.group(2)) - start * 1000.0
    return elapsed * 1000.0, rss, steps


def main():
    args = [a for a in sys.argv[1:] if a != "--timeline"]
    timeline = "--timeline" in sys.argv[1:]
    build = args[0] if args else "build"
    runs = int(args[1]) if len(args) > 1 else 5
    load_before = os.getloadavg()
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
            measure(program, url, env, timeline)
        for _ in range(runs):
            for name, program in programs.items():
                results[name].append(measure(program, url, env, timeline))
    finally:
        server.kill()
        for p in procs:
            p.kill()
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()
    print("%-10s %16s %16s   (%d runs, median [min-max])" % ("program", "start-up ms", "VmRSS MiB", runs))
    for name, samples in results.items():
        times = [t for t, _, _ in samples]
        rss = [r / 1024.0 for _, r, _ in samples]
        print("%-10s %6.0f [%4.0f-%4.0f] %6.1f [%4.1f-%4.1f]" % (
            name, statistics.median(times), min(times), max(times), statistics.median(rss), min(rss), max(rss)))
    # Rows with the floor of the same run, as bench_bridge prints them; the runs alternate, so each
    # run of the program has a floor run beside it.
    app, floor = results["kestravo"], results["floor"]
    ratios = [a[0] / f[0] for a, f in zip(app, floor)]
    extra = [(a[1] - f[1]) / 1024.0 for a, f in zip(app, floor)]
    median_time = statistics.median(t for t, _, _ in app)
    floor_time = statistics.median(t for t, _, _ in floor)
    median_rss = statistics.median(r for _, r, _ in app) / 1024.0
    floor_rss = statistics.median(r for _, r, _ in floor) / 1024.0
    print()
    print("%-38s %9s %9s %8s   %s" % ("row", "figure", "floor", "ratio", "goal"))
    print("%-38s %9.0f %9.0f %8.3f   <= 1.03   (run by run: median %.3f [%.3f-%.3f])" % (
        "start-up to first load, median ms", median_time, floor_time, median_time / floor_time,
        statistics.median(ratios), min(ratios), max(ratios)))
    print("%-38s %9.1f %9.1f %+8.1f   <= +3 MiB (run by run: median %+.1f [%+.1f-%+.1f])" % (
        "UI-process RSS at first load, MiB", median_rss, floor_rss, median_rss - floor_rss,
        statistics.median(extra), min(extra), max(extra)))
    print("load average (1, 5, 15 min): %.2f %.2f %.2f before, %.2f %.2f %.2f after" % (load_before + load_after))
    if timeline:
        print()
        print("%-34s %12s %12s %10s   (ms after the process was started, median)" % (
            "start-up step", "kestravo", "floor", "difference"))
        names = []
        for _, _, steps in app + floor:
            for step in sorted(steps, key=steps.get):
                if step not in names:
                    names.append(step)
        names.sort(key=lambda s: statistics.median(r[2][s] for r in app + floor if s in r[2]))
        for step in names:
            mine = [r[2][step] for r in app if step in r[2]]
            base = [r[2][step] for r in floor if step in r[2]]
            cells = ["%12.1f" % statistics.median(v) if v else "%12s" % "" for v in (mine, base)]
            difference = "%+10.1f" % (statistics.median(mine) - statistics.median(base)) if mine and base else ""
            print("%-34s %s %s %10s" % (step, cells[0], cells[1], difference))


if __name__ == "__main__":
    main()
