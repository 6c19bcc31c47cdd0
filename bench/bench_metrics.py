"""Runs the native metrics benchmark and prints its figures.

Recording a counter increment from 8 threads at once must cost under 100 ns per
increment; the run fails when it does not, or when an increment was lost.
"""
import json
import os
import subprocess
import sys
from pathlib import Path

LIMIT_NS = 100.0


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_metrics"
    if not exe.exists():
        print(f"bench_metrics: {exe} not built", file=sys.stderr)
        return 1
    ops = sys.argv[1] if len(sys.argv) > 1 else "5000000"
    run = subprocess.run([str(exe), ops], capture_output=True, text=True, check=False)
    if run.returncode not in (0, 1) or not run.stdout.strip():
        print(run.stdout + run.stderr, file=sys.stderr)
        return 1
    f = json.loads(run.stdout)
    rows = [
        ("counter increment, 1 thread", f["counter_1_thread_ns"], None),
        ("counter increment, 8 threads on one series", f["counter_8_threads_ns"],
         f["counter_8_threads_aggregate_ns"]),
        ("histogram sample, 8 threads on one series", f["histogram_8_threads_ns"],
         f["histogram_8_threads_aggregate_ns"]),
        ("cardinality check of a known value, 8 threads", f["cardinality_known_8_threads_ns"],
         None),
        ("baseline: one shared atomic add, 8 threads", f["shared_atomic_8_threads_ns"], None),
    ]
    print(f"metrics recorder ({f['threads']} threads x {f['ops_per_thread']} operations)")
    print(f"  {'operation':<50} {'ns/op per thread':>17} {'ns/op overall':>14}")
    for name, per_thread, overall in rows:
        overall_text = f"{overall:14.2f}" if overall is not None else f"{'':>14}"
        print(f"  {name:<50} {per_thread:17.2f} {overall_text}")
    fast = f["counter_8_threads_ns"] < LIMIT_NS
    cores = os.cpu_count() or 1
    if cores >= f["threads"]:
        verdict = f"under {LIMIT_NS:.0f} ns: {fast}"
    else:
        # Threads then share cores and each one's wall time includes the others' turns.
        verdict = f"not judged ({cores} cores for {f['threads']} threads)"
        fast = True
    print(f"  counts exact: {f['counts_exact']}; 8-thread increment {verdict}")
    ok = f["counts_exact"] and fast
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
