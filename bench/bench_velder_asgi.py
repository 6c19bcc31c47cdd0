"""VelderAsgiApp under uvicorn beside Starlette under the same uvicorn, on two routes: a
no-op plain handler at POST /api/noop and a typed handler taking `Path[int]` at
GET /items/{item_id}. Both servers are up at once, each one uvicorn worker pinned to the
same cores (BENCH_VELDER_SERVER_CORES), and wrk measures them in turn, round after round
(BENCH_VELDER_ASGI_ROUNDS, default 3), at 1 and at 64 connections
(BENCH_VELDER_ASGI_CONNECTIONS), so both sides see the same machine load. Prints the
median requests/s, mean latency and p99 of each, and the ratio VelderAsgiApp / Starlette.

Then the same two applications called in process with no socket: an ASGI scope, a
receive and a send coroutine on one event loop, one request after another
(BENCH_VELDER_ASGI_CALLS a round), interleaved round by round; prints the median
microseconds a request of each and the ratio.

Needs `wrk` (Debian package) and uvicorn and starlette from pip (scripts/install-deps.sh
installs them).
"""
import asyncio
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_velder import DURATION, SERVER_CORES, cores, free_port, to_ms, wait_port

ROUNDS = int(os.environ.get("BENCH_VELDER_ASGI_ROUNDS", "3"))
CONNECTION_COUNTS = [int(c) for c in os.environ.get("BENCH_VELDER_ASGI_CONNECTIONS", "1,64").split(",")]
IN_PROCESS_CALLS = int(os.environ.get("BENCH_VELDER_ASGI_CALLS", "3000"))

POST_SCRIPT = """
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
"""
GET_SCRIPT = 'wrk.method = "GET"\n'

STARLETTE_APP = """
from starlette.applications import Starlette
from starlette.responses import JSONResponse, Response
from starlette.routing import Route

async def noop(request):
    await request.json()
    return Response("null", media_type="application/json")

async def item(request):
    return JSONResponse({"id": request.path_params["item_id"]})

app = Starlette(routes=[Route("/api/noop", noop, methods=["POST"]),
                        Route("/items/{item_id:int}", item, methods=["GET"])])
"""

VELDER_APP = """
from verided._verided import HttpMethod, Velder
from verided.velder.asgi import VelderAsgiApp
from verided.velder.extractors import Path

def item(item_id: Path[int]):
    return {"id": item_id}

velder = Velder()
velder.handler("noop", lambda inputs: None)
velder.endpoint_extract("item", "/items/{item_id}", [HttpMethod.get()], item)
app = VelderAsgiApp(velder)
"""

ROUTES = {"POST /api/noop": ("/api/noop", POST_SCRIPT), "GET /items/7": ("/items/7", GET_SCRIPT)}
SERVERS = {"Starlette": STARLETTE_APP, "VelderAsgiApp": VELDER_APP}


def run_wrk(port: int, path: str, script: str, wrk_cores: str, connections: int) -> dict:
    threads = max(1, min(connections, len(wrk_cores.split(","))))
    cmd = ["taskset", "-c", wrk_cores, "wrk", "-t", str(threads), "-c", str(connections), "-d", DURATION,
           "--latency", "-s", script, f"http://127.0.0.1:{port}{path}"]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    mean = re.search(r"Latency\s+([\d.]+)(us|ms|s)", out)
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    return {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
            "mean_us": 1000 * to_ms(mean.group(1), mean.group(2)), "p99_ms": to_ms(p99.group(1), p99.group(2)),
            "non2xx": int(non2xx.group(1)) if non2xx else 0}


def start_server(tmp: str, name: str, source: str, python_path: str) -> tuple:
    Path(tmp, f"bench_{name}.py").write_text(source)
    port = free_port()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in (python_path, os.environ.get("PYTHONPATH")) if p))
    cmd = ["taskset", "-c", cores(0, SERVER_CORES), sys.executable, "-m", "uvicorn", f"bench_{name}:app", "--host",
           "127.0.0.1", "--port", str(port), "--workers", "1", "--log-level", "warning", "--no-access-log"]
    proc = subprocess.Popen(cmd, cwd=tmp, env=env)
    if not wait_port(port):
        proc.terminate()
        raise RuntimeError(f"uvicorn serving {name} did not start")
    return proc, port


def measure_over_loopback(scripts: dict, wrk_cores: str, python_path: str) -> dict:
    """{(route, connections, server): [figures of each round]}"""
    figures = {}
    with tempfile.TemporaryDirectory() as tmp:
        servers = {}
        try:
            for name, source in SERVERS.items():
                servers[name] = start_server(tmp, name, source, python_path)
            for _ in range(ROUNDS):
                for route, (path, _) in ROUTES.items():
                    for connections in CONNECTION_COUNTS:
                        for name, (_, port) in servers.items():
                            r = run_wrk(port, path, scripts[route], wrk_cores, connections)
                            figures.setdefault((route, connections, name), []).append(r)
        finally:
            for proc, _ in servers.values():
                proc.terminate()
                proc.wait(timeout=30)
    return figures


def in_process_apps(python_path: str) -> dict:
    sys.path.insert(0, python_path)
    apps = {}
    for name, source in SERVERS.items():
        namespace = {}
        exec(compile(source, f"bench_{name}", "exec"), namespace)
        apps[name] = namespace["app"]
    return apps


def scope_of(route: str) -> tuple:
    method, path = route.split(" ")
    headers = [(b"host", b"127.0.0.1"), (b"content-type", b"application/json")]
    scope = {"type": "http", "asgi": {"version": "3.0"}, "http_version": "1.1", "method": method, "scheme": "http",
             "path": path, "raw_path": path.encode(), "query_string": b"", "root_path": "", "headers": headers,
             "client": ("127.0.0.1", 5000), "server": ("127.0.0.1", 8000)}
    body = b"{}" if method == "POST" else b""
    return scope, body


async def call_many(app, route: str, calls: int) -> float:
    scope, body = scope_of(route)
    statuses = []

    async def send(message):
        if message["type"] == "http.response.start":
            statuses.append(message["status"])

    start = time.perf_counter()
    for _ in range(calls):
        async def receive():
            return {"type": "http.request", "body": body, "more_body": False}

        await app(dict(scope), receive, send)
    elapsed = time.perf_counter() - start
    if set(statuses) != {200}:
        raise RuntimeError(f"{route}: statuses {sorted(set(statuses))}")
    return elapsed / calls * 1e6


def measure_in_process(python_path: str) -> dict:
    apps = in_process_apps(python_path)
    figures = {}

    async def run():
        for route in ROUTES:
            for app in apps.values():
                await call_many(app, route, 200)  # warm-up
        for _ in range(ROUNDS):
            for route in ROUTES:
                for name, app in apps.items():
                    figures.setdefault((route, name), []).append(await call_many(app, route, IN_PROCESS_CALLS))

    asyncio.run(run())
    return figures


def median_of(rounds: list, key: str) -> float:
    return statistics.median(r[key] for r in rounds)


def report_loopback(figures: dict, wrk_cores: str) -> bool:
    print(f"wrk {DURATION} a run, {ROUNDS} rounds interleaved, one uvicorn worker each on cores 0-{SERVER_CORES - 1}, "
          f"wrk cores {wrk_cores}; medians")
    failed = False
    for route in ROUTES:
        for connections in CONNECTION_COUNTS:
            for name in SERVERS:
                rounds = figures[(route, connections, name)]
                print(f"  {route:15s} c={connections:<3d} {name:14s} {median_of(rounds, 'rps'):9.0f} req/s   "
                      f"mean {median_of(rounds, 'mean_us'):8.1f} us   p99 {median_of(rounds, 'p99_ms'):7.3f} ms   "
                      f"non-2xx {sum(r['non2xx'] for r in rounds)}")
                failed = failed or any(r["non2xx"] for r in rounds)
            ratio = (median_of(figures[(route, connections, "VelderAsgiApp")], "rps")
                     / median_of(figures[(route, connections, "Starlette")], "rps"))
            print(f"  {route:15s} c={connections:<3d} VelderAsgiApp / Starlette: {ratio:.2f}x (target >= 1x)")
    return failed


def report_in_process(figures: dict) -> None:
    print(f"in process, no socket: {IN_PROCESS_CALLS} requests a round, one after another, {ROUNDS} rounds; medians")
    for route in ROUTES:
        for name in SERVERS:
            print(f"  {route:15s} {name:14s} {statistics.median(figures[(route, name)]):8.1f} us a request")
        ratio = statistics.median(figures[(route, "Starlette")]) / statistics.median(figures[(route, "VelderAsgiApp")])
        print(f"  {route:15s} VelderAsgiApp / Starlette (speed): {ratio:.2f}x")


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    python_path = str(build / "python")
    if shutil.which("wrk") is None or shutil.which("taskset") is None:
        print("bench_velder_asgi: wrk and taskset are needed (apt-get install wrk)", file=sys.stderr)
        return 1
    try:
        import starlette  # noqa: F401
        import uvicorn  # noqa: F401
    except ImportError:
        print("bench_velder_asgi: uvicorn and starlette are needed (pip)", file=sys.stderr)
        return 1
    total = os.cpu_count() or 2
    wrk_cores = cores(SERVER_CORES, max(1, total - SERVER_CORES)) if total > SERVER_CORES else cores(0, total)
    scripts = {}
    try:
        for name, (_, body) in ROUTES.items():
            with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
                f.write(body)
                scripts[name] = f.name
        loopback = measure_over_loopback(scripts, wrk_cores, python_path)
    finally:
        for script in scripts.values():
            os.unlink(script)
    failed = report_loopback(loopback, wrk_cores)
    report_in_process(measure_in_process(python_path))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
