"""Bridge records, their approval status, and the engine's bridge operations."""

import json

import pytest

import verided._verided as native

from zarn_support import engine, envelope, role_envelope, segments

B, S = native.ZarnBridge, native.ZarnBridgeApprovalStatus


def test_bridge_defaults_and_repr():
    b = B("b1", "d1-r1", "D2-R1")
    assert (b.id, b.role_a_address, b.role_b_address, b.bridge_type, b.bilateral, b.active) == \
        ("b1", "D1-R1", "D2-R1", "standing", True, True)
    assert b.approval_status.name == "approved" and b.approval_status.is_approved()
    assert (b.lca_address, b.read_paths, b.write_paths, b.review_interval_days, b.last_reviewed_at,
            b.approved_by, b.approved_at) == (None,) * 7
    assert b.is_usable() and not b.is_review_overdue() and not b.is_one_time_expired() and not b.one_time_use
    assert repr(b) == "ZarnBridge(id='b1', bilateral=true, active=true, status='approved')"
    assert repr(B("b", "D1-R1", "D2-R1", bilateral=False)).startswith("ZarnBridge(id='b', bilateral=false")


@pytest.mark.parametrize("spelling", ["ADHOC", "AdHoc", "ad_hoc"])
def test_bridge_type_spellings(spelling):
    assert B("b", "D1-R1", "D2-R1", spelling).bridge_type == "ad_hoc"


@pytest.mark.parametrize("args, kwargs, error, message", [
    (("b", "D1-R1", "D2-R1", "Ad-Hoc"), {}, ValueError, "unknown bridge type: 'Ad-Hoc'"),
    (("b", "D1-R1", "D2-R1"), {"max_classification": "Top Secret"}, ValueError,
     "unknown classification level: 'Top Secret'"),
    (("b", "", "D2-R1"), {}, ValueError, "address must contain at least one segment"),
    (("b", "D1", "D2-R1", "Ad-Hoc"), {}, ValueError,
     "Department (D) segment must be immediately followed by a Role (R) segment"),
    (("b", "D1-R1", "D2-R1"), {"bilateral": 1}, TypeError, "'int' object is not an instance of 'bool'"),
])
def test_bridge_constructor_refusals(args, kwargs, error, message):
    with pytest.raises(error) as info:
        B(*args, **kwargs)
    assert str(info.value) == message


def test_bridge_path_scopes():
    b = B("b", "D1-R1", "D2-R1", max_classification="TOP_SECRET")
    assert b.path_allowed_for_read("/any/where") and not b.path_allowed_for_read("/data/../etc")
    b.read_paths = []
    assert not b.path_allowed_for_read("/x") and b.path_allowed_for_write("/x")
    b.read_paths = ["/data/**"]
    assert b.path_allowed_for_read("/data/x/y") and not b.path_allowed_for_read("/other")
    with pytest.raises(TypeError) as info:
        b.read_paths = "abc"
    assert str(info.value) == "Can't extract `str` to `Vec`"
    assert info.value.__notes__ == ["while processing 'paths'"]
    assert b.read_paths == ["/data/**"]
    b.write_paths = ("a", "b")
    assert b.write_paths == ["a", "b"]
    b.write_paths = None
    assert b.write_paths is None


def test_approval_status_values():
    assert S.rejected("x") == S.rejected("x") and not (S.rejected("x") == S.rejected("y"))
    assert (S.rejected("x") == "rejected") is False and S.rejected("x") != "rejected"
    assert str(S.rejected("")) == "rejected: " and S.rejected("why").reason == "why"
    assert S.pending().reason is None and repr(S.pending()) == "ZarnBridgeApprovalStatus('pending')"
    assert repr(S.rejected("too broad")) == "ZarnBridgeApprovalStatus('rejected: too broad')"
    assert S.approved().approved().is_approved()
    with pytest.raises(TypeError):
        S.pending() < S.approved()
    with pytest.raises(TypeError):
        hash(S.pending())
    with pytest.raises(TypeError):
        S()


def bridge_json(id="j1", a="D1-R1", b="D2-R1", **extra):
    doc = {"id": id, "role_a_address": segments(a), "role_b_address": segments(b), "bridge_type": "Standing",
           "bilateral": True, "max_classification": "secret", "active": True}
    doc.update(extra)
    return json.dumps(doc)


def test_request_approve_and_reject():
    e = engine()
    assert e.list_bridges() == [] and e.overdue_bridges() == [] and e.remove_bridge("nope") is None
    mine = B("b1", "D1-R1-T1-R1", "D1-R1-R2")
    assert e.request_bridge(mine) == "b1"
    [stored] = e.list_bridges()
    assert (stored.approval_status.name, stored.lca_address) == ("pending", "D1-R1")
    assert mine.approval_status.name == "approved" and mine.lca_address is None
    for approver, message in [
        ("D1-R1-T1-R1", "governance: approver 'D1-R1-T1-R1' is not at or above the LCA 'D1-R1' \u2014 insufficient "
                        "authority to approve bridge 'b1'"),
        ("d1-r1", "role not found: 'approver not found at address 'd1-r1''"),
        ("D1", "Department (D) segment must be immediately followed by a Role (R) segment"),
    ]:
        with pytest.raises(RuntimeError) as info:
            e.approve_bridge("b1", approver)
        assert str(info.value) == message
    with pytest.raises(RuntimeError) as info:
        e.approve_bridge("zz", "D1-R1")
    assert str(info.value) == "governance: bridge 'zz' not found"
    e.approve_bridge("b1", "D1-R1")
    [stored] = e.list_bridges()
    assert stored.approval_status.is_approved() and stored.approved_by == "D1-R1"
    assert stored.approved_at.endswith("+00:00")
    with pytest.raises(RuntimeError) as info:
        e.approve_bridge("b1", "D1-R1")
    assert str(info.value) == "governance: bridge 'b1' is not pending approval (status: approved)"
    e.request_bridge(B("b2", "D1-R1-T1-R1", "D1-R1-R2"))
    e.reject_bridge("b2", "D1-R1", "")
    assert str(e.list_bridges()[1].approval_status) == "rejected: "
    with pytest.raises(RuntimeError) as info:
        e.reject_bridge("b2", "D1-R1", "again")
    assert str(info.value) == "governance: bridge 'b2' is not pending approval (status: rejected: )"
    e.remove_bridge("b1")
    assert [b.id for b in e.list_bridges()] == ["b2"]


def test_request_refusals_and_lca():
    e = engine()
    with pytest.raises(RuntimeError) as info:
        e.request_bridge(B("x", "D1-R1", "D2-R1"))
    assert str(info.value) == ("governance: no common ancestor between 'D1-R1' and 'D2-R1' \u2014 cross-department "
                               "bridges require root admin authorization")
    with pytest.raises(RuntimeError) as info:
        e.request_bridge(B("x", "D1-R1", "D9-R1"))
    assert str(info.value) == "role not found: 'D9-R1'"
    with pytest.raises(TypeError):
        e.request_bridge("x")
    assert e.list_bridges() == []
    lca = e.compute_bridge_lca("d1-r1-t1-r1", "D1-R1-R2")
    assert isinstance(lca, native.ZarnAddress) and str(lca) == "D1-R1"
    with pytest.raises(RuntimeError) as info:
        e.compute_bridge_lca("D1-R1", "D9-R1")
    assert str(info.value) == "role not found: 'role not found at address 'D9-R1''"


def test_create_bridge_from_json_and_overdue_reviews():
    e = engine()
    e.create_bridge(bridge_json(participants=["a", "b"]))
    [stored] = e.list_bridges()
    assert (stored.id, stored.approval_status.name, stored.role_b_address) == ("j1", "approved", "D2-R1")
    with pytest.raises(RuntimeError) as info:
        e.create_bridge(bridge_json(approval_status="pending"))
    assert str(info.value).startswith(
        "governance: create_bridge only accepts bridges with Approved status (got: pending)")
    with pytest.raises(RuntimeError) as info:
        e.create_bridge(bridge_json(b="D9-R1"))
    assert str(info.value) == "role not found: 'D9-R1'"
    no_parties = json.loads(bridge_json())
    del no_parties["role_a_address"], no_parties["role_b_address"]
    no_parties["participants"] = ["D1-R1", "D2-R1"]
    with pytest.raises(ValueError) as info:
        e.create_bridge(json.dumps(no_parties))
    assert str(info.value).startswith("invalid bridge JSON: missing field `role_a_address`")
    past = "2020-01-01T00:00:00Z"
    e.create_bridge(bridge_json("late", next_review_at=past, review_interval_days=30,
                                last_reviewed_at="2019-12-02T00:00:00.5Z"))
    e.create_bridge(bridge_json("off", next_review_at=past, active=False))
    e.create_bridge(bridge_json("unset", review_interval_days=30))
    overdue = e.overdue_bridges()
    assert [b.id for b in overdue] == ["late"]
    assert overdue[0].is_review_overdue() and overdue[0].review_interval_days == 30
    assert overdue[0].last_reviewed_at == "2019-12-02T00:00:00.500+00:00"
    assert [b.id for b in e.list_bridges()] == ["j1", "late", "off", "unset"]


def test_verify_bridge_access():
    e = engine()
    same = e.verify_bridge_access("D1-R1", "D1-R1-T1-R1", "read")
    assert (same.zone, same.details) == ("auto_approved", {"bridge_check": "skipped_same_department"})
    assert same.reason == "action 'read' \u2014 same department, no bridge check required"
    cross = e.verify_bridge_access("D1-R1", "D7-R1", "read")
    assert (cross.zone, cross.details) == ("blocked", {"bridge_check": "blocked", "failure": "no_common_ancestor"})
    assert cross.reason == ("action 'read' blocked \u2014 no common ancestor between 'D1-R1' and 'D7-R1', "
                            "cross-department bridge requires root admin")
    with pytest.raises(ValueError) as info:
        e.verify_bridge_access("", "D2-R1", "read")
    assert str(info.value) == "source_address: D/T/R address must not be empty"
    with pytest.raises(ValueError) as info:
        e.verify_bridge_access("D1-R1", "D2 R1", "read")
    assert str(info.value).startswith("target_address: D/T/R address contains characters")
    with pytest.raises(RuntimeError) as info:
        e.verify_bridge_access("D1", "D2-R1", "read")
    assert str(info.value) == "Department (D) segment must be immediately followed by a Role (R) segment"


def test_export_rbac_matrix():
    e = engine()
    empty = e.export_rbac_matrix()
    assert empty.roles == ["D1-R1", "D1-R1-R2", "D1-R1-R3", "D1-R1-T1-R1", "D1-R1-T1-R1-R2", "D2-R1"]
    assert empty.actions == [] and empty.cells == [[]] * 6 and empty.org_id == "acme"
    ops = {"allowed_operations": ["read", "deploy"], "denied_operations": ["delete"], "require_approval_for": []}
    e.set_role_envelope(role_envelope("D1-R1", envelope(operational=ops)))
    matrix = e.export_rbac_matrix()
    assert matrix.actions == ["delete", "deploy", "read"]
    head = matrix.cells[0]
    assert [c.zone for c in head] == [e.verify_action("D1-R1", a).zone for a in matrix.actions]
    assert [c.allowed for c in head] == [e.verify_action("D1-R1", a).allowed for a in matrix.actions]
    assert not head[0].allowed
    assert matrix.cells[2][0].zone == "blocked"  # the vacant role
    assert matrix.exported_at.endswith("+00:00")
    assert matrix.to_csv().splitlines()[0] == "Role,delete,deploy,read"
