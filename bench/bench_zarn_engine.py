"""Governance calls from Python beside the same calls on the C++ engine.

Builds one organisation (20 departments of 25 roles, each department head and every fifth
role carrying a role envelope, so most calls compose a two-level chain), then times, best of
N passes over every role: `verify_action(role, "read", {"transaction_amount": 10})` and
`check_access(role_id, item, "supervised")` for a confidential item, through
ZarnGovernanceEngine and through the native driver (bench_zarn_engine from $BUILD, default
build/release) with the same organisation, envelopes and calls. Prints the call rates and
the Python/C++ ratio (goal >= 0.5).
"""

import json
import os
import sys
import tempfile
import time
from pathlib import Path

import verided._verided as native

RUNS = int(os.environ.get("BENCH_RUNS", "7"))
DEPARTMENTS = 20
ROLES = 25


def organisation():
    departments = []
    for d in range(DEPARTMENTS):
        roles = [{"id": f"d{d}r{r}", "name": f"Role {d}.{r}"} for r in range(ROLES)]
        departments.append({"id": f"d{d}", "name": f"Department {d}", "head_role_id": f"d{d}r0", "roles": roles})
    return {"org_id": "bench", "name": "Bench", "departments": departments}


def segments(address):
    kinds = {"D": "Department", "T": "Team", "R": "Role"}
    return {"segments": [{"node_type": kinds[p[0]], "sequence": int(p[1:])} for p in address.split("-")]}


def envelopes(engine):
    base = json.loads(engine.default_envelope_for_posture("delegated"))
    out = []
    for d in range(1, DEPARTMENTS + 1):
        for address, cents in [(f"D{d}-R1", 100000)] + [(f"D{d}-R1-R{r}", 50000) for r in range(2, ROLES + 1, 5)]:
            env = json.loads(json.dumps(base))
            env["dimensions"]["financial"]["max_transaction_cents"] = cents
            out.append(json.dumps({"role_address": segments(address), "envelope": env, "set_by": segments(f"D{d}-R1"),
                                   "version": 1, "created_at": "2025-01-01T00:00:00Z",
                                   "modified_at": "2025-01-01T00:00:00Z"}))
    return out


def best(passes, f):
    times = []
    for _ in range(passes):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_zarn_engine"
    if not exe.exists():
        print(f"bench_zarn_engine: {exe} not built", file=sys.stderr)
        return 1
    org = json.dumps(organisation())
    engine = native.ZarnGovernanceEngine(org)
    docs = envelopes(engine)
    for doc in docs:
        engine.set_role_envelope(doc)
    calls = []
    for d in range(1, DEPARTMENTS + 1):
        calls.append((f"D{d}-R1", f"d{d - 1}r0"))
        calls += [(f"D{d}-R1-R{r}", f"d{d - 1}r{r - 1}") for r in range(2, ROLES + 1)]
    context = {"transaction_amount": 10}
    item = native.ZarnKnowledgeItem("doc", "D1-R1", "confidential", org_id="bench")

    def verify():
        for address, _ in calls:
            engine.verify_action(address, "read", context)

    def access():
        for _, role_id in calls:
            engine.check_access(role_id, item, "supervised")

    verify_py, access_py = best(RUNS, verify), best(RUNS, access)
    with tempfile.TemporaryDirectory() as tmp:
        paths = [Path(tmp) / name for name in ("org.json", "envelopes.jsonl", "calls.tsv")]
        paths[0].write_text(org)
        paths[1].write_text("\n".join(docs) + "\n")
        paths[2].write_text("".join(f"{a}\t{r}\n" for a, r in calls))
        run = __import__("subprocess").run([str(exe), *map(str, paths), str(RUNS)], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stderr, file=sys.stderr)
        return 1
    figures = json.loads(run.stdout)
    n = len(calls)
    print(f"Governance engine calls ({n} roles, {len(docs)} role envelopes, best of {RUNS})")
    for name, py_s, cpp_s in (("verify_action", verify_py, figures["verify_s"]),
                              ("check_access", access_py, figures["access_s"])):
        print(f"  {name:14} Python {n / py_s:10.0f}/s   C++ {n / cpp_s:10.0f}/s   ratio {cpp_s / py_s:.2f} (goal >= 0.5)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
