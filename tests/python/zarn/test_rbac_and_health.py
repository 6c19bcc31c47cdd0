"""The RBAC matrix classes and their renderings; the envelope health checks; the
module-level intersection of two constraint envelopes."""

import json

import pytest

import verided._verided as native

from zarn_support import engine, envelope


def matrix():
    read = native.RbacCell(True, "auto_approved", {"b": "2", "a": "1"})
    write = native.RbacCell(False, "held")
    return native.RbacMatrix(["D1-R1"], ["read", "write"], [[read, write]], "acme")


def test_rbac_cells():
    cell = native.RbacCell(True, "held")
    assert (cell.allowed, cell.zone, cell.constraints, repr(cell)) == \
        (True, "held", {}, "RbacCell(allowed=true, zone='held')")
    assert native.RbacCell(False, "AutoApproved").zone == "auto_approved"
    with pytest.raises(TypeError) as info:
        native.RbacCell(1, "held")
    assert info.value.__notes__ == ["while processing 'allowed'"]
    with pytest.raises(ValueError, match="unknown gradient zone: 'sideways'"):
        native.RbacCell(True, "sideways")
    with pytest.raises(TypeError):
        native.RbacCell(True, "held", {"a": 1})


def test_rbac_matrix_renderings():
    m = matrix()
    assert m.to_markdown() == ("| Role | read | write |\n|------|------|------|\n"
                               "| D1-R1 | allowed (auto_approved) | denied |\n")
    assert m.to_csv() == "Role,read,write\nD1-R1,allowed(auto_approved),denied\n"
    doc = json.loads(m.to_json())
    assert list(doc) == ["roles", "actions", "cells", "org_id", "exported_at"]
    assert doc["cells"][0][1] == {"allowed": False, "zone": "Held", "constraints": {}}
    assert list(doc["cells"][0][0]["constraints"]) == ["a", "b"]
    assert doc["exported_at"].endswith("Z") and m.exported_at.endswith("+00:00")
    assert m.to_json().startswith('{\n  "roles": [\n    "D1-R1"\n  ],')
    assert (len(m), repr(m)) == (1, 'RbacMatrix(roles=1, actions=2, org_id="acme")')
    cells = m.cells
    cells[0].clear()
    assert len(m.cells[0]) == 2


def test_rbac_matrix_edge_shapes():
    empty = native.RbacMatrix([], ["a,b", 'say "hi"'], [], "x")
    assert len(empty) == 0
    assert empty.to_csv() == 'Role,"a,b","say ""hi"""\n'
    assert empty.to_markdown() == '| Role | a,b | say "hi" |\n|------|------|------|\n'
    # A hand-built matrix with fewer rows than roles renders the missing rows empty.
    short = native.RbacMatrix(["D1-R1", "D1-R2"], ["read"], [], "x")
    assert short.to_csv() == "Role,read\nD1-R1\nD1-R2\n"
    json.loads(short.to_json())
    with pytest.raises(TypeError) as info:
        native.RbacMatrix("D1-R1", [], [], "x")
    assert info.value.__notes__ == ["while processing 'roles'"]
    with pytest.raises(TypeError) as info:
        native.RbacMatrix([], [], [[1]], "x")
    assert info.value.__notes__ == ["while processing 'cells'"]


def test_degenerate_and_passthrough_checks():
    e = engine()
    nothing = json.dumps(envelope(financial=None, operational=None, temporal=None, data_access=None,
                                  communication=None))
    assert e.check_degenerate_envelope(nothing) == []
    [passthrough] = e.check_passthrough_envelope(nothing)
    assert passthrough.dimension == "Passthrough" and "subject 'bootstrap'" in passthrough.message
    [unconstrained] = e.validate_envelope_health(nothing)
    assert (unconstrained.variant, unconstrained.message) == \
        ("FullyUnconstrained", "all 5 dimensions are None (fully unconstrained)")
    tiny = json.dumps(envelope(financial={"max_transaction_cents": 5, "spending_allowed": True}))
    [budget] = e.check_degenerate_envelope(tiny)
    assert (budget.dimension, budget.message) == ("Financial", "budget $0.05, cannot afford a single LLM call")
    assert e.check_degenerate_envelope(json.dumps(envelope(financial={"max_transaction_cents": 20}))) == []
    zero = json.dumps(envelope(financial={"max_transaction_cents": 0, "spending_allowed": True}))
    assert e.check_degenerate_envelope(zero) == []
    assert "ZeroFinancialLimit" in [w.variant for w in e.validate_envelope_health(zero)]
    with pytest.raises(ValueError, match=r" at line 1 column \d+$"):
        e.validate_envelope_health("{}")


def test_gradient_dereliction():
    e = engine()
    pairs = [("ksp_create", "auto_approved"), ("bridge_create", "held"), ("other", "blocked"),
             ("posture_upgrade", "blocked")]
    found = e.check_gradient_dereliction(pairs, ["ksp_create", "bridge_create", "posture_upgrade"])
    assert [(w.dimension, w.message.split(" ")[1]) for w in found] == \
        [("Gradient", "'ksp_create'"), ("Gradient", "'posture_upgrade'")]
    assert e.check_gradient_dereliction(pairs, []) == []
    with pytest.raises(ValueError, match=r"^invalid zone 'Held': must be one of auto_approved, flagged, held, blocked$"):
        e.check_gradient_dereliction([("a", "Held")], ["a"])
    with pytest.raises(TypeError) as info:
        e.check_gradient_dereliction([], "ksp_create")
    assert info.value.__notes__ == ["while processing 'never_delegated'"]
    for bad in ("ab", [("a", "held", "x")], [("a", 1)]):
        with pytest.raises(TypeError) as info:
            e.check_gradient_dereliction(bad, [])
        assert info.value.__notes__ == ["while processing 'action_zones'"]


def test_module_level_intersection():
    a = envelope(operational={"allowed_operations": ["read", "write"]})
    b = envelope(operational={"allowed_operations": ["delete"]})
    with pytest.raises(native.EnvelopeIntersectionError) as info:
        native.zarn_intersect_envelopes(json.dumps(a), json.dumps(b))
    assert isinstance(info.value, ValueError)
    assert str(info.value).startswith('operational allow-lists are disjoint: ["read", "write"] vs ["delete"].')
    open_ = envelope(operational={"allowed_operations": []})
    both = json.loads(native.zarn_intersect_envelopes(json.dumps(a), json.dumps(open_) + "\n"))
    assert "signature" not in both
    with pytest.raises(ValueError, match=r"^invalid a_json: missing field"):
        native.zarn_intersect_envelopes("{}", json.dumps(a))
    with pytest.raises(ValueError, match=r"^invalid b_json: "):
        native.zarn_intersect_envelopes(json.dumps(a), json.dumps(a) + " x")
    with pytest.raises(TypeError) as info:
        native.zarn_intersect_envelopes(a, json.dumps(a))
    assert info.value.__notes__ == ["while processing 'a_json'"]
