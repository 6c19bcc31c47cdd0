"""CallerEventWire from Python: to_json and from_dict over 100,000 events, side by side in
one run with json.dumps and json.loads of the same dicts. Goal: the native record at least
2x the json module.

Run with the package on the path (PYTHONPATH=build/release/python). Prints microseconds
per event, best of BENCH_RUNS rounds; fails when a round trip changes an event.
"""

import json
import os
import sys
import time

from verided._verided import CallerEventWire, TaodResultWire

EVENTS = int(os.environ.get("BENCH_EVENTS", "100000"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))


def make_events():
    result = TaodResultWire("the final answer", 3, ["search", "calc"], 1500, 120, 45)
    cycle = [
        CallerEventWire.iteration_start(1),
        CallerEventWire.text_delta("some streamed text of a typical length"),
        CallerEventWire.tool_call_start("search", "call-1", '{"query": "weather", "limit": 5}'),
        CallerEventWire.tool_call_done("search", "call-1", '{"hits": [1, 2, 3]}', False),
        CallerEventWire.done(result),
    ]
    return [cycle[i % len(cycle)] for i in range(EVENTS)]


def best(fn):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times) / EVENTS * 1e6


def main():
    events = make_events()
    dicts = [e.to_dict() for e in events]
    texts = [json.dumps(d) for d in dicts]
    native_write = best(lambda: [e.to_json() for e in events])
    python_write = best(lambda: [json.dumps(d) for d in dicts])
    native_read = best(lambda: [CallerEventWire.from_dict(d) for d in dicts])
    python_read = best(lambda: [json.loads(t) for t in texts])
    for d in dicts[:5]:
        if CallerEventWire.from_dict(d).to_dict() != d:
            print("round trip changed an event", file=sys.stderr)
            return 1
    print(f"to_json   {native_write:7.3f} us/event   json.dumps {python_write:7.3f} us/event   "
          f"ratio {python_write / native_write:5.2f}x")
    print(f"from_dict {native_read:7.3f} us/event   json.loads {python_read:7.3f} us/event   "
          f"ratio {python_read / native_read:5.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
