"""Role addresses and the compiled organisation's node queries."""

import re

import pytest

import verided._verided as native

from zarn_support import engine

A = native.ZarnAddress


def texts(addresses):
    return [str(a) for a in addresses]


def test_parsing_normalises_and_walks_the_structure():
    r1 = A.parse("R1")
    assert (r1.depth(), r1.parent(), r1.ancestors()) == (1, None, [])
    assert str(A.parse("d1-r01")) == "D1-R1" and A.parse("d1-r01") == A.parse("D1-R1")
    team = A.parse("D1-R1-T1-R1")
    assert team.depth() == 4 and texts(team.ancestors()) == ["D1-R1"] and team.parent() is None
    assert (str(team.team_segment()), str(team.department_segment()), str(team.containment_unit())) == \
        ("D1-R1-T1-R1", "D1-R1", "D1-R1-T1-R1")
    direct = A.parse("D1-R1-R2")
    assert str(direct.parent()) == "D1-R1" and direct.team_segment() is None
    deep = A.parse("D1-R1-T1-R1-R3")
    assert texts(deep.ancestors()) == ["D1-R1", "D1-R1-T1-R1"]
    assert repr(deep) == "ZarnAddress('D1-R1-T1-R1-R3')"


@pytest.mark.parametrize("text, message", [
    ("", "address: D/T/R address must not be empty"),
    ("D1\0-R1", "address: input contains NUL byte (rejected)"),
    ("R" * 1025, "address: input exceeds 1024-char limit (len=1025)"),
    ("D1 R1" + " " * 1020, "address: input exceeds 1024-char limit (len=1025)"),
    ("D1 R1", "address: D/T/R address contains characters outside the grammar allowlist [A-Za-z0-9_:./-]"),
    ("D1", "Department (D) segment must be immediately followed by a Role (R) segment"),
    ("D1-T1-R1", "Department (D) segment must be immediately followed by a Role (R) segment"),
    ("T1", "Team (T) segment must be immediately followed by a Role (R) segment"),
    ("D1-R1-", "segment must be a type character (D/T/R) followed by a positive integer, got: ''"),
    ("D1--R1", "segment must be a type character (D/T/R) followed by a positive integer, got: ''"),
    ("D0-R1", "invalid sequence number '0': must be >= 1"),
    ("D4294967296-R1", "invalid sequence number '4294967296': must be >= 1"),
    ("X1-R1", "unrecognized node type character: 'X'"),
    ("D1.5-R1", "invalid sequence number '1.5': must be >= 1"),
    ("-".join(["R1"] * 101), "address has 101 segments, maximum is 100"),
])
def test_parse_refusals(text, message):
    with pytest.raises(ValueError) as info:
        A.parse(text)
    assert str(info.value) == message


def test_comparison_prefixes_and_common_ancestors():
    assert A.parse("-".join(["R1"] * 100)).depth() == 100
    head = A.parse("D1-R1")
    assert head.is_prefix_of(A.parse("D1-R1-T1-R1")) and not head.is_prefix_of(A.parse("D1-R10"))
    assert not head.is_prefix_of(head)
    assert str(A.lca(A.parse("D1-R1-T1-R1"), A.parse("D1-R1-T2-R1"))) == "D1-R1"
    assert A.lca(head, A.parse("D2-R1")) is None and A.lca(a=head, b=head) == head
    assert head != "D1-R1" and not (head == "D1-R1")
    with pytest.raises(TypeError):
        head < A.parse("D1-R2")
    with pytest.raises(TypeError):
        hash(head)
    with pytest.raises(TypeError) as info:
        head.is_prefix_of("D1-R1")
    assert info.value.__notes__ == ["while processing 'other'"]
    with pytest.raises(TypeError):
        A("D1-R1")


def test_node_queries():
    e = engine()
    node = e.get_node("D1-R1")
    assert (node.address, node.name, node.node_id, node.is_vacant, node.parent_address) == \
        ("D1-R1", "CTO", "cto", False, None)
    assert "D1-R1-R2" in node.children
    assert repr(node) == "ZarnOrgNode(address='D1-R1', name='CTO')"
    assert e.get_node("d1-r1") is None and e.get_node("D01-R1") is None and e.get_node("D1") is None
    assert e.get_node("D1-R1") is not e.get_node("D1-R1")
    assert e.get_node("D1-R1-R3").is_vacant is True
    for bad, message in (("", "address: D/T/R address must not be empty"),
                         ("D1 R1", "address: D/T/R address contains characters outside the grammar allowlist"),
                         ("R" * 1025, "address: input exceeds 1024-char limit (len=1025)")):
        with pytest.raises(ValueError, match="^" + re.escape(message)):
            e.get_node(bad)
    assert e.get_node_by_role_id("lead").address == "D1-R1-T1-R1"
    assert e.get_node_by_role_id("") is None
    assert (e.resolve_role_id("D1-R1"), e.resolve_role_id("dev"), e.resolve_role_id("")) == ("cto", "dev", None)


def test_role_list_and_descriptions():
    e = engine()
    roles = e.list_roles()
    assert [r.address for r in roles] == sorted(r.address for r in roles)
    cto = next(r for r in roles if r.role_id == "cto")
    assert (cto.address, cto.name, cto.department) == ("D1-R1", "CTO", "Engineering")
    assert repr(cto) == "ZarnRoleSummary(address='D1-R1', role_id='cto', name='CTO')"
    assert native.ZarnGovernanceEngine('{"org_id":"e","name":"E","departments":[]}').list_roles() == []
    assert e.describe_address("D1-R1") == "[R] CTO (D1-R1)"
    assert e.describe_address("d1-r1") == "[R] CTO (D1-R1)"
    assert e.describe_address("D1-R1-T1-R1-R2") == "[R] QA ([R] Lead > [R] CTO) (D1-R1-T1-R1-R2)"
    assert e.describe_address("D9-R1") == "D9-R1 (not found in org)"
    with pytest.raises(RuntimeError, match="^Department \\(D\\) segment must be immediately followed"):
        e.describe_address("D1")
