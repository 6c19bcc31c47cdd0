"""Velder.start() from Python under wrk on loopback, beside uvicorn + Starlette (one
worker) and VelderAsgiApp under the same uvicorn, on two routes: a no-op Python plain
handler at POST /api/noop and a typed handler taking `Path[int]` at GET /items/{item_id}.
Every server is pinned to the same cores (BENCH_VELDER_SERVER_CORES) and wrk to the rest,
with the connection count and duration of bench_velder.py. Prints requests/s and p99 of
each and the ratios the application is held to: plain >= 2x Starlette, typed >= 1.5x,
VelderAsgiApp >= 0.5x Starlette under the same uvicorn.

Needs `wrk` (Debian package) and uvicorn and starlette from pip (scripts/install-deps.sh
installs them).
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from bench_velder import CONNECTIONS, DURATION, SERVER_CORES, cores, free_port, wait_port
from bench_velder_asgi import ROUTES, STARLETTE_APP, VELDER_APP, run_wrk, serve_and_measure

# Serves until standard input closes, then shuts down.
START_APP = """
import sys
import threading

from verided._verided import HttpMethod, Velder, VelderConfig
from verided.velder.extractors import Path

def item(item_id: Path[int]):
    return {"id": item_id}

app = Velder(VelderConfig(host="127.0.0.1", port=int(sys.argv[1]), enable_mcp=False))
app.handler("noop", lambda inputs: None)
app.endpoint_extract("item", "/items/{item_id}", [HttpMethod.get()], item)

def stop_on_eof():
    sys.stdin.read()
    app.shutdown()

threading.Thread(target=stop_on_eof, daemon=True).start()
app.start()
"""

GOALS = {"plain POST /api/noop": 2.0, "typed GET /items/7": 1.5}


def measure_start(scripts: dict, wrk_cores: str, python_path: str) -> dict:
    with tempfile.TemporaryDirectory() as tmp:
        Path(tmp, "start_app.py").write_text(START_APP)
        port = free_port()
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in (python_path, os.environ.get("PYTHONPATH")) if p))
        cmd = ["taskset", "-c", cores(0, SERVER_CORES), sys.executable, "start_app.py", str(port)]
        proc = subprocess.Popen(cmd, cwd=tmp, env=env, stdin=subprocess.PIPE)
        try:
            if not wait_port(port):
                raise RuntimeError("Velder.start() did not start")
            return {name: run_wrk(port, path, scripts[name], wrk_cores) for name, (path, _) in ROUTES.items()}
        finally:
            proc.stdin.close()
            proc.wait(timeout=60)


def line(route: str, server: str, r: dict) -> str:
    return f"  {route:22s} {server:24s} {r['rps']:10.0f} req/s   p99 {r['p99_ms']:8.3f} ms   non-2xx {r['non2xx']}"


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    if shutil.which("wrk") is None or shutil.which("taskset") is None:
        print("bench_velder_python: wrk and taskset are needed (apt-get install wrk)", file=sys.stderr)
        return 1
    try:
        import starlette  # noqa: F401
        import uvicorn  # noqa: F401
    except ImportError:
        print("bench_velder_python: uvicorn and starlette are needed (pip)", file=sys.stderr)
        return 1
    total = os.cpu_count() or 2
    wrk_cores = cores(SERVER_CORES, max(1, total - SERVER_CORES)) if total > SERVER_CORES else cores(0, total)
    python_path = str(build / "python")
    scripts = {}
    try:
        for name, (_, body) in ROUTES.items():
            with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
                f.write(body)
                scripts[name] = f.name
        figures = {
            "uvicorn + Starlette": serve_and_measure(STARLETTE_APP, scripts, wrk_cores, ""),
            "Velder.start()": measure_start(scripts, wrk_cores, python_path),
            "uvicorn + VelderAsgiApp": serve_and_measure(VELDER_APP, scripts, wrk_cores, python_path),
        }
    finally:
        for script in scripts.values():
            os.unlink(script)
    print(f"wrk {DURATION}, {CONNECTIONS} connections, servers on cores 0-{SERVER_CORES - 1} "
          f"(uvicorn: one worker), wrk cores {wrk_cores}")
    failed = False
    for route in ROUTES:
        for server, by_route in figures.items():
            print(line(route, server, by_route[route]))
            failed = failed or by_route[route]["non2xx"] != 0
        starlette = figures["uvicorn + Starlette"][route]["rps"]
        print(f"  {route:22s} Velder.start() / Starlette: {figures['Velder.start()'][route]['rps'] / starlette:.2f}x "
              f"(goal >= {GOALS[route]}x); VelderAsgiApp / Starlette: "
              f"{figures['uvicorn + VelderAsgiApp'][route]['rps'] / starlette:.2f}x (goal >= 0.5x)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
