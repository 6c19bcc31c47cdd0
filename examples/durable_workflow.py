"""A durable workflow on the embedded SQLite default, and what a crash leaves behind.

A worker process runs a three-node workflow (fetch -> price -> report) with a checkpoint
after every node, kept in a SQLite file. While `price` is still working the worker is killed
with SIGKILL: no clean-up runs. The checkpoint in the file still holds the output of `fetch`
and names the nodes that never finished.

    make build && PYTHONPATH=build/release/python python3 examples/durable_workflow.py
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

import verided


def fetch(inputs):
    return {"orders": [{"id": 1, "total": 120}, {"id": 2, "total": 30}]}


def price(inputs, ctx):
    # Tell the parent which run this is, then work for longer than the parent waits.
    print(f"worker: {ctx.node_id} started in run {ctx.run_id}", flush=True)
    time.sleep(60)
    return {"sum": sum(order["total"] for order in inputs["orders"])}


def report(inputs):
    return {"text": f"orders worth {inputs['sum']}"}


def build_workflow(registry):
    registry.register_callback("FetchOrders", fetch, [], ["orders"])
    registry.register_callback("PriceOrders", price, ["orders"], ["sum"])
    registry.register_callback("ReportOrders", report, ["sum"], ["text"])
    builder = verided.WorkflowBuilder()
    builder.add_node("FetchOrders", "fetch")
    builder.add_node("PriceOrders", "price")
    builder.add_node("ReportOrders", "report")
    builder.connect("fetch", "orders", "price", "orders")
    builder.connect("price", "sum", "report", "sum")
    return builder.build(registry)


def worker(path):
    # The set-up reads VERIDED_*: a sqlite: URL picks the local-file level. Checkpoints are
    # off unless a policy asks for them; "per_node" writes one after every node.
    os.environ["VERIDED_DATABASE_URL"] = f"sqlite://{path}"
    os.environ["VERIDED_CHECKPOINT_POLICY"] = "per_node"
    registry = verided.NodeRegistry()
    workflow = build_workflow(registry)
    infra = verided.configure_from_env_full(registry)
    print(f"worker: {infra.level.kind}, checkpoints in {path}", flush=True)
    infra.runtime.execute(workflow, {})


def main():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "verided.db")
        worker_command = [sys.executable, __file__, "--worker", path]
        child = subprocess.Popen(worker_command, stdout=subprocess.PIPE, text=True)
        try:
            print(child.stdout.readline(), end="")
            started = child.stdout.readline()
            if not started:
                sys.exit("the worker ended before its run started")
            print(started, end="")
            run_id = started.split()[-1]
        finally:
            child.send_signal(signal.SIGKILL)  # no clean-up of any kind runs in the worker
            child.wait()
            child.stdout.close()
        print(f"worker killed by signal {-child.returncode}")

        # What the crash left in the file: the latest checkpoint of the run.
        latest = verided.SqliteCheckpointStore(path).load_latest(run_id)
        print(latest)
        print(f"completed: {latest.completed_nodes}")
        print(f"pending:   {latest.pending_node_ids}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--worker"]:
        worker(sys.argv[2])
    else:
        main()
