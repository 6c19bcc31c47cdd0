"""LogProcessorNode and MetricsCollectorNode side by side with pure Python.

Writes 1,000,000 access-log lines (nginx/Apache form, with referrer and user agent) and
1,000,000 metric samples to a temporary directory, runs bench_monitoring from $BUILD
(default build/release) on them, and times in this process pure Python doing the same work:
- the log lines with Python's `re` and the node's access-log pattern, one dict per entry
  with the node's keys and levels, the error and warning counts, the same filter (method
  equal to GET) and the same extraction (status);
- the samples (dicts with name, type and value, read with the node's defaults) aggregated
  into dicts by kind (counters summed, gauges last, histograms every value) and rendered as
  the node's exposition text.
Prints the best of BENCH_RUNS times and the speed-up against the goal of 10x. The metrics
case is skipped, with a message, in a build whose registry lacks MetricsCollectorNode.

The native times are whole executions, from the call to the outputs. The log processor's
includes letting go of what it keeps of its own copy of the lines; the metrics collector
hands its copy of the samples (a million maps) to a blocking thread once it has read them,
which frees them while the outputs are made and after they are given, outside the time, as
the Python side never frees its samples either. Both nodes read a long list in slices on up
to eight threads of their own; the Python side runs on one.
"""

import os
import random
import re
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "3"))
LINES = int(os.environ.get("BENCH_LOG_LINES", "1000000"))
SAMPLES = int(os.environ.get("BENCH_METRIC_SAMPLES", "1000000"))
GOAL = 10.0

ACCESS_LOG = re.compile(r'^(\S+) \S+ (\S+) \[([^\]]+)\] "(\S+) (\S+) (\S+)" (\d+) (\d+|-)')
ERROR_WORDS = ("error", "fatal", "critical")
WARNING_WORDS = ("warn", "warning")


def best_ms(fn):
    best, result = float("inf"), None
    for _ in range(RUNS):
        start = time.perf_counter()
        result = fn()
        best = min(best, (time.perf_counter() - start) * 1000)
    return best, result


def make_log_lines():
    rng = random.Random(5)
    methods = ["GET"] * 6 + ["POST", "PUT", "DELETE"]
    paths = ["/", "/index.html", "/api/v1/items", "/api/v1/items/42", "/static/app.js", "/login", "/missing"]
    statuses = [200] * 12 + [201, 204, 301, 304, 400, 401, 403, 404, 404, 500, 502, 503]
    agents = ["Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0", "curl/8.4.0", "python-requests/2.31"]
    lines = []
    for i in range(LINES):
        ip = f"10.{rng.randrange(256)}.{rng.randrange(256)}.{rng.randrange(1, 255)}"
        user = rng.choice(["-", "-", "-", "alice", "bob"])
        size = "-" if rng.random() < 0.05 else str(rng.randrange(0, 50_000))
        lines.append(
            f'{ip} - {user} [10/Oct/2023:13:{i // 60 % 60:02d}:{i % 60:02d} +0000] '
            f'"{rng.choice(methods)} {rng.choice(paths)} HTTP/1.1" {rng.choice(statuses)} {size} '
            f'"https://example.com/" "{rng.choice(agents)}"')
    return lines


def make_samples():
    rng = random.Random(9)
    kinds = ["counter", "gauge", "histogram"]
    return [{"name": f"metric_{rng.randrange(200)}", "type": rng.choice(kinds), "value": round(rng.uniform(0, 1000), 3)}
            for _ in range(SAMPLES)]


def level_of(entry):
    for key in ("level", "severity", "log_level"):
        if key in entry:
            word = entry[key]
            if not isinstance(word, str):
                return None
            word = word.lower()
            return "error" if word in ERROR_WORDS else "warning" if word in WARNING_WORDS else None
    return None


def decimal(text):
    return int(text) if text.isascii() and text.isdigit() else None


def python_process_logs(lines):
    kept, errors, warnings, extracted = [], 0, 0, {}
    for line in lines:
        m = ACCESS_LOG.search(line)
        if m is None:
            continue
        addr, user, stamp, method, path, protocol, status_text, size = m.groups()
        entry = {"remote_addr": addr, "remote_user": user, "timestamp": stamp, "method": method, "path": path,
                 "protocol": protocol}
        status = decimal(status_text)
        entry["status"] = status_text if status is None else status
        if size != "-":
            size_value = decimal(size)
            if size_value is not None:
                entry["body_bytes_sent"] = size_value
        if status is not None:
            entry["level"] = "info" if status < 400 else "warning" if status < 500 else "error"
        level = level_of(entry)
        if level == "error":
            errors += 1
        elif level == "warning":
            warnings += 1
        if entry.get("method") != "GET":
            continue
        if "status" in entry:
            extracted.setdefault("status", []).append(entry["status"])
        kept.append(entry)
    return kept, errors, warnings, extracted


def number_text(x):
    if x != x:
        return "NaN"
    if x in (float("inf"), float("-inf")):
        return "inf" if x > 0 else "-inf"
    return str(int(x)) if x == int(x) else repr(x)


def python_collect_metrics(samples):
    counters, gauges, histograms, recorded = {}, {}, {}, 0
    for sample in samples:
        if not isinstance(sample, dict):
            continue
        name, kind, value = sample.get("name"), sample.get("type"), sample.get("value")
        if not isinstance(name, str):
            name = "unknown"
        value = float(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else 1.0
        if kind == "histogram":
            histograms.setdefault(name, []).append(value)
        elif kind == "counter":
            counters[name] = counters.get(name, 0.0) + value
        else:
            gauges[name] = value
        recorded += 1
    lines = []
    for name in sorted(counters):
        lines += [f"# TYPE {name} counter", f"{name} {number_text(counters[name])}"]
    for name in sorted(gauges):
        lines += [f"# TYPE {name} gauge", f"{name} {number_text(gauges[name])}"]
    for name in sorted(histograms):
        lines += [f"# TYPE {name} histogram", f"{name}_sum {number_text(sum(histograms[name]))}",
                  f"{name}_count {len(histograms[name])}"]
    return recorded, "\n".join(lines)


def main():
    build = os.environ.get("BUILD", "build/release")
    driver = os.path.join(build, "bench", "bench_monitoring")
    if not os.path.exists(driver):
        print(f"bench_monitoring: {driver} not built", file=sys.stderr)
        return 1
    log_lines, samples = make_log_lines(), make_samples()
    with tempfile.TemporaryDirectory() as tmp:
        log_path, samples_path = os.path.join(tmp, "access.log"), os.path.join(tmp, "samples.tsv")
        with open(log_path, "w", encoding="utf-8") as f:
            f.write("\n".join(log_lines) + "\n")
        with open(samples_path, "w", encoding="utf-8") as f:
            f.write("".join(f"{s['name']}\t{s['type']}\t{s['value']!r}\n" for s in samples))
        out = subprocess.run([driver, str(RUNS), log_path, samples_path], check=True, capture_output=True,
                             text=True).stdout
    native = {line.split()[0]: line.split()[1:] for line in out.splitlines()}

    python_ms, (kept, errors, warnings, extracted) = best_ms(lambda: python_process_logs(log_lines))
    log_ms = float(native["log_ms"][0])
    same = (int(native["log_ms"][2]) == len(kept) and int(native["log_ms"][4]) == errors
            and int(native["log_ms"][6]) == warnings and int(native["log_ms"][8]) == len(extracted.get("status", [])))
    print(f"LogProcessorNode, {LINES:,} access-log lines (nginx), filter method == GET, extract status, best of {RUNS}")
    print(f"  native {log_ms:9.2f} ms   pure Python (re) {python_ms:9.2f} ms   "
          f"speed-up {python_ms / log_ms:.1f}x (goal >= {GOAL:.0f}x)   same counts: {same}")

    if native["metrics_ms"][0] == "skipped":
        print(f"MetricsCollectorNode: skipped ({' '.join(native['metrics_ms'][1:])})")
        return 0
    python_ms, (recorded, text) = best_ms(lambda: python_collect_metrics(samples))
    metrics_ms = float(native["metrics_ms"][0])
    same = int(native["metrics_ms"][2]) == recorded and int(native["metrics_ms"][4]) == len(text.encode())
    print(f"MetricsCollectorNode, {SAMPLES:,} samples, best of {RUNS}")
    print(f"  native {metrics_ms:9.2f} ms   pure Python {python_ms:9.2f} ms   "
          f"speed-up {python_ms / metrics_ms:.1f}x (goal >= {GOAL:.0f}x)   same record count and text size: {same}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
