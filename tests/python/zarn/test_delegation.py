"""Delegation records: addresses checked at construction, the dimension scope normalised."""

import pytest

import verided._verided as native

R = native.ZarnDelegationRecord


def test_an_unscoped_delegation_allows_every_dimension():
    record = R("del-001", "D1-R1", "d1-r2")
    assert (record.delegation_id, record.delegator, record.delegate) == ("del-001", "D1-R1", "D1-R2")
    assert (record.is_active, record.revoked, record.dimension_scope) == (True, False, None)
    assert record.allows_dimension("temporal") and not record.allows_dimension("budget")
    assert repr(record) == str(record) == "ZarnDelegationRecord(id='del-001', D1-R1 -> D1-R2, active=true)"


@pytest.mark.parametrize("scope, expected", [
    (["Financial", "financial", "DataAccess"], ["financial", "data_access"]),
    (("communication", "TEMPORAL"), ["temporal", "communication"]),
    ([], []),
    (["budget"], []),
])
def test_scopes_are_normalised_and_unknown_names_dropped(scope, expected):
    record = R("d", "D1-R1", "D1-R2", scope)
    assert record.dimension_scope == expected
    assert record.allows_dimension("DATA_ACCESS") == ("data_access" in expected)
    assert record.allows_dimension("Data_Access") == ("data_access" in expected)
    assert record.allows_dimension("operational") is False


def test_refusals():
    with pytest.raises(TypeError) as info:
        R("d", "D1-R1", "D1-R2", "financial")
    assert info.value.__notes__ == ["while processing 'dimension_scope'"]
    with pytest.raises(ValueError) as info:
        R("d", "", "not an address")
    assert str(info.value) == "address must contain at least one segment"
    # The same role in any spelling of its address.
    with pytest.raises(ValueError) as info:
        R("d", "D1-R1", " d1-r1", ["financial"])
    assert str(info.value) == "role D1-R1 cannot delegate to itself (delegator and delegate are the same)"
    with pytest.raises(TypeError) as info:
        R("d", "D1-R1", "D1-R2").allows_dimension(1)
    assert info.value.__notes__ == ["while processing 'dimension'"]
