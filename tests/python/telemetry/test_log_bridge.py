"""The engine's diagnostic events reach Python's `logging` under the `verided` logger tree,
from the engine's own threads, without a handler of the user's; and a process that ends
right after an event ends cleanly."""

import json
import subprocess
import sys
import textwrap

import pytest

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
        # The records come from the bridge's thread, with any debug records of the engine among
        # them: wait for the two named ones, not for a count (the deadline is a hang guard).
        wanted = {"verided.infra.checkpoints", "verided.core.workflow"}
        deadline = time.monotonic() + 30
        while not wanted <= {record[0] for record in records} and time.monotonic() < deadline:
            time.sleep(0.01)
        print(json.dumps(records))
    """))
    records = json.loads(done.stdout)
    skipped = [record for record in records if record[2].startswith("skipped a damaged checkpoint row")]
    assert len(skipped) == 1, records
    name, level, message, target, fields = skipped[0]
    assert (name, level, target, fields["checkpoint_id"], fields["store"]) == (
        "verided.infra.checkpoints", "WARNING", "verided_infra::checkpoints", "junk", "sqlite")
    assert message.startswith("skipped a damaged checkpoint row store=sqlite checkpoint_id=junk error=")
    name, level, message, target, fields = next(record for record in records if record[0] == "verided.core.workflow")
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


# A level set after the import, as a program's main() usually sets it, reaches the engine
# before the next statement: every INFO event after it arrives. The damaged-row warning that
# follows marks the end (the bridge keeps order).
LEVEL_AFTER_IMPORT = textwrap.dedent("""
    import json, logging, time
    import verided
    records = []
    class Keep(logging.Handler):
        def emit(self, record):
            records.append([record.name, record.getMessage()])
    logging.getLogger("verided").addHandler(Keep())
    {configure}
    audit = verided.AuditLogger("tracing")
    for i in range(3):
        audit.log_event("authentication", "user", f"u{{i}}", "session", "login", True)
    {then}
    audit.log_event("authentication", "user", "late", "session", "login", True)
""") + WARN + textwrap.dedent("""
    deadline = time.monotonic() + 30
    while not any(name == "verided.infra.checkpoints" for name, _ in records) and time.monotonic() < deadline:
        time.sleep(0.01)
    print(json.dumps([message for name, message in records if name == "verided.enterprise.audit.stores"]))
""")


@pytest.mark.parametrize("configure, then, expected", [
    ("logging.basicConfig(level=logging.INFO)", "", 4),
    ("logging.getLogger('verided').setLevel(logging.DEBUG)", "", 4),
    ("logging.getLogger('verided.enterprise').setLevel(logging.INFO)", "", 4),
])
def test_a_level_set_after_the_import_reaches_the_engine(configure, then, expected):
    done = run(LEVEL_AFTER_IMPORT.format(configure=configure, then=then))
    actors = [message.split(" actor_id=")[1].split(" ")[0] for message in json.loads(done.stdout.strip().splitlines()[-1])]
    assert actors == ["u0", "u1", "u2", "late"][:expected]
