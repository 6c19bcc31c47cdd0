"""Runs the native budget ledger benchmark and prints its figures.

Reserve-then-commit pairs from 8 threads on the compare-and-swap ledger are compared
with the same pairs on a mutex-guarded ledger; the goal is at least parity. The run
fails when an amount was lost.
"""
import json
import os
import subprocess
import sys
from pathlib import Path


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_budget_ledger"
    if not exe.exists():
        print(f"bench_budget_ledger: {exe} not built", file=sys.stderr)
        return 1
    pairs = sys.argv[1] if len(sys.argv) > 1 else "1000000"
    run = subprocess.run([str(exe), pairs], capture_output=True, text=True, check=False)
    if not run.stdout.strip():
        print(run.stderr, file=sys.stderr)
        return 1
    f = json.loads(run.stdout)
    print(f"budget ledger ({f['threads']} threads x {f['pairs_per_thread']} reserve/commit pairs)")
    print(f"  compare-and-swap ledger: {f['ledger_ns']:.1f} ns per pair")
    print(f"  mutex ledger:            {f['mutex_ns']:.1f} ns per pair")
    print(f"  speed-up: {f['mutex_ns'] / f['ledger_ns']:.2f}x (goal >= 1x)")
    return 0 if f["exact"] else 1


if __name__ == "__main__":
    sys.exit(main())
