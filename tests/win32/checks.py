"""What the Windows gate's check scripts share: named checks, waiting for a condition, the summary.

    from checks import check, wait_for, finish
"""
import sys
import time

results = []  # (name, ok, detail)


def check(name, ok, detail=""):
    results.append((name, bool(ok), detail))
    print(("PASS " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + detail), flush=True)


def wait_for(condition, seconds, step=0.1):
    """The condition's first true value within `seconds`, else its last value."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def finish():
    """Prints "N passed, N failed" and ends the script, with 1 when a check failed."""
    failed = sum(1 for _, ok, _ in results if not ok)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    sys.exit(1 if failed else 0)
