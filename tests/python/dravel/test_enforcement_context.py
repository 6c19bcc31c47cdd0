"""EnforcementContext, and the strict enforcer's construction, verdict detail and class texts."""

import pytest

from verided._verided import (CheckRecord, ConstraintEnvelope, EnforcementContext, ShadowConfig, ShadowEnforcer,
                              ShadowRecord, ShadowReport, StrictEnforcer, TemplateRegistry, VerdictDetail)


@pytest.mark.parametrize(
    "kwargs, values, rep",
    [
        ({}, (None, None, None), "EnforcementContext(channel=None, resource_path=None, estimated_cost=None)"),
        ({"channel": "email", "estimated_cost": 5}, ("email", None, 5.0),
         'EnforcementContext(channel=Some("email"), resource_path=None, estimated_cost=Some(5.0))'),
        ({"resource_path": 'a"b\\\n\t\0', "estimated_cost": 1e-5}, (None, 'a"b\\\n\t\0', 1e-5),
         'EnforcementContext(channel=None, resource_path=Some("a\\"b\\\\\\n\\t\\0"), estimated_cost=Some(1e-5))'),
        ({"channel": "", "resource_path": "/etc/config", "estimated_cost": float("nan")}, None,
         'EnforcementContext(channel=Some(""), resource_path=Some("/etc/config"), estimated_cost=Some(NaN))'),
    ],
)
def test_context_keeps_its_values_and_represents_them(kwargs, values, rep):
    context = EnforcementContext(**kwargs)
    assert repr(context) == rep
    if values is not None:
        assert (context.channel, context.resource_path, context.estimated_cost) == values
    if "estimated_cost" in kwargs:
        assert isinstance(context.estimated_cost, float)
    with pytest.raises(AttributeError):
        context.channel = "slack"


@pytest.mark.parametrize(
    "kwargs, error, name",
    [
        ({"channel": 3}, TypeError, "channel"),
        ({"resource_path": b"/etc"}, TypeError, "resource_path"),
        ({"estimated_cost": "cheap"}, TypeError, "estimated_cost"),
        ({"estimated_cost": 10**400}, OverflowError, "estimated_cost"),
    ],
)
def test_context_refusals_name_the_parameter(kwargs, error, name):
    with pytest.raises(error) as raised:
        EnforcementContext(**kwargs)
    assert f"while processing '{name}'" in raised.value.__notes__


def blocking(*actions):
    env = ConstraintEnvelope()
    env.set_blocked_actions(list(actions))
    return env


def test_enforcer_keeps_its_own_copy_of_the_envelope():
    env = blocking("deploy")
    enforcer = StrictEnforcer(env)
    env.set_blocked_actions(["read"])
    assert (enforcer.check("deploy"), enforcer.check("read")) == ("blocked", "auto_approved")
    assert enforcer.session_start is not None and enforcer.session_start.endswith("+00:00")


@pytest.mark.parametrize("pattern", ["[unclosed", "a[b"])
def test_enforcer_refuses_a_malformed_glob(pattern):
    env = ConstraintEnvelope()
    env.set_blocked_patterns(["*.key", pattern])
    with pytest.raises(RuntimeError) as raised:
        StrictEnforcer(env)
    assert str(raised.value).startswith(f"constraint violation: invalid glob pattern '{pattern}': ")


@pytest.mark.parametrize("given", [{"operational": {}}, "deploy", None])
def test_enforcer_takes_only_a_constraint_envelope(given):
    with pytest.raises(TypeError) as raised:
        StrictEnforcer(given)
    assert "while processing 'envelope'" in raised.value.__notes__


@pytest.mark.parametrize(
    "build, name",
    [
        (lambda env: StrictEnforcer(env), "envelope"),
        (lambda env: ShadowEnforcer(env, ConstraintEnvelope()), "production_envelope"),
        (lambda env: ShadowEnforcer(ConstraintEnvelope(), env), "candidate_envelope"),
    ],
)
def test_enforcers_refuse_an_envelope_that_is_being_written(build, name):
    env = ConstraintEnvelope()

    class BuildsWhileTheSetterHoldsTheEnvelope:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            build(env)
            raise IndexError

    with pytest.raises(RuntimeError) as raised:
        env.set_blocked_actions(BuildsWhileTheSetterHoldsTheEnvelope())
    assert str(raised.value) == "Already mutably borrowed"
    assert f"while processing '{name}'" in raised.value.__notes__


def test_verdict_detail_is_made_only_by_the_enforcer():
    detail = StrictEnforcer(ConstraintEnvelope()).check_detailed("read", channel="email")
    assert (detail.verdict, detail.reason) == ("auto_approved", None)
    with pytest.raises(AttributeError):
        detail.verdict = "blocked"
    with pytest.raises(TypeError):
        VerdictDetail()


def doc_summary(obj):
    """The docstring's text after an embedded signature line, first line only."""
    return obj.__doc__.split("\n--\n\n")[-1].splitlines()[0]


@pytest.mark.parametrize(
    "obj, summary",
    [
        (EnforcementContext, "Context provided to the enforcer for each action check."),
        (EnforcementContext.channel, "Communication channel being used."),
        (EnforcementContext.resource_path, "File/resource path being accessed."),
        (EnforcementContext.estimated_cost, "Estimated cost of the action."),
        (VerdictDetail, "A verdict together with an optional human-readable reason."),
        (VerdictDetail.verdict, 'The enforcement verdict ("auto_approved", "flagged", "held", "blocked").'),
        (VerdictDetail.reason, "Human-readable explanation for the verdict, if any."),
        (StrictEnforcer, "Constraint enforcer that checks actions against a ConstraintEnvelope."),
        (StrictEnforcer.check, "Check an action against the constraints."),
        (StrictEnforcer.session_cost, "Get the cumulative session cost tracked so far."),
        (StrictEnforcer.session_start, "Get the session start time in ISO 8601 format."),
        (CheckRecord, "A single check record for constraint diagnostics."),
        (CheckRecord.timestamp, "When the check was performed (ISO 8601)."),
        (ShadowConfig, "Configuration for shadow mode constraint rollout."),
        (ShadowEnforcer, "Shadow enforcer for safe constraint rollout."),
        (ShadowRecord, "A single shadow evaluation record capturing production and candidate verdicts."),
        (ShadowRecord.timestamp, "Timestamp of the evaluation in ISO 8601 format."),
        (ShadowRecord.divergent, "Whether the production and candidate verdicts diverged."),
        (ShadowReport, "Shadow evaluation report with divergence statistics and a recommendation."),
        (ShadowReport.false_positive_increase,
         "Fraction of divergent records where the candidate was more permissive."),
        (ShadowReport.recommendation, 'Recommendation: "promote", "keep", or "revert".'),
        (ShadowReport.lifetime_divergence_rate, "Lifetime divergence rate (survives FIFO eviction)."),
        (TemplateRegistry, "Registry of constraint templates."),
    ],
)
def test_class_texts(obj, summary):
    assert doc_summary(obj) == summary


@pytest.mark.parametrize(
    "obj, signature",
    [
        (EnforcementContext, "(channel=None, resource_path=None, estimated_cost=None)"),
        (StrictEnforcer, "(envelope)"),
        (StrictEnforcer.check, "($self, action, resource_path=None, channel=None, estimated_cost=None)"),
        (StrictEnforcer.reset_session, "($self)"),
        (CheckRecord, "(action, verdict, dimension_triggered=None)"),
        (ShadowEnforcer, "(production_envelope, candidate_envelope, config=None)"),
        (ShadowEnforcer.evaluate, "($self, action, resource_path=None, channel=None, estimated_cost=None)"),
        (TemplateRegistry, "()"),
    ],
)
def test_text_signatures(obj, signature):
    assert obj.__text_signature__ == signature


def test_check_docstring_lists_its_arguments_and_result():
    text = StrictEnforcer.check.__doc__
    for line in ("action: The action name to check.", "resource_path: Optional file/resource path.",
                 "channel: Optional communication channel.",
                 "estimated_cost: Optional cost estimate for financial checks.",
                 'Verdict string ("auto_approved", "flagged", "held", "blocked").'):
        assert line in text
    assert "action: The action name to check." in StrictEnforcer.check_detailed.__doc__
    assert "A VerdictDetail with verdict and optional reason." in StrictEnforcer.check_detailed.__doc__


def test_registry_members_stand_in_order():
    members = [name for name in vars(TemplateRegistry) if not name.startswith("__")]
    assert members == ["list_templates", "get_template", "register"]
