#!/usr/bin/env python3
"""The Win32 backend under wine on a virtual X display (Xvfb + openbox), read through X.

    tests/win32/window_checks.py <windows build folder>

Wine has no WebView2 runtime, so:
- the real kestravo.exe shows the missing-runtime dialog ("Error"); Return closes it; the program
  ends with 101 and the start-up error line on stderr;
- the probe (tests/win32/window_probe.cpp) makes the main window as the shell does, without a
  webview: its inner size, placement on the work area, title, icon, minimum size, and the close box
  with and without a held close;
- the seam's contract suite runs for every member that needs no webview, with the backend's own
  tests (tests/win32/*_test.cpp).
Ends with "N passed, N failed". WINEPREFIX and the other wine variables come from the caller.
"""
import os
import re
import subprocess
import sys
import time

from checks import check, finish, wait_for

build = os.path.abspath(sys.argv[1])
started = []  # processes this script started, ended by it


def x(*args):
    done = subprocess.run(list(args), capture_output=True, text=True)
    return done.stdout if done.returncode == 0 else ""


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten",
                             "tcp", "-noreset"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    started.append(xvfb)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    os.environ["DISPLAY"] = ":" + number
    started.append(subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL))
    return wait_for(lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 20)


def windows_named(title):
    return [w for w in x("xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$").split()]


class Program:
    """A Windows program under wine; its standard output read line by line into `lines`."""

    def __init__(self, *args):
        self.process = subprocess.Popen(["wine"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, cwd=os.path.dirname(args[0]))
        started.append(self.process)
        os.set_blocking(self.process.stdout.fileno(), False)
        self.lines = []
        self.pending = ""

    def read(self):
        try:
            chunk = self.process.stdout.read()
        except (BlockingIOError, TypeError):
            chunk = None
        if chunk:
            self.pending += chunk
            *done, self.pending = self.pending.split("\n")
            self.lines += [line.strip() for line in done]
        return self.lines

    def line(self, prefix, seconds=30):
        found = wait_for(lambda: [l for l in self.read() if l.startswith(prefix)], seconds)
        return found[-1] if found else None


def numbers(line):
    return [int(n) for n in line.split() if re.fullmatch(r"-?\d+", n)] if line else []


def close_with_the_window_manager(window):
    # Alt+F4 is openbox's close binding: the window manager asks the window to close (WM_DELETE_WINDOW).
    x("xdotool", "windowactivate", "--sync", window)
    x("xdotool", "key", "alt+F4")


def dialog_checks():
    program = Program(os.path.join(build, "kestravo.exe"))
    dialog = wait_for(lambda: windows_named("Error"), 60)
    check("kestravo.exe without the WebView2 runtime shows a top-level window titled \"Error\"", dialog)
    if dialog:
        x("xdotool", "windowactivate", "--sync", dialog[0])
        x("xdotool", "key", "--clearmodifiers", "Return")
    try:
        code = program.process.wait(30)
    except subprocess.TimeoutExpired:
        code = None
    check("Return closes the dialog and the program exits with 101", code == 101, "exit code %s" % code)
    errors = program.process.stderr.read() if code is not None else ""
    line = "Failed to setup app: the WebView2 runtime is not installed"
    check("the start-up error line is on standard error", line in errors.splitlines(), repr(errors[-300:]))


def window_checks():
    program = Program(os.path.join(build, "tests", "win32_window_probe.exe"))
    if not program.line("ready", 60):
        check("the probe window opens", False, " | ".join(program.read()))
        return
    window = wait_for(lambda: windows_named("Kestravo"), 20)
    check("the window's title is the product name", window)
    if not window:
        return
    window = window[0]
    left, right, top, _ = numbers(program.line("frame"))
    placed = numbers(program.line("placed"))
    check("the inner size is 1280x800 at scale 1", numbers(program.line("inner")) == [1280, 800],
          program.line("inner"))
    geometry = x("xwininfo", "-id", window)
    field = lambda name: int(re.search(name + r":\s+(-?\d+)", geometry).group(1))
    check("X sees a client area of 1280x800", (field("Width"), field("Height")) == (1280, 800), geometry)

    # Centred on the work area: outer width with the left and right frame, outer height with the
    # frame above the client area only; divisions truncate towards zero.
    area = [int(n) for n in re.findall(r"-?\d+", x("xprop", "-root", "_NET_WORKAREA"))[:4]]
    L, T, W, H = area
    expect = [L + int((W - (1280 + left + right)) / 2), T + int((H - (800 + top)) / 2)]
    check("the window is centred on the work area", placed == expect, "placed %s, expected %s" % (placed, expect))
    at = [field("Absolute upper-left X"), field("Absolute upper-left Y")]
    check("X shows the client area where the placement put it", at == [expect[0] + left, expect[1] + top],
          "client at %s" % at)

    icon = x("xprop", "-id", window, "_NET_WM_ICON")
    check("the window has an icon (_NET_WM_ICON, 32x32)", "Icon (32 x 32)" in icon, icon[:80])

    # The window manager resizes it below the minimum: the window keeps 900x600.
    x("xdotool", "windowsize", window, "400", "300")
    resized = program.line("event resized", 20)
    sizes = [numbers(l) for l in program.read() if l.startswith("event resized")]
    check("a resize below the minimum leaves the inner size at 900x600",
          sizes and sizes[-1] == [900, 600] and all(w >= 900 and h >= 600 for w, h in sizes), str(resized))

    close_with_the_window_manager(window)
    program.line("event destroyed", 20)
    events = [l for l in program.read() if l in ("event close-requested", "event destroyed")]
    check("the close box delivers close-requested, then destroyed",
          events == ["event close-requested", "event destroyed"], str(events))
    try:
        code = program.process.wait(20)
    except subprocess.TimeoutExpired:
        code = None
    check("the program ends with 0 after the window is gone", code == 0, "exit code %s" % code)


def held_close_checks():
    program = Program(os.path.join(build, "tests", "win32_window_probe.exe"), "--hold")
    window = program.line("ready", 60) and wait_for(lambda: windows_named("Kestravo"), 20)
    if not window:
        check("a held close: the window opens", False, " | ".join(program.read()))
        return
    close_with_the_window_manager(window[0])
    requested = program.line("event close-requested", 20)
    time.sleep(1.5)  # a destruction, were there one, would have come by now
    check("a held close delivers close-requested and leaves the window open",
          requested and windows_named("Kestravo") and program.process.poll() is None
          and "event destroyed" not in program.read(), " | ".join(program.read()))
    program.process.kill()


# Members that need a webview make one, which shows the missing-runtime dialog under wine.
NEEDS_WEBVIEW = ["*Webview*", "*SchemeRequest*", "*PageLoad*"]


def backend_checks():
    program = os.path.join(build, "tests", "win32_backend_tests.exe")
    done = subprocess.run(["wine", program, "--gtest_filter=-" + ":".join(NEEDS_WEBVIEW)], capture_output=True,
                          text=True, timeout=300, cwd=os.path.dirname(program))
    for match in re.finditer(r"^\[\s+(OK|FAILED)\s+\] (\S+) \(", done.stdout, re.M):
        check("backend: " + match.group(2), match.group(1) == "OK")
    if done.returncode != 0 and not re.search(r"^\[\s+FAILED\s+\]", done.stdout, re.M):
        check("the backend's tests run to the end", False, done.stdout[-500:] + done.stderr[-500:])


try:
    if not start_display():
        check("the virtual display and its window manager start", False)
    else:
        for group in (dialog_checks, window_checks, held_close_checks, backend_checks):
            group()
finally:
    for process in reversed(started):
        if process.poll() is None:
            process.kill()
            process.wait()

finish()
