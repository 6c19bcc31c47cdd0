"""VelderAsgiApp under uvicorn beside Starlette under the same uvicorn, under wrk on
loopback, on two routes: a no-op plain handler at POST /api/noop and a typed handler
taking `Path[int]` at GET /items/{item_id}. Both servers run one uvicorn worker pinned to
the same cores (BENCH_VELDER_SERVER_CORES), with the connection count and duration of
bench_velder.py. Prints requests/s and p99 latency of each, and the ratio VelderAsgiApp is
held to (>= 0.5x Starlette under the same uvicorn).

Needs `wrk` (Debian package) and uvicorn and starlette from pip (scripts/install-deps.sh
installs them).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from bench_velder import CONNECTIONS, DURATION, SERVER_CORES, cores, free_port, to_ms, wait_port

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

ROUTES = {"plain POST /api/noop": ("/api/noop", POST_SCRIPT), "typed GET /items/7": ("/items/7", GET_SCRIPT)}


def run_wrk(port: int, path: str, script: str, wrk_cores: str) -> dict:
    threads = max(1, len(wrk_cores.split(",")))
    cmd = ["taskset", "-c", wrk_cores, "wrk", "-t", str(threads), "-c", str(CONNECTIONS), "-d", DURATION,
           "--latency", "-s", script, f"http://127.0.0.1:{port}{path}"]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    return {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
            "p99_ms": to_ms(p99.group(1), p99.group(2)), "non2xx": int(non2xx.group(1)) if non2xx else 0}


def serve_and_measure(source: str, scripts: dict, wrk_cores: str, python_path: str) -> dict:
    with tempfile.TemporaryDirectory() as tmp:
        Path(tmp, "bench_app.py").write_text(source)
        port = free_port()
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in (python_path, os.environ.get("PYTHONPATH")) if p))
        cmd = ["taskset", "-c", cores(0, SERVER_CORES), sys.executable, "-m", "uvicorn", "bench_app:app", "--host",
               "127.0.0.1", "--port", str(port), "--workers", "1", "--log-level", "warning", "--no-access-log"]
        proc = subprocess.Popen(cmd, cwd=tmp, env=env)
        try:
            if not wait_port(port):
                raise RuntimeError("uvicorn did not start")
            return {name: run_wrk(port, path, scripts[name], wrk_cores) for name, (path, _) in ROUTES.items()}
        finally:
            proc.terminate()
            proc.wait(timeout=30)


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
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
        starlette_figures = serve_and_measure(STARLETTE_APP, scripts, wrk_cores, "")
        velder_figures = serve_and_measure(VELDER_APP, scripts, wrk_cores, str(build / "python"))
    finally:
        for script in scripts.values():
            os.unlink(script)
    print(f"wrk {DURATION}, {CONNECTIONS} connections, one uvicorn worker on cores 0-{SERVER_CORES - 1}, "
          f"wrk cores {wrk_cores}")
    failed = False
    for route in ROUTES:
        for server, figures in (("uvicorn + Starlette", starlette_figures), ("uvicorn + VelderAsgiApp", velder_figures)):
            r = figures[route]
            print(f"  {route:22s} {server:24s} {r['rps']:10.0f} req/s   p99 {r['p99_ms']:8.3f} ms   non-2xx {r['non2xx']}")
        ratio = velder_figures[route]["rps"] / starlette_figures[route]["rps"]
        print(f"  {route:22s} VelderAsgiApp / Starlette: {ratio:.2f}x (goal >= 0.5x)")
        failed = failed or velder_figures[route]["non2xx"] != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
