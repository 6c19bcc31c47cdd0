"""The governance bridge record (`DelegateZarnBridge`: defaults, written-when-set keys,
spellings, approval status forms, record text form) and the five-step access check
(`delegate_check_zarn_access`) with its decision handle and typed denial."""

import json

import pytest

import verided._verided as native

D1R1 = {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Role", "sequence": 1}]}
D2R1 = {"segments": [{"node_type": "Department", "sequence": 2}, {"node_type": "Role", "sequence": 1}]}
BRIDGE = {"id": "b1", "role_a_address": D1R1, "role_b_address": D2R1, "bridge_type": "Standing", "bilateral": True,
          "max_classification": "secret", "active": True}
BRIDGE_WRITTEN = ["id", "role_a_address", "role_b_address", "bridge_type", "bilateral", "scope", "expires_at",
                  "max_classification", "active", "created_by", "approval_status", "suspend_on_overdue",
                  "one_time_use"]
FULL_BRIDGE = {"id": "b1", "role_a_address": D1R1, "role_b_address": D2R1, "bridge_type": "Standing",
               "bilateral": True, "scope": "audit", "expires_at": "2031-01-01T00:00:00Z",
               "max_classification": "secret", "active": True, "created_by": "admin",
               "approval_status": {"rejected": {"reason": "late"}}, "approved_by": "cfo",
               "approved_at": "2030-01-01T00:00:00.500Z", "lca_address": D1R1, "read_paths": [],
               "write_paths": ["reports/**"], "review_interval_days": 30, "next_review_at": "2030-02-01T00:00:00Z",
               "last_reviewed_at": "2030-01-02T00:00:00Z", "suspend_on_overdue": True, "one_time_use": True,
               "used_at": "2030-01-03T00:00:00Z"}


def bridge(**changes):
    return native.DelegateZarnBridge.from_dict({**BRIDGE, **changes})


# ---- the bridge record ----

def test_bridge_defaults_and_keys_written_only_when_set():
    cls = native.DelegateZarnBridge
    assert cls.__doc__ == "Python wrapper for the ZARN governance `ZarnBridge` value type (S2b trust-check input)."
    with pytest.raises(TypeError):
        cls()
    written = bridge(extra={"ignored": [1]}).to_dict()
    assert list(written) == BRIDGE_WRITTEN
    assert written == {**BRIDGE, "scope": None, "expires_at": None, "created_by": None,
                       "approval_status": "approved", "suspend_on_overdue": False, "one_time_use": False}


def test_full_bridge_round_trips_in_field_order():
    full = native.DelegateZarnBridge.from_dict(FULL_BRIDGE)
    assert full.to_dict() == FULL_BRIDGE
    assert full.to_json() == json.dumps(FULL_BRIDGE, separators=(",", ":"))
    assert native.DelegateZarnBridge.from_json(full.to_json()).to_json() == full.to_json()
    # The array form takes the 22 values in field order.
    as_list = native.DelegateZarnBridge.from_json(json.dumps(list(FULL_BRIDGE.values())))
    assert as_list.to_json() == full.to_json()


@pytest.mark.parametrize("given,written", [
    ("pending", "pending"), ({"pending": None}, "pending"), ("approved", "approved"),
    ({"rejected": {"reason": 'say "no"'}}, {"rejected": {"reason": 'say "no"'}}),
])
def test_approval_status_forms(given, written):
    assert bridge(approval_status=given).to_dict()["approval_status"] == written


def test_spellings_are_normalised():
    written = bridge(max_classification="TopSecret", bridge_type="AdHoc",
                     expires_at="2030-06-01T02:00:00+02:00").to_dict()
    assert (written["max_classification"], written["bridge_type"], written["expires_at"]) == (
        "top_secret", "AdHoc", "2030-06-01T00:00:00Z")


ADDRESS_D_THEN_T = {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Team", "sequence": 1}]}


@pytest.mark.parametrize("change,description", [
    ({"bridge_type": "standing"}, "unknown variant `standing`, expected one of `Standing`, `Scoped`, `AdHoc`"),
    ({"approval_status": {"rejected": {}}}, "missing field `reason`"),
    ({"approval_status": None}, "expected value at line 1 column"),
    ({"one_time_use": None}, "invalid type: null, expected a boolean"),
    ({"suspend_on_overdue": None}, "invalid type: null, expected a boolean"),
    ({"role_a_address": {"segments": [{"node_type": "Role", "sequence": 0}]}},
     "invalid sequence number '0': must be >= 1"),
    ({"role_b_address": ADDRESS_D_THEN_T}, "Department (D) segment must be immediately followed by a Role (R) segment"),
    ({"lca_address": {"segments": []}}, "address must contain at least one segment"),
    ({"review_interval_days": -1}, "invalid value: integer `-1`, expected u32"),
])
def test_bridge_reader_faults(change, description):
    with pytest.raises(ValueError) as bad:
        bridge(**change)
    assert str(bad.value).startswith(f"invalid DelegateZarnBridge dict: {description}")


def test_bridge_json_faults():
    with pytest.raises(ValueError) as bad:
        native.DelegateZarnBridge.from_json('["b1", {"segments": []}]')
    assert str(bad.value).startswith("invalid DelegateZarnBridge json: ")
    with pytest.raises(ValueError) as bad:
        native.DelegateZarnBridge.from_json(json.dumps(["b1", D1R1]))
    assert str(bad.value).startswith(
        "invalid DelegateZarnBridge json: invalid length 2, expected struct ZarnBridge with 22 elements")
    with pytest.raises(ValueError) as bad:
        native.DelegateZarnBridge.from_json(json.dumps({k: v for k, v in BRIDGE.items() if k != "active"}))
    assert str(bad.value).startswith("invalid DelegateZarnBridge json: missing field `active`")


ADDRESS_TEXT = ("Address { segments: [AddressSegment { node_type: Department, sequence: 1 }, "
                "AddressSegment { node_type: Role, sequence: 1 }] }")
ADDRESS2_TEXT = ADDRESS_TEXT.replace("sequence: 1 }, ", "sequence: 2 }, ", 1)


def test_bridge_repr():
    assert repr(bridge(approval_status="pending")) == (
        f'DelegateZarnBridge(ZarnBridge {{ id: "b1", role_a_address: {ADDRESS_TEXT}, role_b_address: '
        f'{ADDRESS2_TEXT}, bridge_type: Standing, bilateral: true, scope: None, expires_at: None, '
        'max_classification: Secret, active: true, created_by: None, approval_status: Pending, approved_by: None, '
        'approved_at: None, lca_address: None, read_paths: None, write_paths: None, review_interval_days: None, '
        'next_review_at: None, last_reviewed_at: None, suspend_on_overdue: false, one_time_use: false, '
        'used_at: None })')
    full = repr(native.DelegateZarnBridge.from_dict(
        {**FULL_BRIDGE, "approval_status": {"rejected": {"reason": 'say "no"'}}}))
    assert 'scope: Some("audit"), expires_at: Some(2031-01-01T00:00:00Z), max_classification: Secret' in full
    assert 'approval_status: Rejected { reason: "say \\"no\\"" }, approved_by: Some("cfo"), ' \
           'approved_at: Some(2030-01-01T00:00:00.500Z)' in full
    assert (f'lca_address: Some({ADDRESS_TEXT}), read_paths: Some([]), write_paths: Some(["reports/**"]), '
            'review_interval_days: Some(30)') in full
    assert full.endswith("suspend_on_overdue: true, one_time_use: true, used_at: Some(2030-01-03T00:00:00Z) })")
    assert repr(bridge(approval_status="approved")).count("approval_status: Approved,") == 1


# ---- the access check ----

def role(role_id, **extra):
    return {"id": role_id, "name": role_id.upper(), **extra}


ORG = {"org_id": "acme", "name": "Acme", "departments": [
    {"id": "eng", "name": "Engineering", "head_role_id": "cto", "roles": [role("cto")]},
    {"id": "ops", "name": "Operations", "head_role_id": "coo", "roles": [role("coo")]},
    {"id": "hr", "name": "People", "head_role_id": "cpo", "roles": [role("cpo", is_vacant=True)]},
]}


@pytest.fixture(scope="module")
def org():
    return native.delegate_compile_org(native.DelegateOrgDefinition.from_dict(ORG))


def item(classification="confidential", owner=D1R1, **extra):
    return native.DelegateKnowledgeItem.from_dict(
        {"id": "k1", "owner_address": owner, "classification": classification, "compartments": [],
         "org_id": "acme", "created_at": "2026-01-01T00:00:00Z", **extra})


def clearance(role_id, level="secret", vetting="active"):
    return native.DelegateRoleClearance.from_dict(
        {"role_id": role_id, "max_clearance": level, "compartments": [], "vetting_status": vetting,
         "nda_signed": True})


def posture(name="delegated"):
    return native.DelegateTrustPostureLevel.from_dict(name)


def check(org, role_id, knowledge=None, level=None, clearances=None, ksps=(), bridges=()):
    return native.delegate_check_zarn_access(
        role_id, knowledge or item(), level or posture(), org,
        {role_id: clearance(role_id)} if clearances is None else clearances, list(ksps), list(bridges))


def test_allow_returns_a_decision_handle(org):
    decision = check(org, "cto")
    assert (decision.allowed, decision.step_reached, decision.reason, decision.access_path) == (
        True, 3, "same organizational unit", "3a: same_unit")
    details = decision.audit_details()
    assert details == {"owner_unit": "D1-R1", "role_unit": "D1-R1", "step": "3a: same_unit"}
    assert decision.audit_details() is not details
    assert json.loads(decision.to_json()) == {"allowed": True, "reason": "same organizational unit",
                                              "step_reached": 3, "access_path": "3a: same_unit",
                                              "audit_details": details}
    assert decision.to_json().startswith('{"allowed":true,"reason":')
    assert repr(decision) == "DelegateAccessDecision(allowed=true, step_reached=3)"
    cls = native.DelegateAccessDecision
    with pytest.raises(TypeError):
        cls()
    assert not any(hasattr(cls, name) for name in ("from_dict", "from_json", "to_dict"))
    assert cls.step_reached.__doc__ == "Which step of the 5-step algorithm produced the decision (0–4)."


def test_public_item_is_granted_before_any_clearance_is_looked_up(org):
    decision = check(org, "coo", knowledge=item("public"), clearances={})
    assert (decision.step_reached, decision.access_path, decision.reason) == (
        1, "1: public", "public knowledge is accessible org-wide")
    assert decision.audit_details() == {"classification": "PUBLIC", "step": "1: public_shortcut"}


def test_clearance_is_found_under_its_dict_key(org):
    # The record names another role; the key decides.
    assert check(org, "cto", clearances={"cto": clearance("someone-else")}).allowed is True
    with pytest.raises(native.DelegateAccessDeniedError):
        check(org, "cto", clearances={"someone-else": clearance("cto")})


BRIDGE_D1_D2 = {**BRIDGE, "role_a_address": D2R1, "role_b_address": D1R1}


@pytest.mark.parametrize("role_id,kwargs,message", [
    ("ghost", {}, "ZARN access denied at step 0: role not found in compiled org: 'ghost'"),
    ("cpo", {}, "ZARN access denied at step 0: vacant role cannot access knowledge: 'cpo' "
                "(role 'cpo' is vacant with no acting designation)"),
    ("cto", {"knowledge": item(org_id="other")},
     "ZARN access denied at step 0: org mismatch: role org 'acme' != knowledge org 'other'"),
    # Clearance refusals keep their particular cause to the engine.
    ("cto", {"clearances": {}}, "ZARN access denied at step 2: access denied"),
    ("cto", {"clearances": {"cto": clearance("cto", vetting="suspended")}},
     "ZARN access denied at step 2: access denied"),
    # The posture caps the clearance: top secret held, pseudo-agent posture reads public only.
    ("cto", {"clearances": {"cto": clearance("cto", "top_secret")}, "level": posture("pseudo_agent")},
     "ZARN access denied at step 2: access denied"),
    ("coo", {}, "ZARN access denied at step 4: no access path found — default deny"),
    ("coo", {"bridges": [native.DelegateZarnBridge.from_dict({**BRIDGE_D1_D2, "approval_status": "pending"})]},
     "ZARN access denied at step 4: no access path found — default deny"),
])
def test_denials_raise_the_typed_exception(org, role_id, kwargs, message):
    with pytest.raises(native.DelegateAccessDeniedError) as denied:
        check(org, role_id, **kwargs)
    assert str(denied.value) == message
    assert isinstance(denied.value, native.DelegateError)


def test_bridges_and_policies_in_scope_grant(org):
    decision = check(org, "coo", bridges=[native.DelegateZarnBridge.from_dict(BRIDGE_D1_D2)])
    assert (decision.step_reached, decision.reason) == (3, "bilateral bridge 'b1' grants access")
    assert decision.audit_details()["step"] == "3e: bridge"
    policy = native.DelegateKnowledgeSharePolicy.from_dict(
        {"id": "p1", "source_unit_address": D1R1, "target_unit_address": D2R1, "max_classification": "secret",
         "is_active": True})
    decision = check(org, "coo", ksps=(policy,))
    assert (decision.access_path, decision.reason) == ("3d: ksp", "knowledge share policy 'p1' grants access")


@pytest.mark.parametrize("position,value", [
    (0, 7), (1, ORG), (2, "delegated"), (3, ORG), (4, [("cto", None)]), (5, "ksp"), (6, "bridge"), (6, None),
])
def test_arguments_of_the_wrong_type(org, position, value):
    args = ["cto", item(), posture(), org, {}, [], []]
    args[position] = value
    with pytest.raises(TypeError):
        native.delegate_check_zarn_access(*args)


@pytest.mark.parametrize("clearances", [{1: None}, {"cto": {"role_id": "cto"}}, {"cto": posture()}])
def test_clearance_entries_of_the_wrong_type(org, clearances):
    with pytest.raises(TypeError):
        check(org, "cto", clearances=clearances)


def test_keywords_and_dict_subclass(org):
    class Clearances(dict):
        pass

    decision = native.delegate_check_zarn_access(
        bridges=(), ksps=(), clearances=Clearances(cto=clearance("cto")), compiled_org=org, posture=posture(),
        knowledge_item=item(), role_id="cto")
    assert decision.allowed is True
