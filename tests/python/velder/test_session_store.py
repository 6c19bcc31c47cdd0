"""SessionStore from Python: generic sessions with expiry, custody leases (acquire, steal,
transition, one winner among racing threads), authority sessions with sealed projections,
and the opaque handles whose secrets never show."""

import threading
import time

import pytest

from verided._verided import (AuthorityCapacityError, AuthorityProjection, AuthorityRecordMismatchError,
                              ForgedProjectionError, ProjectionNotBoundError, SessionCustodyHeldError,
                              SessionLease, SessionStore, StaleSessionError)


def test_new_store_and_generic_session_round_trip():
    store = SessionStore()
    assert (len(store), store.count(), store.purge_expired()) == (0, 0, 0)
    assert repr(store) == "SessionStore(sessions=0, default_ttl=3600s)"
    sid = store.create({"a": 1, "b": [1.5, None, True], "c": {"d": "e"}, "f": (1, 2)})
    assert len(sid) == 37 and sid.startswith("sess_")
    got = store.get(sid)
    assert got == {"a": 1, "b": [1.5, None, True], "c": {"d": "e"}, "f": [1, 2]}
    got["a"] = 99
    assert store.get(sid)["a"] == 1  # a copy
    store.update(sid, {"a": 2})
    assert store.get(sid) == {"a": 2, "b": [1.5, None, True], "c": {"d": "e"}, "f": [1, 2]}
    assert store.delete(sid) is True and store.delete(sid) is False
    assert store.get(sid) is None


def test_expiry_and_key_errors_show_the_id_bare():
    store = SessionStore(default_ttl_secs=0)
    sid = store.create({})
    time.sleep(0.01)
    assert "sessions=1" in repr(store)  # the representation removes nothing
    with pytest.raises(KeyError) as info:
        store.update(sid, {})
    assert info.value.args[0] == f"session {sid} has expired"
    with pytest.raises(KeyError) as info:
        store.acquire_lease(sid)
    assert info.value.args[0] == f"session {sid} not found"
    kept = SessionStore(default_ttl_secs=0).create({}, ttl_secs=60)
    assert kept


def test_purge_counts_removed_sessions():
    store = SessionStore()
    store.create({}, ttl_secs=0)
    store.create({})
    time.sleep(0.01)
    assert store.purge_expired() == 1
    assert repr(store) == "SessionStore(sessions=1, default_ttl=3600s)"
    store.clear()
    assert len(store) == 0


@pytest.mark.parametrize("call, exc", [
    (lambda s: SessionStore(default_ttl_secs=-1), OverflowError),
    (lambda s: s.create([1]), TypeError),
    (lambda s: s.create({1: 2}), TypeError),
    (lambda s: s.create({}, ttl_secs=-1), OverflowError),
    (lambda s: s.get(1), TypeError),
    (lambda s: s.transition("lease", {}), TypeError),
])
def test_argument_errors(call, exc):
    with pytest.raises(exc):
        call(SessionStore())


def test_leases_hand_over_and_earlier_ones_turn_stale():
    store = SessionStore()
    sid = store.create({"n": 0})
    first = store.acquire_lease(sid)
    assert (first.session_id, first.generation) == (sid, 1)
    assert repr(first) == f'SessionLease(session_id="{sid}", generation=1, secret=<redacted>)'
    with pytest.raises(SessionCustodyHeldError, match="already holds an active custody lease"):
        store.acquire_lease(sid)
    stolen = store.steal_lease(sid)
    assert stolen.generation == 2
    with pytest.raises(StaleSessionError) as info:
        store.transition(first, {"n": 1})
    assert str(info.value) == f"stale session lease for session {sid}: lease generation 1 is no longer current"
    nxt = store.transition(stolen, {"n": 2})
    assert nxt.generation == 3 and store.get(sid) == {"n": 2}
    with pytest.raises(StaleSessionError):
        store.transition(stolen, {"n": 3})
    assert store.get(sid) == {"n": 2}
    store.update(sid, {"n": 4})  # update does not consult leases
    assert store.get(sid) == {"n": 4}
    with pytest.raises(TypeError):
        SessionLease()
    assert store.steal_lease(store.create({})).generation == 1


def test_racing_threads_give_one_winner():
    store = SessionStore()
    sid = store.create({})
    lease = store.acquire_lease(sid)
    barrier = threading.Barrier(12)
    outcomes = []

    def race(i):
        barrier.wait()
        try:
            store.transition(lease, {"winner": i})
            outcomes.append("won")
        except StaleSessionError:
            outcomes.append("stale")

    threads = [threading.Thread(target=race, args=(i,)) for i in range(12)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(outcomes) == ["stale"] * 11 + ["won"]


def authority(store, record=None):
    sid, lease, gen = store.create_authority_session(record or {"principal_id": "alice", "tenant_id": "t1"})
    return sid, lease, gen


def test_authority_session_lifecycle():
    store = SessionStore()
    sid, lease, gen = authority(store)
    assert len(sid) == 36 and sid.count("-") == 4 and gen == 0 and lease.generation == 0
    other_sid, other_lease, _ = authority(store)
    _, foreign = store.bind_authority_projection(other_sid, other_lease, {})
    with pytest.raises(ProjectionNotBoundError):  # checked before the projection's own secret
        store.read_authority_session(sid, lease, foreign)
    gen, projection = store.bind_authority_projection(sid, lease, {"zone": "z", "Alpha": "a"})
    assert gen == 0 and list(projection.payload) == ["Alpha", "zone"]
    assert projection.payload is not projection.payload
    assert repr(projection) == f'AuthorityProjection(session_id="{sid}", generation=0, secret=<redacted>)'
    assert store.read_authority_session(sid, lease, projection) == {"principal_id": "alice", "tenant_id": "t1"}
    with pytest.raises(AuthorityRecordMismatchError):
        store.transition_authority_session(sid, lease, projection, {"principal_id": "bob", "tenant_id": "t1"},
                                           {"principal_id": "carol"}, {})
    assert store.read_authority_session(sid, lease, projection)["principal_id"] == "alice"
    new_lease, new_gen, new_projection = store.transition_authority_session(
        sid, lease, projection, {"principal_id": "alice", "tenant_id": "t1"}, {"principal_id": "bob"}, {"v": "2"})
    assert new_gen == 1 and new_lease.generation == 1 and new_projection.generation == 1
    with pytest.raises(StaleSessionError, match="lease generation 0 is no longer current"):
        store.read_authority_session(sid, lease, new_projection)
    with pytest.raises(ForgedProjectionError):
        store.read_authority_session(sid, new_lease, projection)
    assert store.read_authority_session(sid, new_lease, new_projection) == {"principal_id": "bob"}
    store.clear()  # generic sessions only
    assert store.read_authority_session(sid, new_lease, new_projection) == {"principal_id": "bob"}
    with pytest.raises(KeyError, match="session not found: nope"):
        store.read_authority_session("nope", new_lease, new_projection)
    assert store.get(sid) is None


def test_binding_twice_forges_the_first_projection():
    store = SessionStore()
    sid, lease, _ = authority(store)
    _, first = store.bind_authority_projection(sid, lease, {})
    _, second = store.bind_authority_projection(sid, lease, {})
    assert repr(first) == repr(second)
    with pytest.raises(ForgedProjectionError):
        store.read_authority_session(sid, lease, first)
    assert store.read_authority_session(sid, lease, second)


def test_authority_argument_checks_come_before_the_store():
    store = SessionStore()
    sid, lease, _ = authority(store)
    _, projection = store.bind_authority_projection(sid, lease, {})
    generic = store.acquire_lease(store.create({}))
    with pytest.raises(TypeError, match="is a generic-session lease, not an authority-session lease"):
        store.read_authority_session(sid, generic, projection)
    with pytest.raises(TypeError, match='value for key "k" must be str'):
        store.create_authority_session({"k": 1})
    with pytest.raises(TypeError, match="authority record / projection keys must be str"):
        store.create_authority_session({1: "v"})
    with pytest.raises(TypeError) as info:
        store.read_authority_session(sid, lease, {"not": "a projection"})
    assert "while processing 'projection'" in info.value.__notes__[0]
    with pytest.raises(TypeError):
        AuthorityProjection()
    # An authority lease is not a generic one: the generic store does not know its session.
    with pytest.raises(KeyError):
        store.transition(lease, {})


def test_authority_capacity_is_4096_live_sessions():
    store = SessionStore()
    for _ in range(4096):
        store.create_authority_session({})
    with pytest.raises(AuthorityCapacityError, match=r"authority session store at capacity \(4096\); create refused"):
        store.create_authority_session({})


def test_racing_authority_transitions_give_one_winner():
    store = SessionStore()
    sid, lease, _ = authority(store, {"v": "0"})
    _, projection = store.bind_authority_projection(sid, lease, {})
    barrier = threading.Barrier(8)
    outcomes = []

    def race():
        barrier.wait()
        try:
            store.transition_authority_session(sid, lease, projection, {"v": "0"}, {"v": "1"}, {})
            outcomes.append("won")
        except StaleSessionError:
            outcomes.append("stale")

    threads = [threading.Thread(target=race) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(outcomes) == ["stale"] * 7 + ["won"]
