"""A cron text that can never fire is refused on every road that takes one, as crontab and
croniter refuse it: a reversed range (a window across midnight written as one range included)
and days of month that none of the expression's months has. A window that wraps is written as
two ranges, and is accepted."""

import pytest

import verided._verided as v

HINT = " (the start comes after the end; write a window that wraps as two ranges, such as 22-23,0-2)"

REFUSED = [
    ("0 30-10 * * * *", "reversed range: 30-10" + HINT),
    ("0 0 22-2 * * *", "reversed range: 22-2" + HINT),
    ("0 0 9 * * 5-1", "reversed range: 5-1" + HINT),
    ("0 0 9 * * sat-sun", "reversed range: sat-sun" + HINT),
    ("0 0 0 12-1 * *", "reversed range: 12-1" + HINT),
    ("0 0 0 1 12-1 *", "reversed range: 12-1" + HINT),
    ("30-10 * * * * *", "reversed range: 30-10" + HINT),
    ("0 0 0 31 2 *", "the expression never fires: no day of month of [31] falls in the months [2]"),
    ("0 0 0 30 2 *", "the expression never fires: no day of month of [30] falls in the months [2]"),
    ("0 0 0 30,31 2 *", "the expression never fires: no day of month of [30, 31] falls in the months [2]"),
    ("0 0 0 31 4,6,9,11 *",
     "the expression never fires: no day of month of [31] falls in the months [4, 6, 9, 11]"),
]

ACCEPTED = ["0 0 22-23,0-2 * * *", "0 50-59,0-10 * * * *", "0 0 0 29 2 *", "0 0 0 31 2,3 *",
            "0 0 9 * * mon-fri", "0 0 0 30 1-3 *", "0 10-10 * * * *"]


def cron_expression(text):
    v.CronExpression(text)


def scheduler_add(text):
    v.Scheduler().add(v.WorkflowSchedule("s", text, "h"))


def schedule_cron(text):
    v.WorkflowScheduler.builder().build().schedule_cron("h", text)


def add_schedule(text):
    v.WorkflowScheduler.builder().build().add_schedule({"schedule_id": "s", "cron_expr": text, "workflow_hash": "h"})


def update_cron(text):
    sched = v.WorkflowScheduler.builder().build()
    sid = sched.schedule_cron("h", "0 0 9 * * *")
    try:
        sched.update_cron(sid, text)
    finally:
        # A refused expression leaves the one before it in place.
        (only,) = sched.list_schedules()
        assert only["cron_expr"] in ("0 0 9 * * *", text)


ROADS = {
    "CronExpression": (cron_expression, ValueError, ""),
    "Scheduler.add": (scheduler_add, ValueError, "failed to add schedule: "),
    "WorkflowScheduler.schedule_cron": (schedule_cron, v.InvalidCron, ""),
    "WorkflowScheduler.add_schedule": (add_schedule, v.InvalidCron, ""),
    "WorkflowScheduler.update_cron": (update_cron, v.InvalidCron, ""),
}


@pytest.mark.parametrize("text, reason", REFUSED, ids=[t for t, _ in REFUSED])
@pytest.mark.parametrize("road", ROADS, ids=list(ROADS))
def test_a_cron_that_never_fires_is_refused(road, text, reason):
    call, error, prefix = ROADS[road]
    with pytest.raises(error) as refused:
        call(text)
    assert str(refused.value) == f"{prefix}invalid cron expression: {reason}"


@pytest.mark.parametrize("text", ACCEPTED)
@pytest.mark.parametrize("road", ROADS, ids=list(ROADS))
def test_a_cron_that_fires_is_accepted(road, text):
    ROADS[road][0](text)


def test_a_wrapped_window_written_as_two_ranges_fires_across_midnight():
    night = v.CronExpression("0 0 22-23,0-2 * * *")
    assert [h for h in range(24) if night.matches(0, 0, h, 1, 1, 0)] == [0, 1, 2, 22, 23]
