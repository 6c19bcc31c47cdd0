"""CronExpression, WorkflowSchedule and the plain Scheduler table."""

import inspect

import pytest

import verided._verided as v


# --- CronExpression

@pytest.mark.parametrize(
    "expr, components, expected",
    [
        ("0 */5 * * * *", (0, 5, 12, 15, 6, 3), True),
        ("0 */5 * * * *", (1, 5, 12, 15, 6, 3), False),
        ("0 */5 * * * *", (0, 7, 12, 15, 6, 3), False),
        ("0 0 9 * * mon-fri", (0, 0, 9, 1, 1, 1), True),
        ("0 0 9 * * mon-fri", (0, 0, 9, 1, 1, 0), False),
        # Day of month and day of week must both match.
        ("0 0 0 1 * 1", (0, 0, 0, 1, 1, 2), False),
        ("0 0 0 1 * 1", (0, 0, 0, 1, 1, 1), True),
        ("0,30 0 0 * * *", (30, 0, 0, 31, 12, 6), True),
    ],
)
def test_cron_matches(expr, components, expected):
    assert v.CronExpression(expr).matches(*components) is expected


def test_cron_keeps_the_callers_text():
    c = v.CronExpression("  0 0 9 * * *\t")
    assert str(c) == "  0 0 9 * * *\t"
    assert repr(c) == 'CronExpression("  0 0 9 * * *\\t")'
    assert repr(v.CronExpression("0 0 9 * * *")) == 'CronExpression("0 0 9 * * *")'


@pytest.mark.parametrize(
    "expr, message",
    [
        ("0 0 9 * *", "invalid cron expression: expected 6 fields, got 5"),
        ("0 0 9 * * * *", "invalid cron expression: expected 6 fields, got 7"),
    ],
)
def test_cron_refuses_bad_expressions(expr, message):
    with pytest.raises(ValueError) as err:
        v.CronExpression(expr)
    assert str(err.value) == message


def test_cron_refuses_out_of_range_fields():
    with pytest.raises(ValueError, match="^invalid cron expression: "):
        v.CronExpression("61 * * * * *")


@pytest.mark.parametrize(
    "value, exc, message",
    [
        (-1, OverflowError, None),
        (2**32, OverflowError, "out of range integral type conversion attempted"),
        ("0", TypeError, None),
        (1.5, TypeError, None),
    ],
)
def test_cron_matches_argument_checks(value, exc, message):
    c = v.CronExpression("* * * * * *")
    with pytest.raises(exc) as err:
        c.matches(0, 0, 0, 1, 1, dow=value)
    if message:
        assert str(err.value) == message
    assert "while processing 'dow'" in getattr(err.value, "__notes__", [])


def test_cron_signature_and_docs():
    assert str(inspect.signature(v.CronExpression)) == "(expr)"
    assert v.CronExpression.__doc__.startswith("A parsed cron expression for matching against timestamps.")
    assert v.CronExpression.matches.__doc__.startswith("Check if the given time components match this expression.")
    assert str(inspect.signature(v.Scheduler)) == "()"


# --- WorkflowSchedule

def test_schedule_defaults_and_text_forms():
    s = v.WorkflowSchedule("hourly-sync", "0 0 * * * *", "hash-abc")
    assert (s.schedule_id, s.cron_expr, s.workflow_hash, s.enabled, s.inputs) == (
        "hourly-sync", "0 0 * * * *", "hash-abc", True, {})
    assert repr(s) == str(s) == 'WorkflowSchedule("hourly-sync", "0 0 * * * *", enabled=true)'
    off = v.WorkflowSchedule('q"id', "not a cron", "h", enabled=False)
    assert repr(off) == 'WorkflowSchedule("q\\"id", "not a cron", enabled=false)'
    assert str(inspect.signature(v.WorkflowSchedule)) == (
        "(schedule_id, cron_expr, workflow_hash, enabled=True, inputs=None)")


def test_schedule_inputs_are_copies():
    s = v.WorkflowSchedule("a", "* * * * * *", "h", inputs={"n": 1, "nested": {"x": [1, 2]}})
    got = s.inputs
    got["n"] = 99
    got["nested"]["x"].append(3)
    assert s.inputs == {"n": 1, "nested": {"x": [1, 2]}}


@pytest.mark.parametrize(
    "kwargs, param",
    [
        ({"enabled": 1}, "enabled"),
        ({"enabled": None}, "enabled"),
        ({"inputs": [1, 2]}, "inputs"),
    ],
)
def test_schedule_argument_checks(kwargs, param):
    with pytest.raises(TypeError) as err:
        v.WorkflowSchedule("a", "* * * * * *", "h", **kwargs)
    assert f"while processing '{param}'" in err.value.__notes__


def test_schedule_accepts_numpy_bool():
    np = pytest.importorskip("numpy")
    assert v.WorkflowSchedule("a", "* * * * * *", "h", enabled=np.bool_(False)).enabled is False


def test_schedule_refuses_non_str_keys():
    with pytest.raises(TypeError, match="dict keys must be strings"):
        v.WorkflowSchedule("a", "* * * * * *", "h", inputs={1: "x"})


# --- Scheduler

def test_scheduler_table():
    s = v.Scheduler()
    assert repr(s) == "Scheduler(schedules=0)" and len(s) == 0

    s.add(v.WorkflowSchedule("daily", "0 0 9 * * *", "hash1", inputs={"k": "v"}))
    # Replacing by id keeps the count.
    s.add(v.WorkflowSchedule("daily", "0 30 9 * * *", "hash2"))
    s.add(v.WorkflowSchedule("other", "* * * * * *", "hash3", enabled=False))
    assert s.schedule_count() == len(s) == 2
    assert repr(s) == "Scheduler(schedules=2)"
    by_id = {x.schedule_id: x for x in s.list_schedules()}
    assert by_id["daily"].cron_expr == "0 30 9 * * *" and by_id["daily"].workflow_hash == "hash2"
    assert by_id["other"].enabled is False

    s.set_enabled("other", True)
    assert {x.schedule_id: x.enabled for x in s.list_schedules()}["other"] is True

    assert s.remove("daily") is True
    assert s.remove("daily") is False
    assert s.schedule_count() == 1


def test_scheduler_errors_leave_the_table_unchanged():
    s = v.Scheduler()
    with pytest.raises(ValueError) as err:
        s.add(v.WorkflowSchedule("bad", "0 0 9 * *", "h"))
    assert str(err.value) == "failed to add schedule: invalid cron expression: expected 6 fields, got 5"
    assert len(s) == 0

    with pytest.raises(ValueError) as err:
        s.set_enabled("absent", False)
    assert str(err.value) == "schedule not found: absent"

    with pytest.raises(TypeError) as err:
        s.add({"schedule_id": "x"})
    assert "while processing 'schedule'" in err.value.__notes__

    s.add(v.WorkflowSchedule("a", "* * * * * *", "h"))
    with pytest.raises(TypeError) as err:
        s.set_enabled("a", 1)
    assert "while processing 'enabled'" in err.value.__notes__


def test_scheduler_accepts_schedule_subclasses():
    class Mine(v.WorkflowSchedule):
        pass

    s = v.Scheduler()
    s.add(Mine("m", "* * * * * *", "h"))
    assert [x.schedule_id for x in s.list_schedules()] == ["m"]


def test_scheduler_stop_is_idempotent_and_keeps_schedules():
    s = v.Scheduler()
    s.add(v.WorkflowSchedule("a", "* * * * * *", "h"))
    assert s.stop() is None
    assert s.stop() is None
    assert s.schedule_count() == 1
    s.add(v.WorkflowSchedule("b", "* * * * * *", "h"))
    assert len(s) == 2
