"""A2AClient.get_task from Python against the project's own agent-to-agent service on
loopback, beside Python's http.client sending the same JSON-RPC POST and reading the answer
with json (a new connection per call on both sides). Prints calls/s of each and the ratio
(goal >= 1.0).

Run from the repository root after a build: python3 bench/bench_a2a_client.py
"""
import http.client
import json
import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("BUILD", "build/release"))
sys.path.insert(0, str(BUILD if BUILD.is_absolute() else ROOT / BUILD) + "/python")

import _a2atest  # noqa: E402
from verided._verided import A2AClient  # noqa: E402

RPC = "/agents/a1/rpc"
SECONDS = float(os.environ.get("BENCH_SECONDS", "3"))
HEADERS = {"Content-Type": "application/json", "A2A-Version": "1.0"}


def rate(call) -> float:
    for _ in range(20):
        call()
    n, start = 0, time.perf_counter()
    while time.perf_counter() - start < SECONDS:
        call()
        n += 1
    return n / (time.perf_counter() - start)


def main() -> int:
    port = _a2atest.start(authenticated=False)
    try:
        client = A2AClient(f"http://127.0.0.1:{port}", allow_private_network_transport=True)
        endpoint = f"http://127.0.0.1:{port}{RPC}"
        message = {"messageId": "m1", "role": "ROLE_USER", "parts": [{"text": "task:t1"}]}
        task_id = client.send_message(endpoint, message)["id"]
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "GetTask", "params": {"id": task_id}})

        def native():
            client.get_task(endpoint, task_id)

        def baseline():
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            try:
                conn.request("POST", RPC, body, HEADERS)
                answer = json.loads(conn.getresponse().read())
                assert answer["result"]["id"] == task_id
            finally:
                conn.close()

        ours, theirs = rate(native), rate(baseline)
        print(f"A2AClient.get_task   {ours:10.0f} calls/s")
        print(f"http.client + json   {theirs:10.0f} calls/s")
        print(f"ratio                {ours / theirs:10.2f}x (goal >= 1.0)")
        return 0
    finally:
        _a2atest.stop(port)


if __name__ == "__main__":
    sys.exit(main())
