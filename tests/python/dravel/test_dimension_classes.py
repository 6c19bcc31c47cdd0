"""The five constraint dimension classes from Python: defaults, attribute conversion and refusal,
the representations and the plain-object identity."""

import collections
import math

import numpy
import pytest

from verided._verided import (CommunicationConstraints, DataAccessConstraints, FinancialConstraints,
                              OperationalConstraints, TemporalConstraints)

CLASSES = {
    FinancialConstraints: ("Financial cost constraints dimension.",
                           "FinancialConstraints(session=None, action=None, tracking=false)",
                           {"max_cost_per_session": None, "max_cost_per_action": None, "budget_tracking": False}),
    TemporalConstraints: ("Temporal constraints dimension.", "TemporalConstraints(max_hours=None, cooldown=None)",
                          {"max_session_hours": None, "allowed_hours": None, "cooldown_minutes": None}),
    OperationalConstraints: ("Operational action constraints dimension.",
                             "OperationalConstraints(blocked=0, allowed=None)",
                             {"allowed_actions": None, "blocked_actions": []}),
    DataAccessConstraints: ("Data access path constraints dimension.",
                            "DataAccessConstraints(blocked_paths=0, blocked_patterns=0)",
                            {"read_paths": None, "write_paths": None, "blocked_paths": [], "blocked_patterns": []}),
    CommunicationConstraints: ("Communication channel constraints dimension.",
                               "CommunicationConstraints(blocked=0, requires_review=false)",
                               {"allowed_channels": None, "blocked_channels": [], "requires_review": False}),
}

ATTRIBUTE_DOCS = {
    (TemporalConstraints, "allowed_hours"): "Allowed time-of-day windows as list of (start_hour, end_hour) tuples.",
    (OperationalConstraints, "allowed_actions"): "Allowed actions (None means unrestricted).",
    (OperationalConstraints, "blocked_actions"): "Blocked actions.",
}


@pytest.mark.parametrize("cls", list(CLASSES), ids=lambda c: c.__name__)
def test_new_objects_hold_the_defaults(cls):
    doc, shown, defaults = CLASSES[cls]
    assert (cls.__doc__, cls.__text_signature__) == (doc, "()")
    obj = cls()
    assert repr(obj) == shown
    assert {name: getattr(obj, name) for name in defaults} == defaults
    for name in defaults:
        assert getattr(cls, name).__doc__ == ATTRIBUTE_DOCS.get((cls, name))
    with pytest.raises(TypeError):
        cls(1)
    with pytest.raises(TypeError):
        cls(max_cost_per_session=1.0)


@pytest.mark.parametrize("cls", list(CLASSES), ids=lambda c: c.__name__)
def test_plain_objects_compare_and_hash_by_identity(cls):
    a, b = cls(), cls()
    assert a != b and a == a
    assert len({a, b}) == 2
    name = next(iter(CLASSES[cls][2]))
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        delattr(a, name)
    assert getattr(a, name) == CLASSES[cls][2][name]


Pair = collections.namedtuple("Pair", "start end")


@pytest.mark.parametrize(
    "cls, name, value, read_back, shown",
    [
        (FinancialConstraints, "max_cost_per_session", 10, 10.0,
         "FinancialConstraints(session=Some(10.0), action=None, tracking=false)"),
        (FinancialConstraints, "max_cost_per_action", 0.25, 0.25,
         "FinancialConstraints(session=None, action=Some(0.25), tracking=false)"),
        (FinancialConstraints, "max_cost_per_action", -3, -3.0,
         "FinancialConstraints(session=None, action=Some(-3.0), tracking=false)"),
        (FinancialConstraints, "budget_tracking", True, True,
         "FinancialConstraints(session=None, action=None, tracking=true)"),
        (FinancialConstraints, "budget_tracking", numpy.bool_(True), True,
         "FinancialConstraints(session=None, action=None, tracking=true)"),
        (TemporalConstraints, "max_session_hours", 8, 8.0, "TemporalConstraints(max_hours=Some(8.0), cooldown=None)"),
        (TemporalConstraints, "cooldown_minutes", 18446744073709551615, 18446744073709551615,
         "TemporalConstraints(max_hours=None, cooldown=Some(18446744073709551615))"),
        (TemporalConstraints, "allowed_hours", [(9, 17)], [(9, 17)], "TemporalConstraints(max_hours=None, cooldown=None)"),
        (TemporalConstraints, "allowed_hours", [(25, 3), Pair(0, 255)], [(25, 3), (0, 255)], None),
        (TemporalConstraints, "allowed_hours", [], [], None),
        (OperationalConstraints, "allowed_actions", [], [], "OperationalConstraints(blocked=0, allowed=Some(0))"),
        (OperationalConstraints, "allowed_actions", ("read", "read"), ["read", "read"],
         "OperationalConstraints(blocked=0, allowed=Some(2))"),
        (OperationalConstraints, "blocked_actions", ("deploy", "delete"), ["deploy", "delete"],
         "OperationalConstraints(blocked=2, allowed=None)"),
        (DataAccessConstraints, "read_paths", [], [], "DataAccessConstraints(blocked_paths=0, blocked_patterns=0)"),
        (DataAccessConstraints, "blocked_patterns", ["*.env", "/etc/**"], ["*.env", "/etc/**"],
         "DataAccessConstraints(blocked_paths=0, blocked_patterns=2)"),
        (CommunicationConstraints, "blocked_channels", ["email"], ["email"],
         "CommunicationConstraints(blocked=1, requires_review=false)"),
        (CommunicationConstraints, "requires_review", True, True,
         "CommunicationConstraints(blocked=0, requires_review=true)"),
        (CommunicationConstraints, "allowed_channels", [], [], "CommunicationConstraints(blocked=0, requires_review=false)"),
    ],
)
def test_assignment_converts_and_reads_back(cls, name, value, read_back, shown):
    obj = cls()
    setattr(obj, name, value)
    got = getattr(obj, name)
    assert got == read_back and type(got) is type(read_back)
    if isinstance(got, list) and got and isinstance(got[0], tuple):
        assert all(type(pair) is tuple for pair in got)
    if shown is not None:
        assert repr(obj) == shown
    if CLASSES[cls][2][name] is None:
        setattr(obj, name, None)
        assert getattr(obj, name) is None
        assert repr(obj) == CLASSES[cls][1]


@pytest.mark.parametrize(
    "value, shown",
    [(1e-5, "1e-5"), (0.0001, "0.0001"), (2.5e20, "2.5e20"), (1e16, "1e16"), (1e15, "1000000000000000.0"),
     (0.0, "0.0"), (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")],
)
def test_floats_are_kept_as_given_and_shown_in_their_shortest_form(value, shown):
    obj = FinancialConstraints()
    obj.max_cost_per_session = value
    assert obj.max_cost_per_session == value or math.isnan(obj.max_cost_per_session)
    assert repr(obj) == f"FinancialConstraints(session=Some({shown}), action=None, tracking=false)"


class Floaty:
    def __float__(self):
        return 2.5


class Indexy:
    def __index__(self):
        return 7


def test_float_fields_take_the_float_and_index_conversions():
    obj = TemporalConstraints()
    obj.max_session_hours = Floaty()
    assert obj.max_session_hours == 2.5
    obj.max_session_hours = Indexy()
    assert obj.max_session_hours == 7.0


@pytest.mark.parametrize(
    "cls, name, value, error, message, note",
    [
        (FinancialConstraints, "max_cost_per_session", "10", TypeError, None, "v"),
        (FinancialConstraints, "budget_tracking", 1, TypeError, None, "v"),
        (FinancialConstraints, "budget_tracking", None, TypeError, None, "v"),
        (TemporalConstraints, "cooldown_minutes", -1, OverflowError, None, "v"),
        (TemporalConstraints, "cooldown_minutes", 2**64, OverflowError, None, "v"),
        (TemporalConstraints, "cooldown_minutes", 1.5, TypeError, None, "v"),
        (TemporalConstraints, "allowed_hours", [(9, 17, 20)], ValueError,
         "expected tuple of length 2, but got tuple of length 3", "v"),
        (TemporalConstraints, "allowed_hours", [(9,)], ValueError,
         "expected tuple of length 2, but got tuple of length 1", "v"),
        (TemporalConstraints, "allowed_hours", [[9, 17]], TypeError, None, "v"),
        (TemporalConstraints, "allowed_hours", [(9, 300)], OverflowError,
         "out of range integral type conversion attempted", "v"),
        (TemporalConstraints, "allowed_hours", [(-1, 3)], OverflowError,
         "out of range integral type conversion attempted", "v"),
        (TemporalConstraints, "allowed_hours", [(2**70, 3)], OverflowError,
         "out of range integral type conversion attempted", "v"),
        (TemporalConstraints, "allowed_hours", [(9.0, 17)], TypeError, None, "v"),
        (TemporalConstraints, "allowed_hours", "917", TypeError, "Can't extract `str` to `Vec`", "v"),
        (OperationalConstraints, "blocked_actions", "deploy", TypeError, "Can't extract `str` to `Vec`", "actions"),
        (OperationalConstraints, "blocked_actions", None, TypeError, None, "actions"),
        (OperationalConstraints, "allowed_actions", ["read", 3], TypeError, None, "actions"),
        (OperationalConstraints, "allowed_actions", 5, TypeError, None, "actions"),
        (DataAccessConstraints, "read_paths", "/tmp", TypeError, "Can't extract `str` to `Vec`", "paths"),
        (DataAccessConstraints, "write_paths", [b"/tmp"], TypeError, None, "paths"),
        (DataAccessConstraints, "blocked_paths", None, TypeError, None, "paths"),
        (DataAccessConstraints, "blocked_patterns", {"*.env": 1}, TypeError, None, "patterns"),
        (CommunicationConstraints, "blocked_channels", "email", TypeError, "Can't extract `str` to `Vec`", "v"),
        (CommunicationConstraints, "requires_review", 0, TypeError, None, "v"),
    ],
)
def test_a_refused_value_names_the_argument_and_changes_nothing(cls, name, value, error, message, note):
    obj = cls()
    before = {"max_cost_per_session": 1.5, "budget_tracking": True, "cooldown_minutes": 30,
              "allowed_hours": [(8, 12)], "blocked_actions": ["rm"], "allowed_actions": ["read"],
              "read_paths": ["/data"], "write_paths": ["/out"], "blocked_paths": ["/etc"],
              "blocked_patterns": ["*.key"], "blocked_channels": ["sms"], "requires_review": True}[name]
    setattr(obj, name, before)
    shown = repr(obj)
    with pytest.raises(error) as raised:
        setattr(obj, name, value)
    if message is not None:
        assert str(raised.value) == message
    assert raised.value.__notes__ == [f"while processing '{note}'"]
    assert getattr(obj, name) == before
    assert repr(obj) == shown


def test_returned_lists_are_copies():
    paths = DataAccessConstraints()
    paths.blocked_paths = ["/etc"]
    paths.blocked_paths.append("/root")
    assert paths.blocked_paths == ["/etc"]
    given = ["a"]
    ops = OperationalConstraints()
    ops.allowed_actions = given
    given.append("b")
    assert ops.allowed_actions == ["a"]
    hours = TemporalConstraints()
    hours.allowed_hours = [(9, 17)]
    hours.allowed_hours.append((1, 2))
    assert hours.allowed_hours == [(9, 17)]
