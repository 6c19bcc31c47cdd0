"""The server under wrk on loopback: a native no-op handler at POST /api/noop through
the full router and serve loop, a bare Beast server (same accept loop shape, answer and
worker threads), and uvicorn + Starlette on the same route. Servers and wrk run on
separate pinned cores with the same number of connections; uvicorn runs one worker per
server core. Prints requests/s and p99 latency of each, and the ratios the server is
held to (>= 0.7 of bare Beast, p99 within 2x, >= 5x uvicorn).

Needs `wrk` (Debian package) and, for the uvicorn line, uvicorn and starlette from pip
(scripts/install-deps.sh installs them); a missing one is reported and skipped.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DURATION = os.environ.get("BENCH_VELDER_DURATION", "10s")
CONNECTIONS = int(os.environ.get("BENCH_VELDER_CONNECTIONS", "64"))
SERVER_CORES = int(os.environ.get("BENCH_VELDER_SERVER_CORES", "4"))

WRK_SCRIPT = """
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
"""

STARLETTE_APP = """
from starlette.applications import Starlette
from starlette.responses import Response
from starlette.routing import Route

async def noop(request):
    await request.json()
    return Response("null", media_type="application/json")

app = Starlette(routes=[Route("/api/noop", noop, methods=["POST"])])
"""


def cores(first: int, count: int) -> str:
    return ",".join(str(c) for c in range(first, first + count))


def wait_port(port: int, limit: float = 20.0) -> bool:
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def to_ms(value: str, unit: str) -> float:
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def run_wrk(port: int, wrk_cores: str, script: str, path: str = "/api/noop") -> dict:
    threads = max(1, len(wrk_cores.split(",")))
    cmd = ["taskset", "-c", wrk_cores, "wrk", "-t", str(threads), "-c", str(CONNECTIONS), "-d", DURATION,
           "--latency", "-s", script, f"http://127.0.0.1:{port}{path}"]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    errors = re.search(r"Socket errors:.*", out)
    return {"rps": rps, "p99_ms": to_ms(p99.group(1), p99.group(2)),
            "non2xx": int(non2xx.group(1)) if non2xx else 0, "errors": errors.group(0) if errors else ""}


def native(exe: Path, args: list, wrk_cores: str, script: str) -> dict:
    env = dict(os.environ, BENCH_THREADS=str(SERVER_CORES))
    proc = subprocess.Popen(["taskset", "-c", cores(0, SERVER_CORES), str(exe), *args], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=env)
    try:
        port = int(proc.stdout.readline())
        return run_wrk(port, wrk_cores, script)
    finally:
        proc.stdin.close()
        proc.wait(timeout=30)


def uvicorn(wrk_cores: str, script: str):
    try:
        import starlette  # noqa: F401
        import uvicorn as _  # noqa: F401
    except ImportError:
        return None
    with tempfile.TemporaryDirectory() as tmp:
        Path(tmp, "noop_app.py").write_text(STARLETTE_APP)
        port = free_port()
        cmd = ["taskset", "-c", cores(0, SERVER_CORES), sys.executable, "-m", "uvicorn", "noop_app:app",
               "--host", "127.0.0.1", "--port", str(port), "--workers", str(SERVER_CORES), "--log-level", "warning",
               "--no-access-log"]
        proc = subprocess.Popen(cmd, cwd=tmp)
        try:
            if not wait_port(port):
                return None
            return run_wrk(port, wrk_cores, script)
        finally:
            proc.terminate()
            proc.wait(timeout=30)


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "velder_load"
    if not exe.exists():
        print(f"bench_velder: {exe} not built", file=sys.stderr)
        return 1
    if shutil.which("wrk") is None or shutil.which("taskset") is None:
        print("bench_velder: wrk and taskset are needed (apt-get install wrk)", file=sys.stderr)
        return 1
    total = os.cpu_count() or 2
    wrk_cores = cores(SERVER_CORES, max(1, total - SERVER_CORES)) if total > SERVER_CORES else cores(0, total)
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
        f.write(WRK_SCRIPT)
        script = f.name
    try:
        results = {
            "bare Beast": native(exe, ["bare"], wrk_cores, script),
            "router (defaults)": native(exe, ["router", "none"], wrk_cores, script),
        }
        if os.environ.get("BENCH_VELDER_STANDARD"):
            results["router (standard)"] = native(exe, ["router", "standard"], wrk_cores, script)
        uv = uvicorn(wrk_cores, script)
        if uv is not None:
            results["uvicorn + Starlette"] = uv
    finally:
        os.unlink(script)
    print(f"wrk {DURATION}, {CONNECTIONS} connections, server cores 0-{SERVER_CORES - 1}, wrk cores {wrk_cores}")
    for name, r in results.items():
        print(f"  {name:22s} {r['rps']:12.0f} req/s   p99 {r['p99_ms']:8.3f} ms   non-2xx {r['non2xx']} {r['errors']}")
    bare = results["bare Beast"]
    router = results["router (defaults)"]
    print(f"  router / bare Beast: {router['rps'] / bare['rps']:.2f} (goal >= 0.70); "
          f"p99 ratio {router['p99_ms'] / bare['p99_ms']:.2f} (goal <= 2)")
    if "router (standard)" in results:
        print(f"  standard / bare Beast: {results['router (standard)']['rps'] / bare['rps']:.2f} (goal >= 0.45)")
    if "uvicorn + Starlette" in results:
        print(f"  router / uvicorn: {router['rps'] / results['uvicorn + Starlette']['rps']:.1f}x (goal >= 5x)")
    return 0 if router["non2xx"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
