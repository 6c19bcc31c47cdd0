"""Vetting states, clearance grants and revocations, and the governance context they feed."""

import pytest

import verided._verided as native

from zarn_support import engine, envelope, role_envelope

V = native.ZarnVettingStatus


@pytest.mark.parametrize("state, transitions, grants", [
    ("pending", ["active", "revoked"], False),
    ("active", ["suspended", "expired", "revoked"], True),
    ("suspended", ["active", "revoked"], False),
    ("expired", ["pending", "revoked"], False),
    ("revoked", [], False),
])
def test_vetting_states_and_their_moves(state, transitions, grants):
    status = getattr(V, state)()
    assert (status.name, str(status), repr(status)) == (state, state.upper(), f"ZarnVettingStatus('{state}')")
    assert status.grants_access is grants
    assert status.valid_transitions() == transitions
    for other in ("pending", "active", "suspended", "expired", "revoked"):
        assert status.can_transition_to(getattr(V, other)()) is (other in transitions)


def test_vetting_from_str_comparison_and_refusals():
    assert V.from_str("Active") == V.from_str("ACTIVE") == V.active()
    assert V.active() != V.suspended()
    assert (V.active() == "active") is False and (V.active() != "active") is True
    with pytest.raises(ValueError) as info:
        V.from_str(" active")
    assert str(info.value) == \
        "unknown vetting status: ' active' (expected: pending, active, suspended, expired, revoked)"
    with pytest.raises(TypeError):
        V.active() < V.revoked()
    with pytest.raises(TypeError):
        V.active().can_transition_to("active")
    with pytest.raises(TypeError):
        hash(V.active())
    for cls in (V, native.ZarnRoleClearance):
        with pytest.raises(TypeError):
            cls()


def context_of(e, address="D1-R1", posture="delegated"):
    return e.get_context(address, posture)


@pytest.mark.parametrize("identifier", ["D1-R1", "cto"])
def test_grant_by_address_or_role_id_reaches_the_context(identifier):
    e = engine()
    e.grant_clearance(identifier, "Top_Secret", ["b", "a", "b"])
    ctx = context_of(e)
    assert ctx.has_compartment("a") and ctx.has_compartment("b") and not ctx.has_compartment("c")
    assert ctx.has_clearance_for("TOP_SECRET") and ctx.has_clearance_for("topsecret")
    # Granting again replaces the whole clearance.
    e.grant_clearance("cto", "confidential")
    ctx = context_of(e)
    assert not ctx.has_compartment("a")
    assert [ctx.has_clearance_for(l) for l in ("public", "restricted", "confidential", "secret", "top_secret")] == \
        [True, True, True, False, False]
    e.grant_clearance("cto", "secret", [])
    assert context_of(e).has_clearance_for("secret")
    e.revoke_clearance("D1-R1")
    assert not context_of(e).has_clearance_for("public")
    assert e.revoke_clearance("cto") is None  # nothing left to revoke


def test_grant_refusals():
    e = engine()
    for compartments in (None, ["x"]):
        with pytest.raises(RuntimeError) as info:
            e.grant_clearance("nobody", "public", compartments)
        assert str(info.value) == "role not found: 'nobody'"
    with pytest.raises(RuntimeError) as info:
        e.revoke_clearance("nobody")
    assert str(info.value) == "role not found: 'nobody'"
    with pytest.raises(ValueError) as info:
        e.grant_clearance("cto", "ts")
    assert str(info.value) == "unknown classification level: 'ts'"
    with pytest.raises(TypeError) as info:
        e.grant_clearance("cto", "public", "abc")
    assert "Can't extract `str` to `Vec`" in str(info.value)


def test_context_caps_clearance_by_posture_and_reads_allowed_actions():
    e = engine()
    e.grant_clearance("cto", "top_secret")
    ops = {"allowed_operations": ["read", "deploy"], "denied_operations": [], "require_approval_for": []}
    e.set_role_envelope(role_envelope("D1-R1", envelope(operational=ops)))
    ctx = e.get_context("d1-r01", "SUPERVISED")
    assert (ctx.role_address, ctx.org_id, ctx.posture) == ("D1-R1", "acme", "supervised")
    assert repr(ctx) == str(ctx) == "ZarnGovernanceContext(role='D1-R1', org='acme', posture='supervised')"
    assert ctx.has_clearance_for("restricted") and not ctx.has_clearance_for("confidential")
    assert ctx.is_action_allowed("read") and not ctx.is_action_allowed("Read")
    with pytest.raises(ValueError) as info:
        ctx.has_clearance_for("ultra")
    assert str(info.value) == "unknown classification level: 'ultra'"
    with pytest.raises(ValueError):
        context_of(engine()).has_clearance_for("ultra")  # also without a clearance
    assert not context_of(engine()).has_clearance_for("public")
    with pytest.raises(TypeError):
        native.ZarnGovernanceContext()


@pytest.mark.parametrize("args, error, message", [
    (("", "supervised"), ValueError, "role_address: D/T/R address must not be empty"),
    (("D1 R1", "supervised"), ValueError,
     "role_address: D/T/R address contains characters outside the grammar allowlist [A-Za-z0-9_:./-]"),
    (("R" * 1025, "supervised"), ValueError, "role_address: input exceeds 1024-char limit (len=1025)"),
    (("D1-R1", "boss"), ValueError, "unknown posture level: 'boss'"),
    (("D9-R1", "supervised"), RuntimeError, "role not found: 'D9-R1'"),
    (("D1-R1-T1", "supervised"), RuntimeError, "Team (T) segment must be immediately followed by a Role (R) segment"),
    ((5, "boss"), TypeError, "'int' object is not an instance of 'str'"),
])
def test_get_context_refusals(args, error, message):
    with pytest.raises(error) as info:
        engine().get_context(*args)
    assert str(info.value) == message
