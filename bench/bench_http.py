"""Runs 10,000 sequential GETs through the guarded HTTP client and through curl,
each against a loopback server of its own, and prints both side by side.

The client must keep one TCP connection for the whole run; the run fails when the
server accepted more than one, or when a request failed.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

COUNT = 10000


def curl_run(exe: Path, count: int):
    """curl fetching the URL `count` times from one config file (one process, so
    it reuses its connection). Returns (req/s, connections accepted) or None."""
    curl = shutil.which("curl")
    if curl is None:
        return None
    server = subprocess.Popen([str(exe), "serve"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        url = f"http://127.0.0.1:{port}/"
        with tempfile.NamedTemporaryFile("w", suffix=".curlrc", delete=False) as cfg:
            for _ in range(count):
                cfg.write(f'url = "{url}"\noutput = "/dev/null"\n')
            path = cfg.name
        started = time.perf_counter()
        done = subprocess.run([curl, "-s", "-K", path], check=False)
        seconds = time.perf_counter() - started
        os.unlink(path)
    finally:
        server.stdin.close()
        accepted = int(server.stdout.readline() or "0")
        server.wait(timeout=30)
    if done.returncode != 0:
        return None
    return count / seconds, accepted


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_http_client"
    if not exe.exists():
        print(f"bench_http: {exe} not built", file=sys.stderr)
        return 1
    count = int(sys.argv[1]) if len(sys.argv) > 1 else COUNT
    run = subprocess.run([str(exe), "client", str(count)], capture_output=True, text=True,
                         check=False)
    if not run.stdout.strip():
        print(run.stderr, file=sys.stderr)
        return 1
    ours = json.loads(run.stdout)
    theirs = curl_run(exe, count)

    print(f"HTTP client: {count} sequential GETs to a loopback server")
    print(f"  {'client':<32} {'req/s':>10} {'TCP connections':>16}")
    print(f"  {'verided guarded client':<32} {ours['req_per_s']:>10.0f} "
          f"{ours['connections_accepted']:>16}")
    if theirs is None:
        print(f"  {'curl':<32} {'n/a':>10} {'':>16}")
    else:
        print(f"  {'curl (one process, config file)':<32} {theirs[0]:>10.0f} {theirs[1]:>16}")
    if ours["error"]:
        print(f"  first error: {ours['error']}")
    ok = ours["ok"] == count and ours["connections_accepted"] == 1
    print(f"  all requests answered and one connection kept: {ok}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
