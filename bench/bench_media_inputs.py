"""Two side-by-side timings in one run. TraceEvent.serialize_canonical_json of a fully set
event against Python's json.dumps(d, sort_keys=True, separators=(",", ":"),
ensure_ascii=False) of the same 19-key dict, goal >= 3x; and ImageInput.from_base64 of 1 MiB
of image bytes against base64.b64decode(validate=True) of the same text, goal >= 1x.

Run with the package on the path (PYTHONPATH=build/release/python). Prints milliseconds
per decode, best of BENCH_RUNS rounds; fails when the bytes differ.
"""

import base64
import os
import sys
import time

import json

from verided._verided import ImageInput, TraceEvent

SIZE = 1 << 20
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "50"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))


def best_ms(fn):
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        for _ in range(ROUNDS):
            fn()
        best = min(best, (time.perf_counter() - start) / ROUNDS * 1000)
    return best


def trace_event():
    return TraceEvent("llm.call.end", "run-xyz-789", "D1-R1-D2-R2", event_id="evt-abc123",
                      timestamp="2026-04-20T12:34:56.789Z", cost_microdollars=1250, parent_event_id="evt-0",
                      trace_id="trace-1", span_id="span-1", tenant_id="acme", envelope_id="env-1",
                      tool_name="search", llm_model="gpt-4o", prompt_tokens=100, completion_tokens=50,
                      duration_ms=2145.5, status="ok", payload_hash="sha256:abc",
                      payload='{"query": "weather", "hits": [1, 2, 3]}')


def bench_trace_event():
    event = trace_event()
    d = event.to_dict()
    dumps = lambda: json.dumps(d, sort_keys=True, separators=(",", ":"), ensure_ascii=False)  # noqa: E731
    if event.serialize_canonical_json() != dumps():
        print("canonical texts differ", file=sys.stderr)
        return False
    rounds = ROUNDS * 200
    native = best_ms_of(event.serialize_canonical_json, rounds)
    python = best_ms_of(dumps, rounds)
    print(f"TraceEvent.serialize_canonical_json: {native * 1000:.2f} us   json.dumps(sort_keys): "
          f"{python * 1000:.2f} us   ratio {python / native:.2f}x (goal >= 3x)")
    return True


def best_ms_of(fn, rounds):
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        for _ in range(rounds):
            fn()
        best = min(best, (time.perf_counter() - start) / rounds * 1000)
    return best


def main():
    if not bench_trace_event():
        return 1
    data = os.urandom(SIZE)
    text = base64.b64encode(data).decode()
    if ImageInput.from_base64(text, "png").data != data or base64.b64decode(text, validate=True) != data:
        print("decoded bytes differ", file=sys.stderr)
        return 1
    native = best_ms(lambda: ImageInput.from_base64(text, "png"))
    python = best_ms(lambda: base64.b64decode(text, validate=True))
    print(f"ImageInput.from_base64 1 MiB: {native:.3f} ms   base64.b64decode(validate=True): {python:.3f} ms   "
          f"ratio {python / native:.2f}x (goal >= 1x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
