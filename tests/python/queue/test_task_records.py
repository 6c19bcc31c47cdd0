"""WorkflowTask, TaskStatus and TaskInfo: construction, conversions, text forms, equality."""

import datetime

import pytest

import verided


def test_task_defaults_and_fields():
    task = verided.WorkflowTask("task-001", "abc123")
    assert (task.task_id, task.workflow_hash, task.inputs, task.priority, task.queue, task.metadata) == (
        "task-001", "abc123", {}, 0, "default", {})
    assert repr(task) == str(task) == 'WorkflowTask(task_id="task-001", workflow_hash="abc123", priority=0)'

    when = datetime.datetime(2024, 5, 1, 12, 30)
    full = verided.WorkflowTask("t", "h", inputs={"b": 1, "a": when}, priority=-2**31, queue="",
                                metadata={"k": "v", "x": "y"})
    assert list(full.inputs) == ["a", "b"]
    assert full.inputs["a"] == when.isoformat()
    assert full.queue == "" and full.priority == -2**31
    assert full.metadata == {"k": "v", "x": "y"}
    assert full.inputs is not full.inputs and full.metadata is not full.metadata
    full.metadata["k"] = "changed"
    assert full.metadata["k"] == "v"
    assert verided.WorkflowTask("t", "h", priority=True).priority == 1
    absent = verided.WorkflowTask("t", "h", inputs=None, metadata=None)  # None stands for no dict
    assert (absent.inputs, absent.metadata) == ({}, {})
    assert repr(verided.WorkflowTask('a"b\\c\n', "h")) == (
        'WorkflowTask(task_id="a\\"b\\\\c\\n", workflow_hash="h", priority=0)')


@pytest.mark.parametrize("kwargs, error, text", [
    ({"priority": None}, TypeError, "priority"),
    ({"priority": "1"}, TypeError, "priority"),
    ({"priority": 2**31}, OverflowError, None),
    ({"inputs": [1]}, TypeError, "inputs"),
    ({"inputs": {1: "x"}}, TypeError, "dict keys must be strings"),
    ({"metadata": {"k": 1}}, TypeError, "metadata values must be strings"),
    ({"metadata": {1: "v"}}, TypeError, "metadata keys must be strings"),
    ({"metadata": ["k"]}, TypeError, "metadata"),
    ({"queue": 3}, TypeError, "queue"),
])
def test_task_refusals(kwargs, error, text):
    with pytest.raises(error) as info:
        verided.WorkflowTask("t", "h", **kwargs)
    if text is not None:
        shown = str(info.value) + " ".join(getattr(info.value, "__notes__", []))
        assert text in shown


def test_task_status_values():
    cases = [
        (verided.TaskStatus.pending(), "pending", None, None, None, "TaskStatus.pending()"),
        (verided.TaskStatus.running("w-1"), "running", "w-1", None, None, 'TaskStatus.running("w-1")'),
        (verided.TaskStatus.completed("r-1"), "completed", None, "r-1", None, 'TaskStatus.completed("r-1")'),
        (verided.TaskStatus.failed('bo"om'), "failed", None, None, 'bo"om', 'TaskStatus.failed("bo\\"om")'),
    ]
    for status, kind, worker_id, run_id, error, text in cases:
        assert (status.kind, status.worker_id, status.run_id, status.error) == (kind, worker_id, run_id, error)
        assert str(status) == kind and repr(status) == text

    assert verided.TaskStatus.running("w") == verided.TaskStatus.running("w")
    assert verided.TaskStatus.running("w") != verided.TaskStatus.running("x")
    assert verided.TaskStatus.pending() == verided.TaskStatus.pending()
    assert verided.TaskStatus.pending() != "pending"
    with pytest.raises(TypeError):
        verided.TaskStatus.pending() < verided.TaskStatus.pending()
    with pytest.raises(TypeError):
        hash(verided.TaskStatus.pending())
    with pytest.raises(TypeError, match="worker_id"):
        try:
            verided.TaskStatus.running(1)
        except TypeError as e:
            raise TypeError(" ".join(getattr(e, "__notes__", []))) from e
    for cls in (verided.TaskStatus, verided.TaskInfo):
        with pytest.raises(TypeError):
            cls()
