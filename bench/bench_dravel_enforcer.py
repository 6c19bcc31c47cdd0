"""Strict-enforcer checks per second: the native enforcer beside the same rules in Python.

The Python side applies the same steps (blocked actions, path normalisation, 50 blocked
globs through one combined `re`, read and write allowlists with the separator rule, the
session budget under a lock) to the same actions and paths, and both count their verdicts.
"""
import json
import os
import posixpath
import re
import subprocess
import sys
import threading
import time
from pathlib import Path

RUNS = 3
GOAL = 10.0


def glob_regex(pattern: str) -> str:
    out, i = [], 0
    while i < len(pattern):
        if pattern.startswith("**", i):
            start, end = i == 0, i + 2 == len(pattern)
            after_slash = i > 0 and pattern[i - 1] == "/"
            before_slash = pattern[i + 2:i + 3] == "/"
            if (start or after_slash) and before_slash:
                out.append("(?:.*/)?")
                i += 3
            elif after_slash and end:
                out.append(".+")
                i += 2
            else:
                out.append(".*")
                i += 2
            continue
        c = pattern[i]
        out.append(".*" if c == "*" else "." if c == "?" else re.escape(c))
        i += 1
    return "".join(out)


class Enforcer:
    def __init__(self, patterns, read_paths, write_paths, blocked_actions, budget):
        self.globs = re.compile("(?:" + "|".join(glob_regex(p) for p in patterns) + r")\Z", re.S)
        self.read_paths, self.write_paths = read_paths, write_paths
        self.blocked_actions, self.budget = blocked_actions, budget
        self.lock, self.cost = threading.Lock(), 0.0

    @staticmethod
    def within(path, entry):
        return path.startswith(entry) and (len(path) == len(entry) or entry.endswith("/") or path[len(entry)] == "/")

    def check(self, action, path, cost):
        if action in self.blocked_actions:
            return "blocked"
        p = posixpath.normpath(path)
        if p.startswith("//"):
            p = "/" + p.lstrip("/")
        if self.globs.match(p):
            return "blocked"
        if not any(self.within(p, e) for e in self.read_paths):
            return "blocked"
        if action in ("write", "delete", "create") and not any(self.within(p, e) for e in self.write_paths):
            return "blocked"
        with self.lock:
            if self.cost + cost > self.budget:
                return "blocked"
            self.cost += cost
        return "auto_approved"


def workload():
    patterns = []
    for i in range(25):
        patterns += [f"**/secret{i}/**", f"*.key{i}"]
    paths = []
    for i in range(64):
        paths.append([f"/data/out/report{i}.csv", f"/data/in/secret{i % 30}/x.txt",
                      f"/tmp/build/file{i}.key{i % 30}", f"/database/x{i}"][i % 4])
    return patterns, paths


def run_python(checks):
    patterns, paths = workload()
    enforcer = Enforcer(patterns, ["/data", "/tmp"], ["/data/out"], ["deploy"], 1e12)
    actions = ["read", "write", "deploy", "delete"]
    counts = {"auto_approved": 0, "flagged": 0, "held": 0, "blocked": 0}
    t0 = time.perf_counter()
    for i in range(checks):
        counts[enforcer.check(actions[(i // 64) % 4], paths[i % 64], 0.01)] += 1
    return checks / (time.perf_counter() - t0), counts


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_dravel_enforcer"
    if not exe.exists():
        print(f"bench_dravel_enforcer: {exe} not built", file=sys.stderr)
        return 1
    checks = 200000
    native = max((json.loads(subprocess.run([str(exe), str(checks)], capture_output=True, text=True, check=True).stdout)
                  for _ in range(RUNS)), key=lambda f: f["checks_per_second"])
    python_rate, counts = max((run_python(checks) for _ in range(RUNS)), key=lambda r: r[0])
    same = all(native[k] == v for k, v in counts.items())
    ratio = native["checks_per_second"] / python_rate
    print(f"Strict-enforcer checks/s (50 blocked globs, read/write allowlists, session budget), best of {RUNS}")
    print(f"  native {native['checks_per_second']:12.0f}")
    print(f"  python {python_rate:12.0f}   (re + posixpath)")
    print(f"  ratio  {ratio:12.1f}x  goal >= {GOAL}x: {ratio >= GOAL}; same verdicts: {same}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
