"""The agent-to-agent service under wrk on loopback: GetTask and SendMessage (native echo
agent) through the full server (a2a_service_load), each beside velder_load's bare Beast
server answering a canned JSON-RPC reply of the same size, with the same worker threads,
keep-alive connections and pinned cores. Prints requests/s and p99 latency of each, and
the ratios the service is held to (>= 0.5 of bare for GetTask, >= 0.4 for SendMessage).

Needs `wrk` (Debian package) and taskset.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request
from pathlib import Path

from bench_velder import CONNECTIONS, DURATION, SERVER_CORES, cores, run_wrk

HEADERS = {"Content-Type": "application/json", "A2A-Version": "1.0"}
REQUESTS = {
    "GetTask": {"jsonrpc": "2.0", "id": 1, "method": "GetTask", "params": {"id": "t1"}},
    "SendMessage": {"jsonrpc": "2.0", "id": 1, "method": "SendMessage",
                    "params": {"message": {"messageId": "m1", "role": "ROLE_USER", "parts": [{"text": "hello"}]}}},
}
GOALS = {"GetTask": 0.5, "SendMessage": 0.4}


def wrk_script(body: str) -> str:
    lines = ['wrk.method = "POST"', f"wrk.body = {json.dumps(body)}"]
    lines += [f'wrk.headers["{k}"] = "{v}"' for k, v in HEADERS.items()]
    return "\n".join(lines) + "\n"


def start(exe: Path, args: list) -> tuple:
    env = dict(os.environ, BENCH_THREADS=str(SERVER_CORES))
    proc = subprocess.Popen(["taskset", "-c", cores(0, SERVER_CORES), str(exe), *args], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=env)
    return proc, int(proc.stdout.readline())


def stop(proc) -> None:
    proc.stdin.close()
    proc.wait(timeout=30)


def answer_of(port: int, body: str) -> str:
    request = urllib.request.Request(f"http://127.0.0.1:{port}/a2a/rpc", data=body.encode(), headers=HEADERS)
    with urllib.request.urlopen(request, timeout=10) as reply:
        return reply.read().decode()


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    service_exe, bare_exe = build / "bench" / "a2a_service_load", build / "bench" / "velder_load"
    for exe in (service_exe, bare_exe):
        if not exe.exists():
            print(f"bench_a2a_service: {exe} not built", file=sys.stderr)
            return 1
    if shutil.which("wrk") is None or shutil.which("taskset") is None:
        print("bench_a2a_service: wrk and taskset are needed (apt-get install wrk)", file=sys.stderr)
        return 1
    total = os.cpu_count() or 2
    wrk_cores = cores(SERVER_CORES, max(1, total - SERVER_CORES)) if total > SERVER_CORES else cores(0, total)
    print(f"wrk {DURATION}, {CONNECTIONS} connections, server cores 0-{SERVER_CORES - 1}, wrk cores {wrk_cores}")
    failed = False
    for method, request in REQUESTS.items():
        body = json.dumps(request, separators=(",", ":"))
        with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
            f.write(wrk_script(body))
            script = f.name
        try:
            proc, port = start(service_exe, [])
            try:
                canned = answer_of(port, body)
                if '"result"' not in canned:
                    print(f"  {method}: the service refused the request: {canned}", file=sys.stderr)
                    return 1
                served = run_wrk(port, wrk_cores, script, path="/a2a/rpc")
            finally:
                stop(proc)
            proc, port = start(bare_exe, ["bare", canned])
            try:
                bare = run_wrk(port, wrk_cores, script, path="/a2a/rpc")
            finally:
                stop(proc)
        finally:
            os.unlink(script)
        ratio = served["rps"] / bare["rps"]
        print(f"  {method:12s} service {served['rps']:10.0f} req/s  p99 {served['p99_ms']:7.3f} ms   "
              f"bare {bare['rps']:10.0f} req/s  p99 {bare['p99_ms']:7.3f} ms   reply {len(canned)} B   "
              f"ratio {ratio:.2f} (goal >= {GOALS[method]})   non-2xx {served['non2xx']} {served['errors']}")
        failed |= served["non2xx"] != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
