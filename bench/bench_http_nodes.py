"""The HTTP request and batch nodes beside a bare Beast client loop making the same requests
over the same number of keep-alive connections, and beside Python's `http.client` doing the
same, each against a loopback server answering "ok".

Goals: each node at least 0.7 of the bare loop's requests per second, and at least three
times Python's.

The server (bench/loopback_http_server.hpp) watches each connection for its next request
for up to a millisecond before it blocks, yielding the processor meanwhile. It used to
block at once: on this machine (a KVM guest whose idle processors halt) each wake-up costs
about 15 us, and a blocking server put one into every round trip of every client, the same
for all three sides, so that even a raw socket client writing a fixed request reached only
about 2.8 times Python's sequential rate against it. The watch is longer than any client's
pause between requests here, so all three sides meet the same faster server, and it does the
same work per request as before.

A batch node returns only when its whole batch has been answered; the bare loop on ten
connections never waits for a batch. The last row is the bare loop making the same batches
(each spread over the same ten connections and gathered before the next starts): what the
batch node costs beyond the batching itself. The goal is still judged against the bare loop
without batches.
"""
import http.client
import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

COUNT = 5000
BATCH = 100
CONCURRENCY = 10


def python_sequential(port: int, count: int) -> float:
    conn = http.client.HTTPConnection("127.0.0.1", port)
    started = time.perf_counter()
    for _ in range(count):
        conn.request("GET", "/")
        response = conn.getresponse()
        response.read()
    seconds = time.perf_counter() - started
    conn.close()
    return count / seconds


def python_concurrent(port: int, count: int, connections: int) -> float:
    """`count` requests over `connections` threads, one keep-alive connection each."""

    def worker(share: int):
        conn = http.client.HTTPConnection("127.0.0.1", port)
        for _ in range(share):
            conn.request("GET", "/")
            conn.getresponse().read()
        conn.close()

    shares = [count // connections + (1 if i < count % connections else 0) for i in range(connections)]
    threads = [threading.Thread(target=worker, args=(s,)) for s in shares]
    started = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return count / (time.perf_counter() - started)


def python_runs(exe: Path, count: int, connections: int):
    server = subprocess.Popen([str(exe), "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        return python_sequential(port, count), python_concurrent(port, count, connections)
    finally:
        server.stdin.close()
        server.wait(timeout=30)


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_http_nodes"
    if not exe.exists():
        print(f"bench_http_nodes: {exe} not built", file=sys.stderr)
        return 1
    count = int(sys.argv[1]) if len(sys.argv) > 1 else COUNT
    run = subprocess.run([str(exe), "run", str(count), str(BATCH), str(CONCURRENCY)], capture_output=True,
                         text=True, check=False)
    if not run.stdout.strip():
        print(run.stderr, file=sys.stderr)
        return 1
    ours = json.loads(run.stdout)
    py_seq, py_par = python_runs(exe, count, CONCURRENCY)

    print(f"HTTP nodes: {count} GETs to a loopback server; batches of {BATCH}, {CONCURRENCY} connections")
    print(f"  {'':<36} {'req/s':>10} {'of bare':>8} {'x Python':>9}")
    rows = [
        ("bare Beast loop, sequential", ours["bare_sequential"], ours["bare_sequential"], py_seq),
        ("HTTPRequestNode, sequential", ours["request_node"], ours["bare_sequential"], py_seq),
        ("Python http.client, sequential", py_seq, ours["bare_sequential"], py_seq),
        (f"bare Beast loop, {CONCURRENCY} connections", ours["bare_concurrent"], ours["bare_concurrent"], py_par),
        (f"HTTPBatchNode, max_concurrent {CONCURRENCY}", ours["batch_node"], ours["bare_concurrent"], py_par),
        (f"Python http.client, {CONCURRENCY} threads", py_par, ours["bare_concurrent"], py_par),
        (f"bare Beast loop, batches of {BATCH}", ours["bare_batched"], ours["bare_concurrent"], py_par),
    ]
    for name, value, bare, python in rows:
        print(f"  {name:<36} {value:>10.0f} {value / bare:>8.2f} {value / python:>9.1f}")
    request_ok = ours["request_node"] >= 0.7 * ours["bare_sequential"] and ours["request_node"] >= 3 * py_seq
    batch_ok = ours["batch_node"] >= 0.7 * ours["bare_concurrent"] and ours["batch_node"] >= 3 * py_par
    print(f"  request node meets 0.7x bare and 3x Python: {request_ok}")
    print(f"  batch node meets 0.7x bare and 3x Python: {batch_ok}")
    print(f"  batch node against the bare loop in the same batches: {ours['batch_node'] / ours['bare_batched']:.2f}")
    print(f"  all requests answered: {ours['ok'] == 5 * count}")
    return 0 if ours["ok"] == 5 * count else 1


if __name__ == "__main__":
    sys.exit(main())
