"""The five dimension objects of the trust project's envelope in JSON: what a dimension may
leave out, what it skips, what it refuses (with the position), and how it is written back."""

import json

import pytest

from verided._verided import ConstraintEnvelope

DIMENSIONS = ("operational", "data_access", "financial", "temporal", "communication")


def envelope_text(dimension, raw):
    """A complete envelope document whose `dimension` member is the raw JSON text given."""
    base = json.loads(ConstraintEnvelope().to_json())
    base[dimension] = "@@"
    return json.dumps(base).replace('"@@"', raw)


def read(dimension, raw):
    envelope = ConstraintEnvelope.from_json(envelope_text(dimension, raw))
    return json.loads(envelope.to_json())[dimension]


@pytest.mark.parametrize("dimension, raw, written", [
    ("operational", "{}", {"allowed_actions": None, "blocked_actions": []}),
    ("operational", "[]", {"allowed_actions": None, "blocked_actions": []}),
    ("operational", '{"allowed_actions": [], "extra": {"deep": [1, {"x": null}]}, "more": "text"}',
     {"allowed_actions": [], "blocked_actions": []}),
    ("operational", '{"allowed_actions": null}', {"allowed_actions": None, "blocked_actions": []}),
    ("operational", '[["a", "a"], ["b"]]', {"allowed_actions": ["a", "a"], "blocked_actions": ["b"]}),
    ("financial", '{"budget_tracking": true}',
     {"max_cost_per_session": None, "max_cost_per_action": None, "budget_tracking": True}),
    ("financial", '{"max_cost_per_session": 5}',
     {"max_cost_per_session": 5.0, "max_cost_per_action": None, "budget_tracking": False}),
    ("temporal", '{"allowed_hours": [[9, 17], [20, 22]], "cooldown_minutes": 18446744073709551615}',
     {"max_session_hours": None, "allowed_hours": [[9, 17], [20, 22]], "cooldown_minutes": 18446744073709551615}),
    ("temporal", '{"allowed_hours": [[0, 255]]}',
     {"max_session_hours": None, "allowed_hours": [[0, 255]], "cooldown_minutes": None}),
    ("communication", "[null]", {"allowed_channels": None, "blocked_channels": [], "requires_review": False}),
    ("data_access", '{"r\\u0065ad_paths": ["/a"]}',
     {"read_paths": ["/a"], "write_paths": None, "blocked_paths": [], "blocked_patterns": []}),
])
def test_dimensions_read_defaults_skip_unknown_members_and_write_back(dimension, raw, written):
    assert read(dimension, raw) == written


def test_five_written_as_one_integer_reads_as_a_float():
    text = ConstraintEnvelope.from_json(envelope_text("financial", '{"max_cost_per_session": 5}')).to_json()
    assert '"max_cost_per_session": 5.0' in text


@pytest.mark.parametrize("dimension, raw, message", [
    ("temporal", "null", "invalid type: null, expected struct TemporalConstraints"),
    ("operational", '"x"', 'invalid type: string "x", expected struct OperationalConstraints'),
    ("financial", "7", "invalid type: integer `7`, expected struct FinancialConstraints"),
    ("communication", '{"allowed_channels": [],\n "allowed_channels": []}', "duplicate field `allowed_channels`"),
    ("data_access", '{"blocked_paths": null}', "invalid type: null, expected a sequence"),
    ("data_access", '{"blocked_patterns": [1]}', "invalid type: integer `1`, expected a string"),
    ("financial", '{"budget_tracking": null}', "invalid type: null, expected a boolean"),
    ("financial", '{"max_cost_per_action": "5"}', 'invalid type: string "5", expected f64'),
    ("temporal", '{"allowed_hours": [[9]]}', "invalid length 1, expected a tuple of size 2"),
    ("temporal", '{"allowed_hours": [[]]}', "invalid length 0, expected a tuple of size 2"),
    ("temporal", '{"allowed_hours": [[9, 17, 20]]}', "trailing characters"),
    ("temporal", '{"allowed_hours": [[9, 17,]]}', "trailing comma"),
    ("temporal", '{"allowed_hours": [5]}', "invalid type: integer `5`, expected a tuple of size 2"),
    ("temporal", '{"allowed_hours": {"9": 17}}', "invalid type: map, expected a sequence"),
    ("temporal", '{"allowed_hours": [[9, 300]]}', "invalid value: integer `300`, expected u8"),
    ("temporal", '{"cooldown_minutes": -5}', "invalid value: integer `-5`, expected u64"),
    ("temporal", '{"cooldown_minutes": 1.5}', "invalid type: floating point `1.5`, expected u64"),
    ("operational", "[[], [], []]", "trailing characters"),
    ("operational", "[[], [],]", "trailing comma"),
])
def test_dimension_refusals_carry_the_position(dimension, raw, message):
    with pytest.raises(ValueError) as raised:
        ConstraintEnvelope.from_json(envelope_text(dimension, raw))
    text = str(raised.value)
    head, _, position = text.rpartition(" at line ")
    assert head == message
    line, _, column = position.partition(" column ")
    assert line.isdigit() and column.isdigit()


def test_a_repeated_member_is_reported_at_its_second_name():
    with pytest.raises(ValueError) as raised:
        ConstraintEnvelope.from_json(envelope_text("communication", '{"allowed_channels": [],\n "allowed_channels": []}'))
    assert str(raised.value).endswith(" at line 2 column 19")
