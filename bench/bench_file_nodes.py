"""CSVProcessorNode reading and writing a 100 MB CSV file beside Python's csv module.

Writes a CSV file of BENCH_CSV_MB megabytes (default 100; eight columns with quoted fields
here and there) to a temporary directory, runs bench_file_nodes from $BUILD (default
build/release) on it, and times in this process Python's csv module doing the same work:
- read: csv.DictReader over the file into a list of dicts (one per row, as the node's rows);
- write: csv.DictWriter writing those dicts, header first, to a new file.
Prints the best of BENCH_RUNS times and the speed-up against the goal of 3x.
"""

import csv
import os
import random
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "3"))
TARGET_MB = int(os.environ.get("BENCH_CSV_MB", "100"))
GOAL = 3.0
COLUMNS = ["id", "name", "email", "city", "amount", "created", "active", "note"]


def best_ms(fn):
    best, result = float("inf"), None
    for _ in range(RUNS):
        start = time.perf_counter()
        result = fn()
        best = min(best, (time.perf_counter() - start) * 1000)
    return best, result


def make_csv(path):
    rng = random.Random(17)
    cities = ["Lisbon", "Oslo", "Kraków", "São Paulo", "New York, NY", "Zürich"]
    words = ["alpha", "beta", "gamma", "delta", "said \"hi\"", "multi\nline", "plain"]
    target = TARGET_MB * 1_000_000
    with open(path, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(COLUMNS)
        size, i = 0, 0
        while size < target:
            batch = []
            for _ in range(10_000):
                i += 1
                name = f"user{rng.randrange(1_000_000)}"
                batch.append([i, name, f"{name}@example.com", rng.choice(cities), f"{rng.uniform(0, 10_000):.2f}",
                              f"2024-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}",
                              rng.choice(["true", "false"]), " ".join(rng.choice(words) for _ in range(3))])
            writer.writerows(batch)
            size = out.tell()


def python_read(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def python_write(path, rows):
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, fieldnames=sorted(rows[0].keys()), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    return os.path.getsize(path)


def main():
    build = os.environ.get("BUILD", "build/release")
    driver = os.path.join(build, "bench", "bench_file_nodes")
    if not os.path.exists(driver):
        print(f"bench_file_nodes: {driver} not built", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "in.csv")
        make_csv(source)
        size_mb = os.path.getsize(source) / 1e6
        out = subprocess.run([driver, str(RUNS), source, os.path.join(tmp, "node_out.csv")], check=True,
                             capture_output=True, text=True).stdout
        node = {}
        for line in out.splitlines():
            fields = line.split()
            node[fields[0]] = (float(fields[1]), fields[2:])
        read_ms, rows = best_ms(lambda: python_read(source))
        write_ms, _ = best_ms(lambda: python_write(os.path.join(tmp, "py_out.csv"), rows))
    print(f"CSV of {size_mb:.1f} MB, {len(rows):,} rows of {len(COLUMNS)} columns, best of {RUNS}")
    worst = float("inf")
    for label, key, py_ms in (("read ", "read_ms", read_ms), ("write", "write_ms", write_ms)):
        node_ms = node[key][0]
        speedup = py_ms / node_ms
        worst = min(worst, speedup)
        print(f"  {label}: node {node_ms:9.1f} ms   python csv {py_ms:9.1f} ms   {speedup:5.1f}x")
    verdict = "meets" if worst >= GOAL else "MISSES"
    print(f"slowest side {worst:.1f}x: {verdict} the {GOAL:.0f}x goal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
