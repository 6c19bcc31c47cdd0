"""Times the think-act-observe-decide loop's own cost per iteration beside a pure-Python
loop doing the same steps.

Both sides run N iterations against a scripted mock that asks for one call of a no-op tool
each time and answers on the last: the Python side keeps a dict memory, looks the tool up
in a dict, calls it, records the call and appends the assistant and tool turns to a list;
the native side is a full executor run (requests, outbound checks, deadline races, memory,
records). Sides take turns over several rounds; the best of each is printed.
"""
import json
import os
import subprocess
import sys
import time
from pathlib import Path


def python_loop(iterations: int) -> float:
    script = [[{"id": f"call_{i}", "name": "noop", "arguments": {}}] for i in range(iterations - 1)]
    script.append("done")
    tools = {"noop": lambda args: "ok"}
    memory = {}
    start = time.perf_counter()
    memory["goal"] = "run the loop"
    messages = [{"role": "user", "content": "run the loop"}]
    records = []
    turn = iter(script)

    def chat(request):
        return next(turn)

    for iteration in range(1, iterations + 1):
        reply = chat({"model": "gpt-4o", "messages": messages, "tools": list(tools)})
        if isinstance(reply, str):
            messages.append({"role": "assistant", "content": reply})
            memory["last_response"] = reply
            break
        results = []
        for call in reply:
            handler = tools[call["name"]]
            output = handler(call["arguments"])
            results.append({"call_id": call["id"], "output": output})
            records.append({"call": call, "result": output, "iteration": iteration})
        messages.append({"role": "assistant", "content": "", "tool_calls": reply})
        messages.append({"role": "tool", "results": results})
    elapsed = time.perf_counter() - start
    assert iteration == iterations
    return elapsed * 1e6 / iterations


def native_loop(exe: Path, iterations: int) -> float:
    run = subprocess.run([str(exe), str(iterations), "1"], capture_output=True, text=True, check=True)
    return json.loads(run.stdout)["us_per_iteration"]


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_taod_loop"
    if not exe.exists():
        print(f"bench_taod_loop: {exe} not built", file=sys.stderr)
        return 1
    iterations = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    best_native = best_python = float("inf")
    for _ in range(rounds):
        best_native = min(best_native, native_loop(exe, iterations))
        best_python = min(best_python, python_loop(iterations))
    print(f"think-act-observe-decide loop, {iterations} iterations, best of {rounds}")
    print(f"  native executor:  {best_native:.2f} us per iteration")
    print(f"  pure-Python loop: {best_python:.2f} us per iteration")
    print(f"  speed-up: {best_python / best_native:.2f}x (goal >= 10x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
