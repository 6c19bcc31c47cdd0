"""The governance input records a delegate hands to its trust checks: organisation
definitions and role clearances, with their defaults, accepted spellings, canonical output
and record text form."""

import json

import pytest

import verided._verided as native

ROLE_DEFAULTS = {"reports_to_role_id": None, "is_vacant": False, "is_external": False, "agent_id": None,
                 "is_primary_for_unit": False, "unit_id": None, "auto_suspend_on_vacancy": False}


def full_role(role_id, **overrides):
    return {"id": role_id, "name": role_id.title(), **ROLE_DEFAULTS, **overrides}


ORG = {"org_id": "acme", "name": "Acme", "departments": [
    {"id": "eng", "name": "Engineering", "head_role_id": "cto",
     "teams": [{"id": "core", "name": "Core", "lead_role_id": "lead", "roles": [full_role("lead")]}],
     "roles": [full_role("cto", agent_id="agent-1", is_primary_for_unit=True, unit_id="eng")],
     "departments": [{"id": "qa", "name": "QA", "head_role_id": "qa-head", "teams": [], "roles": [],
                      "departments": []}]}]}
CLEARANCE = {"role_id": "reviewer", "max_clearance": "secret", "compartments": ["alpha", "beta"],
             "vetting_status": "active", "granted_by": "owner", "nda_signed": True}

SAMPLES = {"DelegateOrgDefinition": ORG, "DelegateRoleClearance": CLEARANCE}


@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_common_face(name):
    cls = getattr(native, name)
    sample = SAMPLES[name]
    with pytest.raises(TypeError):
        cls()
    record = name[len("Delegate"):]
    assert cls.__doc__ == f"Python wrapper for the ZARN governance `{record}` value type (S2b trust-check input)."
    a = cls.from_dict(sample)
    assert a.to_dict() == sample
    text = a.to_json()
    assert text == json.dumps(sample, separators=(",", ":"))
    assert cls.from_json(text).to_json() == text
    with pytest.raises(ValueError) as bad:
        cls.from_json(text + "x")
    assert str(bad.value).startswith(f"invalid {name} json: trailing characters at line 1 column")


def test_reprs():
    org = native.DelegateOrgDefinition.from_dict({"org_id": "acme", "name": "Acme", "departments": []})
    assert repr(org) == 'DelegateOrgDefinition(OrgDefinition { org_id: "acme", name: "Acme", departments: [] })'
    clearance = native.DelegateRoleClearance.from_dict(CLEARANCE)
    assert repr(clearance) == ('DelegateRoleClearance(RoleClearance { role_id: "reviewer", max_clearance: Secret, '
                               'compartments: {"alpha", "beta"}, vetting_status: Active, granted_by: Some("owner"), '
                               'nda_signed: true })')
    nested = native.DelegateOrgDefinition.from_dict(
        {"org_id": "o", "name": "O", "departments": [{"id": "d", "name": "D", "head_role_id": "h",
                                                      "roles": [{"id": "h", "name": "H"}]}]})
    assert repr(nested) == (
        'DelegateOrgDefinition(OrgDefinition { org_id: "o", name: "O", departments: [DepartmentConfig { id: "d", '
        'name: "D", head_role_id: "h", teams: [], roles: [RoleConfig { id: "h", name: "H", reports_to_role_id: None, '
        'is_vacant: false, is_external: false, agent_id: None, is_primary_for_unit: false, unit_id: None, '
        'auto_suspend_on_vacancy: false }], departments: [] }] })')


def test_org_defaults_are_written_back():
    org = native.DelegateOrgDefinition.from_dict(
        {"org_id": "o", "name": "O", "extra": [1], "departments": [
            {"id": "d", "name": "D", "head_role_id": "h", "noise": {"x": 1}, "roles": [{"id": "h", "name": "H"}]}]})
    assert org.to_dict() == {"org_id": "o", "name": "O", "departments": [
        {"id": "d", "name": "D", "head_role_id": "h", "teams": [], "roles": [full_role("h", name="H")],
         "departments": []}]}
    assert list(org.to_dict()["departments"][0]["roles"][0]) == ["id", "name", *ROLE_DEFAULTS]
    # The array form of a role may stop once every remaining value has a default.
    short = native.DelegateOrgDefinition.from_json(
        '{"org_id":"o","name":"O","departments":[{"id":"d","name":"D","head_role_id":"h","roles":[["h","H"]]}]}')
    assert short.to_dict() == org.to_dict()


def test_clearance_spellings_and_set():
    clearance = native.DelegateRoleClearance.from_dict(
        {"nda_signed": False, "role_id": "r", "max_clearance": "TopSecret", "compartments": ["b", "a", "b"],
         "vetting_status": "Active"})
    assert clearance.to_dict() == {"role_id": "r", "max_clearance": "top_secret", "compartments": ["a", "b"],
                                   "vetting_status": "active", "granted_by": None, "nda_signed": False}
    for level, written in [("Public", "public"), ("restricted", "restricted"), ("Confidential", "confidential"),
                           ("top_secret", "top_secret")]:
        assert native.DelegateRoleClearance.from_dict({**CLEARANCE, "max_clearance": level}).to_dict()[
            "max_clearance"] == written


LEVELS = "one of `Public`, `public`, `Restricted`, `restricted`, `Confidential`, `confidential`, `Secret`, " \
         "`secret`, `TopSecret`, `top_secret`"
VETTING = "one of `Pending`, `pending`, `Active`, `active`, `Suspended`, `suspended`, `Expired`, `expired`, " \
          "`Revoked`, `revoked`"

FAULTS = [
    ("DelegateRoleClearance", {**CLEARANCE, "max_clearance": "TOP_SECRET"}, f"unknown variant `TOP_SECRET`, expected {LEVELS}"),
    ("DelegateRoleClearance", {**CLEARANCE, "max_clearance": "top-secret"}, f"unknown variant `top-secret`, expected {LEVELS}"),
    ("DelegateRoleClearance", {**CLEARANCE, "vetting_status": "ACTIVE"}, f"unknown variant `ACTIVE`, expected {VETTING}"),
    ("DelegateRoleClearance", {k: v for k, v in CLEARANCE.items() if k != "nda_signed"}, "missing field `nda_signed`"),
    ("DelegateRoleClearance", {**CLEARANCE, "nda_signed": "yes"}, "invalid type: string \"yes\", expected a boolean"),
    ("DelegateOrgDefinition", {"org_id": "o", "name": "O"}, "missing field `departments`"),
    ("DelegateOrgDefinition", {"org_id": "o", "name": "O", "departments": {}},
     "invalid type: map, expected a sequence"),
    ("DelegateOrgDefinition", {"org_id": "o", "name": "O", "departments": [{"id": "d", "name": "D"}]},
     "missing field `head_role_id`"),
]


@pytest.mark.parametrize("name,value,description", FAULTS)
def test_reader_faults(name, value, description):
    cls = getattr(native, name)
    with pytest.raises(ValueError) as bad:
        cls.from_dict(value)
    assert str(bad.value).startswith(f"invalid {name} dict: {description}")


def test_structural_faults_of_json_text():
    with pytest.raises(ValueError) as bad:
        native.DelegateOrgDefinition.from_json('{"org_id":"a","org_id":"b","name":"n","departments":[]}')
    assert str(bad.value).startswith("invalid DelegateOrgDefinition json: duplicate field `org_id`")
    five = json.dumps(["r", "secret", [], "active", None])
    with pytest.raises(ValueError) as bad:
        native.DelegateRoleClearance.from_json(five)
    assert str(bad.value).startswith(
        "invalid DelegateRoleClearance json: invalid length 5, expected struct RoleClearance with 6 elements")


def test_deep_departments_hit_the_recursion_limit():
    department = {"id": "d", "name": "D", "head_role_id": "h"}
    for _ in range(63):
        department = {"id": "d", "name": "D", "head_role_id": "h", "departments": [department]}
    with pytest.raises(RecursionError) as bad:
        native.DelegateOrgDefinition.from_dict({"org_id": "o", "name": "O", "departments": [department]})
    assert "a value may nest at most 128 levels" in str(bad.value)


OWNER = {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Role", "sequence": 2}]}
ITEM = {"id": "k1", "owner_address": OWNER, "classification": "confidential", "compartments": ["x"],
        "org_id": "acme", "name": None, "created_at": "2024-05-01T08:30:00.250Z", "lifecycle": "published",
        "path": "docs/a.md", "knowledge_type": "doc"}


def test_knowledge_item_round_trip_and_repr():
    item = native.DelegateKnowledgeItem.from_dict(ITEM)
    assert item.to_dict() == ITEM
    assert item.to_json() == json.dumps(ITEM, separators=(",", ":"))
    assert native.DelegateKnowledgeItem.__doc__ == (
        "Python wrapper for the ZARN governance `KnowledgeItem` value type (S2b trust-check input).")
    assert repr(item) == (
        'DelegateKnowledgeItem(KnowledgeItem { id: "k1", owner_address: Address { segments: [AddressSegment { '
        'node_type: Department, sequence: 1 }, AddressSegment { node_type: Role, sequence: 2 }] }, classification: '
        'Confidential, compartments: {"x"}, org_id: "acme", name: None, created_at: 2024-05-01T08:30:00.250Z, '
        'lifecycle: Published, path: Some("docs/a.md"), knowledge_type: Some("doc") })')


def test_knowledge_item_defaults_and_times():
    bare = {k: ITEM[k] for k in ("id", "owner_address", "classification", "compartments", "org_id")}
    item = native.DelegateKnowledgeItem.from_dict(
        {**bare, "created_at": "2024-05-01 09:30:00+01:00", "path": None}).to_dict()
    assert item == {**bare, "name": None, "created_at": "2024-05-01T08:30:00Z", "lifecycle": "unspecified"}
    assert native.DelegateKnowledgeItem.from_dict(
        {**bare, "created_at": "2024-05-01t08:30:00.5-00:30"}).to_dict()["created_at"] == "2024-05-01T09:00:00.500Z"


ADDRESS_FAULTS = [
    ({"segments": [{"node_type": "Department", "sequence": 0}]}, "invalid sequence number '0': must be >= 1"),
    ({"segments": []}, ""),
    ({"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Team", "sequence": 1}]}, ""),
    ({"segments": [{"node_type": "Role", "sequence": 1}] * 101}, ""),
]


@pytest.mark.parametrize("address,description", ADDRESS_FAULTS)
def test_knowledge_item_address_faults(address, description):
    with pytest.raises(ValueError) as bad:
        native.DelegateKnowledgeItem.from_dict({**ITEM, "owner_address": address})
    assert str(bad.value).startswith(f"invalid DelegateKnowledgeItem dict: {description}")


@pytest.mark.parametrize("change,description", [
    ({"lifecycle": "Draft"}, "unknown variant `Draft`, expected one of `unspecified`, `draft`, `review`, "
                             "`published`, `archived`, `retracted`"),
    ({"created_at": "yesterday"}, ""),
])
def test_knowledge_item_value_faults(change, description):
    with pytest.raises(ValueError) as bad:
        native.DelegateKnowledgeItem.from_dict({**ITEM, **change})
    assert str(bad.value).startswith(f"invalid DelegateKnowledgeItem dict: {description}")


def compile_org(definition):
    return native.delegate_compile_org(native.DelegateOrgDefinition.from_dict(definition))


def test_compile_org_gives_an_opaque_handle():
    compiled = compile_org({"org_id": 'ac"me', "name": "Acme", "departments": [
        {"id": "eng", "name": "Eng", "head_role_id": "cto", "roles": [{"id": "cto", "name": "CTO"}]}]})
    assert compiled.org_id() == 'ac"me'
    assert repr(compiled) == 'DelegateCompiledOrg(org_id="ac\\"me")'
    for cls in (native.DelegateCompiledOrg,):
        with pytest.raises(TypeError):
            cls()
        assert not hasattr(cls, "from_dict") and not hasattr(cls, "to_dict") and not hasattr(cls, "from_json")
    with pytest.raises(TypeError):
        native.delegate_compile_org(ORG)


@pytest.mark.parametrize("definition,text", [
    ({"org_id": "o", "name": "O", "departments": [
        {"id": "d", "name": "D", "head_role_id": "h", "roles": [{"id": "h", "name": "H"}, {"id": "h", "name": "H2"}]}]},
     "duplicate role ID: 'h'"),
    ({"org_id": "o", "name": "O", "departments": [
        {"id": "d", "name": "D", "head_role_id": "h",
         "roles": [{"id": "h", "name": "H", "reports_to_role_id": "ghost"}]}]},
     "dangling reference: role 'h' references non-existent role 'ghost'"),
])
def test_compile_org_failures_are_delegate_errors(definition, text):
    with pytest.raises(native.DelegateError) as bad:
        compile_org(definition)
    assert str(bad.value) == "org compilation failed: " + text


SOURCE = {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Role", "sequence": 1}]}
TARGET = {"segments": [{"node_type": "Department", "sequence": 2}, {"node_type": "Role", "sequence": 1}]}
KSP_REQUIRED = {"id": "p1", "source_unit_address": SOURCE, "target_unit_address": TARGET,
                "max_classification": "secret", "is_active": True}


def test_share_policy_minimal_and_full():
    cls = native.DelegateKnowledgeSharePolicy
    assert cls.__doc__ == ("Python wrapper for the ZARN governance `KnowledgeSharePolicy` value type "
                           "(S2b trust-check input).")
    minimal = cls.from_dict({**KSP_REQUIRED, "shared_paths": [], "extra": 1})
    assert minimal.to_dict() == {**KSP_REQUIRED, "expires_at": None, "created_by": None}
    full = cls.from_dict({**KSP_REQUIRED, "max_classification": "TopSecret", "shared_paths": ["b/", "a/", "b/"],
                          "shared_types": ["b", "a", "b"], "shared_classifications": ["secret", "public", "secret"],
                          "min_authority_level": "tool", "conditions": {}})
    assert full.to_dict() == {**KSP_REQUIRED, "max_classification": "top_secret", "expires_at": None,
                              "created_by": None, "shared_paths": ["b/", "a/", "b/"], "shared_types": ["a", "b"],
                              "shared_classifications": ["public", "secret"], "min_authority_level": "supervised",
                              "conditions": {}}
    assert cls.from_json(full.to_json()).to_json() == full.to_json()
    assert repr(minimal).startswith('DelegateKnowledgeSharePolicy(KnowledgeSharePolicy { id: "p1", '
                                    'source_unit_address: Address { segments: [')
    assert repr(full).endswith("min_clearance: None, min_authority_level: Some(Supervised), "
                               "conditions: Some(KspConditions { time_window: None }) })")


@pytest.mark.parametrize("change", [
    {"source_unit_address": {"segments": [{"node_type": "Department", "sequence": 1}]}},
    {"target_unit_address": {"segments": [{"node_type": "Department", "sequence": 0},
                                          {"node_type": "Role", "sequence": 1}]}},
    {"is_active": None},
])
def test_share_policy_faults(change):
    with pytest.raises(ValueError) as bad:
        native.DelegateKnowledgeSharePolicy.from_json(json.dumps({**KSP_REQUIRED, **change}))
    assert str(bad.value).startswith("invalid DelegateKnowledgeSharePolicy json: ")
    if "target_unit_address" in change:
        assert "invalid sequence number '0': must be >= 1" in str(bad.value)


def test_share_policy_window_bounds_written_only_when_set():
    policy = native.DelegateKnowledgeSharePolicy.from_dict(
        {**KSP_REQUIRED, "conditions": {"time_window": {"not_after": "2030-01-01T00:00:00+02:00"}},
         "expires_at": "2031-01-01T00:00:00Z"})
    written = policy.to_dict()
    assert written["conditions"] == {"time_window": {"not_after": "2029-12-31T22:00:00Z"}}
    assert written["expires_at"] == "2031-01-01T00:00:00Z"
    assert native.DelegateKnowledgeSharePolicy.from_json(policy.to_json()).to_json() == policy.to_json()


def test_delegation_scope():
    cls = native.DelegateDelegationScope
    assert cls.__doc__ == "Python wrapper for the ZARN governance `DelegationScope` value type (S2b trust-check input)."
    scope = cls.from_dict({"domain": "finance", "operations": ["read", "pay"], "max_financial_cents": 500, "x": 1})
    assert scope.to_dict() == {"domain": "finance", "operations": ["read", "pay"], "max_financial_cents": 500}
    assert repr(scope) == ('DelegateDelegationScope(DelegationScope { domain: "finance", operations: ["read", "pay"], '
                           'max_financial_cents: Some(500) })')
    unbounded = cls.from_json('{"domain":"d","operations":[]}')
    assert unbounded.to_json() == '{"domain":"d","operations":[],"max_financial_cents":null}'
    assert repr(unbounded).endswith("max_financial_cents: None })")
    for bad in ({"domain": "d"}, {"domain": "d", "operations": [], "max_financial_cents": -1}):
        with pytest.raises(ValueError) as err:
            cls.from_dict(bad)
        assert str(err.value).startswith("invalid DelegateDelegationScope dict: ")
