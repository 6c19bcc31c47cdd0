"""A2AProtocol messaging from Python: MESSAGES send_message calls to one agent, then emptying
its queue one receive_message at a time, side by side in one run with a pure-Python bus (a
dict of deques under a threading.Lock, payloads through json.dumps/json.loads). Goal: the
native protocol at least 1x the pure-Python bus per message, and receive time linear in the
queue length (the per-message cost of a queue of MESSAGES close to that of MESSAGES / 10).

Run with the package on the path (PYTHONPATH=build/release/python). Prints microseconds per
message, best of BENCH_RUNS rounds; fails when a message was lost or came out of order.
"""

import collections
import json
import os
import sys
import threading
import time
import uuid

from verided._verided import A2AProtocol, AgentRegistry, InMemoryMessageBus

MESSAGES = int(os.environ.get("BENCH_MESSAGES", "10000"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))


class PyBus:
    """What the protocol's messaging does, in Python: one queue per agent behind one lock,
    the message dict with its id and timestamp, the payload kept as JSON text."""

    def __init__(self):
        self.queues = collections.defaultdict(collections.deque)
        self.lock = threading.Lock()

    def send_message(self, from_agent, to_agent, content):
        message = {"id": str(uuid.uuid4()), "from_agent": from_agent, "to_agent": to_agent,
                   "timestamp": time.time(), "payload": json.dumps({"content": content})}
        with self.lock:
            self.queues[to_agent].append(message)

    def receive_message(self, agent_id):
        with self.lock:
            queue = self.queues.get(agent_id)
            message = queue.popleft() if queue else None
        if message is not None:
            message = dict(message, payload=json.loads(message["payload"]))
        return message


def run_once(proto, count):
    start = time.perf_counter()
    for i in range(count):
        proto.send_message("a", "b", str(i))
    sent = time.perf_counter()
    received = []
    while (message := proto.receive_message("b")) is not None:
        received.append(message["payload"]["content"])
    done = time.perf_counter()
    in_order = received == [str(i) for i in range(count)]
    return (sent - start) / count * 1e6, (done - sent) / count * 1e6, in_order


def best(make, count):
    rounds = [run_once(make(), count) for _ in range(RUNS)]
    return min(r[0] for r in rounds), min(r[1] for r in rounds), all(r[2] for r in rounds)


def native():
    return A2AProtocol(AgentRegistry(), InMemoryMessageBus())


def main():
    native_send, native_receive, native_ok = best(native, MESSAGES)
    python_send, python_receive, python_ok = best(PyBus, MESSAGES)
    _, small_receive, small_ok = best(native, max(MESSAGES // 10, 1))

    print(f"A2A messaging from Python ({MESSAGES} messages to one agent, best of {RUNS})")
    print(f"  send_message:    native {native_send:.2f} us; pure Python + Lock {python_send:.2f} us "
          f"({python_send / native_send:.2f}x, goal >= 1x)")
    print(f"  receive_message: native {native_receive:.2f} us; pure Python + Lock {python_receive:.2f} us "
          f"({python_receive / native_receive:.2f}x, goal >= 1x)")
    print(f"  receive per message at {MESSAGES // 10} queued: {small_receive:.2f} us "
          f"(ratio {native_receive / small_receive:.2f}, linear when close to 1)")
    ok = native_ok and python_ok and small_ok
    print("  every message delivered in order" if ok else "  MESSAGES LOST OR REORDERED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
