"""WorkflowScheduler: builder, primitives, admin verbs and the scheduler exceptions."""

import re
import threading

import pytest

import verided._verided as v

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@pytest.fixture
def sched():
    return v.WorkflowScheduler.builder().build()


def only(s):
    (item,) = s.list_schedules()
    return item


def test_exception_family():
    assert issubclass(v.SchedulerError, RuntimeError)
    for exc in (v.InvalidCron, v.ScheduleNotFound):
        assert exc.__bases__ == (v.SchedulerError,)
    for exc in (v.SchedulerError, v.InvalidCron, v.ScheduleNotFound):
        assert exc.__module__ == "_verided" and exc.__qualname__ == exc.__name__
    assert v.SchedulerError.__doc__.startswith("Root exception for all WorkflowScheduler admin errors.")
    assert v.InvalidCron.__doc__.startswith("Raised when a cron expression cannot be parsed.")
    assert "returns False" in v.ScheduleNotFound.__doc__


def test_builder_is_consumed_once():
    b = v.WorkflowScheduler.builder()
    assert isinstance(b.build(), v.WorkflowScheduler)
    with pytest.raises(RuntimeError) as err:
        b.build()
    assert str(err.value) == "WorkflowSchedulerBuilder.build() already called — builder is consumed"
    for cls in (v.WorkflowScheduler, v.WorkflowSchedulerBuilder):
        with pytest.raises(TypeError):
            cls()


def test_schedule_cron(sched):
    assert repr(sched) == "WorkflowScheduler(schedules=0)"
    sid = sched.schedule_cron("wf-hash", "0 */5 * * * *", {"n": 1})
    assert UUID.match(sid)
    assert only(sched) == {
        "schedule_id": sid, "cron_expr": "0 */5 * * * *", "workflow_hash": "wf-hash", "enabled": True,
        "time_limit_secs": None, "soft_time_limit_secs": None, "inputs": {"n": 1}, "retry_policy": None,
    }
    assert list(only(sched)) == ["schedule_id", "cron_expr", "workflow_hash", "enabled", "time_limit_secs",
                                 "soft_time_limit_secs", "inputs", "retry_policy"]

    other = sched.schedule_cron("h2", "* * * * * *", inputs={"__queue_override__": "old"}, queue_name="fast")
    assert other != sid and sched.schedule_count() == 2
    inputs = {s["schedule_id"]: s["inputs"] for s in sched.list_schedules()}
    assert inputs[other] == {"__queue_override__": "fast"}
    assert repr(sched) == "WorkflowScheduler(schedules=2)"


def test_schedule_cron_refuses_bad_cron(sched):
    with pytest.raises(v.InvalidCron) as err:
        sched.schedule_cron("h", "0 0 9 * *")
    assert str(err.value) == "invalid cron expression: expected 6 fields, got 5"
    assert isinstance(err.value, v.SchedulerError) and isinstance(err.value, RuntimeError)
    assert sched.schedule_count() == 0


@pytest.mark.parametrize(
    "kwargs, param",
    [({"inputs": [1]}, "inputs"), ({"queue_name": 3}, "queue_name"), ({"cron_expr": None}, "cron_expr")],
)
def test_schedule_cron_argument_checks(sched, kwargs, param):
    args = {"workflow_hash": "h", "cron_expr": "* * * * * *", **kwargs}
    with pytest.raises(TypeError) as err:
        sched.schedule_cron(**args)
    assert f"while processing '{param}'" in err.value.__notes__
    assert sched.schedule_count() == 0


def test_add_schedule(sched):
    sched.add_schedule({"schedule_id": "s1", "cron_expr": "0 0 9 * * *", "workflow_hash": "h"})
    assert only(sched)["enabled"] is True and only(sched)["inputs"] == {}
    sched.add_schedule({"schedule_id": "s1", "cron_expr": "0 0 10 * * *", "workflow_hash": "h2",
                        "enabled": False, "inputs": {"a": [1]}})
    got = only(sched)
    assert (got["cron_expr"], got["workflow_hash"], got["enabled"], got["inputs"]) == (
        "0 0 10 * * *", "h2", False, {"a": [1]})


@pytest.mark.parametrize(
    "schedule, exc, message",
    [
        ({"cron_expr": "* * * * * *", "workflow_hash": "h"}, RuntimeError, "schedule dict missing 'schedule_id'"),
        ({"schedule_id": "s", "workflow_hash": "h"}, RuntimeError, "schedule dict missing 'cron_expr'"),
        ({"schedule_id": "s", "cron_expr": "* * * * * *"}, RuntimeError, "schedule dict missing 'workflow_hash'"),
        ({"schedule_id": 1, "cron_expr": "* * * * * *", "workflow_hash": "h"}, TypeError, None),
        ({"schedule_id": "s", "cron_expr": "* * * * * *", "workflow_hash": "h", "enabled": 1}, TypeError, None),
        ({"schedule_id": "s", "cron_expr": "* * * * * *", "workflow_hash": "h", "inputs": "x"}, TypeError, None),
        ({"schedule_id": "s", "cron_expr": "bad", "workflow_hash": "h"}, v.InvalidCron,
         "invalid cron expression: expected 6 fields, got 1"),
        ([("schedule_id", "s")], TypeError, None),
        ({"schedule_id": "s", "cron_expr": "* * * * * *", "workflow_hash": "h", "enabeld": False}, ValueError,
         'unknown key(s) for schedule dict: ["enabeld"] (known: ["schedule_id", "cron_expr", "workflow_hash", '
         '"enabled", "time_limit_secs", "soft_time_limit_secs", "inputs", "retry_policy"]) (did you mean "enabled"?)'),
        ({"schedule_id": "s", "cron_expr": "* * * * * *", "workflow_hash": "h", "Inputs": {}}, ValueError, None),
        ({"schedule_id": "s", "cron_expr": "* * * * * *", "workflow_hash": "h", "time_limit_secs ": 5}, ValueError,
         None),
        ({"schedule_id": "s", "cron_expr": "* * * * * *", "workflow_hash": "h", "time_limit_secs": 0}, ValueError,
         "time_limit_secs must be a positive, finite number of seconds (got 0)"),
        ({"schedule_id": "s", "cron_expr": "* * * * * *", "workflow_hash": "h", "soft_time_limit_secs": True},
         ValueError, "soft_time_limit_secs must be a number of seconds, not a bool"),
        ({"schedule_id": "s", "cron_expr": "* * * * * *", "workflow_hash": "h", "retry_policy": {"max": 3}},
         ValueError, "schedule dict 'retry_policy' must be None: scheduled tasks take the queue's retry policy"),
    ],
)
def test_add_schedule_failures(sched, schedule, exc, message):
    with pytest.raises(exc) as err:
        sched.add_schedule(schedule)
    if message:
        assert str(err.value) == message
    assert sched.schedule_count() == 0


def test_a_listed_schedule_is_added_again_with_its_time_limits(sched):
    sched.add_schedule({"schedule_id": "s1", "cron_expr": "0 0 9 * * *", "workflow_hash": "h",
                        "time_limit_secs": 30, "soft_time_limit_secs": 12.5})
    listed = only(sched)
    assert (listed["time_limit_secs"], listed["soft_time_limit_secs"]) == (30.0, 12.5)
    sched.remove("s1")
    sched.add_schedule(listed)
    assert only(sched) == listed


def test_primitives_remove_and_set_enabled(sched):
    sid = sched.schedule_cron("h", "* * * * * *")
    sched.set_enabled(sid, False)
    assert only(sched)["enabled"] is False
    with pytest.raises(v.ScheduleNotFound) as err:
        sched.set_enabled("absent", True)
    assert str(err.value) == "schedule not found: absent"
    with pytest.raises(TypeError):
        sched.set_enabled(sid, 1)
    assert sched.remove(sid) is True
    assert sched.remove(sid) is False


def test_admin_verbs(sched):
    sid = sched.schedule_cron("h", "0 0 9 * * *")
    assert sched.pause_schedule(sid) is None
    assert only(sched)["enabled"] is False
    assert sched.resume_schedule(schedule_id=sid) is None
    assert only(sched)["enabled"] is True

    with pytest.raises(v.InvalidCron) as err:
        sched.update_cron(sid, "0 0 9 * *")
    assert str(err.value) == "invalid cron expression: expected 6 fields, got 5"
    assert only(sched)["cron_expr"] == "0 0 9 * * *"
    sched.update_cron(sid, "*/2 * * * * *")
    assert only(sched)["cron_expr"] == "*/2 * * * * *"

    assert sched.delete_schedule(sid) is None
    assert sched.schedule_count() == 0


@pytest.mark.parametrize(
    "verb, args",
    [
        ("pause_schedule", ()),
        ("resume_schedule", ()),
        ("update_cron", ("* * * * * *",)),
        ("delete_schedule", ()),
    ],
)
def test_admin_verbs_on_absent_ids(sched, verb, args):
    with pytest.raises(v.ScheduleNotFound) as err:
        getattr(sched, verb)("missing-id", *args)
    assert str(err.value) == "schedule not found: missing-id"
    assert sched.remove("missing-id") is False


def test_update_cron_parses_before_looking_up(sched):
    # A malformed expression is reported even for an absent id: nothing is looked up first.
    with pytest.raises(v.InvalidCron):
        sched.update_cron("missing-id", "nope")


def test_admin_verbs_from_many_threads(sched):
    ids = [sched.schedule_cron("h", "* * * * * *") for _ in range(8)]
    errors = []

    def churn(sid):
        try:
            for i in range(25):
                sched.pause_schedule(sid)
                sched.update_cron(sid, f"{i % 60} * * * * *")
                sched.resume_schedule(sid)
                sched.list_schedules()
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=churn, args=(sid,)) for sid in ids]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert all(s["enabled"] and s["cron_expr"] == "24 * * * * *" for s in sched.list_schedules())
    for sid in ids:
        sched.delete_schedule(sid)
    assert sched.schedule_count() == 0
