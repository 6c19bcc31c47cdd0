"""The governance classes from Python: tool policies and configurations to and from dicts
with their validation texts, the enforcer's ladder in its order with the audit log and the
rate limits, the middleware that reaches its handler only when allowed, and the binding
of both to their creating thread."""

import gc
import sys
import threading

import pytest

from verided._verided import McpGovernanceConfig, McpGovernanceEnforcer, McpGovernanceMiddleware, McpToolPolicy

from spelling_support import cases


def enforcer(*policies, **config):
    return McpGovernanceEnforcer(McpGovernanceConfig(tool_policies=list(policies), **config))


# --- policies and configurations ------------------------------------------------------------

@pytest.mark.parametrize("kwargs, message", [
    ({"tool_name": ""}, "tool_name must not be empty"),
    ({"tool_name": "", "max_cost": -1.0}, "tool_name must not be empty"),
    ({"tool_name": "t", "max_cost": -1.0}, "max_cost must be non-negative, got -1"),
    ({"tool_name": "t", "max_cost": -0.25}, "max_cost must be non-negative, got -0.25"),
    ({"tool_name": "t", "max_cost": float("nan")}, "max_cost must be finite, got NaN"),
    ({"tool_name": "t", "max_cost": float("-inf")}, "max_cost must be finite, got -inf"),
    ({"tool_name": "t", "rate_limit": 0}, "rate_limit must be >= 1, got 0"),
])
def test_policy_validation(kwargs, message):
    with pytest.raises(ValueError) as raised:
        McpToolPolicy(**kwargs)
    assert str(raised.value) == message


def test_policy_conversions_and_dict_form():
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        McpToolPolicy("t", allowed_args="ab")
    with pytest.raises(OverflowError):
        McpToolPolicy("t", rate_limit=-1)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        McpToolPolicy("t", rate_limit=2**32)
    with pytest.raises(TypeError):
        McpToolPolicy("t", description=None)
    assert McpToolPolicy("t", max_cost=-0.0).to_dict() == {"max_cost": -0.0, "tool_name": "t"}
    assert McpToolPolicy("t").to_dict() == {"tool_name": "t"}
    full = McpToolPolicy("t", ("b", "a", "b"), ["x"], 3, "secret", 5, "d", True)
    assert full.to_dict() == {"allowed_args": ["a", "b"], "clearance_required": "secret", "denied_args": ["x"],
                              "description": "d", "max_cost": 3.0, "rate_limit": 5, "requires_approval": True,
                              "tool_name": "t"}
    assert (full.tool_name, full.requires_approval) == ("t", True)
    assert McpToolPolicy.from_dict(full.to_dict()).to_dict() == full.to_dict()
    assert McpToolPolicy.from_dict({"tool_name": "t", "max_cost": 3}).to_dict()["max_cost"] == 3.0
    with pytest.raises(TypeError):
        McpToolPolicy.from_dict([("tool_name", "t")])


@pytest.mark.parametrize("data, fragment", [
    ({}, "missing field `tool_name`"),
    ({"tool_name": ""}, "tool_name must not be empty"),
    ({"tool_name": "t", "allowed_args": None}, "invalid type: null, expected a sequence"),
    ({"tool_name": "t", "denied_args": ["a", 1]}, "invalid type: integer `1`, expected a string"),
    ({"tool_name": "t", "rate_limit": 5.0}, "invalid type: floating point `5.0`, expected u32"),
    ({"tool_name": "t", "rate_limit": -1}, "invalid value: integer `-1`, expected u32"),
    ({"tool_name": "t", "max_cost": "x"}, 'invalid type: string "x", expected f64'),
    ({"tool_name": "t", "requires_approval": None}, "invalid type: null, expected a boolean"),
    # A key the policy does not know is a misspelt rule that would bind nothing.
    ({"tool_name": "t", "denied_arg": ["path"]}, "unknown field `denied_arg`, expected one of `tool_name`, `allowed_args`, `denied_args`, `max_cost`, `clearance_required`, `rate_limit`, `description`, `requires_approval`"),
    ({"tool_name": "t", "max_cost": 3, "other": [1]}, "unknown field `other`, expected one of `tool_name`, `allowed_args`, `denied_args`, `max_cost`, `clearance_required`, `rate_limit`, `description`, `requires_approval`"),
    ({"tool_name": "t", "Denied_Args": ["path"]}, "unknown field `Denied_Args`, expected one of `tool_name`, `allowed_args`, `denied_args`, `max_cost`, `clearance_required`, `rate_limit`, `description`, `requires_approval`"),
])
def test_policy_from_dict_refusals(data, fragment):
    with pytest.raises(ValueError) as raised:
        McpToolPolicy.from_dict(data)
    assert str(raised.value) == fragment


def test_configuration():
    assert McpGovernanceConfig().to_dict() == {"audit_enabled": True, "caller_allow_list": {},
                                              "default_policy": "DENY", "max_audit_entries": 10000,
                                              "tool_policies": {}}
    config = McpGovernanceConfig("ALLOW", [McpToolPolicy("t", description="one"), McpToolPolicy("t")],
                                 caller_allow_list={"c": ["b", "a", "a"]}, tenant_grants={"x": ["t"]})
    assert config.to_dict() == {"audit_enabled": True, "caller_allow_list": {"c": ["a", "b"]},
                                "default_policy": "ALLOW", "max_audit_entries": 10000,
                                "tenant_grants": {"x": ["t"]}, "tool_policies": {"t": {"tool_name": "t"}}}
    with pytest.raises(ValueError, match="^default_policy must be 'DENY' or 'ALLOW', got 'allow'$"):
        McpGovernanceConfig("allow")
    with pytest.raises(ValueError, match="^max_audit_entries must be >= 1$"):
        McpGovernanceConfig(max_audit_entries=0)
    with pytest.raises(OverflowError):
        McpGovernanceConfig(max_audit_entries=-1)
    with pytest.raises(TypeError):  # converted before default_policy is checked
        McpGovernanceConfig("nope", max_audit_entries="x")
    with pytest.raises(TypeError):
        McpGovernanceConfig(caller_allow_list=[("c", ["t"])])
    with pytest.raises(TypeError):
        McpGovernanceConfig(tool_policies=["t"])
    assert McpToolPolicy.__module__ == McpGovernanceEnforcer.__module__ == "verided.mcp"


# --- the enforcer ---------------------------------------------------------------------------

@pytest.mark.parametrize("written, level", [("CONFIDENTIAL", "confidential"), ("Top Secret", "top_secret"),
                                            ("top-secret", "top_secret"), (" public ", "public")])
def test_the_clearance_word_is_read_when_the_policy_is_made(written, level):
    for policy in (McpToolPolicy("t", clearance_required=written),
                   McpToolPolicy.from_dict({"tool_name": "t", "clearance_required": written})):
        assert policy.to_dict()["clearance_required"] == level
        decision = check(enforcer(policy), tool_name="t", agent_id="a", metadata={"caller_clearance": "top_secret"})
        assert decision["level"] == "auto_approved", decision["reason"]


def test_an_unknown_clearance_word_is_refused_when_the_policy_is_made_naming_it():
    for make in (lambda: McpToolPolicy("t", clearance_required="CONFIDENTIALL"),
                 lambda: McpToolPolicy.from_dict({"tool_name": "t", "clearance_required": "CONFIDENTIALL"})):
        with pytest.raises(ValueError) as raised:
            make()
        message = str(raised.value)
        assert message.startswith('clearance_required is "CONFIDENTIALL", which is not a clearance level; the known '
                                  'values are "public", "restricted", "confidential", "secret", "top_secret"'), message
        assert 'did you mean "confidential"?' in message, message


def check(enf, **ctx):
    ctx.setdefault("timestamp", "2026-01-01T12:00:00+00:00")
    return enf.check_tool_call(ctx)


def test_ladder_in_order():
    policy = McpToolPolicy("t", allowed_args=["a", "b"], denied_args=["secret"], max_cost=10.0,
                           clearance_required="confidential")
    enf = enforcer(policy, caller_allow_list={"alice": ["t"], "bob": ["other"]}, tenant_grants={"acme": ["t"]})
    meta = {"tenant_id": " acme ", "caller_clearance": "secret"}
    cases = [
        ({"agent_id": "eve"}, "caller is not registered in caller_allow_list (Layer 1 — RBAC default-deny)"),
        ({"agent_id": "bob"}, "caller has no grant for this tool (Layer 1 — RBAC default-deny)"),
        ({"agent_id": "alice"}, "tenant context absent — fail-closed (Layer 1t — tenant isolation)"),
        ({"agent_id": "alice", "metadata": {"tenant_id": "zeta"}},
         "caller tenant is not recognized (Layer 1t — tenant isolation)"),
        ({"agent_id": "alice", "metadata": meta, "cost_estimate": -1}, "cost_estimate is negative — fail-closed (Layer 3)"),
        ({"agent_id": "alice", "metadata": meta, "args": {"secret": 1, "a": 2}},
         'arguments ["secret"] are denied by tool policy'),
        ({"agent_id": "alice", "metadata": meta, "args": {"z": 1, "c": 2, "a": 3}},
         'arguments ["c", "z"] are not in the allowed-args set'),
        ({"agent_id": "alice", "metadata": {"tenant_id": "acme"}},
         "metadata.caller_clearance not supplied — fail-closed (Layer 2)"),
        ({"agent_id": "alice", "metadata": {"tenant_id": "acme", "caller_clearance": "public"}},
         "caller clearance 'public' is below required 'confidential'"),
        ({"agent_id": "alice", "metadata": meta, "cost_estimate": 11}, "cost_estimate $11.00 exceeds max_cost $10.00"),
    ]
    for ctx, reason in cases:
        decision = check(enf, tool_name="t", **ctx)
        assert (decision["level"], decision["reason"], decision["allowed"]) == ("blocked", reason, False), ctx
    flagged = check(enf, tool_name="t", agent_id="alice", metadata=meta, cost_estimate=9)
    assert (flagged["level"], flagged["allowed"]) == ("flagged", True)
    assert flagged["reason"] == "cost_estimate $9.00 is within 20% of max_cost $10.00"
    assert flagged["policy_snapshot"]["allowed_args"] == ["a", "b"]
    assert list(flagged) == sorted(flagged)
    ok = check(enf, tool_name="t", agent_id="alice", metadata=meta, args={"a": 1})
    assert (ok["level"], ok["reason"]) == ("auto_approved", "tool call within all governance constraints")
    assert enf.audit_len() == len(cases) + 2


def test_default_policies_and_approval():
    deny = check(enforcer(), tool_name="x")
    assert (deny["level"], deny["reason"], deny["policy_snapshot"]) == (
        "blocked", "tool is not registered — default-deny policy (Layer 1.5)", None)
    allow = check(enforcer(default_policy="ALLOW"), tool_name="x")
    assert (allow["level"], allow["metadata"], allow["policy_snapshot"]) == (
        "auto_approved", {"policy_coverage": "not_configured"}, None)
    held = check(enforcer(McpToolPolicy("t", requires_approval=True)), tool_name="t")
    assert held["level"] == "held" and not held["allowed"]
    assert held["reason"].endswith("the prior verdict was 'auto_approved'")


@pytest.mark.parametrize("name, spelt", cases("transfer", "payout"))
def test_every_hostile_spelling_of_a_governed_tool_is_governed(name, spelt):
    policies = [McpToolPolicy("transfer", max_cost=10.0), McpToolPolicy("payout", requires_approval=True)]
    allow = check(enforcer(*policies, default_policy="ALLOW"), tool_name=spelt, cost_estimate=500)
    assert (allow["level"], allow["allowed"]) == ("blocked", False)
    assert allow["reason"] == \
        f"tool is not registered but reads as the governed tool '{name}' — fail-closed (Layer 1.5)"
    deny = check(enforcer(*policies), tool_name=spelt)
    assert deny["reason"] == "tool is not registered — default-deny policy (Layer 1.5)"
    assert check(enforcer(*policies, default_policy="ALLOW"), tool_name=name + "_report")["level"] == "auto_approved"


@pytest.mark.parametrize("name, spelt", cases("password", "token"))
def test_every_hostile_spelling_of_a_denied_argument_is_denied(name, spelt):
    enf = enforcer(McpToolPolicy("t", denied_args=["password", "token"]))
    decision = check(enf, tool_name="t", args={spelt: "x", "user": "u"})
    assert decision["level"] == "blocked"
    assert decision["reason"].startswith("arguments [") and decision["reason"].endswith("] are denied by tool policy")
    assert check(enf, tool_name="t", args={"passwords_reset_at": 1, "user": "u"})["level"] == "auto_approved"


@pytest.mark.parametrize("name, spelt", cases("query"))
def test_allowed_arguments_stay_exact(name, spelt):
    enf = enforcer(McpToolPolicy("t", allowed_args=["query"]))
    assert check(enf, tool_name="t", args={"query": 1})["level"] == "auto_approved"
    assert check(enf, tool_name="t", args={spelt: 1})["reason"].endswith("] are not in the allowed-args set")


def test_context_reading():
    enf = enforcer(default_policy="ALLOW")
    with pytest.raises(ValueError, match="^invalid ctx_dict: missing field `tool_name`"):
        enf.check_tool_call({})
    for bad, text in [({"tool_name": 5}, "invalid type: integer `5`, expected a string"),
                      ({"tool_name": "t", "cost_estimate": "3"}, 'invalid type: string "3", expected f64'),
                      ({"tool_name": "t", "timestamp": None},
                       "invalid type: null, expected an RFC 3339 formatted date and time string")]:
        with pytest.raises(ValueError) as raised:
            enf.check_tool_call(bad)
        assert str(raised.value) == "invalid ctx_dict: " + text
    with pytest.raises(ValueError) as raised:
        enf.check_tool_call({"tool_name": "t", "cost_estimate": float("nan")})
    assert not str(raised.value).startswith("invalid ctx_dict: ")
    with pytest.raises(TypeError) as raised:
        enf.check_tool_call([("tool_name", "t")])
    assert "while processing 'ctx_dict'" in raised.value.__notes__
    decision = enf.check_tool_call({"tool_name": "t", "timestamp": "2026-03-01T12:00:00+02:00", "unknown": 1})
    assert decision["timestamp"] == "2026-03-01T10:00:00+00:00"
    [entry] = [e for e in enf.audit_entries() if e["timestamp"].startswith("2026-03-01")]
    assert entry["timestamp"] == "2026-03-01T10:00:00Z"


def test_audit_log_bounds_and_metadata():
    enf = enforcer(default_policy="ALLOW", max_audit_entries=2)
    for name in ("one", "two", "three"):
        check(enf, tool_name=name, args={"b": 1, "a": 2}, metadata={"tenant_id": "x"})
    entries = enf.audit_entries()
    assert enf.audit_len() == 2 and [e["tool_name"] for e in entries] == ["two", "three"]
    # The argument names, never their values.
    assert entries[0]["metadata"] == {"args_keys": ["a", "b"], "tenant_id": "x"}
    check(enf, tool_name="four", args={"a": 1}, metadata={"args_keys": 7})
    assert enf.audit_entries()[-1]["metadata"] == {"args_keys": 7}
    quiet = enforcer(default_policy="ALLOW", audit_enabled=False)
    check(quiet, tool_name="t")
    assert (quiet.audit_len(), quiet.audit_entries()) == (0, [])


def test_rate_limits_per_key_and_metadata_tightening():
    enf = enforcer(McpToolPolicy("t", rate_limit=2))
    stamps = ["2026-01-01T12:00:%02d+00:00" % s for s in (0, 1, 2)]
    levels = [check(enf, tool_name="t", agent_id="a", timestamp=t)["level"] for t in stamps]
    assert levels == ["auto_approved", "auto_approved", "blocked"]
    blocked = check(enf, tool_name="t", agent_id="a", timestamp=stamps[2])
    assert blocked["reason"] == "rate limit exceeded: 2 invocations within 60s window for tool 't' (Layer 5)"
    assert check(enf, tool_name="t", agent_id="b", timestamp=stamps[2])["level"] == "auto_approved"
    assert check(enf, tool_name="t", agent_id="a", timestamp="2026-01-01T12:01:00.5+00:00")["level"] == "auto_approved"
    tight = {"rate_limit": {"max_count": 1, "window_seconds": 3600}}
    assert check(enf, tool_name="t", agent_id="c", metadata=tight)["level"] == "auto_approved"
    assert check(enf, tool_name="t", agent_id="c", metadata=tight, timestamp=stamps[1])["level"] == "blocked"
    ignored = {"rate_limit": {"max_count": 1.5, "window_seconds": 60}}
    assert [check(enf, tool_name="t", agent_id="d", metadata=ignored, timestamp=t)["level"]
            for t in stamps[:2]] == ["auto_approved", "auto_approved"]
    huge = {"rate_limit": {"max_count": 1, "window_seconds": 2**63 - 1}}
    assert check(enf, tool_name="t", agent_id="e", metadata=huge)["level"] in ("auto_approved", "blocked")


# --- the middleware -------------------------------------------------------------------------

def test_middleware_calls_the_handler_only_when_allowed():
    calls = []

    def handler(name, args):
        calls.append((name, args))
        return {"z": (1, 2), "a": name}

    enf = enforcer(McpToolPolicy("ok"), McpToolPolicy("held", requires_approval=True))
    mw = McpGovernanceMiddleware(enf, handler)
    given = {"k": 1}
    result = mw.invoke("ok", given)
    assert result["executed"] is True and result["tool_error"] is None
    assert result["tool_result"] == {"a": "ok", "z": [1, 2]} and result["decision"]["level"] == "auto_approved"
    assert calls == [("ok", {"k": 1})] and calls[0][1] is not given
    mw.invoke("ok")
    assert calls[-1] == ("ok", None)
    for name in ("held", "unknown"):
        result = mw.invoke(name, {"k": 1})
        assert (result["executed"], result["tool_error"], result["tool_result"]) == (False, None, None)
    assert len(calls) == 2
    assert enf.audit_len() == 4 and enf.audit_entries()[0]["agent_id"] == ""
    with pytest.raises(TypeError):
        mw.invoke("ok", agent_id=None)
    assert mw.invoke.__text_signature__ == (
        "($self, tool_name, args=None, agent_id=..., cost_estimate=None, metadata=None)")


def test_middleware_handler_failures():
    enf = enforcer(McpToolPolicy("t"))
    raising = McpGovernanceMiddleware(enf, lambda name, args: 1 / 0).invoke("t")
    assert (raising["executed"], raising["tool_error"]) == (False, "handler_raised")
    assert McpGovernanceMiddleware(enf, 42).invoke("t")["tool_error"] == "handler_raised"
    # A result JSON cannot carry is refused naming the field, never handed on as null.
    with pytest.raises(ValueError, match="^field 'x' is NaN or an infinity"):
        McpGovernanceMiddleware(enf, lambda name, args: {"x": float("nan")}).invoke("t")
    with pytest.raises(TypeError, match="which JSON cannot carry"):
        McpGovernanceMiddleware(enf, lambda name, args: {1, 2}).invoke("t")
    before = enf.audit_len()
    with pytest.raises(TypeError, match="which JSON cannot carry"):
        McpGovernanceMiddleware(enf, lambda name, args: None).invoke("t", {"s": {1}})
    assert enf.audit_len() == before


def test_objects_are_bound_to_their_creating_thread():
    enf = enforcer(default_policy="ALLOW")
    mw = McpGovernanceMiddleware(enf, lambda name, args: {})
    raised = []

    def use():
        for call in (lambda: enf.check_tool_call({"tool_name": "t"}), enf.audit_len,
                     lambda: mw.invoke("t"), lambda: McpGovernanceMiddleware(enf, None)):
            try:
                call()
            except BaseException as error:  # noqa: BLE001 - the panic exception is a BaseException
                raised.append(error)

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    assert len(raised) == 4
    for error in raised:
        assert not isinstance(error, Exception)
        assert "is unsendable, but sent to another thread" in str(error)
    assert enf.audit_len() == 0


def test_release_on_a_foreign_thread_reports_to_the_unraisable_hook():
    seen = []
    old_hook = sys.unraisablehook
    sys.unraisablehook = lambda report: seen.append(report.exc_value)
    try:
        holder = [enforcer()]
        worker = threading.Thread(target=holder.clear)
        worker.start()
        worker.join()
        gc.collect()
    finally:
        sys.unraisablehook = old_hook
    assert len(seen) == 1 and isinstance(seen[0], RuntimeError)
    assert str(seen[0]) == "PyMcpGovernanceEnforcer is unsendable, but is being dropped on another thread"
