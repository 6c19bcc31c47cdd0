"""Splitting a trust-project envelope among children: the checks refuse in their order with
the split's own texts, both functions agree, and a valid split gives one child per request."""

import math

import pytest

from verided._verided import AllocationRequest, ConstraintEnvelope, split_envelope, validate_split


def parent(cost=100.0, hours=10.0):
    env = ConstraintEnvelope()
    if cost is not None:
        env.set_max_cost_per_session(cost)
    if hours is not None:
        env.set_max_session_hours(hours)
    return env


def requests(*ratios):
    return [AllocationRequest(f"c{i}", fin, temp) for i, (fin, temp) in enumerate(ratios)]


@pytest.mark.parametrize("env, reqs, reserve, message", [
    (parent(), [], 0.0, "at least one allocation is required"),
    (parent(), requests((0.1, 0.1)), 1.5, "reserve percentage is invalid: 1.5"),
    (parent(), requests((0.1, 0.1)), math.nan, "reserve percentage is invalid: NaN"),
    (parent(), requests((0.1, 0.1)), -0.5, "reserve percentage is invalid: -0.5"),
    (parent(), requests((0.1, 0.1), (-0.25, 0.1)), 0.0, "negative ratio for child c1, dimension financial: -0.25"),
    (parent(), requests((0.1, math.inf)), 0.0, "non-finite ratio for child c0, dimension temporal: inf"),
    (parent(), requests((0.5, 0.1), (0.4, 0.1)), 0.2, "ratio sum exceeds 1.0 for dimension financial: total = 1.1"),
    (parent(), requests((0.1, 0.5), (0.1, 1.0)), 0.0, "ratio sum exceeds 1.0 for dimension temporal: total = 1.5"),
    (parent(cost=None), requests((0.0, 0.1), (0.2, 0.1)), 0.0,
     "parent dimension financial is unbounded, cannot allocate ratio"),
    (parent(hours=None), requests((0.1, 0.3)), 0.0, "parent dimension temporal is unbounded, cannot allocate ratio"),
])
def test_a_refused_split_raises_the_first_failing_check(env, reqs, reserve, message):
    for function in (split_envelope, validate_split):
        with pytest.raises(ValueError) as info:
            function(env, reqs, reserve)
        assert str(info.value) == message


def test_a_valid_split_gives_one_child_per_request_and_leaves_the_parent():
    env = parent()
    reqs = requests((0.5, 0.25), (0.4, 0.65))
    assert validate_split(env, reqs, 0.0) is None
    assert validate_split(parent=env, requests=reqs, reserve_pct=0.1) is None  # a total of exactly 1 passes
    children = split_envelope(parent=env, requests=tuple(reqs), reserve_pct=0)
    assert [type(c) for c in children] == [ConstraintEnvelope, ConstraintEnvelope]
    assert [c.get_max_cost_per_session() for c in children] == [50.0, 40.0]
    assert [c.get_max_session_hours() for c in children] == [2.5, 6.5]
    assert (env.get_max_cost_per_session(), env.get_max_session_hours()) == (100.0, 10.0)
    # An unbounded dimension can still be split with zero ratios; it stays unbounded.
    [child] = split_envelope(parent(cost=None), requests((0.0, 0.5)), 0.0)
    assert (child.get_max_cost_per_session(), child.get_max_session_hours()) == (None, 5.0)


@pytest.mark.parametrize("args, name", [
    ((object(), [], 0.0), "parent"),
    ((parent(), "ab", 0.0), "requests"),
    ((parent(), [object()], 0.0), "requests"),
    ((parent(), requests((0.1, 0.1)), "half"), "reserve_pct"),
])
def test_arguments_of_the_wrong_type_name_their_parameter(args, name):
    for function in (split_envelope, validate_split):
        with pytest.raises(TypeError) as info:
            function(*args)
        assert info.value.__notes__ == [f"while processing '{name}'"]
