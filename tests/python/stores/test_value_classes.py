"""The value and record classes of the durability stores: checkpoint policy, checkpoint,
execution status, record and query, dead-letter entry and runtime metrics."""

import re
import subprocess
import sys
import textwrap
import warnings

import pytest

from verided import (CheckpointPolicy, DeadLetterEntry, ExecutionQuery, ExecutionRecord, ExecutionStatus,
                     RuntimeMetrics, WorkflowCheckpoint)

UTC_TEXT = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def note_of(excinfo):
    return getattr(excinfo.value, "__notes__", [])


# --- CheckpointPolicy and ExecutionStatus: enumerations built from a kind text ----------

@pytest.mark.parametrize("kind", ["never", "per_level", "per_node"])
def test_policy_kinds(kind):
    policy = CheckpointPolicy(kind)
    assert policy.kind == kind and str(policy) == kind
    assert repr(policy) == f'CheckpointPolicy("{kind}")'
    assert policy == CheckpointPolicy(kind=kind) and not policy != CheckpointPolicy(kind)


@pytest.mark.parametrize("text, shown", [
    ("PER_LEVEL", '"PER_LEVEL"'),
    (" never", '" never"'),
    ("", '""'),
    ('a"b\nc\\', r'"a\"b\nc\\"'),
    ("caf\u00e9 it's", "\"caf\u00e9 it's\""),
])
def test_policy_refuses_other_texts(text, shown):
    with pytest.raises(ValueError) as err:
        CheckpointPolicy(text)
    assert str(err.value) == "checkpoint policy must be 'never', 'per_level', or 'per_node', got " + shown


@pytest.mark.parametrize("spellings, name", [
    (["running", "Running"], "Running"),
    (["completed", "Completed"], "Completed"),
    (["failed", "Failed"], "Failed"),
    (["cancelled", "Cancelled"], "Cancelled"),
])
def test_status_spellings(spellings, name):
    statuses = [ExecutionStatus(s) for s in spellings]
    for status in statuses:
        assert status.kind == name and str(status) == name and repr(status) == f'ExecutionStatus("{name}")'
    assert statuses[0] == statuses[1]


@pytest.mark.parametrize("text", ["RUNNING", " running", "done", "canceled", ""])
def test_status_refuses_other_texts(text):
    with pytest.raises(ValueError) as err:
        ExecutionStatus(text)
    assert str(err.value) == ("execution status must be 'running', 'completed', 'failed', or 'cancelled', got "
                              f'"{text}"')


@pytest.mark.parametrize("make", [lambda: CheckpointPolicy("never"), lambda: ExecutionStatus("failed")])
def test_enumerations_compare_by_value_only(make):
    a, b = make(), make()
    assert a == b and a is not b
    assert a != a.kind.lower() and not (a == a.kind.lower())
    assert a != CheckpointPolicy("per_node") and a != ExecutionStatus("running")
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        a < b  # noqa: B015


def test_policy_arguments_and_subclasses():
    with pytest.raises(TypeError):
        CheckpointPolicy()
    with pytest.raises(TypeError) as err:
        CheckpointPolicy(3)
    assert note_of(err) == ["while processing 'kind'"]

    class Mine(CheckpointPolicy):
        pass

    assert Mine("per_node") == CheckpointPolicy("per_node")


# --- WorkflowCheckpoint --------------------------------------------------------------

def test_new_checkpoint_fields():
    cp = WorkflowCheckpoint("run-001", "abc123")
    assert (cp.run_id, cp.workflow_hash, cp.version, cp.current_level) == ("run-001", "abc123", 2, 0)
    assert cp.completed_nodes == {} and cp.pending_node_ids == []
    assert UUID4.match(cp.checkpoint_id) and cp.checkpoint_id[14] == "4"
    assert UTC_TEXT.match(cp.created_at)
    assert repr(cp) == 'WorkflowCheckpoint(run_id="run-001", level=0, completed=0, pending=0)'

    other = WorkflowCheckpoint(run_id="run-001", workflow_hash="abc123")
    assert other.checkpoint_id != cp.checkpoint_id
    assert other.created_at >= cp.created_at


def test_checkpoint_texts_are_taken_as_given():
    cp = WorkflowCheckpoint("", "")
    assert (cp.run_id, cp.workflow_hash) == ("", "")
    assert repr(WorkflowCheckpoint('a"b\n', "h")) == r'WorkflowCheckpoint(run_id="a\"b\n", level=0, completed=0, pending=0)'


def test_checkpoint_reads_are_copies(crafted_checkpoints):
    (cp,) = crafted_checkpoints({"completed_nodes": {"a": {"out": 1}}, "pending_node_ids": ["b", "c"],
                                 "current_level": 3})
    assert repr(cp) == 'WorkflowCheckpoint(run_id="template", level=3, completed=1, pending=2)'
    nodes = cp.completed_nodes
    nodes["x"] = {}
    nodes["a"]["out"] = 2
    cp.pending_node_ids.append("z")
    assert cp.completed_nodes == {"a": {"out": 1}} and cp.pending_node_ids == ["b", "c"]
    assert cp.completed_nodes is not cp.completed_nodes


@pytest.mark.parametrize("args, kwargs, exc, note", [
    ((1, "h"), {}, TypeError, "while processing 'run_id'"),
    (("r", None), {}, TypeError, "while processing 'workflow_hash'"),
    (("r",), {}, TypeError, None),
    (("r", "h"), {"other": 1}, TypeError, None),
])
def test_checkpoint_argument_errors(args, kwargs, exc, note):
    with pytest.raises(exc) as err:
        WorkflowCheckpoint(*args, **kwargs)
    if note:
        assert note_of(err) == [note]


def test_checkpoint_is_read_only():
    cp = WorkflowCheckpoint("r", "h")
    with pytest.raises(AttributeError):
        cp.run_id = "other"


# --- ExecutionRecord and ExecutionQuery ------------------------------------------------

def test_new_record_fields():
    record = ExecutionRecord("run-001", "abc123", "running", 5)
    assert (record.run_id, record.workflow_hash, record.status, record.node_count) == ("run-001", "abc123",
                                                                                     "Running", 5)
    assert (record.completed_at, record.duration_us, record.error) == (None, None, None)
    assert record.metadata == {} and record.metadata is not record.metadata
    assert UTC_TEXT.match(record.started_at)
    assert repr(record) == str(record) == 'ExecutionRecord(run_id="run-001", status="Running", nodes=5)'
    assert repr(ExecutionRecord('x"\n', "h", "Cancelled", 0)) == r'ExecutionRecord(run_id="x\"\n", status="Cancelled", nodes=0)'


@pytest.mark.parametrize("args, exc, text", [
    (("r", "h", "done", 1), ValueError, 'invalid status: "done"'),
    # The node count is converted before the status is judged.
    (("r", "h", "done", -1), OverflowError, None),
    (("r", "h", "running", 1.5), TypeError, None),
    (("r", "h", "running", 2 ** 64), OverflowError, None),
    (("r", "h", 7, 1), TypeError, None),
])
def test_record_argument_errors(args, exc, text):
    with pytest.raises(exc) as err:
        ExecutionRecord(*args)
    if text:
        assert str(err.value) == text


def test_query_builders_leave_the_receiver_unchanged():
    base = ExecutionQuery()
    assert repr(base) == "ExecutionQuery(limit=100)"
    ten = base.with_limit(10)
    assert repr(base) == "ExecutionQuery(limit=100)" and repr(ten) == "ExecutionQuery(limit=10)"
    assert repr(ten.with_status("failed").with_since("not a date").with_until("x").with_workflow_hash("h")) == \
        "ExecutionQuery(limit=10)"
    assert repr(base.with_limit(0)) == "ExecutionQuery(limit=0)"
    with pytest.raises(OverflowError):
        base.with_limit(-1)
    with pytest.raises(ValueError) as err:
        base.with_status("bogus")
    assert str(err.value) == 'invalid status: "bogus"'


# --- DeadLetterEntry ---------------------------------------------------------------

def test_new_entry_fields():
    entry = DeadLetterEntry("run-123", "abc123", "node 'transform' failed")
    assert (entry.id, entry.run_id, entry.workflow_hash, entry.retry_count) == ("", "run-123", "abc123", 0)
    assert entry.error == "node 'transform' failed"
    assert UTC_TEXT.match(entry.failed_at)
    assert repr(entry) == 'DeadLetterEntry(run_id="run-123", error="node \'transform\' failed", retries=0)'
    assert repr(DeadLetterEntry('a"\n', "h", "e")) == r'DeadLetterEntry(run_id="a\"\n", error="e", retries=0)'
    with pytest.raises(TypeError) as err:
        DeadLetterEntry("r", b"h", "e")
    assert note_of(err) == ["while processing 'workflow_hash'"]


# --- RuntimeMetrics ----------------------------------------------------------------

READERS = ["workflows_started", "workflows_completed", "workflows_failed", "nodes_executed", "nodes_failed",
           "total_execution_us"]


def test_metrics_count_and_render():
    metrics, other = RuntimeMetrics(), RuntimeMetrics()
    assert [getattr(metrics, r)() for r in READERS] == [0] * 6
    assert repr(metrics) == "RuntimeMetrics(started=0, completed=0, failed=0)"
    metrics.record_workflow_start()
    metrics.record_node_executed()
    metrics.record_node_failed()
    metrics.record_workflow_complete(1200)
    metrics.record_workflow_failed(duration_us=300)
    assert [getattr(metrics, r)() for r in READERS] == [1, 1, 1, 1, 1, 1500]
    assert [getattr(other, r)() for r in READERS] == [0] * 6
    assert repr(metrics) == "RuntimeMetrics(started=1, completed=1, failed=1)"

    with pytest.warns(DeprecationWarning, match=r"^RuntimeMetrics\.to_prometheus\(\) is deprecated\. Call observability_init_global"):
        text = metrics.to_prometheus()
    lines = text.split("\n")
    assert lines[-1] == "" and len(lines) == 28
    names = [line.split()[2] for line in lines if line.startswith("# TYPE")]
    assert names == ["verided_workflow_started_total", "verided_workflow_completed_total",
                     "verided_workflow_failed_total", "verided_nodes_executed_total", "verided_nodes_failed_total",
                     "verided_workflow_execution_duration_seconds_total", "verided_workflow_abandoned_total",
                     "verided_checkpoint_purge_failed_total", "verided_dlq_push_failed_total"]
    assert "verided_workflow_execution_duration_seconds_total 0.0015\n" in text
    assert "verided_workflow_abandoned_total 0\n" in text and "verided_dlq_push_failed_total 0\n" in text


def test_metrics_argument_errors_and_warning_as_error():
    metrics = RuntimeMetrics()
    for value, exc in [(-1, OverflowError), (2 ** 64, OverflowError), (1.5, TypeError), ("1", TypeError)]:
        with pytest.raises(exc) as err:
            metrics.record_workflow_complete(value)
        assert note_of(err) == ["while processing 'duration_us'"]
    assert metrics.workflows_completed() == 0
    with pytest.raises(TypeError):
        RuntimeMetrics(1)
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            metrics.to_prometheus()


GLOBAL_FEED = textwrap.dedent("""
    import verided
    verided.observability_init_global()
    metrics = verided.RuntimeMetrics()
    print(verided.observability_render_prometheus())
    print("---")
    metrics.record_workflow_start()
    metrics.record_workflow_failed(2_000_000)
    print(verided.observability_render_prometheus())
""")


def test_metrics_feed_the_process_registry_once_it_is_installed():
    # The registry is process-wide and installed for good, hence a process of its own.
    done = subprocess.run([sys.executable, "-c", GLOBAL_FEED], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    created, recorded = done.stdout.split("---\n")
    for name in ["verided_workflow_started_total", "verided_workflow_completed_total",
                 "verided_workflow_failed_total", "verided_nodes_executed_total", "verided_nodes_failed_total",
                 "verided_workflow_abandoned_total", "verided_checkpoint_purge_failed_total",
                 "verided_dlq_push_failed_total"]:
        assert f"\n{name} 0\n" in created
    assert "\nverided_workflow_started_total 1\n" in recorded
    assert "\nverided_workflow_failed_total 1\n" in recorded
    assert "\nverided_workflow_execution_duration_seconds_sum 2\n" in recorded


# --- Docstrings -----------------------------------------------------------------------

@pytest.mark.parametrize("cls, text_signature, summary", [
    (CheckpointPolicy, "(kind)", "Controls when the runtime persists workflow checkpoints."),
    (WorkflowCheckpoint, "(run_id, workflow_hash)", "Captured state of a workflow execution at a point in time."),
    (ExecutionStatus, "(kind)", "Status of a workflow execution."),
    (ExecutionRecord, "(run_id, workflow_hash, status, node_count)", "A record of a single workflow execution."),
    (ExecutionQuery, "()", "Query parameters for searching execution records."),
    (DeadLetterEntry, "(run_id, workflow_hash, error)",
     "A single entry in the dead letter queue representing a failed execution."),
    (RuntimeMetrics, "()", "Process-level metrics for the Verided workflow runtime."),
])
def test_class_docstrings(cls, text_signature, summary):
    assert cls.__text_signature__ == text_signature
    assert cls.__doc__.startswith(summary + "\n")


def test_method_docstrings():
    assert ExecutionQuery.with_since.__doc__ == "Filter by start time lower bound (ISO 8601 string)."
    assert ExecutionQuery.with_status.__text_signature__ == "($self, status)"
    assert RuntimeMetrics.to_prometheus.__doc__ == (
        "Export metrics in Prometheus text format.\n\nDeprecated; to be removed in a later release. Use\n"
        "``observability_init_global()`` + ``observability_render_prometheus()``.")
    assert WorkflowCheckpoint.completed_nodes.__doc__ == "Completed node outputs as a dict of dicts."
