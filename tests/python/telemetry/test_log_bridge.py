"""The engine's diagnostic events reach Python's `logging` under the `verided` logger tree,
from the engine's own threads, without a handler of the user's; and a process that ends
right after an event ends cleanly."""

import json
import subprocess
import sys
import textwrap

# A damaged row a listing skips gives one engine warning, emitted on a store thread.
WARN = textwrap.dedent("""
    import sqlite3, sys, tempfile, os
    import verided
    path = os.path.join(tempfile.mkdtemp(), "cp.db")
    store = verided.SqliteCheckpointStore(path)
    with sqlite3.connect(path) as db:
        db.execute("INSERT INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at) "
                   "VALUES ('junk', 'r', x'7b7b', '2024-01-01T00:00:00Z')")
    assert store.list_incomplete() == []
""")


def run(script):
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done


def test_records_carry_the_logger_name_level_target_and_fields():
    done = run(textwrap.dedent("""
        import json, logging, time
        logging.basicConfig(level=logging.DEBUG)
        records = []
        class Keep(logging.Handler):
            def emit(self, record):
                records.append([record.name, record.levelname, record.getMessage(), record.verided_target,
                                record.verided_fields])
        logging.getLogger("verided").addHandler(Keep())
    """) + WARN + textwrap.dedent("""
        builder = verided.WorkflowBuilder()
        builder.add_node("NoOpNode", "n", {})
        builder.build(verided.NodeRegistry())
        deadline = time.monotonic() + 30  # a hang guard: the records come from the bridge's thread
        while len(records) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        print(json.dumps(records))
    """))
    records = {record[0]: record for record in json.loads(done.stdout)}
    name, level, message, target, fields = records["verided.infra.checkpoints"]
    assert (level, target, fields["checkpoint_id"], fields["store"]) == (
        "WARNING", "verided_infra::checkpoints", "junk", "sqlite")
    assert message.startswith("skipped a damaged checkpoint row store=sqlite checkpoint_id=junk error=")
    name, level, message, target, fields = records["verided.core.workflow"]
    assert (level, target, fields["node_count"]) == ("INFO", "verided_core::workflow", "1")


def test_a_warning_reaches_stderr_without_any_logging_set_up():
    done = run(textwrap.dedent("""
        import io, sys, time
        class Tee(io.StringIO):
            def write(self, text):
                sys.__stderr__.write(text)
                return super().write(text)
        sys.stderr = tee = Tee()
    """) + WARN + textwrap.dedent("""
        deadline = time.monotonic() + 30
        while "skipped a damaged checkpoint row" not in tee.getvalue() and time.monotonic() < deadline:
            time.sleep(0.01)
    """))
    assert "skipped a damaged checkpoint row" in done.stderr


def test_an_event_at_exit_ends_the_process_cleanly():
    # The interpreter may be torn down while the bridge still holds the event.
    for _ in range(3):
        done = run(WARN)
        assert "terminate called" not in done.stderr and "Fatal Python error" not in done.stderr
