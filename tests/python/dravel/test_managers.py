"""HoldManager, DelegationManager and MirrorManager from Python, over a trust directory."""

import json
import time
from datetime import datetime, timezone

import pytest

from verided._verided import DelegationManager, HoldManager, MirrorManager


def parse_time(text):
    return datetime.fromisoformat(text.replace("Z", "+00:00"))


def stored_delegate(trust_dir, delegate_id):
    """The delegate's file: its expiry, creation time and envelope have no attribute."""
    return json.loads((trust_dir / "delegates" / f"{delegate_id}.json").read_text())


def test_empty_directory_gives_empty_stores(tmp_path):
    assert HoldManager.load(str(tmp_path)).list_all() == []
    assert DelegationManager.load(str(tmp_path)).list_all() == []
    assert MirrorManager(str(tmp_path)).competency_map() == {"total_records": 0}


def test_hold_is_resolved_once_by_a_delegate_with_authority(tmp_path):
    holds = HoldManager.load(str(tmp_path))
    delegates = DelegationManager.load(str(tmp_path))
    assert delegates.add_delegate("del-ops", "Ops", ["operational"]) == "del-ops"
    hold_id = holds.create("deploy", "operational", "needs review", resource="prod")
    assert hold_id.startswith("hold-") and len(hold_id) == 41
    assert [h.hold_id for h in holds.list_pending()] == [hold_id]
    holds.resolve(hold_id, "del-ops", True, reason="fine", delegation_manager=delegates)
    hold = holds.get(hold_id)
    assert (hold.status, hold.resolved_by, hold.resolved_reason, hold.resource) == ("approved", "del-ops", "fine", "prod")
    assert holds.list_pending() == []
    with pytest.raises(RuntimeError, match=rf"^hold error: hold '{hold_id}' is not pending \(status: Approved\)$"):
        holds.resolve(hold_id, "del-ops", False, delegation_manager=delegates)
    reread = HoldManager.load(str(tmp_path)).get(hold_id)
    assert reread.status == "approved"
    stored = json.loads((tmp_path / "holds" / f"{hold_id}.json").read_text())
    assert stored["status"] == "Approved"


@pytest.mark.parametrize(
    "setup, delegate, dimension, message",
    [
        (lambda d: None, "del-none", "operational", "delegate 'del-none' not found for hold resolution"),
        (lambda d: d.add_delegate("del-fin", "F", ["financial"]), "del-fin", "operational",
         "delegate 'del-fin' does not have authority over dimension 'operational'"),
        (lambda d: d.add_delegate("del-any", "A", ["operational"]), "del-any", "anything",
         "delegate 'del-any' does not have authority over dimension 'anything'"),
        (lambda d: (d.add_delegate("del-old", "O", ["operational"]), d.revoke("del-old", "r")), "del-old",
         "operational", r"delegate 'del-old' is not active \(status: Revoked\)"),
    ],
)
def test_hold_resolution_refusals_leave_the_hold_pending(tmp_path, setup, delegate, dimension, message):
    holds = HoldManager.load(str(tmp_path))
    delegates = DelegationManager.load(str(tmp_path))
    setup(delegates)
    hold_id = holds.create("deploy", dimension, "why")
    with pytest.raises(RuntimeError, match=f"^hold error: {message}$"):
        holds.resolve(hold_id, delegate, True, delegation_manager=delegates)
    assert holds.get(hold_id).status == "pending"


def test_an_expired_delegate_cannot_resolve(tmp_path):
    holds = HoldManager.load(str(tmp_path))
    delegates = DelegationManager.load(str(tmp_path))
    delegates.add_delegate("del-brief", "B", ["operational"], expiry_hours=-1)
    assert [d.delegate_id for d in delegates.list_active()] == ["del-brief"]
    hold_id = holds.create("deploy", "operational", "why")
    with pytest.raises(RuntimeError, match="^hold error: delegate 'del-brief' expired at "):
        holds.resolve(hold_id, "del-brief", True, delegation_manager=delegates)


def test_resolve_needs_a_delegation_manager(tmp_path):
    holds = HoldManager.load(str(tmp_path))
    with pytest.raises(ValueError, match="^delegation_manager is required to resolve holds$"):
        holds.resolve("hold-missing", "del-x", True)
    with pytest.raises(TypeError) as raised:
        holds.resolve("hold-missing", "del-x", True, delegation_manager=holds)
    assert "while processing 'delegation_manager'" in raised.value.__notes__
    with pytest.raises(TypeError):
        holds.resolve("hold-missing", "del-x", 1, delegation_manager=None)


def test_delegate_tree_and_cascading_revocation(tmp_path):
    delegates = DelegationManager.load(str(tmp_path))
    delegates.add_delegate("del-root", "Root", ["operational", "data_access"], expiry_hours=0.5)
    delegates.sub_delegate("del-root", "del-a", "A", ["operational"])
    delegates.sub_delegate("del-root", "del-b", "B", ["data_access"])
    delegates.sub_delegate("del-a", "del-a1", "A1", ["operational"])
    root = stored_delegate(tmp_path, "del-root")
    seconds = (parse_time(root["expiry"]) - parse_time(root["created_at"])).total_seconds()
    assert 1799 <= seconds <= 1800
    child = delegates.get("del-a1")
    assert (child.depth, child.parent_id, stored_delegate(tmp_path, "del-a1")["constraint_subset"]) == (2, "del-a", None)
    revoked = delegates.revoke("del-root", "no longer needed")
    assert revoked[0] == "del-root" and revoked[-1] == "del-a1" and sorted(revoked[1:3]) == ["del-a", "del-b"]
    assert delegates.revoke("del-root", "again") == []
    assert delegates.list_active() == []
    assert all(d.status == "revoked" for d in DelegationManager.load(str(tmp_path)).list_all())


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda d: d.sub_delegate("del-nobody", "del-c", "C", ["operational"]), RuntimeError,
         r"^parent delegate 'del-nobody' not found$"),
        (lambda d: d.sub_delegate("del-root", "del-c", "C", ["financial"]), RuntimeError,
         r"""^delegation error: child dimension 'financial' is not in parent's dimensions \["operational"\]$"""),
        (lambda d: d.add_delegate("del-root", "again", ["operational"]), RuntimeError,
         r"^delegation error: delegate 'del-root' already exists$"),
        (lambda d: d.add_delegate("del-x", "X", ["ops"]), RuntimeError,
         r"^delegation error: invalid dimension 'ops'; valid dimensions are: operational, data_access, financial, "
         r"temporal, communication$"),
        (lambda d: d.add_delegate("bob", "X", ["operational"]), RuntimeError, r"^invalid identifier: "),
        (lambda d: d.revoke("del-ghost", "r"), RuntimeError,
         r"^delegation error: delegate 'del-ghost' not found for revocation$"),
        (lambda d: d.add_delegate("del-x", "X", "operational"), TypeError, None),
        (lambda d: d.add_delegate("del-x", "X", ["operational"], constraint_envelope_json="{"), ValueError, "line 1"),
        (lambda d: d.add_delegate("del-x", "X", ["operational"], expiry_hours=1e300), ValueError, None),
    ],
)
def test_delegation_refusals(tmp_path, call, error, message):
    delegates = DelegationManager.load(str(tmp_path))
    delegates.add_delegate("del-root", "Root", ["operational"])
    with pytest.raises(error) as raised:
        call(delegates)
    if message is not None:
        import re
        assert re.search(message, str(raised.value)), str(raised.value)
    assert [d.delegate_id for d in delegates.list_all()] == ["del-root"]


def test_depth_limit_and_revoked_parent(tmp_path):
    delegates = DelegationManager.load(str(tmp_path))
    delegates.add_delegate("del-0", "d", ["operational"])
    for depth in range(1, 11):
        delegates.sub_delegate(f"del-{depth - 1}", f"del-{depth}", "d", ["operational"])
    with pytest.raises(RuntimeError, match=r"^delegation error: child depth 11 exceeds max_depth 10$"):
        delegates.sub_delegate("del-10", "del-11", "d", ["operational"])
    delegates.revoke("del-5", "r")
    with pytest.raises(RuntimeError, match=r"^delegation error: parent delegate 'del-5' is not active \(status: Revoked\)$"):
        delegates.sub_delegate("del-5", "del-x", "d", ["operational"])


def test_nan_expiry_is_the_current_time_and_an_envelope_subset_is_kept(tmp_path):
    delegates = DelegationManager.load(str(tmp_path))
    before = datetime.now(timezone.utc)
    delegates.add_delegate("del-n", "N", ["financial"], expiry_hours=float("nan"),
                           constraint_envelope_json='{"operational": {"blocked_actions": ["x"]}, "data_access": {}, '
                                                    '"financial": {}, "temporal": {}, "communication": {}}')
    delegate = stored_delegate(tmp_path, "del-n")
    assert abs((parse_time(delegate["expiry"]) - before).total_seconds()) < 5
    assert delegate["constraint_subset"]["operational"]["blocked_actions"] == ["x"]


def test_mirror_records_and_competency_map(tmp_path, capfd):
    mirror = MirrorManager(str(tmp_path))
    ids = [mirror.record_execution("review", "ok", "ethical_judgment", notes="n"),
           mirror.record_execution("review again", "ok", "ethical_judgment"),
           mirror.record_intervention("stopped", "context", "contextual_wisdom"),
           *(mirror.record_escalation(f"why {i}", "lead") for i in range(3))]
    assert [i.split("-")[0] for i in ids] == ["exec", "exec", "int", "esc", "esc", "esc"]
    assert all(len(i.split("-", 1)[1]) == 12 for i in ids)
    result = mirror.competency_map()
    assert result == {"ethical_judgment": 2, "contextual_wisdom": 1, "total_records": 6}
    assert list(result)[-1] == "total_records"
    (tmp_path / "mirror" / "execution" / "exec-broken.json").write_text("{")
    assert mirror.competency_map()["total_records"] == 6
    assert "warning: skipping corrupt mirror record " in capfd.readouterr().err


@pytest.mark.parametrize("competency", ["Ethical_Judgment", 'ethical"', "ethical_judgment ", "ethical\\q"])
def test_competency_must_be_one_of_the_six_names(tmp_path, competency):
    mirror = MirrorManager(str(tmp_path))
    with pytest.raises(ValueError, match="at line 1 column"):
        mirror.record_execution("a", "o", competency)
    assert not (tmp_path / "mirror").exists()


def test_competency_escapes_are_decoded_and_the_path_must_be_text(tmp_path):
    mirror = MirrorManager(str(tmp_path))
    assert mirror.record_intervention("a", "c", "ethical\\u005fjudgment").startswith("int-")
    with pytest.raises(TypeError) as raised:
        MirrorManager(tmp_path)
    assert "while processing 'trust_dir'" in raised.value.__notes__


def test_a_delegate_envelope_with_a_member_it_does_not_know_is_refused(tmp_path):
    delegates = DelegationManager.load(str(tmp_path))
    with pytest.raises(ValueError) as refused:
        delegates.add_delegate("del-t", "T", ["operational"],
                               constraint_envelope_json='{"operational": {"blocked_action": ["delete"]}, '
                                                        '"data_access": {}, "financial": {}, "temporal": {}, '
                                                        '"communication": {"blocked_channel": ["email"]}}')
    assert str(refused.value) == ("operational: unknown field `blocked_action`, expected `allowed_actions` or "
                                  "`blocked_actions`")
    assert delegates.list_active() == []
