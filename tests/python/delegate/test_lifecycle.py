"""The guarded delegate lifecycle: the linear table, audit before apply on a shared chain,
refusals that leave no trace, and the exclusive hold of a running transition."""

import threading

import pytest

import verided._verided as native

STATES = ["Proposed", "Instantiated", "PostureGraded", "Active", "Retired", "Archived"]


def state(name):
    return native.DelegateLifecycleState.from_dict(name)


def new_chain():
    return native.DelegateAuditChain(native.DelegateChainId("1.0"))


def test_table_functions():
    assert native.delegate_legal_next(state("Archived")) is None
    assert native.delegate_legal_next(state("Retired")).to_dict() == "Archived"
    for a in STATES:
        for b in STATES:
            legal = STATES.index(b) == STATES.index(a) + 1
            assert native.delegate_is_legal_transition(state(a), state(b)) is legal, (a, b)
    assert native.delegate_is_legal_transition(**{"from": state("Retired"), "to": state("Archived")})
    with pytest.raises(TypeError, match="state"):
        native.delegate_legal_next("Active")


def test_walk_attests_each_edge_before_the_state_moves():
    chain = new_chain()
    lc = native.DelegateLifecycle(chain)
    assert repr(lc) == "DelegateLifecycle(state=Proposed)"
    did = lc.delegate_id().to_dict()
    for prev, nxt in zip(STATES, STATES[1:]):
        rec = lc.transition(state(nxt)).to_dict()["entry"]
        assert rec["content"]["Evidence"] == {"delegate_id": did, "event": "delegate.lifecycle.transition",
                                              "from": prev, "to": nxt}
        assert lc.state().to_dict() == nxt
        # Every state shows as its bare name, in the lifecycle's text and in the state's own.
        assert repr(lc) == f"DelegateLifecycle(state={nxt})"
        assert repr(lc.state()) == str(lc.state()) == f"DelegateLifecycleState({nxt})"
    assert chain.head_sequence() == 4 and chain.verify_integrity().entries_checked == 5
    assert lc.delegate_id() is not lc.delegate_id() and lc.delegate_id().to_json() == f'"{did}"'


@pytest.mark.parametrize("walk,target,ending", [
    ([], "Active", "the only legal successor of Proposed is Some(Instantiated)"),
    ([], "Proposed", "is Some(Instantiated)"),
    (STATES[1:3], "Instantiated", "is Some(Active)"),
    (STATES[1:], "Archived", "is None"),
])
def test_illegal_edges_leave_no_trace(walk, target, ending):
    chain = new_chain()
    lc = native.DelegateLifecycle(chain)
    for name in walk:
        lc.transition(to=state(name))
    before = chain.head_sequence()
    with pytest.raises(native.DelegateLifecycleError) as raised:
        lc.transition(state(target))
    assert str(raised.value).startswith("illegal Delegate lifecycle transition ")
    assert str(raised.value).endswith(ending)
    assert isinstance(raised.value, native.DelegateError)
    assert chain.head_sequence() == before
    assert lc.state().to_dict() == (walk[-1] if walk else "Proposed")


def test_lifecycles_and_records_share_one_chain():
    chain = new_chain()
    a, b = native.DelegateLifecycle(chain), native.DelegateLifecycle(chain)
    ra = a.transition(state("Instantiated")).to_dict()["entry"]
    chain.record({"note": 1})
    rb = b.transition(state("Instantiated")).to_dict()["entry"]
    assert (ra["sequence"], rb["sequence"]) == (0, 2)
    assert ra["content"]["Evidence"]["delegate_id"] != rb["content"]["Evidence"]["delegate_id"]
    assert chain.verify_integrity().entries_checked == 3


def test_transition_holds_the_lifecycle_exclusively():
    # Threads transitioning one lifecycle while others record on its chain: every call either
    # moves the state by one legal edge or is refused at once as borrowed, never both at once.
    chain = new_chain()
    lc = native.DelegateLifecycle(chain)
    outcomes = []
    lock = threading.Lock()
    start = threading.Barrier(8)

    def transition():
        start.wait()
        for name in STATES[1:]:
            try:
                lc.transition(state(name))
                got = "ok"
            except RuntimeError as e:
                got = str(e)
            except native.DelegateLifecycleError:
                got = "illegal"
            with lock:
                outcomes.append(got)

    def record():
        start.wait()
        for i in range(20):
            chain.record(i)

    threads = [threading.Thread(target=transition) for _ in range(4)] + [threading.Thread(target=record)
                                                                       for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert set(outcomes) <= {"ok", "illegal", "Already borrowed", "Already mutably borrowed"}
    moved = outcomes.count("ok")
    assert STATES.index(lc.state().to_dict()) == moved
    assert chain.head_sequence() == 80 + moved - 1
    assert chain.verify_integrity().entries_checked == 80 + moved


def test_reads_during_a_transition_are_refused_not_torn():
    chain = new_chain()
    lc = native.DelegateLifecycle(chain)
    # Reads racing the transitions see either a settled state or the borrow refusal.
    errors = []

    def spin():
        for _ in range(200):
            try:
                lc.state()
            except RuntimeError as e:
                errors.append(str(e))

    t = threading.Thread(target=spin)
    t.start()
    for name in STATES[1:]:
        lc.transition(state(name))
    t.join()
    assert set(errors) <= {"Already mutably borrowed"}
    assert lc.state().to_dict() == "Archived"
