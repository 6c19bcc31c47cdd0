"""VERIDED_* settings read by the set-up: a known word is read as people read it, anything
else is refused with the known values named; and a run asked to checkpoint says which
checkpoints it could not write (the file size limited in a child process), in its result and
in the `verided` logger."""

import json
import os
import sqlite3
import subprocess
import sys
import textwrap

import pytest

import verided

VARIABLES = ["VERIDED_DATABASE_URL", "VERIDED_CHECKPOINT_POLICY", "VERIDED_IDEMPOTENCY", "VERIDED_WORKERS",
             "VERIDED_WORKER_ID", "VERIDED_DB_MAX_CONNECTIONS", "VERIDED_VISIBILITY_TIMEOUT_SECS"]
POLICIES = '"never", "per_level", "per_node"'
U64 = "18446744073709551615"


@pytest.fixture
def env(monkeypatch):
    for name in VARIABLES:
        monkeypatch.delenv(name, raising=False)

    def set_env(**values):
        for name, value in values.items():
            monkeypatch.setenv(name, value)

    return set_env


def fan(registry):
    """n0 -> n1 and n0 -> n2: three nodes on two levels."""
    builder = verided.WorkflowBuilder()
    for i in range(3):
        builder.add_node("NoOpNode", f"n{i}", {})
    builder.connect("n0", "data", "n1", "data")
    builder.connect("n0", "data", "n2", "data")
    return builder.build(registry)


REFUSED = [
    ({"VERIDED_CHECKPOINT_POLICY": "per-nod"},
     f'VERIDED_CHECKPOINT_POLICY is "per-nod", which is not a checkpoint policy; the known values are {POLICIES} '
     '(did you mean "per_node"?)'),
    ({"VERIDED_CHECKPOINT_POLICY": "each_node"},
     f'VERIDED_CHECKPOINT_POLICY is "each_node", which is not a checkpoint policy; the known values are {POLICIES}'),
    ({"VERIDED_IDEMPOTENCY": "input_scoped"},
     'VERIDED_IDEMPOTENCY is "input_scoped", which is not an idempotency strategy the environment can choose; the '
     'known values are "none", "execution_scoped"'),
    ({"VERIDED_WORKERS": "two"},
     f'VERIDED_WORKERS is "two", which is not a whole number from 0 to {U64} (decimal digits, an optional leading '
     '"+"); unset, it is 1'),
    ({"VERIDED_WORKERS": "-2"}, 'VERIDED_WORKERS is "-2", which is not a whole number'),
    ({"VERIDED_WORKERS": U64 + "0"}, "VERIDED_WORKERS is "),
    ({"VERIDED_DB_MAX_CONNECTIONS": "0"},
     'VERIDED_DB_MAX_CONNECTIONS is "0", which is not a whole number from 1 to 4294967295'),
    ({"VERIDED_DB_MAX_CONNECTIONS": "4294967296"}, "VERIDED_DB_MAX_CONNECTIONS is "),
    ({"VERIDED_VISIBILITY_TIMEOUT_SECS": "30s"}, 'VERIDED_VISIBILITY_TIMEOUT_SECS is "30s", which is not a whole'),
    # Every refusal is named at once, in the order the variables are read.
    ({"VERIDED_WORKERS": "x", "VERIDED_CHECKPOINT_POLICY": "always"},
     'VERIDED_WORKERS is "x", which is not a whole number from 0 to ' + U64 + ' (decimal digits, an optional leading'
     ' "+"); unset, it is 1; VERIDED_CHECKPOINT_POLICY is "always"'),
]


@pytest.mark.parametrize("values, message", REFUSED)
def test_a_value_that_is_not_known_is_refused_with_the_known_ones(env, values, message):
    env(**values)
    for function in (verided.configure_from_env, verided.configure_from_env_full):
        with pytest.raises(RuntimeError) as refused:
            function(verided.NodeRegistry())
        assert str(refused.value).startswith("invalid config: " + message), str(refused.value)


@pytest.mark.parametrize("name", ["VERIDED_DATABASE_URL", "VERIDED_CHECKPOINT_POLICY", "VERIDED_WORKER_ID"])
def test_a_value_that_is_not_utf8_is_refused(env, monkeypatch, name):
    monkeypatch.setitem(os.environb, name.encode(), b"per_node\xff")
    with pytest.raises(RuntimeError, match=f"^invalid config: {name} is set to a value that is not valid UTF-8"):
        verided.configure_from_env(verided.NodeRegistry())


@pytest.mark.parametrize("policy, written", [
    ("per_node", 3), ("PER_NODE", 3), (" per_node\t", 3), ("\uff50\uff45\uff52\uff3f\uff4e\uff4f\uff44\uff45", 3),
    ("per_nod\u0435", 3),  # a Cyrillic e
    ("per_level", 2), ("never", 0), ("", 0),
])
def test_known_words_are_read_as_people_read_them(env, tmp_path, policy, written):
    path = tmp_path / "cp.db"
    env(VERIDED_DATABASE_URL=f"sqlite://{path}", VERIDED_CHECKPOINT_POLICY=policy, VERIDED_WORKERS=" 4 ")
    registry = verided.NodeRegistry()
    runtime = verided.configure_from_env(registry)
    runtime.execute(fan(registry), {"data": 1})
    with sqlite3.connect(path) as db:
        assert db.execute("SELECT COUNT(*) FROM workflow_checkpoints").fetchone()[0] == written


FULL_DISK = textwrap.dedent(r"""
    import json, logging, os, resource, signal, sys, time
    import verided

    records = []
    class Keep(logging.Handler):
        def emit(self, record):
            records.append({"logger": record.name, "level": record.levelname, "message": record.getMessage(),
                            "fields": getattr(record, "verided_fields", None)})
    logging.getLogger("verided").addHandler(Keep())

    registry = verided.NodeRegistry()
    registry.register_callback("PadNode", lambda inputs: {"data": (inputs.get("data") or "") + "x" * 20000},
                               ["data"], ["data"])
    builder = verided.WorkflowBuilder()
    for i in range(7):
        builder.add_node("PadNode", f"n{i}", {})
        if i:
            builder.connect(f"n{i - 1}", "data", f"n{i}", "data")
    workflow = builder.build(registry)
    runtime = verided.configure_from_env(registry)
    path = sys.argv[1]
    used = sum(os.path.getsize(p) for p in (path, path + "-wal") if os.path.exists(p))
    # A full disk: the first checkpoint fits, the later (larger) ones do not.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (used + 40000, resource.RLIM_INFINITY))
    result = runtime.execute(workflow, {})
    failures = result.get("checkpoint_failures", [])
    deadline = time.monotonic() + 30  # the records come from the bridge's own thread
    while len([r for r in records if r["level"] == "WARNING"]) < len(failures) and time.monotonic() < deadline:
        time.sleep(0.01)
    resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print(json.dumps({"failures": failures, "records": records, "executed": result["metadata"]["nodes_executed"]}))
""")


def test_checkpoints_a_full_disk_refused_are_reported_in_the_result_and_the_log(tmp_path):
    path = str(tmp_path / "cp.db")
    env = {k: v for k, v in os.environ.items() if not k.startswith("VERIDED_")}
    env.update(VERIDED_DATABASE_URL=f"sqlite://{path}", VERIDED_CHECKPOINT_POLICY="per_node")
    done = subprocess.run([sys.executable, "-c", FULL_DISK, path], capture_output=True, text=True, timeout=120,
                          env=env)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.strip().splitlines()[-1])
    with sqlite3.connect(path) as db:
        written = db.execute("SELECT COUNT(*) FROM workflow_checkpoints").fetchone()[0]
    failures = report["failures"]
    assert report["executed"] == 7
    assert failures and written + len(failures) == 7, (written, failures)
    for failure in failures:
        assert set(failure) == {"checkpoint_id", "level", "error"} and failure["error"].startswith("storage error: ")
    warnings = [r for r in report["records"] if r["level"] == "WARNING"]
    assert [w["fields"]["checkpoint_id"] for w in warnings] == [f["checkpoint_id"] for f in failures]
    for warning in warnings:
        assert warning["logger"] == "verided.core.runtime"
        assert warning["message"].startswith("failed to write workflow checkpoint (best-effort, continuing)")
