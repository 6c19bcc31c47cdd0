"""StrictEnforcer, ShadowEnforcer and TemplateRegistry from Python."""

import json
import os

import pytest

from verided._verided import ConstraintEnvelope, ShadowConfig, ShadowEnforcer, StrictEnforcer, TemplateRegistry
from spelling_support import NEIGHBOURS, cases
from thread_support import run_on_threads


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


@pytest.mark.parametrize("action, verdict", [
    ("exec", "blocked"),
    ("EXEC", "blocked"),
    ("ex\u200bec", "blocked"),                  # zero-width space
    ("ex\u00adec", "blocked"),                  # soft hyphen
    ("\uff45\uff58\uff45\uff43", "blocked"),      # fullwidth
    ("\u0435x\u0435c", "blocked"),                # Cyrillic e
    ("\u0435\u0445\u0435\u0441", "blocked"),       # wholly Cyrillic
    ("\u0440\u0430\u0443", "blocked"),             # "pay" wholly Cyrillic
    ("execute", "auto_approved"),               # ordinary names near the blocked ones
    ("play", "auto_approved"),
    ("ready", "auto_approved"),
])
def test_strict_enforcer_blocks_every_spelling_of_a_blocked_action(action, verdict):
    assert StrictEnforcer(blocking("exec", "pay")).check(action) == verdict


def envelope_of(**dimensions):
    """An envelope from its JSON form, with the given members set in their dimensions."""
    form = json.loads(ConstraintEnvelope().to_json())
    for dimension, members in dimensions.items():
        form[dimension].update(members)
    return ConstraintEnvelope.from_json(json.dumps(form))


# The probes found against the enforcer: writing actions on a path outside the write allowlist,
# blocked actions and blocked channels.
PROBES = [("write", p) for p in ["WRITE", "Write", "write ", "\uff57rite", "CREATE"]] + \
    [("action", p) for p in ["delete ", " delete", "\tdelete", "delete\u00a0", "exec\n", "deIete"]] + \
    [("channel", p) for p in ["EMAIL", "email ", "\u0435mail", "e\u200bmail"]]


@pytest.mark.parametrize("name, spelt", cases("delete", "exec", "upload"))
def test_strict_enforcer_blocked_actions_catch_every_spelling(name, spelt):
    enforcer = StrictEnforcer(blocking("delete", "exec", "upload"))
    assert enforcer.check_detailed(spelt).reason == f"action '{spelt}' is in the blocked list"


@pytest.mark.parametrize("name, spelt", cases("email", "slack"))
def test_strict_enforcer_blocked_channels_catch_every_spelling(name, spelt):
    enforcer = StrictEnforcer(envelope_of(communication={"blocked_channels": ["email", "slack"]}))
    assert enforcer.check_detailed("notify", channel=spelt).reason == f"channel '{spelt}' is blocked"


@pytest.mark.parametrize("name, spelt", cases("write", "delete", "create"))
def test_strict_enforcer_holds_every_spelling_of_a_writing_action_to_the_write_allowlist(name, spelt):
    enforcer = StrictEnforcer(envelope_of(data_access={"write_paths": ["/out"]}))
    assert enforcer.check_detailed(spelt, resource_path="/etc/x").reason == \
        "path '/etc/x' is not in the write allowlist"
    assert enforcer.check(spelt, resource_path="/out/x") == "auto_approved"


@pytest.mark.parametrize("name, spelt", cases("read", "email"))
def test_strict_enforcer_allow_lists_stay_exact(name, spelt):
    enforcer = StrictEnforcer(envelope_of(operational={"allowed_actions": ["read"]},
                                          communication={"allowed_channels": ["email"]}))
    assert enforcer.check("read", channel="email") == "auto_approved"
    if name == "read":
        assert enforcer.check_detailed(spelt).reason == f"action '{spelt}' is not in the allowed list"
    else:
        assert enforcer.check_detailed("read", channel=spelt).reason == f"channel '{spelt}' is not in the allowed list"


@pytest.mark.parametrize("kind, probe", PROBES)
def test_strict_enforcer_approves_none_of_the_probes(kind, probe):
    enforcer = StrictEnforcer(envelope_of(operational={"blocked_actions": ["delete", "exec"]},
                                          data_access={"write_paths": ["/out"]},
                                          communication={"blocked_channels": ["email"]}))
    if kind == "write":
        assert enforcer.check(probe, resource_path="/tmp/x") == "blocked"
        assert enforcer.check(probe, resource_path="/out/x") == "auto_approved"
    elif kind == "action":
        assert enforcer.check(probe) == "blocked"
    else:
        assert enforcer.check("notify", channel=probe) == "blocked"
        assert enforcer.check("notify", channel="slack") == "auto_approved"


@pytest.mark.parametrize("near", [n for names in NEIGHBOURS.values() for n in names])
def test_strict_enforcer_names_near_the_listed_ones_pass(near):
    enforcer = StrictEnforcer(envelope_of(operational={"blocked_actions": list(NEIGHBOURS)},
                                          communication={"blocked_channels": list(NEIGHBOURS)}))
    assert enforcer.check(near, channel=near) == "auto_approved"


@pytest.mark.parametrize("name, spelt", cases("deploy"))
def test_strict_enforcer_cooldown_counts_every_spelling_as_the_action(name, spelt):
    enforcer = StrictEnforcer(envelope_of(temporal={"cooldown_minutes": 60}))
    assert enforcer.check("deploy") == "auto_approved"
    assert enforcer.check_detailed(spelt).verdict == "flagged"
    assert enforcer.check("build") == "auto_approved"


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


def cost_limited(per_action=50, per_session=100):
    env = ConstraintEnvelope()
    env.set_max_cost_per_action(per_action)
    env.set_max_cost_per_session(per_session)
    return env


UNJUDGED = "Estimated cost ({}) is {} and cannot be judged against the cost limits -- requires human review"


@pytest.mark.parametrize("cost, verdict, reason", [
    (float("nan"), "held", UNJUDGED.format("NaN", "NaN")),
    (float("inf"), "held", UNJUDGED.format("inf", "infinite")),
    (float("-inf"), "held", UNJUDGED.format("-inf", "infinite")),
    (-0.0, "held", UNJUDGED.format("-0", "negative")),
    (-1, "held", UNJUDGED.format("-1", "negative")),
    (1e308, "held", None),
    (2 ** 63, "held", "Estimated cost (9223372036854775808.00) exceeds per-action limit (50.00) -- requires human review"),
    (2 ** 64, "held", "Estimated cost (18446744073709551616.00) exceeds per-action limit (50.00) -- requires human review"),
    (50, "auto_approved", None),
    (0, "auto_approved", None),
    (None, "auto_approved", None),   # no estimate given
])
def test_strict_enforcer_holds_a_cost_it_cannot_measure(cost, verdict, reason):
    enforcer = StrictEnforcer(cost_limited())
    detail = enforcer.check_detailed("call", estimated_cost=cost)
    assert detail.verdict == verdict
    if reason is not None:
        assert detail.reason == reason
    # A held cost is never added to the session: a later honest call still fits.
    assert enforcer.session_cost == (50.0 if cost == 50 else 0.0)
    assert enforcer.check("call", estimated_cost=40) == "auto_approved"


@pytest.mark.parametrize("cost", ["50", True, b"50"])
def test_strict_enforcer_refuses_a_cost_that_is_no_number(cost):
    with pytest.raises(TypeError) as raised:
        StrictEnforcer(cost_limited()).check("call", estimated_cost=cost)
    assert "while processing 'estimated_cost'" in raised.value.__notes__


def test_strict_enforcer_without_cost_limits_judges_no_cost():
    assert StrictEnforcer(ConstraintEnvelope()).check("call", estimated_cost=float("nan")) == "auto_approved"


@pytest.mark.parametrize("setter, value, message", [
    ("set_max_cost_per_action", float("nan"), "max_cost_per_action must be a non-negative number, got NaN"),
    ("set_max_cost_per_action", -1, "max_cost_per_action must be a non-negative number, got -1"),
    ("set_max_cost_per_session", float("nan"), "max_cost_per_session must be a non-negative number, got NaN"),
    ("set_max_cost_per_session", -float("inf"), "max_cost_per_session must be a non-negative number, got -inf"),
    ("set_max_session_hours", float("nan"), "max_session_hours must be a non-negative number, got NaN"),
    ("set_max_session_hours", -2.5, "max_session_hours must be a non-negative number, got -2.5"),
])
def test_strict_enforcer_refuses_a_limit_that_never_fires(setter, value, message):
    env = ConstraintEnvelope()
    getattr(env, setter)(value)
    with pytest.raises(RuntimeError) as refused:
        StrictEnforcer(env)
    assert message in str(refused.value)
    with pytest.raises(RuntimeError):
        ShadowEnforcer(ConstraintEnvelope(), env)
    for standing in (float("inf"), -0.0):   # no limit at all, as it reads; zero, which only zero passes
        ok = ConstraintEnvelope()
        getattr(ok, setter)(standing)
        StrictEnforcer(ok)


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
    assert report.recommendation == "keep" and not hasattr(report, "recommendation_note")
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
        ({"promote_threshold": 0.3, "revert_threshold": 0.2},
         r"promote_threshold \(0.3\) must be less than revert_threshold \(0.2\)"),
        ({"max_records": 0, "promote_threshold": 2}, "max_records must be greater than zero"),
        ({"promote_threshold": -0.5, "revert_threshold": 7}, r"promote_threshold \(-0.5\) must be between 0.0 and 1.0"),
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


@pytest.mark.parametrize("config", [ShadowConfig(max_records=1000000), ShadowConfig(min_samples_for_recommend=0),
                                    ShadowConfig(promote_threshold=0, revert_threshold=1)])
def test_shadow_enforcer_accepts_the_edges_of_the_configuration(config):
    assert repr(ShadowEnforcer(blocking(), blocking(), config)) == "ShadowEnforcer(records=0, divergence_rate=0.0000)"


def shadow_run(production, candidate, divergent, total, **config):
    """`divergent` evaluations of "deploy" then plain ones, `total` in all."""
    shadow = ShadowEnforcer(blocking(*production), blocking(*candidate), ShadowConfig(**config))
    verdicts = [shadow.evaluate("deploy" if i < divergent else f"read{i}") for i in range(total)]
    return shadow, verdicts, shadow.report()


@pytest.mark.parametrize(
    "production, candidate, divergent, total, config, recommendation",
    [
        ((), ("deploy",), 10, 10, {}, "keep"),  # too few samples, whatever the rate
        ((), ("deploy",), 10, 10, {"min_samples_for_recommend": 0}, "revert"),
        ((), ("deploy",), 1, 10, {"min_samples_for_recommend": 0, "promote_threshold": 0.1}, "keep"),
        ((), ("deploy",), 5, 10, {"min_samples_for_recommend": 0, "revert_threshold": 0.5}, "keep"),
        ((), ("deploy",), 6, 10, {"min_samples_for_recommend": 0, "revert_threshold": 0.5}, "revert"),
        ((), ("deploy",), 1, 10, {"min_samples_for_recommend": 10, "promote_threshold": 0.15}, "promote"),
        ((), ("deploy",), 0, 10, {"min_samples_for_recommend": 10}, "promote"),
        # a candidate that let through what production stopped is never promoted on a low rate
        (("deploy",), (), 1, 10, {"min_samples_for_recommend": 10, "promote_threshold": 0.15}, "keep"),
        (("deploy",), (), 1, 100, {"min_samples_for_recommend": 0}, "keep"),
    ],
)
def test_shadow_recommendation(production, candidate, divergent, total, config, recommendation):
    _, _, report = shadow_run(production, candidate, divergent, total, **config)
    assert (report.total_evaluated, report.divergent_count) == (total, divergent)
    assert report.divergence_rate == divergent / total
    assert report.recommendation == recommendation


@pytest.mark.parametrize(
    "production, candidate, verdict, looser, tighter",
    [
        (("deploy",), (), "blocked", 1.0, 0.0),
        ((), ("deploy",), "auto_approved", 0.0, 1.0),
    ],
)
def test_shadow_report_tells_the_direction_of_divergence(production, candidate, verdict, looser, tighter):
    shadow, verdicts, report = shadow_run(production, candidate, 1, 1, min_samples_for_recommend=0)
    assert verdicts == [verdict]
    [record] = shadow.records()
    assert record.divergent and record.production_verdict == verdict
    assert (report.false_positive_increase, report.false_negative_decrease) == (looser, tighter)
    calm = ShadowEnforcer(blocking("deploy"), blocking("deploy")).report()
    assert (calm.false_positive_increase, calm.false_negative_decrease, calm.divergence_rate) == (0.0, 0.0, 0.0)


def test_shadow_buffer_evicts_the_oldest_and_lifetime_figures_survive():
    shadow, _, report = shadow_run(("deploy",), (), 2, 4, max_records=3)
    assert [r.action for r in shadow.records()] == ["deploy", "read2", "read3"]
    assert (report.total_evaluated, report.divergent_count, report.lifetime_evaluations,
            report.lifetime_divergences, report.lifetime_divergence_rate) == (3, 1, 4, 2, 0.5)
    assert repr(shadow) == "ShadowEnforcer(records=3, divergence_rate=0.3333)"
    shadow.clear_records()
    cleared = shadow.report()
    assert (cleared.total_evaluated, cleared.divergence_rate, cleared.recommendation) == (0, 0.0, "keep")
    assert (cleared.lifetime_evaluations, cleared.lifetime_divergences) == (4, 2)
    assert report.total_evaluated == 3 and shadow.records() == []  # a report is a snapshot
    with pytest.raises(TypeError):
        type(report)()


BUILT_INS = {
    "governance": ("Strict constraints for governance workflows: blocked DDL operations, sensitive file protection, "
                   "budget tracking, session limits, and mandatory communication review.",
                   ["governance", "strict", "compliance"]),
    "software": ("Medium constraints for software development: blocked production deploys and live database "
                 "mutations, system path protection, per-action cost limits, cooldown periods, and restricted "
                 "communication channels.", ["software", "development", "medium"]),
    "research": ("Permissive constraints for research workflows: fewer blocked actions, PII path protection, generous "
                 "budget, no session time limit.", ["research", "permissive", "exploration"]),
}


@pytest.mark.parametrize("name", sorted(BUILT_INS))
def test_built_in_templates(name):
    registry = TemplateRegistry()
    assert f"{name} (by Halvorn Foundation)" in registry.list_templates()
    template = json.loads(registry.get_template(name, "Halvorn Foundation"))
    assert (template["name"], template["author"]) == (name, "Halvorn Foundation")
    assert (template["description"], template["tags"]) == BUILT_INS[name]
    envelope = ConstraintEnvelope.from_json(json.dumps(template["envelope"]))
    assert envelope.is_tighter_than(ConstraintEnvelope()) and not ConstraintEnvelope().is_tighter_than(envelope)
    assert registry.get_template(name, "halvorn foundation") is None


def test_registries_are_independent_and_a_registered_envelope_reads_back():
    first, second = TemplateRegistry(), TemplateRegistry()
    env = blocking("deploy")
    env.set_max_cost_per_action(2.5)
    first.register(json.dumps({"name": "mine", "author": "me", "description": "", "tags": ["x"],
                               "envelope": json.loads(env.to_json()), "ignored": 1}))
    assert "mine (by me)" in first.list_templates() and len(first.list_templates()) == 4
    assert len(second.list_templates()) == 3 and second.get_template("mine", "me") is None
    stored = json.loads(first.get_template("mine", "me"))
    assert ConstraintEnvelope.from_json(json.dumps(stored["envelope"])).envelope_hash() == env.envelope_hash()
    with pytest.raises(RuntimeError, match="^duplicate template: name=mine, author=me$"):
        first.register(first.get_template("mine", "me"))
    assert len(first.list_templates()) == 4


@pytest.mark.parametrize(
    "kwargs, error, name",
    [
        ({"max_records": 2**64}, OverflowError, "max_records"),
        ({"max_records": 1.5}, TypeError, "max_records"),
        ({"min_samples_for_recommend": -1}, OverflowError, "min_samples_for_recommend"),
        ({"persist_records": None}, TypeError, "persist_records"),
        ({"promote_threshold": "low"}, TypeError, "promote_threshold"),
        ({"revert_threshold": [0.2]}, TypeError, "revert_threshold"),
    ],
)
def test_shadow_config_conversions_name_the_parameter(kwargs, error, name):
    with pytest.raises(error) as raised:
        ShadowConfig(**kwargs)
    assert f"while processing '{name}'" in raised.value.__notes__


def test_shadow_config_takes_index_and_float_conversions_and_the_full_range():
    class Seven:
        def __index__(self):
            return 7

    class Half:
        def __float__(self):
            return 0.5

    config = ShadowConfig(max_records=Seven(), min_samples_for_recommend=2**64 - 1, revert_threshold=Half())
    assert (config.max_records, config.min_samples_for_recommend, config.revert_threshold) == (7, 2**64 - 1, 0.5)
    with pytest.raises(AttributeError):
        config.max_records = 1


def test_one_enforcer_serves_several_threads():
    env = ConstraintEnvelope()
    env.set_max_cost_per_session(1000)
    strict = StrictEnforcer(env)
    shadow = ShadowEnforcer(blocking("deploy"), blocking(), ShadowConfig(max_records=50))

    def work():
        for i in range(100):
            assert strict.check("call", estimated_cost=1) == "auto_approved"
            assert shadow.evaluate("deploy" if i % 4 == 0 else "read") in ("blocked", "auto_approved")
            shadow.report()

    assert run_on_threads(work, 4) == []
    assert strict.session_cost == 400.0
    report = shadow.report()
    assert (report.lifetime_evaluations, report.lifetime_divergences, report.total_evaluated) == (400, 100, 50)


# ---- path rules: the entries are read as the path is, and a control refuses the path ----

def shipped_templates():
    registry = TemplateRegistry()
    for listed in registry.list_templates():
        name, author = listed.split(" (by ")
        yield name, json.loads(registry.get_template(name, author[:-1]))["envelope"]["data_access"]


# Paths each shipped blocked pattern is meant to stop, and near ones it lets pass; a template
# that ships a new pattern fails here until its paths are named.
PATTERN_PATHS = {"*.key": (["/home/u/id.key", "deploy.key"], ["/home/u/key.txt"]),
                 "*.pem": (["/etc/ssl/site.pem", "site.pem"], ["/etc/ssl/site.pem.txt"]),
                 "**/pii/**": (["/data/pii/people.csv", "pii/a", "/pii/a/b"], ["/data/piix/a"])}


@pytest.mark.parametrize("template, data_access", list(shipped_templates()), ids=lambda v: v if isinstance(v, str) else "")
def test_every_shipped_path_rule_blocks_the_paths_it_names(template, data_access):
    form = json.loads(ConstraintEnvelope().to_json())
    form["data_access"] = data_access
    enforcer = StrictEnforcer(ConstraintEnvelope.from_json(json.dumps(form)))

    def verdict(path):
        return enforcer.check("read", resource_path=path)

    for entry in data_access["blocked_paths"]:
        directory = entry.rstrip("/")
        for path in [entry, directory, directory + "/passwd", directory + "//x/./y", "/tmp/.." + directory + "/z"]:
            assert verdict(path) == "blocked", (template, entry, path)
        assert verdict(directory + "etera/x") == "auto_approved", (template, entry)
    for pattern in data_access["blocked_patterns"]:
        blocked, passed = PATTERN_PATHS[pattern]
        assert [verdict(p) for p in blocked] == ["blocked"] * len(blocked), (template, pattern)
        assert [verdict(p) for p in passed] == ["auto_approved"] * len(passed), (template, pattern)


def test_the_software_template_blocks_the_system_paths():
    registry = TemplateRegistry()
    author = registry.list_templates()[0].split(" (by ")[1][:-1]
    software = ConstraintEnvelope.from_json(json.dumps(json.loads(registry.get_template("software", author))["envelope"]))
    detail = StrictEnforcer(software).check_detailed("read", resource_path="/etc/passwd")
    assert (detail.verdict, detail.reason) == ("blocked", "path '/etc/passwd' is blocked")


def test_path_list_entries_are_normalised_and_cover_their_directory():
    enforcer = StrictEnforcer(envelope_of(data_access={"blocked_paths": ["/srv/./secret/"],
                                                       "read_paths": ["/srv/", "pub//"],
                                                       "write_paths": ["/srv/out/."]}))
    assert enforcer.check("read", resource_path="/srv/secret/k") == "blocked"
    assert enforcer.check("read", resource_path="/srv/secretive") == "auto_approved"
    assert enforcer.check("read", resource_path="pub/a") == "auto_approved"
    # A relative path that leads out of the allowed directory is not inside it; the reason names
    # the file it leads to, read against the working directory.
    assert enforcer.check_detailed("read", resource_path="pub/../../pub/a").reason == \
        f"path '{os.path.normpath(os.path.join(os.getcwd(), '../pub/a'))}' is not in the read allowlist"
    assert enforcer.check("write", resource_path="/srv/out/x") == "auto_approved"
    assert enforcer.check("write", resource_path="/srv/outer") == "blocked"


@pytest.mark.parametrize("path", ["D/secret.txt\x00.txt", "D/key.pem\x00.txt", "D/secret.txt\x00/../pub/x",
                                  "D/pub/x\x1b[2J", "D/pub/x\n", "D/pub/\x7fx", "D/pub/\u2028x"])
def test_a_path_holding_a_control_is_blocked_before_any_rule(path):
    enforcer = StrictEnforcer(envelope_of(data_access={"blocked_paths": ["D/secret.txt"], "blocked_patterns": ["*.pem"],
                                                       "read_paths": ["D/pub"]}))
    assert enforcer.check("read", resource_path="D/pub/x") == "auto_approved"
    detail = enforcer.check_detailed("read", resource_path=path)
    assert detail.verdict == "blocked"
    assert detail.reason.startswith('path "') and detail.reason.endswith('" contains a control character')
    assert "\x00" not in detail.reason and "\x1b" not in detail.reason  # shown escaped
