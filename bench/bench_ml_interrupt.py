"""How soon Ctrl-C ends a long native fit: for each case of tests/python/ml/test_fit_interrupt.py
a child process starts the fit, gets SIGINT DELAY seconds (default 0.5) after it printed
"fitting", and the seconds from the signal to its "interrupted" line are printed, the median
of ROUNDS runs (default 3), with the worst run beside it.

The figure follows the machine's load more than the fit: the checks sit between iterations,
batches and the blocks of the tall SVD, and what lies between two checks is one BLAS or LAPACK
call, which on a crowded machine waits for its threads. Run it once quiet and once with every
core busy to see both.

Usage: PYTHONPATH=build/release/python bench_ml_interrupt.py [NAME ...]
"""

import importlib.util
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TEST = os.path.join(HERE, os.pardir, "tests", "python", "ml", "test_fit_interrupt.py")
DELAY = float(os.environ.get("DELAY", "0.5"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))


def load_cases():
    spec = importlib.util.spec_from_file_location("fit_interrupt_cases", TEST)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def stop_seconds(cases, name):
    child = subprocess.Popen([sys.executable, "-c", cases.CHILD, name], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, env=cases.CHILD_ENV)
    try:
        child.stdout.readline()
        time.sleep(DELAY)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        outcome = child.stdout.readline().strip()
        waited = time.monotonic() - sent
        child.stdout.read()
        child.wait(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    return waited if outcome == "interrupted" else None


def main():
    cases = load_cases()
    names = sys.argv[1:] or cases.LONG_FITS
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; signal {DELAY} s into the fit")
    print(f"{'fit':34} {'median s':>9} {'worst s':>9}")
    for name in names:
        runs = [stop_seconds(cases, name) for _ in range(ROUNDS)]
        if None in runs:
            print(f"{name:34} {'not interrupted':>19}")
            continue
        print(f"{name:34} {statistics.median(runs):9.3f} {max(runs):9.3f}")


if __name__ == "__main__":
    main()
