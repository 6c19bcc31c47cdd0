"""Vacancy summaries, acting designations and the vacancy of one role."""

import datetime as dt
import json

import pytest

import verided._verided as native

from zarn_support import ORG, engine

D = native.ZarnVacancyDesignation


def instant(text):
    return dt.datetime.fromisoformat(text)


def test_designation_record():
    d = D(" d1-r01 ", "head1", "admin")
    assert (d.role_address, d.acting_occupant, d.designated_by) == ("D1-R1", "head1", "admin")
    assert d.is_active() and repr(d) == "ZarnVacancyDesignation(role='D1-R1', acting='head1', active=true)"
    assert d.expires_at.endswith("+00:00") and d.designated_at.endswith("+00:00")
    assert instant(d.expires_at) - instant(d.designated_at) == dt.timedelta(hours=24)
    lapsed = D("D1-R1", "x", "y", expiry_hours=-1)
    assert not lapsed.is_active() and repr(lapsed).endswith("active=false)")


@pytest.mark.parametrize("args, error, message", [
    (("", "a", "b"), ValueError, "address must contain at least one segment"),
    (("  ", "a", "b"), ValueError, "address must contain at least one segment"),
    (("D1", "a", "b"), ValueError, "Department (D) segment must be immediately followed by a Role (R) segment"),
    (("D1-R1", "a", "b", 2**63), OverflowError, None),
    (("D1-R1", "a", "b", 10**12), OverflowError, "expiry_hours out of range"),
    (("D1-R1", "a", "b", -10**12), OverflowError, "expiry_hours out of range"),
    (("D1-R1", "a", "b", 1.5), TypeError, None),
    ((1, "a", "b"), TypeError, "'int' object is not an instance of 'str'"),
])
def test_designation_refusals(args, error, message):
    with pytest.raises(error) as info:
        D(*args)
    if message is not None:
        assert str(info.value) == message


def test_vacancy_status():
    status = engine().get_vacancy_status()
    assert (status.total_roles, status.vacant_roles, status.vacant_role_ids) == (6, 1, ["gone"])
    assert status.vacancy_rate == pytest.approx(1 / 6)
    assert repr(status) == "ZarnVacancyStatus(total=6, vacant=1, rate=16.7%)"
    empty = native.ZarnGovernanceEngine(json.dumps({"org_id": "e", "name": "E", "departments": []}))
    status = empty.get_vacancy_status()
    assert (status.total_roles, status.vacant_roles, status.vacancy_rate, status.vacant_role_ids) == (0, 0, 0.0, [])
    assert repr(status) == "ZarnVacancyStatus(total=0, vacant=0, rate=0.0%)"
    with pytest.raises(TypeError):
        native.ZarnVacancyStatus()


def test_designations_cover_a_vacant_role_until_they_lapse():
    e = engine()
    assert (e.is_role_vacant("D9-R1"), e.is_role_vacant("D1-R1"), e.is_role_vacant("D1-R1-R3")) == (None, False, True)
    e.set_vacancy_designation("d1-r1-r3", "dev", "admin")
    assert e.is_role_vacant("D1-R1-R3") is False
    assert e.get_vacancy_designation("D1-R1-R3").acting_occupant == "dev"
    assert e.get_vacancy_designation("d1-r1-r3") is None and e.get_vacancy_designation("") is None
    e.set_vacancy_designation("D1-R1-R3", "coo", "admin", expiry_hours=-1)  # replaces the first
    stored = e.get_vacancy_designation("D1-R1-R3")
    assert stored.acting_occupant == "coo" and not stored.is_active()
    assert e.is_role_vacant("D1-R1-R3") is True
    assert e.get_vacancy_status().vacant_roles == 1
    e.remove_vacancy_designation("D1-R1-R3")
    e.remove_vacancy_designation("D1-R1-R3")
    assert e.get_vacancy_designation("D1-R1-R3") is None
    assert (e.is_role_suspended("D1-R1"), e.is_role_suspended("D9-R1")) == (False, None)


@pytest.mark.parametrize("args, error, message", [
    (("D9-R1", "dev", "admin"), RuntimeError,
     "governance: cannot set vacancy designation: no role found at address 'D9-R1'"),
    (("D1-R1", "dev", "admin"), RuntimeError,
     "governance: cannot set vacancy designation: role at 'D1-R1' is neither vacant nor suspended"),
    (("D1-R1-R3", "ghost", "admin"), RuntimeError,
     "governance: cannot set vacancy designation: acting occupant 'ghost' is not a known role"),
    (("", "dev", "admin"), ValueError, "address must contain at least one segment"),
    (("D1-R1-R3", "dev", "admin", 10**12), OverflowError, "expiry_hours out of range"),
])
def test_set_designation_refusals(args, error, message):
    e = engine()
    with pytest.raises(error) as info:
        e.set_vacancy_designation(*args)
    assert str(info.value) == message
    assert e.get_vacancy_designation("D1-R1-R3") is None


@pytest.mark.parametrize("method", ["is_role_vacant", "is_role_suspended"])
def test_role_vacancy_queries_check_the_address_text(method):
    with pytest.raises(ValueError) as info:
        getattr(engine(), method)("")
    assert str(info.value) == "role_address: D/T/R address must not be empty"
    with pytest.raises(ValueError) as info:
        getattr(engine(), method)("D1\0R1")
    assert str(info.value) == "role_address: input contains NUL byte (rejected)"


def test_suspension_under_a_vacant_parent():
    org = json.loads(json.dumps(ORG))
    org["departments"][0]["roles"][0]["is_vacant"] = True
    org["departments"][0]["roles"][0]["auto_suspend_on_vacancy"] = True
    e = native.ZarnGovernanceEngine(json.dumps(org))
    suspended = [a for a in ("D1-R1-R2", "D1-R1-T1-R1") if e.is_role_suspended(a)]
    assert suspended, "children of a vacant, auto-suspending head are suspended"
