"""The evidence tracker and its small values: signed records, running totals checked against
limits, strict argument types, and concurrent use with the interpreter lock released."""

import re
import threading

import pytest

from verided import _verided as v

UNLIMITED = 2 ** 64 - 1
KINDS = ["llm_call", "tool_call", "data_access", "sub_agent_spawn", "user_interaction", "policy_decision"]


@pytest.fixture
def tracker():
    return v.VrixTracker("agent-1", v.VrixKeyPair.generate())


def record(tracker, kind="llm_call", tokens=0, ms=0, calls=0, outcome=None, details=None):
    return tracker.record_action(getattr(v.VrixActionType, kind)(), details or {},
                                 outcome or v.VrixActionOutcome.success(),
                                 v.VrixResourceConsumption(tokens_used=tokens, api_calls_made=calls, duration_ms=ms))


def limits(llm=UNLIMITED, tool=UNLIMITED, tokens=UNLIMITED, secs=UNLIMITED):
    return v.VrixResourceLimits(llm, tool, tokens, secs)


def test_new_tracker(tracker):
    assert tracker.record_count() == 0
    assert tracker.check_resource_limits(v.VrixResourceLimits(0, 0, 0, 0)) is None
    assert repr(tracker) == "VrixTracker(agent='agent-1')"


def test_constructor_checks():
    with pytest.raises(ValueError, match="^agent ID must not be empty$"):
        v.VrixTracker("", v.VrixKeyPair.generate())
    with pytest.raises(TypeError) as caught:
        v.VrixTracker(1, "not a key")
    assert "agent_id" in str(caught.value.__notes__)


def test_record_dict(tracker):
    result = record(tracker, tokens=100, ms=1500, outcome=v.VrixActionOutcome.failure("timeout"),
                    details={"b": [1, 2], "a": 1})
    assert list(result) == ["record_id", "agent_id", "action_type", "outcome", "timestamp", "tokens_used"]
    assert re.match(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$", result["record_id"])
    assert result["agent_id"] == "agent-1" and result["action_type"] == "llm_call"
    assert result["outcome"] == "failure: timeout" and result["tokens_used"] == 100
    assert result["timestamp"].endswith("+00:00")
    assert tracker.record_count() == 1


def test_totals_against_limits(tracker):
    record(tracker, tokens=100, ms=1500)
    with pytest.raises(ValueError) as caught:
        tracker.check_resource_limits(limits(llm=0, tokens=0))
    assert str(caught.value) == "resource limit exceeded: llm_calls (limit: 0, used: 1)"
    assert tracker.check_resource_limits(limits(llm=1)) is None
    with pytest.raises(ValueError, match=r"^resource limit exceeded: execution_secs \(limit: 1, used: 2\)$"):
        tracker.check_resource_limits(limits(secs=1))
    with pytest.raises(ValueError, match=r"^resource limit exceeded: total_tokens \(limit: 99, used: 100\)$"):
        tracker.check_resource_limits(limits(tokens=99))


@pytest.mark.parametrize("ms, secs", [(0, 0), (1000, 1), (1001, 2)])
def test_seconds_round_up(tracker, ms, secs):
    record(tracker, "data_access", ms=ms)
    assert tracker.check_resource_limits(limits(secs=secs)) is None
    if secs:
        with pytest.raises(ValueError):
            tracker.check_resource_limits(limits(secs=secs - 1))


@pytest.mark.parametrize("kind", KINDS[2:])
def test_other_kinds_raise_no_call_counter(tracker, kind):
    record(tracker, kind, tokens=5, calls=3)
    assert tracker.check_resource_limits(limits(llm=0, tool=0)) is None
    with pytest.raises(ValueError, match="total_tokens"):
        tracker.check_resource_limits(limits(llm=0, tool=0, tokens=4))


@pytest.mark.parametrize("args, name", [
    (("llm_call", {}, "ok", "res"), "action_type"),
    ((None, [("a", 1)], None, None), "details"),
    ((None, {}, "success", None), "outcome"),
    ((None, {}, None, object()), "resources"),
])
def test_record_action_argument_types(tracker, args, name):
    defaults = (v.VrixActionType.llm_call(), {}, v.VrixActionOutcome.success(), v.VrixResourceConsumption())
    call = [d if a is None else a for a, d in zip(args, defaults)]
    with pytest.raises(TypeError) as caught:
        tracker.record_action(*call)
    assert name in str(caught.value.__notes__)
    assert tracker.record_count() == 0


def test_non_str_detail_key_records_nothing(tracker):
    with pytest.raises(TypeError):
        record(tracker, details={1: "x"})
    assert tracker.record_count() == 0


def test_concurrent_recording_from_threads(tracker):
    errors = []

    def work():
        try:
            for _ in range(50):
                record(tracker, "tool_call", tokens=1)
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == [] and tracker.record_count() == 200
    assert tracker.check_resource_limits(limits(tool=200, tokens=200)) is None
    with pytest.raises(ValueError, match="tool_calls"):
        tracker.check_resource_limits(limits(tool=199))


def test_action_type_values():
    assert v.VrixActionType.tool_call() == v.VrixActionType.tool_call()
    assert v.VrixActionType.tool_call() != v.VrixActionType.llm_call()
    assert v.VrixActionType.llm_call() != 0 and not (v.VrixActionType.llm_call() == 0)
    with pytest.raises(TypeError):
        hash(v.VrixActionType.tool_call())
    assert str(v.VrixActionType.sub_agent_spawn()) == "sub_agent_spawn"
    assert [repr(getattr(v.VrixActionType, k)()) for k in KINDS] == [f"VrixActionType.{k}" for k in KINDS]
    with pytest.raises(TypeError):
        v.VrixActionType()
    with pytest.raises(TypeError):
        v.VrixActionType.llm_call() < v.VrixActionType.tool_call()


def test_outcomes():
    assert str(v.VrixActionOutcome.success()) == "success"
    assert str(v.VrixActionOutcome.partial("")) == "partial: "
    assert repr(v.VrixActionOutcome.failure("x")) == "VrixActionOutcome(failure: x)"
    assert v.VrixActionOutcome.failure("x") == v.VrixActionOutcome.failure("x")
    assert v.VrixActionOutcome.failure("x") != v.VrixActionOutcome.partial("x")
    assert v.VrixActionOutcome.success() == v.VrixActionOutcome.success()


@pytest.mark.parametrize("level, expected", [
    (0, (0, 0, 0, 0)), (1, (5, 0, 8192, 30)), (2, (50, 20, 100000, 300)), (3, (500, 200, 1000000, 3600)),
    (4, (UNLIMITED,) * 4),
])
def test_limits_for_level(level, expected):
    got = v.VrixResourceLimits.for_level(level)
    assert (got.max_llm_calls, got.max_tool_calls, got.max_total_tokens, got.max_execution_secs) == expected


def test_limits_and_dimensions_faces():
    assert repr(v.VrixResourceLimits()) == "VrixResourceLimits(llm=50, tool=20, tokens=100000, secs=300)"
    with pytest.raises(ValueError, match="^trust level must be 0-4, got 5$"):
        v.VrixResourceLimits.for_level(5)
    with pytest.raises(ValueError, match="^trust level must be 0-4, got 9$"):
        v.VrixConstraintDimensions.for_level(9)
    d = v.VrixConstraintDimensions.for_level(3)
    assert (d.allow_network, d.allow_filesystem, d.allow_code_execution, d.allow_delegation) == (True, True, False, True)
    assert repr(d) == ("VrixConstraintDimensions(network=true, fs=true, code=false, state=true, delegation=true, "
                       "tokens=65536)")
    c = v.VrixResourceConsumption(1, 2, 3)
    assert repr(c) == "VrixResourceConsumption(tokens=1, api_calls=2, ms=3)" and c.estimated_cost_microdollars is None
    with pytest.raises(OverflowError):
        v.VrixResourceConsumption(api_calls_made=2 ** 32)


def test_verify_options():
    assert repr(v.VrixVerifyOptions()) == "VrixVerifyOptions(dry_run=false, verbose=false)"
    options = v.VrixVerifyOptions.dry_run()
    assert options.is_dry_run is True and options.is_verbose is False
    assert v.VrixVerifyOptions(verbose=True).is_verbose is True


def test_nonce_tracker_refuses_replays():
    tracker = v.VrixNonceTracker()
    assert len(tracker) == 0 and repr(tracker) == "VrixNonceTracker(entries=0)"
    nonce = "ab" * 32
    tracker.check_and_record(nonce)
    with pytest.raises(ValueError, match="^nonce replay detected$"):
        tracker.check_and_record(nonce.upper())
    assert len(tracker) == 1
    with pytest.raises(ValueError, match="^invalid hex: Odd number of digits$"):
        tracker.check_and_record("a" * 63)
    with pytest.raises(ValueError, match="^nonce must be 32 bytes, got 33$"):
        tracker.check_and_record("a" * 66)
    with pytest.raises(ValueError, match="^invalid hex: Invalid character 'z' at position 0$"):
        tracker.check_and_record("z" * 64)
    assert len(tracker) == 1
    tracker.cleanup()
    assert len(tracker) == 1


def test_nonce_tracker_cleanup_forgets_aged_nonces():
    tracker = v.VrixNonceTracker(max_age_secs=0)
    tracker.check_and_record("cd" * 32)
    tracker.cleanup()
    assert len(tracker) == 0
    tracker.check_and_record("cd" * 32)
    with pytest.raises(OverflowError):
        v.VrixNonceTracker(-1)
