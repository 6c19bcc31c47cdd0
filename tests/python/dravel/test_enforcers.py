"""StrictEnforcer, ShadowEnforcer and TemplateRegistry from Python."""

import json

import pytest

from verided._verided import ConstraintEnvelope, ShadowConfig, ShadowEnforcer, StrictEnforcer, TemplateRegistry


def blocking(*actions):
    env = ConstraintEnvelope()
    env.set_blocked_actions(list(actions))
    return env


def test_strict_enforcer_verdicts_and_details():
    enforcer = StrictEnforcer(blocking("deploy"))
    assert enforcer.check("deploy") == "blocked"
    assert enforcer.check("read") == "auto_approved"
    assert enforcer.check("read", channel=None) == enforcer.check("read")
    detail = enforcer.check_detailed("deploy")
    assert detail.verdict == "blocked" and "deploy" in detail.reason
    approved = enforcer.check_detailed("read")
    assert (approved.verdict, approved.reason) == ("auto_approved", None)
    assert repr(approved) == "VerdictDetail(verdict='auto_approved', reason=None)"
    assert repr(detail) == f"VerdictDetail(verdict='blocked', reason=Some({json.dumps(detail.reason)}))"
    with pytest.raises(TypeError) as raised:
        enforcer.check("read", estimated_cost="cheap")
    assert "while processing 'estimated_cost'" in raised.value.__notes__


def test_strict_enforcer_session_cost_accumulates_until_reset():
    env = ConstraintEnvelope()
    env.set_max_cost_per_session(10)
    enforcer = StrictEnforcer(env)
    assert enforcer.session_cost == 0.0 and enforcer.session_start is None
    assert repr(enforcer) == "StrictEnforcer(session_cost=0.00)"
    verdicts = [enforcer.check("call", estimated_cost=4) for _ in range(3)]
    assert verdicts[:2] == ["auto_approved", "auto_approved"] and verdicts[2] != "auto_approved"
    assert enforcer.session_cost == 8.0 and enforcer.session_start.endswith("+00:00")
    assert repr(enforcer) == "StrictEnforcer(session_cost=8.00)"
    enforcer.reset_session()
    assert enforcer.session_cost == 0.0 and enforcer.session_start is None
    assert enforcer.check("call", estimated_cost=4) == "auto_approved"


def test_strict_enforcer_refuses_a_bad_glob_and_a_non_envelope():
    env = ConstraintEnvelope()
    env.set_blocked_patterns(["[unclosed"])
    with pytest.raises(RuntimeError):
        StrictEnforcer(env)
    with pytest.raises(TypeError) as raised:
        StrictEnforcer("deploy")
    assert "while processing 'envelope'" in raised.value.__notes__


def test_shadow_enforcer_returns_production_and_records_divergence():
    shadow = ShadowEnforcer(blocking("deploy"), blocking("deploy", "delete"))
    assert shadow.evaluate("delete") == "auto_approved"
    assert shadow.evaluate("deploy") == "blocked"
    records = shadow.records()
    assert [(r.action, r.production_verdict, r.candidate_verdict, r.divergent) for r in records] == [
        ("delete", "auto_approved", "blocked", True),
        ("deploy", "blocked", "blocked", False),
    ]
    report = shadow.report()
    assert (report.total_evaluated, report.divergent_count, report.divergence_rate) == (2, 1, 0.5)
    assert report.recommendation == "keep" and report.recommendation_note
    shadow.evaluate("read")
    assert len(records) == 2
    shadow.clear_records()
    assert shadow.records() == []
    assert shadow.report().lifetime_evaluations == 3
    assert repr(records[0]) == "ShadowRecord(action='delete', production='auto_approved', candidate='blocked', divergent=true)"
    assert repr(report) == "ShadowReport(total=2, divergent=1, rate=0.5000, lifetime_evals=2, recommendation='keep')"
    assert repr(shadow) == "ShadowEnforcer(records=0, divergence_rate=0.0000)"
    with pytest.raises(TypeError) as raised:
        ShadowEnforcer(blocking(), blocking(), config={"max_records": 1})
    assert "while processing 'config'" in raised.value.__notes__


def test_shadow_config_is_stored_as_given_and_judged_by_the_enforcer():
    default = ShadowConfig()
    assert repr(default) == ("ShadowConfig(max_records=10000, persist_records=true, min_samples_for_recommend=100, "
                             "promote_threshold=0.05, revert_threshold=0.2)")
    small = ShadowConfig(max_records=2, min_samples_for_recommend=1, promote_threshold=0.1, revert_threshold=1)
    assert (small.max_records, small.persist_records, small.min_samples_for_recommend) == (2, True, 1)
    assert repr(small).endswith("promote_threshold=0.1, revert_threshold=1)")
    shadow = ShadowEnforcer(blocking("deploy"), blocking("deploy", "delete"), small)
    for action in ("a", "b", "delete"):
        shadow.evaluate(action)
    assert [r.action for r in shadow.records()] == ["b", "delete"]
    assert shadow.report().lifetime_evaluations == 3
    with pytest.raises(OverflowError) as raised:
        ShadowConfig(max_records=-1)
    assert "while processing 'max_records'" in raised.value.__notes__
    with pytest.raises(TypeError):
        ShadowConfig(persist_records=1)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"max_records": 0}, "max_records must be greater than zero"),
        ({"max_records": 1000001}, r"max_records \(1000001\) exceeds limit \(1000000\)"),
        ({"promote_threshold": float("nan")}, r"promote_threshold \(NaN\) must be between 0.0 and 1.0"),
        ({"revert_threshold": 2}, r"revert_threshold \(2\) must be between 0.0 and 1.0"),
        ({"promote_threshold": 0.2, "revert_threshold": 0.2},
         r"promote_threshold \(0.2\) must be less than revert_threshold \(0.2\)"),
    ],
)
def test_shadow_enforcer_refuses_a_bad_configuration(kwargs, message):
    with pytest.raises(RuntimeError, match=f"^constraint violation: {message}$"):
        ShadowEnforcer(blocking(), blocking(), ShadowConfig(**kwargs))


def test_registry_holds_three_built_ins_and_round_trips_a_template():
    registry = TemplateRegistry()
    names = registry.list_templates()
    assert len(names) == 3
    assert sorted(n.split(" (by ")[0] for n in names) == ["governance", "research", "software"]
    name, author = names[0].split(" (by ")
    author = author[:-1]
    text = registry.get_template(name, author)
    assert text.startswith('{\n  "name": ') and not text.endswith("\n")
    assert list(json.loads(text)) == ["name", "author", "description", "envelope", "tags"]
    assert registry.get_template(name, author.upper()) is None
    fresh = TemplateRegistry()
    with pytest.raises(RuntimeError, match=f"^duplicate template: name={name}, author={author}$"):
        fresh.register(text)
    mine = json.loads(text)
    mine["author"] = "someone else"
    fresh.register(json.dumps(mine))
    assert json.loads(fresh.get_template(name, "someone else"))["author"] == "someone else"
    assert len(fresh.list_templates()) == 4


@pytest.mark.parametrize(
    "mutate, message",
    [
        (lambda t: t.pop("tags"), "missing field `tags`"),
        (lambda t: t.pop("envelope"), "missing field `envelope`"),
    ],
)
def test_register_refuses_a_text_that_is_no_template(mutate, message):
    registry = TemplateRegistry()
    template = {"name": "t", "author": "a", "description": "d", "envelope": json.loads(ConstraintEnvelope().to_json()),
                "tags": []}
    mutate(template)
    with pytest.raises(ValueError, match=f"^{message} at line 1 column"):
        registry.register(json.dumps(template))
    assert len(registry.list_templates()) == 3
    with pytest.raises(ValueError, match="^invalid length 0, expected struct ConstraintTemplate with 5 elements"):
        registry.register("[]")
    whole = {"name": "t", "author": "a", "description": "d", "envelope": json.loads(ConstraintEnvelope().to_json()),
             "tags": []}
    with pytest.raises(ValueError, match="trailing characters"):
        registry.register(json.dumps(whole) + " x")
    assert len(registry.list_templates()) == 3
