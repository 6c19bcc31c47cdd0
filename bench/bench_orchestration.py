"""Times the orchestration strategies beside a pure-Python asyncio runner doing the same
work.

Parallel: N agents that answer a mock reply at once; each side starts one task per agent,
takes the outcomes as they complete into a result map (name to a result dict), checks the
ceilings and joins the responses into headed blocks. Levels: L dependency levels of W such
agents (agent j of a level depends on agent j of the level before); each side runs a level's
agents as tasks under a semaphore of 10 permits, builds each agent's input from its
dependencies' responses and fills the result map. Sides take turns over several rounds; the
best of each is printed.
"""
import asyncio
import json
import os
import subprocess
import sys
import time
import uuid
from pathlib import Path


async def mock_agent(name: str, text: str) -> dict:
    return {
        "response": f"reply of {name} to {len(text)} bytes",
        "session_id": str(uuid.uuid4()),
        "iterations": 1,
        "total_tokens": 3,
    }


def join(results: dict) -> str:
    if len(results) == 1:
        return next(iter(results.values()))["response"]
    return "\n\n".join(f"--- {name} ---\n{r['response']}" for name, r in results.items())


async def python_parallel(agents: int) -> float:
    names = [f"agent{i}" for i in range(agents)]
    start = time.perf_counter()
    tasks = {asyncio.create_task(mock_agent(name, "input")): name for name in names}
    results, tokens = {}, 0
    for done in asyncio.as_completed(list(tasks)):
        result = await done
        tokens += result["total_tokens"]
        results[result["response"].split()[2]] = result
    final = join(results)
    elapsed = time.perf_counter() - start
    assert len(results) == agents and final
    return elapsed * 1e3


async def python_levels(levels: int, width: int) -> float:
    deps = {f"l{l}a{j}": ([f"l{l - 1}a{j}"] if l else []) for l in range(levels) for j in range(width)}
    level_names = [[f"l{l}a{j}" for j in range(width)] for l in range(levels)]
    start = time.perf_counter()
    permits = asyncio.Semaphore(10)
    results = {}

    async def with_permit(name: str, text: str):
        async with permits:
            return name, await mock_agent(name, text)

    for level in level_names:
        tasks = []
        for name in level:
            done = [results[d]["response"] for d in deps[name] if d in results]
            text = "\n\n".join(done) if done else "input"
            tasks.append(asyncio.create_task(with_permit(name, text)))
        for finished in asyncio.as_completed(tasks):
            name, result = await finished
            results[name] = result
    final = join(results)
    elapsed = time.perf_counter() - start
    assert len(results) == levels * width and final
    return elapsed * 1e6 / levels


def native(exe: Path, agents: int, levels: int, width: int) -> dict:
    run = subprocess.run([str(exe), str(agents), str(levels), str(width), "1"], capture_output=True, text=True,
                         check=True)
    return json.loads(run.stdout)


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_orchestration"
    if not exe.exists():
        print(f"bench_orchestration: {exe} not built", file=sys.stderr)
        return 1
    agents, levels, width, rounds = 1000, 100, 10, int(sys.argv[1]) if len(sys.argv) > 1 else 7
    best = {"native_parallel": float("inf"), "python_parallel": float("inf"),
            "native_level": float("inf"), "python_level": float("inf")}
    for _ in range(rounds):
        figures = native(exe, agents, levels, width)
        best["native_parallel"] = min(best["native_parallel"], figures["parallel_ms"])
        best["native_level"] = min(best["native_level"], figures["us_per_level"])
        best["python_parallel"] = min(best["python_parallel"], asyncio.run(python_parallel(agents)))
        best["python_level"] = min(best["python_level"], asyncio.run(python_levels(levels, width)))
    print(f"parallel strategy over {agents} mock agents, best of {rounds}")
    print(f"  native runtime:       {best['native_parallel']:.3f} ms per run")
    print(f"  pure-Python asyncio:  {best['python_parallel']:.3f} ms per run")
    print(f"  speed-up: {best['python_parallel'] / best['native_parallel']:.2f}x (goal >= 5x)")
    print(f"multi-agent orchestrator, {levels} levels of {width} agents, best of {rounds}")
    print(f"  native orchestrator:  {best['native_level']:.2f} us per level")
    print(f"  pure-Python asyncio:  {best['python_level']:.2f} us per level")
    print(f"  speed-up: {best['python_level'] / best['native_level']:.2f}x (goal >= 5x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
