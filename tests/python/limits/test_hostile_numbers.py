"""One table of hostile numbers against every control that measures a number against a limit,
through the Python road: each form is held, blocked or refused, never passed. `x > limit` is
false for NaN, so a control that forgets the check approves it; a flag or a text in place of
an amount is refused, never read as 1.0 or 50."""

import json
import math
import sys
from pathlib import Path

import pytest

import verided._verided as native
from verided import AbacEvaluator, AbacPolicy, PolicyEngine

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "zarn"))
from zarn_support import engine, envelope, role_envelope  # noqa: E402

HOSTILE = [math.nan, math.inf, -math.inf, -0.0, -1, 1e308, 2 ** 63, 2 ** 64, "50", True, None]
IDS = ["nan", "inf", "-inf", "-0.0", "-1", "1e308", "2**63", "2**64", "'50'", "True", "None"]

PASSED = {"auto_approved", "flagged", "allowed", "allow", "approved"}


def refused(call):
    """The outcome of one call: the name of the refusal it raised, or its verdict."""
    try:
        return call()
    except (TypeError, ValueError, OverflowError, RuntimeError) as error:
        return "refused: " + type(error).__name__


# ---- each control, under a limit every hostile form must fail against

def dravel_strict(x):
    env = native.ConstraintEnvelope()
    env.set_max_cost_per_action(50)
    env.set_max_cost_per_session(100)
    return native.StrictEnforcer(env).check("call", estimated_cost=x)


def bridge_amount(x):
    bridge = native.OrchZarnMcpBridge()
    bridge.register_tool_policy("pay", "public", 100)
    verdict = bridge.evaluate_tool_call("pay", json.dumps({"payment": {"amount_usd": x}}), native.OrchAgentContext("public"))
    return ["auto_approved", "flagged", "held", "blocked"][verdict.severity]


def bridge_day_total(x):
    bridge = native.OrchZarnMcpBridge()
    bridge.register_tool_policy("pay", "public", 100)
    verdict = bridge.evaluate_tool_call("pay", '{"amount": 1}', native.OrchAgentContext("public", x))
    return ["auto_approved", "flagged", "held", "blocked"][verdict.severity]


def governance(key):
    def judge(x):
        e = engine()
        e.set_role_envelope(role_envelope("D1-R1", envelope(financial={"max_transaction_cents": 10_000})))
        return e.verify_action("D1-R1", "read", {key: x}).zone
    return judge


def governed_agent(x):
    e = engine()
    e.set_role_envelope(role_envelope("D1-R1", envelope(financial={"max_transaction_cents": 10_000})))
    agent = native.ZarnGovernedAgent(e, "D1-R1", "supervised")
    agent.register_tool("pay", x)
    return agent.check_tool("pay").zone


def mcp_gate(x):
    policy = native.McpToolPolicy("t", max_cost=10.0)
    gate = native.McpGovernanceEnforcer(native.McpGovernanceConfig(tool_policies=[policy]))
    decision = gate.check_tool_call({"tool_name": "t", "agent_id": "a", "timestamp": "2026-01-01T12:00:00+00:00",
                                     "cost_estimate": x})
    return decision["level"]


def budget_booking(x):
    tracker = native.OrchGovernanceBudgetTracker(10)
    return "approved" if tracker.record_consumption("financial", x) else "blocked"


def budget_tracker_budget(x):
    tracker = native.OrchGovernanceBudgetTracker(x)
    return "approved" if tracker.record_consumption("financial", 1.0) else "blocked"


def supervisor_budget(x):
    supervisor = native.OrchGovernedSupervisor("m", x)
    return "approved" if supervisor.governance_snapshot().budget_remaining_pct > 0 else "blocked"


def cost_tracker_limit(x):
    tracker = native.CostTracker(budget_limit=x)
    tracker.record("m", 100, 50)
    return "approved"


def unified_budget_limit(x):
    tracker = native.UnifiedBudgetTracker(1_000_000, x)
    tracker.record_usage("m", 100, 50)
    return "approved"


def abac_bound(x):
    evaluator = AbacEvaluator([AbacPolicy("cap", "allow").with_subject_condition("amount", "between", [0, 100])])
    return "allowed" if evaluator.evaluate({"amount": x}, {}, "read", {})["allowed"] else "denied"


def policy_expression(x):
    policies = PolicyEngine()
    policies.add_policy({"id": "p", "name": "P", "combine": "all_must_pass",
                         "rules": [{"type": "custom", "expression": "env.amount >= 0 AND env.amount <= 100"}]})
    context = {"user": {"user_id": "a", "roles": []}, "resource": "r", "action": "a", "environment": {"amount": x}}
    decided = policies.evaluate("p", context)
    return decided if decided == "allow" else "denied"


CONTROLS = {
    "dravel strict enforcer": dravel_strict,
    "bridge amount": bridge_amount,
    "bridge day total": bridge_day_total,
    "governance transaction_amount": governance("transaction_amount"),
    "governance cost": governance("cost"),
    "governance daily_total": governance("daily_total"),
    "governed agent declared cost": governed_agent,
    "mcp gate cost_estimate": mcp_gate,
    "budget booking": budget_booking,
    "budget tracker budget": budget_tracker_budget,
    "supervisor budget": supervisor_budget,
    "cost tracker limit": cost_tracker_limit,
    "unified budget limit": unified_budget_limit,
    "abac bound": abac_bound,
    "policy expression": policy_expression,
}

# Where None is "no value given" rather than a value, the control has nothing to judge; where
# negative zero is zero (a bound of [0, 100], a booking counted in whole microdollars), it is
# measured as zero; a huge finite budget limit is a limit like any other. Every other pairing
# must fail.
PASSES_AS_MEANT = {("dravel strict enforcer", None), ("governed agent declared cost", None),
                   ("mcp gate cost_estimate", None), ("cost tracker limit", None),
                   ("abac bound", -0.0), ("policy expression", -0.0), ("budget booking", -0.0),
                   ("cost tracker limit", 1e308), ("cost tracker limit", 2 ** 63), ("cost tracker limit", 2 ** 64),
                   ("unified budget limit", None), ("unified budget limit", 1e308),
                   ("unified budget limit", 2 ** 63), ("unified budget limit", 2 ** 64)}


@pytest.mark.parametrize("name", list(CONTROLS))
@pytest.mark.parametrize("x", HOSTILE, ids=IDS)
def test_no_control_passes_a_hostile_number(name, x):
    outcome = refused(lambda: CONTROLS[name](x))
    if any(name == n and repr(x) == repr(v) for n, v in PASSES_AS_MEANT):
        assert outcome in PASSED, (name, x, outcome)
    else:
        assert outcome not in PASSED, (name, x, outcome)


def test_an_honest_number_passes_every_control():
    # The table above fails only what cannot be judged: the same controls approve an honest amount.
    honest = {"dravel strict enforcer": 5, "bridge amount": 5, "bridge day total": 5,
              "governance transaction_amount": 5, "governance cost": 5, "governance daily_total": 5,
              "governed agent declared cost": 5, "mcp gate cost_estimate": 5, "budget booking": 5,
              "budget tracker budget": 5, "supervisor budget": 5, "cost tracker limit": 5, "unified budget limit": 5, "abac bound": 5, "policy expression": 5}
    for name, value in honest.items():
        assert refused(lambda: CONTROLS[name](value)) in PASSED, name


# ---- counts measured against a limit: a quantity, a rate, a cap

# A count is an integer: a bool (True would count as 1), a float, a text or None is refused
# with a TypeError naming the argument, and a negative or a number beyond the type's range
# with an OverflowError. None stands for "not given" only where the argument is optional.
COUNT_HOSTILE = [math.nan, math.inf, -0.0, 1.0, 1e308, -1, 2 ** 64, "50", True, False]
COUNT_IDS = ["nan", "inf", "-0.0", "1.0", "1e308", "-1", "2**64", "'50'", "True", "False"]


def shadow_enforcer():
    config = native.VerificationConfig(flag_threshold=0.5, hold_threshold=0.9)
    return native.PellixShadowEnforcer(config, config)


def shadow_limit(key):
    def judge(n):
        return shadow_enforcer().evaluate("llm_call", native.TrustLevel.supervised(),
                                          native.ResourceUsageSnapshot(), **{key: n})
    return judge


COUNT_CONTROLS = {
    "metering quantity": ("quantity", lambda n: native.MeteringEngine().record("t", "e", "m", n, "u",
                                                                             "2026-01-15T10:30:00Z")),
    "unified budget microdollars": ("budget_microdollars", lambda n: native.UnifiedBudgetTracker(n)),
    "mcp max_audit_entries": ("max_audit_entries", lambda n: native.McpGovernanceConfig(max_audit_entries=n)),
    "engine max_agents": ("max_agents", lambda n: native.OrchZarnEngineConfig(max_agents=n)),
    "supervisor max_agents": ("max_agents", lambda n: native.OrchSupervisorConfig("m", 1.0, max_agents=n)),
    "supervisor max_recovery_cycles": ("max_recovery_cycles",
                                       lambda n: native.OrchSupervisorConfig("m", 1.0, max_recovery_cycles=n)),
    "shadow max_records": ("max_records", lambda n: native.PellixShadowEnforcer(
        native.VerificationConfig(), native.VerificationConfig(), max_records=n)),
    "shadow max_llm_calls": ("max_llm_calls", shadow_limit("max_llm_calls")),
    "shadow max_tool_calls": ("max_tool_calls", shadow_limit("max_tool_calls")),
    "shadow max_tokens": ("max_tokens", shadow_limit("max_tokens")),
    "shadow max_secs": ("max_secs", shadow_limit("max_secs")),
    "velder rate limit": ("max_requests", lambda n: native.RateLimitConfig(max_requests=n)),
    "velder per-user burst": ("burst_size", lambda n: native.AuthRateLimitConfig(burst_size=n)),
    "velder scheduler max_concurrent": ("max_concurrent",
                                        lambda n: native.VelderScheduler().add_interval_task("t", 5, max_concurrent=n)),
    "velder http client timeout": ("timeout_secs", lambda n: native.HttpClient(timeout_secs=n)),
    "velder http client retries": ("max_retries", lambda n: native.HttpClient(max_retries=n)),
    "velder broadcaster capacity": ("capacity", lambda n: native.WsBroadcaster(capacity=n)),
    "velder session ttl": ("default_ttl_secs", lambda n: native.SessionStore(default_ttl_secs=n)),
    "velder session create ttl": ("ttl_secs", lambda n: native.SessionStore().create({"a": "b"}, ttl_secs=n)),
    "velder jwt expiry": ("expiry_secs", lambda n: native.JwtConfig(secret="s" * 32, expiry_secs=n)),
    "velder jwt max age": ("max_age_secs", lambda n: native.JwtConfig(secret="s" * 32, max_age_secs=n)),
    "velder health history": ("history_size", lambda n: native.HealthMonitorConfig(history_size=n)),
    "velder shutdown timeout": ("graceful_shutdown_timeout_secs",
                                lambda n: native.VelderConfig(graceful_shutdown_timeout_secs=n)),
    "velder max_workers": ("max_workers", lambda n: native.VelderConfig(max_workers=n)),
    "vantor min_connections": ("min_connections", lambda n: native.VantorConfig("sqlite::memory:", min_connections=n)),
    "vantor connect timeout": ("connect_timeout_secs",
                               lambda n: native.VantorConfig("sqlite::memory:", connect_timeout_secs=n)),
    "vantor idle timeout": ("idle_timeout_secs", lambda n: native.VantorConfig("sqlite::memory:", idle_timeout_secs=n)),
    "vantor cache entries": ("query_cache_max_entries",
                             lambda n: native.VantorConfig("sqlite::memory:", query_cache_max_entries=n)),
    "vantor fixed pool": ("n", lambda n: native.PoolSize.fixed(n)),
    "vrix store connections": ("max_connections", lambda n: native.VrixSqlxStore("sqlite::memory:", max_connections=n)),
    "budget allocation": ("allocated_microdollars", lambda n: native.BudgetTracker(n)),
    "budget reservation": ("microdollars", lambda n: native.BudgetTracker(100).try_reserve(n)),
    "budget actual cost": ("actual_microdollars", lambda n: native.BudgetTracker(100).record(5, n)),
    "budget window cap": ("cap_microdollars", lambda n: native.BudgetWindow.rolling(n, 60)),
    "budget window duration": ("duration_secs", lambda n: native.BudgetWindow.rolling(100, n)),
    "budget calendar cap": ("cap_microdollars", lambda n: native.BudgetWindow.calendar(n, "day")),
    "budget window reservation": ("microdollars", lambda n: native.BudgetWindow.rolling(100, 60).try_reserve(n)),
    "unified budget tokens": ("prompt_tokens", lambda n: native.UnifiedBudgetTracker(1_000_000).record_usage("m", n, 5)),
    "unified budget reservation": ("estimated_microdollars", lambda n: native.UnifiedBudgetTracker(100).reserve(n)),
    "usage snapshot tokens": ("tokens_used", lambda n: native.ResourceUsageSnapshot(tokens_used=n)),
    "vrix limit tokens": ("max_total_tokens", lambda n: native.VrixResourceLimits(max_total_tokens=n)),
    "vrix consumed tokens": ("tokens_used", lambda n: native.VrixResourceConsumption(tokens_used=n)),
    "vrix consumed cost": ("estimated_cost_microdollars",
                           lambda n: native.VrixResourceConsumption(estimated_cost_microdollars=n)),
    "vrix nonce age": ("max_age_secs", lambda n: native.VrixNonceTracker(max_age_secs=n)),
}


# A usage quantity is signed: a negative one is a credit, summed into the roll-up as written.
SIGNED_COUNTS = {"metering quantity"}


@pytest.mark.parametrize("name", list(COUNT_CONTROLS))
@pytest.mark.parametrize("n", COUNT_HOSTILE, ids=COUNT_IDS)
def test_no_count_control_takes_what_is_no_count(name, n):
    arg, control = COUNT_CONTROLS[name]
    if name in SIGNED_COUNTS and n == -1 and not isinstance(n, float):
        assert control(n) == "counted"
        return
    expected = OverflowError if isinstance(n, int) and not isinstance(n, bool) else TypeError
    with pytest.raises(expected) as refused_with:
        control(n)
    assert refused_with.value.__notes__ == [f"while processing '{arg}'"], (name, n)


def test_a_bool_is_no_pool_size():
    # pool_size takes a PoolSize, an int or "auto": True is none of them, whatever Python says.
    for flag in (True, False):
        with pytest.raises(ValueError, match='pool_size must be a PoolSize, int, or "auto"'):
            native.VantorConfig("sqlite::memory:", pool_size=flag)


def test_an_honest_count_passes_every_count_control():
    for name, (_, control) in COUNT_CONTROLS.items():
        control(5)
