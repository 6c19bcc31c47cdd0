"""A creation time given as a user has it: seconds since 1970, a Python datetime with its
zone, or that datetime's ISO 8601 text, each read as the same instant by the nodes that judge
a record's age (DataRetentionPolicyNode) or a secret's (SecretRotationNode). A time without
an offset names no one instant and is refused, as is any text that is no time."""

import datetime
import time

import pytest

import verided

UTC = datetime.timezone.utc
NOW = datetime.datetime.now(UTC)
OLD = NOW - datetime.timedelta(days=40)
FRESH = NOW - datetime.timedelta(days=5)
EAST = datetime.timezone(datetime.timedelta(hours=9))


def run_one(node_type, inputs):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", {})
    return verided.Runtime(registry).execute(builder.build(registry), inputs)["results"]["n"]


# (created_at of an old record, of a fresh one): the same instants in every form.
FORMS = [
    (int(OLD.timestamp()), int(FRESH.timestamp())),
    (OLD.timestamp(), FRESH.timestamp()),
    (OLD, FRESH),
    (OLD.astimezone(EAST), FRESH.astimezone(EAST)),
    (OLD.isoformat(), FRESH.isoformat()),
    (OLD.strftime("%Y-%m-%dT%H:%M:%SZ"), FRESH.strftime("%Y-%m-%dT%H:%M:%S.%fZ")),
]


@pytest.mark.parametrize("old, fresh", FORMS, ids=lambda x: type(x).__name__)
def test_retention_reads_seconds_datetimes_and_iso_texts_as_the_same_instant(old, fresh):
    out = run_one("DataRetentionPolicyNode", {
        "operation": "evaluate", "policy": {"retention_days": 30},
        "records": [{"id": "old", "created_at": old}, {"id": "fresh", "created_at": fresh}]})
    assert out["result"] == {"expired_ids": ["old"], "retained_ids": ["fresh"]}


# (created_at, words the refusal holds)
REFUSED = [
    (datetime.datetime(2024, 1, 31, 12, 0), "without an offset"),
    ("2024-01-31T12:00:00", "without an offset"),
    ("2024-01-31", "ISO 8601"),
    ("yesterday", "ISO 8601"),
    (True, "ISO 8601"),
    ([1], "ISO 8601"),
]


@pytest.mark.parametrize("given, words", REFUSED, ids=repr)
def test_retention_refuses_a_time_that_names_no_instant(given, words):
    with pytest.raises(Exception) as info:
        run_one("DataRetentionPolicyNode", {"operation": "evaluate", "records": [{"id": "r", "created_at": given}]})
    assert "records[0].created_at" in str(info.value) and words in str(info.value)


@pytest.mark.parametrize("created_at", [int(OLD.timestamp()), OLD.timestamp(), OLD, OLD.isoformat()],
                         ids=lambda x: type(x).__name__)
def test_secret_rotation_reads_the_secrets_age_from_any_form_of_its_time(created_at):
    out = run_one("SecretRotationNode", {"secret_type": "api_key", "current_value": "k" * 40,
                                         "rotation_policy": {"max_age_days": 30}, "created_at": created_at})
    assert out["rotation_needed"] is True and "days" in out["rotation_reason"]
    fresh = run_one("SecretRotationNode", {"secret_type": "api_key", "current_value": "k" * 40,
                                           "rotation_policy": {"max_age_days": 30}, "created_at": time.time()})
    assert fresh["rotation_needed"] is False


def test_secret_rotation_refuses_a_naive_time():
    with pytest.raises(Exception, match="without an offset"):
        run_one("SecretRotationNode", {"secret_type": "api_key", "current_value": "k" * 40,
                                       "created_at": datetime.datetime(2024, 1, 1)})
