"""The policy engine's dict forms, decisions, versions and refusals."""

import json

import pytest

from verided import PolicyEngine


def ctx(roles=(), attributes=None, resource="users", action="write", **extra):
    user = {"user_id": "alice", "roles": list(roles)}
    if attributes is not None:
        user["attributes"] = attributes
    return {"user": user, "resource": resource, "action": action, **extra}


def rbac(role, resource="users", action="write"):
    return {"type": "rbac", "role": role, "resource": resource, "action": action}


def engine_with(**policy):
    engine = PolicyEngine()
    engine.add_policy({"id": "p", "name": "P", **policy})
    return engine


def test_empty_engine_decides_nothing():
    engine = PolicyEngine()
    assert repr(engine) == "PolicyEngine(policies=0)"
    assert engine.evaluate("x", ctx()) == {"deny": "policy not found: x", "no_decision": "policy_not_found"}
    assert engine.evaluate_all(ctx()) == {"deny": "no policies configured", "no_decision": "no_policies_configured"}


def test_policy_without_rules():
    got = engine_with().evaluate("p", ctx())
    assert got["no_decision"] == "policy_has_no_rules" and got["deny"].endswith(": p")


@pytest.mark.parametrize("combine, rules, expected", [
    ("all_must_pass", [rbac("admin"), rbac("admin")], "allow"),
    ("all_must_pass", [rbac("admin"), rbac("root")], {"deny": "policy 'p' denied: rule 1 failed (all_must_pass)"}),
    ("any_must_pass", [rbac("root"), rbac("admin")], "allow"),
    ("any_must_pass", [rbac("root")], {"deny": "policy 'p' denied: no rules passed (any_must_pass)"}),
    ("majority_pass", [rbac("admin"), rbac("root")],
     {"deny": "policy 'p' denied: 1/2 rules passed (majority_pass requires >50%)"}),
    ("majority_pass", [rbac("admin"), rbac("root"), rbac("admin", "*", "*")], "allow"),
])
def test_combinations(combine, rules, expected):
    engine = engine_with(combine=combine, rules=rules)
    assert engine.evaluate("p", ctx(roles=["admin"])) == expected
    assert engine.evaluate_all(ctx(roles=["admin"])) == expected


def test_abac_and_custom_rules_read_the_context():
    engine = engine_with(combine="all_must_pass", rules=[
        {"type": "abac", "attribute": "dept", "value": "eng", "resource": "*"},
        {"type": "custom", "expression": "env.region == \"eu\""},
    ])
    assert engine.evaluate("p", ctx(attributes={"dept": "eng"}, environment={"region": "eu"})) == "allow"
    assert engine.evaluate("p", ctx(attributes={"dept": "eng"}, environment={"region": "us"})) != "allow"


def test_get_policy_dict_form():
    engine = engine_with(version="3", rules=[rbac("admin"), {"type": "abac", "attribute": "a", "value": [1, 2.5],
                                                             "resource": "r"}, {"type": "custom",
                                                                                "expression": "action == \"x\""}])
    got = engine.get_policy("p")
    assert list(got) == ["id", "version", "name", "combine", "rules", "created_at", "updated_at"]
    assert got["rules"] == [{"type": "rbac", "role": "admin", "resource": "users", "action": "write"},
                            {"type": "abac", "attribute": "a", "value": [1, 2.5], "resource": "r"},
                            {"type": "custom", "expression": "action == \"x\""}]
    assert got["combine"] == "all_must_pass" and got["created_at"].endswith("+00:00")
    assert engine.get_policy("missing") is None
    assert engine_with(description="d").get_policy("p")["description"] == "d"


def test_versions_reload_rollback_and_remove():
    engine = engine_with(version="1.0", rules=[rbac("admin")])
    engine.reload_policy("p", {"id": "p", "name": "P", "version": "2.0", "rules": [rbac("admin")]})
    assert engine.policy_versions("p") == ["1.0"] and engine.get_policy("p")["version"] == "2.0"
    with pytest.raises(ValueError, match="^Policy version not found: policy=p, version=9$"):
        engine.rollback_policy("p", "9")
    assert engine.get_policy("p")["version"] == "2.0"
    engine.rollback_policy("p", "1.0")
    assert engine.get_policy("p")["version"] == "1.0" and engine.policy_versions("p") == ["2.0"]
    engine.remove_policy("p")
    assert engine.policy_versions("p") == [] and engine.list_policies() == []
    with pytest.raises(ValueError, match="^Policy not found: p$"):
        engine.remove_policy("p")


def test_reload_keeps_the_record_under_the_given_id():
    engine = engine_with(rules=[rbac("admin")])
    engine.reload_policy("p", {"id": "other", "name": "O", "rules": [rbac("admin")]})
    assert engine.get_policy("p")["id"] == "other" and engine.list_policies() == ["other"]


def test_core_refusals_leave_the_engine_unchanged():
    engine = engine_with(rules=[rbac("admin")])
    with pytest.raises(ValueError, match="^Policy already exists: p$"):
        engine.add_policy({"id": "p", "name": "again"})
    assert engine.get_policy("p")["name"] == "P"
    with pytest.raises(ValueError, match="^Policy expression error: policy 'q' has invalid expression: "):
        engine.add_policy({"id": "q", "name": "Q", "rules": [{"type": "custom", "expression": "user.x =="}]})
    with pytest.raises(ValueError, match="^Policy definition error: invalid JSON: "):
        engine.load_from_json("not json")
    assert engine.list_policies() == ["p"]


def test_load_from_json_reads_the_policy_document():
    engine = engine_with(description="d", rules=[rbac("admin")])
    document = engine.get_policy("p")
    document["id"] = "copy"
    document["combination"] = document.pop("combine")
    engine.load_from_json(json.dumps(document))
    assert engine.evaluate("copy", ctx(roles=["admin"])) == "allow"
    assert engine.get_policy("copy")["description"] == "d"
    with pytest.raises(ValueError, match="^Policy already exists: copy$"):
        engine.load_from_json(json.dumps(document))


@pytest.mark.parametrize("policy, exc, message", [
    ([], TypeError, "policy must be a dict"),
    ({"name": "n"}, KeyError, "policy dict missing 'id'"),
    ({"id": "i"}, KeyError, "policy dict missing 'name'"),
    ({"id": "i", "name": "n", "version": None}, TypeError, None),
    ({"id": "i", "name": "n", "combine": "ALL_MUST_PASS"}, ValueError,
     "combine must be 'all_must_pass', 'any_must_pass', or 'majority_pass', got \"ALL_MUST_PASS\""),
    ({"id": "i", "name": "n", "rules": (rbac("a"),)}, TypeError, "rules must be a list"),
    ({"id": "i", "name": "n", "rules": [1]}, TypeError, "each rule must be a dict"),
    ({"id": "i", "name": "n", "rules": [{}]}, KeyError, "rule dict missing 'type'"),
    ({"id": "i", "name": "n", "rules": [{"type": "rbac", "role": "r", "action": "a"}]}, KeyError,
     "rbac rule missing 'resource'"),
    ({"id": "i", "name": "n", "rules": [{"type": "abac", "attribute": "a", "resource": "r"}]}, KeyError,
     "abac rule missing 'value'"),
    ({"id": "i", "name": "n", "rules": [{"type": "custom"}]}, KeyError, "custom rule missing 'expression'"),
    ({"id": "i", "name": "n", "rules": [{"type": "RBAC"}]}, ValueError,
     "rule type must be 'rbac', 'abac', or 'custom', got \"RBAC\""),
    ({"id": "i", "name": "n", "rules": [{"type": "abac", "attribute": "a", "value": object(), "resource": "r"}]},
     TypeError, "cannot convert Python type 'object' to Verided Value"),
])
def test_policy_dict_refusals(policy, exc, message):
    engine = PolicyEngine()
    with pytest.raises(exc) as info:
        engine.add_policy(policy)
    if message is not None:
        assert info.value.args[0] == message
    assert engine.list_policies() == []


@pytest.mark.parametrize("context, exc, message", [
    ([], TypeError, "context must be a dict"),
    ({"resource": "r", "action": "a"}, KeyError, "context missing 'user'"),
    ({"user": [], "resource": "r", "action": "a"}, TypeError, "context['user'] must be a dict"),
    ({"user": {}, "resource": "r", "action": "a"}, KeyError, "user dict missing 'user_id'"),
    ({"user": {"user_id": "u", "roles": "admin"}, "resource": "r", "action": "a"}, TypeError, None),
    ({"user": {"user_id": "u", "attributes": []}, "resource": "r", "action": "a"}, TypeError,
     "user['attributes'] must be a dict"),
    ({"user": {"user_id": "u"}, "action": "a"}, KeyError, "context missing 'resource'"),
    ({"user": {"user_id": "u"}, "resource": "r"}, KeyError, "context missing 'action'"),
    ({"user": {"user_id": "u"}, "resource": "r", "action": "a", "environment": None}, TypeError,
     "context['environment'] must be a dict"),
])
def test_context_dict_refusals(context, exc, message):
    with pytest.raises(exc) as info:
        engine_with(rules=[rbac("admin")]).evaluate("p", context)
    if message is not None:
        assert info.value.args[0] == message


# Every key of a policy, a rule, a user and a context is read or refused: a misspelt
# "combine" would leave the default combination, a misspelt "roles" an account of no roles.
@pytest.mark.parametrize("form", ["misspelt", "mis-cased", "trailing space"])
@pytest.mark.parametrize("where, key", [
    ("policy", "combine"), ("policy", "rules"), ("policy", "description"), ("rbac rule", "role"),
    ("abac rule", "attribute"), ("custom rule", "expression"), ("context", "environment"),
    ("context['user']", "roles"), ("context['user']", "attributes"),
])
def test_a_key_spelt_otherwise_is_refused_naming_the_key_meant(where, key, form):
    spelt = {"misspelt": key[:-1], "mis-cased": key.title(), "trailing space": key + " "}[form]
    rules = {"rbac rule": rbac("admin"), "abac rule": {"type": "abac", "attribute": "a", "value": 1, "resource": "r"},
             "custom rule": {"type": "custom", "expression": "true"}}
    policy = {"id": "p", "name": "P", "combine": "any_must_pass", "description": "d",
              "rules": [rules.get(where, rbac("admin"))]}
    context = ctx(roles=["admin"], attributes={"a": 1}, environment={"region": "eu"})
    target = {"policy": policy, "context": context, "context['user']": context["user"]}.get(where, policy["rules"][0])
    target[spelt] = target.pop(key)
    engine = PolicyEngine()
    with pytest.raises(ValueError) as refused:
        engine.add_policy(policy)
        engine.evaluate("p", context)
    text = str(refused.value)
    assert text.startswith(f'unknown key(s) for {where}: ["{spelt}"]') and text.endswith(
        f'(did you mean "{key}"?)'), text


def test_a_policy_read_back_is_added_again():
    engine = engine_with(rules=[rbac("admin")])
    again = PolicyEngine()
    again.add_policy(engine.get_policy("p"))
    assert again.evaluate("p", ctx(roles=["admin"])) == "allow"


def test_context_without_environment_and_roles_as_a_tuple():
    engine = engine_with(rules=[rbac("admin")])
    assert engine.evaluate("p", {"user": {"user_id": "u", "roles": ("admin",)}, "resource": "users",
                                 "action": "write"}) == "allow"


NOT_RISKY = {"type": "custom", "expression": "NOT user.risk > 10"}


@pytest.mark.parametrize("attributes, expected", [
    ({"risk": 5}, "allow"),
    ({"risk": 10.0}, "allow"),
    ({"risk": 50}, {"deny": "policy 'p' denied: rule 0 failed (all_must_pass)"}),
    ({}, {"deny": "policy 'p' denied: rule 0 failed (all_must_pass); "
                  "rule 0 could not be decided: attribute 'user.risk' is missing"}),
    ({"risk": float("nan")}, {"deny": "policy 'p' denied: rule 0 failed (all_must_pass); "
                                      "rule 0 could not be decided: attribute 'user.risk' is NaN"}),
    ({"risk": "99"}, {"deny": "policy 'p' denied: rule 0 failed (all_must_pass); rule 0 could not be decided: "
                              "attribute 'user.risk' holds a string, which cannot compare by '>' with an integer"}),
    ({"risk": True}, {"deny": "policy 'p' denied: rule 0 failed (all_must_pass); rule 0 could not be decided: "
                              "attribute 'user.risk' holds a boolean, which cannot compare by '>' with an integer"}),
])
def test_negated_comparison_cannot_be_satisfied_by_an_attribute_it_cannot_read(attributes, expected):
    engine = engine_with(rules=[NOT_RISKY])
    assert engine.evaluate("p", ctx(attributes=attributes)) == expected


@pytest.mark.parametrize("expression, environment, allowed", [
    ('env.zone != "dmz"', {"zone": "office"}, True),
    ('env.zone != "dmz"', {}, False),
    ('env.zone != "dmz"', {"zone": ["dmz"]}, False),
    ('NOT env.locked', {"locked": False}, True),
    ('NOT env.locked', {}, False),
    ('NOT env.locked', {"locked": "no"}, False),
    ('env.zone == "dmz" OR env.trusted', {"trusted": True}, True),
    ('env.zone == "dmz" AND env.trusted', {"zone": "office"}, False),
])
def test_kleene_logic_over_the_environment(expression, environment, allowed):
    engine = engine_with(rules=[{"type": "custom", "expression": expression}])
    got = engine.evaluate("p", ctx(environment=environment))
    assert (got == "allow") is allowed


def test_an_undecided_rule_does_not_take_away_another_rules_allow():
    engine = engine_with(combine="any_must_pass", rules=[NOT_RISKY, rbac("admin")])
    assert engine.evaluate("p", ctx(roles=["admin"])) == "allow"
    assert engine.evaluate("p", ctx()) == {
        "deny": "policy 'p' denied: no rules passed (any_must_pass); "
                "rule 0 could not be decided: attribute 'user.risk' is missing"}
