"""NatsEventBus against the NATS server with JetStream (VERIDED_TEST_NATS_URL, default
nats://127.0.0.1:4222), side by side with the same work written directly against the NATS C
client in the native driver bench_nats, on the same server and subject space:

- publish-with-ack throughput, one publish at a time: Python `bus.publish` loop, the native
  bus from a plain thread (the publish done on that thread, as the Python binding does) and
  from one task on the runtime awaiting each publish, and a raw js_Publish loop;
- publish-with-ack throughput with 64 publishes in flight: the native bus (64 concurrent
  tasks) and raw js_PublishAsync with 64 pending;
- end-to-end publish-to-callback latency: Python publish then callback (through the callback
  dispatch thread), the native bus publish then handler, and raw js_Publish then a JetStream
  push subscription's next message.
"""

import os
import subprocess
import sys
import threading
import time
import uuid

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_nats")
URL = os.environ.get("VERIDED_TEST_NATS_URL", "nats://127.0.0.1:4222")
N = int(os.environ.get("BENCH_NATS_COUNT", "5000"))
LAT_N = int(os.environ.get("BENCH_NATS_LATENCY_COUNT", "1000"))


def native(mode, count, window=64):
    out = subprocess.run([DRIVER, URL, mode, str(count), str(window)], capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError(f"{mode}: {out.stderr}")
    n, secs, rate, p50, p99 = out.stdout.split()
    return float(rate), float(p50), float(p99)


def python_throughput(bus, DomainEvent):
    topic = f"verided.events.bench.py.{uuid.uuid4().hex[:8]}"
    payload = {"id": 1, "name": "sample order"}
    start = time.perf_counter()
    for _ in range(N):
        bus.publish(DomainEvent("bench.event", topic, "bench", payload))
    return N / (time.perf_counter() - start)


def python_latency(bus, DomainEvent):
    topic = f"verided.events.bench.pylat.{uuid.uuid4().hex[:8]}"
    arrived = threading.Event()
    bus.subscribe(topic, lambda event: arrived.set())
    lat = []
    payload = {"id": 1, "name": "sample order"}
    for _ in range(LAT_N):
        arrived.clear()
        s = time.perf_counter()
        bus.publish(DomainEvent("bench.event", topic, "bench", payload))
        if not arrived.wait(10):
            raise RuntimeError("event not delivered")
        lat.append((time.perf_counter() - s) * 1e6)
    lat.sort()
    return lat[len(lat) // 2], lat[min(len(lat) - 1, len(lat) * 99 // 100)]


def main():
    from verided._verided import DomainEvent, NatsEventBus

    bus = NatsEventBus(URL, allow_plaintext=True)
    py_rate = python_throughput(bus, DomainEvent)
    py_p50, py_p99 = python_latency(bus, DomainEvent)
    bus.shutdown()

    raw_sync = native("raw-sync", N)[0]
    bus_sync = native("bus-sync", N)[0]
    bus_task = native("bus-task", N)[0]
    raw_async = native("raw-async", 4 * N)[0]
    bus_async = native("bus-async", 4 * N)[0]
    _, raw_p50, raw_p99 = native("raw-latency", LAT_N)
    _, bus_p50, bus_p99 = native("bus-latency", LAT_N)

    print(f"publish with ack, one at a time ({N}):")
    print(f"  raw libnats js_Publish   {raw_sync:9.0f} /s")
    print(f"  native NatsEventBus      {bus_sync:9.0f} /s   {bus_sync / raw_sync:.2f} of raw")
    print(f"  native, one task         {bus_task:9.0f} /s   {bus_task / raw_sync:.2f} of raw")
    print(f"  Python bus.publish       {py_rate:9.0f} /s   {py_rate / raw_sync:.2f} of raw")
    print(f"publish with ack, 64 in flight ({4 * N}):")
    print(f"  raw libnats async        {raw_async:9.0f} /s")
    print(f"  native NatsEventBus      {bus_async:9.0f} /s   {bus_async / raw_async:.2f} of raw")
    print(f"publish-to-callback latency ({LAT_N}), p50 / p99 in microseconds:")
    print(f"  raw libnats push sub     {raw_p50:7.0f} / {raw_p99:.0f}")
    print(f"  native NatsEventBus      {bus_p50:7.0f} / {bus_p99:.0f}")
    print(f"  Python callback          {py_p50:7.0f} / {py_p99:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
