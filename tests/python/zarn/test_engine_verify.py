"""The governance engine object: construction, action verification and its verdicts, and
the conventions every method shares (argument conversion with notes, engine failures)."""

import json
import math
import threading

import pytest

import verided._verided as native

from spelling_support import NEIGHBOURS, cases
from zarn_support import ORG, engine, envelope, role_envelope


def notes_of(info):
    return getattr(info.value, "__notes__", [])


def test_engine_builds_from_a_json_definition_only():
    empty = native.ZarnGovernanceEngine('{"org_id":"test","name":"Test","departments":[]}')
    assert repr(empty) == "ZarnGovernanceEngine(...)"
    assert native.ZarnGovernanceEngine.__text_signature__ == "(org_def_json)"
    with pytest.raises(ValueError, match=r"^invalid JSON: .* at line 1 column \d+$"):
        native.ZarnGovernanceEngine("org_id: test")
    with pytest.raises(ValueError, match=r"^invalid JSON: missing field `departments`"):
        native.ZarnGovernanceEngine('{"org_id":"t","name":"T"}')
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'str'") as info:
        native.ZarnGovernanceEngine(42)
    assert notes_of(info) == ["while processing 'org_def_json'"]


def test_an_organisation_that_does_not_compile_is_a_value_error():
    broken = json.loads(json.dumps(ORG))
    broken["departments"][1]["roles"].append({"id": "cto", "name": "Again"})
    with pytest.raises(ValueError, match="duplicate role ID: 'cto'"):
        native.ZarnGovernanceEngine(json.dumps(broken))


@pytest.mark.parametrize("action, message", [
    ("", "action refused: empty"),
    ("a" * 641, "action refused: exceeds maximum length"),
    ("read\nwrite", "action refused: contains a line-breaking or control character"),
])
def test_refused_action_texts_raise_runtime_error(action, message):
    with pytest.raises(RuntimeError) as info:
        engine().verify_action("D1-R1", action)
    assert str(info.value) == message


def test_an_action_of_exactly_640_bytes_is_evaluated():
    assert engine().verify_action("D1-R1", "a" * 640).action == "a" * 640


def test_context_values_convert_as_floats_and_refusals_name_the_argument():
    e = engine()
    e.verify_action("D1-R1", "read", {"cost_usd": 500})
    # A flag is no amount: True is refused rather than taken for 1.0.
    for bad in ({"cost_usd": "500"}, {"cost_usd": True}, {1: 2.0}, ["cost_usd"]):
        with pytest.raises(TypeError) as info:
            e.verify_action("D1-R1", "read", bad)
        assert notes_of(info) == ["while processing 'context'"]


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
def test_a_non_finite_context_value_is_a_blocked_verdict(value):
    verdict = engine().verify_action("D1-R1", "read", {"amount": value})
    assert (verdict.zone, verdict.allowed) == ("blocked", False)
    assert verdict.details["failure"] == "non_finite_context"
    assert verdict.details["key"] == "amount"


def test_an_unknown_role_is_a_blocked_verdict_and_a_bad_address_an_error():
    assert engine().verify_action("D9-R1", "read").zone == "blocked"
    with pytest.raises(RuntimeError, match="Department \\(D\\) segment must be immediately followed"):
        engine().verify_action("D1", "read")


def test_binding_errors_name_the_method():
    e = engine()
    assert native.ZarnGovernanceEngine.verify_action.__text_signature__ == \
        "($self, role_address, action, context=None, resource=None)"
    assert native.ZarnGovernanceEngine.check_access_with_env.__text_signature__ == \
        "($self, role_id, knowledge_item, posture, now=None)"
    with pytest.raises(TypeError, match=r"verify_action\(\) missing 1 required positional argument: 'action'"):
        e.verify_action("D1-R1")
    with pytest.raises(TypeError, match="unexpected keyword argument 'ctx'"):
        e.verify_action("D1-R1", "read", ctx={})


def test_held_and_flagged_verdicts_and_their_class():
    e = engine()
    ops = {"allowed_operations": [], "denied_operations": [], "require_approval_for": ["deploy"]}
    e.set_role_envelope(role_envelope("D1-R1", envelope(operational=ops)))
    held = e.verify_action("D1-R1", "deploy")
    assert (held.zone, held.allowed, held.action) == ("held", False, "deploy")
    assert repr(held) == str(held) == "ZarnGovernanceVerdict(zone='held', allowed=false, action='deploy')"
    details = held.details
    details["x"] = "y"
    assert "x" not in held.details
    ok = e.verify_action("D1-R1", "read")
    assert ok.allowed is True and "allowed=true" in repr(ok)
    with pytest.raises(TypeError):
        native.ZarnGovernanceVerdict()


@pytest.mark.parametrize("action, zone", [
    ("read", "auto_approved"),
    ("delete", "blocked"),
    ("Delete", "blocked"),
    ("de\u200blete", "blocked"),                      # zero-width space
    ("del\u00adete", "blocked"),                      # soft hyphen
    ("\uff44\uff45\uff4c\uff45\uff54\uff45", "blocked"),  # fullwidth letters
    ("d\u0435lete", "blocked"),                       # Cyrillic e: the skeleton is "delete"
    ("\u0435\u0445\u0435\u0441", "blocked"),            # "exec" wholly in Cyrillic
    ("\u0415\u0425\u0415\u0421", "blocked"),            # and in Cyrillic capitals
    ("\u0440\u0430\u0443", "held"),                      # "pay" wholly in Cyrillic, on the approval list
    ("PAY", "held"),
    ("p\u200bay", "held"),
    ("\uff50\uff41\uff59", "held"),
    ("r\u0435ad", "held"),                            # Cyrillic e in a name on no list: mixes scripts
    ("\u0434\u0430\u043d\u043d\u044b\u0435", "auto_approved"),  # one script alone, like no listed name
    ("ready", "auto_approved"),                       # ordinary names near the listed ones
    ("deletes", "auto_approved"),
    ("execute", "auto_approved"),
    ("play", "auto_approved"),
])
def test_denied_operations_match_names_as_people_read_them(action, zone):
    e = engine()
    ops = {"allowed_operations": [], "denied_operations": ["delete", "exec"], "require_approval_for": ["pay"]}
    e.set_role_envelope(role_envelope("D1-R1", envelope(operational=ops)))
    verdict = e.verify_action("D1-R1", action)
    assert verdict.zone == zone, verdict.reason
    if action == "r\u0435ad":
        assert verdict.reason == f"action '{action}' requires human review: operational: held (action '{action}' " \
                                 "mixes scripts \u2014 it may pass for another name)"
    elif zone == "held":
        assert verdict.details["operational"] == f"held (action '{action}' requires approval)"


@pytest.mark.parametrize("action", [
    "EMERGENCY_BYPASS", "emergency_bypass\u200b", "\uff45mergency_bypass", "emerg\u0435ncy_bypass",
    "emergency\u00ad_bypass", "\u0415MERGENCY_BYPASS", "r\u0430g_ingest_c\u043enfirm",
])
def test_never_delegated_actions_are_held_under_every_spelling(action):
    e = engine()
    # No operational dimension, so that nothing but the never-delegated rule holds a name.
    e.set_role_envelope(role_envelope("D1-R1", envelope(operational=None)))
    assert e.verify_action("D1-R1", "emergency_bypassed").zone == "auto_approved"
    verdict = e.verify_action("D1-R1", action)
    assert verdict.zone == "held", verdict.reason
    assert verdict.details["check"] == "never_delegated"


def verify_or_refusal(e, action):
    """The zone of the verdict, or "refused" when the action text is refused before evaluation
    (a control character or a line break)."""
    try:
        return e.verify_action("D1-R1", action).zone
    except RuntimeError as refused:
        assert str(refused) == "action refused: contains a line-breaking or control character"
        return "refused"


@pytest.mark.parametrize("name, spelt", cases("delete", "exec", "upload", "pay"))
def test_every_hostile_spelling_of_a_listed_operation_is_caught(name, spelt):
    e = engine()
    ops = {"allowed_operations": [], "denied_operations": ["delete", "exec", "upload"], "require_approval_for": ["pay"]}
    e.set_role_envelope(role_envelope("D1-R1", envelope(operational=ops)))
    expected = "held" if name == "pay" else "blocked"
    assert verify_or_refusal(e, spelt) in (expected, "refused")
    # Only a control character or a line break is refused; every other form is judged.
    assert (verify_or_refusal(e, spelt) == "refused") == any(c in spelt for c in "\t\n")


@pytest.mark.parametrize("name, spelt", cases("read"))
def test_no_hostile_spelling_of_an_allowed_operation_is_approved(name, spelt):
    e = engine()
    ops = {"allowed_operations": ["read"], "denied_operations": [], "require_approval_for": []}
    e.set_role_envelope(role_envelope("D1-R1", envelope(operational=ops)))
    assert e.verify_action("D1-R1", "read").zone == "auto_approved"
    assert verify_or_refusal(e, spelt) in ("held", "refused")


@pytest.mark.parametrize("name, spelt", cases("clearance_change", "emergency_bypass"))
def test_every_hostile_spelling_of_a_never_delegated_action_is_held(name, spelt):
    e = engine()
    e.set_role_envelope(role_envelope("D1-R1", envelope(operational=None)))
    if verify_or_refusal(e, spelt) != "refused":
        verdict = e.verify_action("D1-R1", spelt)
        assert (verdict.zone, verdict.details["check"]) == ("held", "never_delegated"), verdict.reason


@pytest.mark.parametrize("near", [n for names in NEIGHBOURS.values() for n in names])
def test_names_near_a_denied_operation_are_ordinary(near):
    e = engine()
    ops = {"allowed_operations": [], "denied_operations": list(NEIGHBOURS), "require_approval_for": []}
    e.set_role_envelope(role_envelope("D1-R1", envelope(operational=ops)))
    assert e.verify_action("D1-R1", near).zone == "auto_approved"


def test_verify_action_chain_gives_one_verdict_per_role_level():
    e = engine()
    assert len(e.verify_action_chain("D1-R1", "read")) == 1
    chain = e.verify_action_chain("D1-R1-T1-R1-R2", "read", None, None)
    assert [v.action for v in chain] == ["read"] * 3
    assert all(isinstance(v, native.ZarnGovernanceVerdict) for v in chain)


def test_threads_share_one_engine():
    e = engine()
    errors = []

    def run():
        try:
            for _ in range(200):
                e.verify_action("D1-R1-R2", "read", {"n": 1.0})
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_threads_deciding_at_once_while_envelopes_are_rewritten_get_the_single_thread_verdicts():
    # Verdicts from racing threads, and from reads racing a writer that stores the same
    # envelopes again (each store a new frozen record), equal the one-thread ones.
    e = engine()
    docs = [role_envelope("D1-R1", envelope(financial={"max_transaction_cents": 100_000})),
            role_envelope("D1-R1-R2", envelope(financial={"max_transaction_cents": 5_000}))]
    for doc in docs:
        e.set_role_envelope(doc)
    calls = [("D1-R1", "read", {"transaction_amount": 10.0}), ("D1-R1-R2", "read", {"transaction_amount": 45.0}),
             ("D1-R1-R2", "read", {"transaction_amount": 80.0}), ("D9-R1", "read", None)]

    def decide():
        return [(v.zone, v.reason, dict(v.details)) for v in (e.verify_action(*call) for call in calls)]

    expected = decide()
    assert [zone for zone, _, _ in expected] == ["auto_approved", "flagged", "blocked", "blocked"]
    seen, errors, stop = [], [], threading.Event()

    def verify():
        try:
            for _ in range(150):
                seen.append(decide())
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    def rewrite():
        while not stop.is_set():
            for doc in docs:
                e.set_role_envelope(doc)

    writer = threading.Thread(target=rewrite)
    readers = [threading.Thread(target=verify) for _ in range(6)]
    writer.start()
    for t in readers:
        t.start()
    for t in readers:
        t.join()
    stop.set()
    writer.join()
    assert errors == []
    assert len(seen) == 900 and all(s == expected for s in seen)
