"""What the delegate area shares with other binding areas and the paths that draw from the
operating system: the one counter read behind `InFlightCounter.get`, the `RuntimeMetrics`
counts and the `TelemetryMetrics` getters, the trust-project envelope's "communication" member as plans write it, and the
random delegate ids and clock readings of the delegate engines."""

import contextlib
import ctypes
import json
import uuid

import pytest

import verided._verided as native

U64_MAX = 18446744073709551615


@contextlib.contextmanager
def held_exclusively(obj):
    """Marks `obj` as held by a writing call, as a method that changes it does for its whole run."""
    flag = ctypes.c_ssize_t.from_address(id(obj) + object.__basicsize__)
    assert flag.value == 0
    flag.value = -1
    try:
        yield
    finally:
        flag.value = 0


# --- the counter read -------------------------------------------------------------

COUNTERS = [
    pytest.param(native.InFlightCounter, "get", "increment", id="InFlightCounter.get"),
    pytest.param(native.RuntimeMetrics, "workflows_started", "record_workflow_start",
                 id="RuntimeMetrics.workflows_started"),
    pytest.param(native.TelemetryMetrics, "get_workflows_started", "record_workflow_started",
                 id="TelemetryMetrics.get_workflows_started"),
]


@pytest.mark.parametrize(("cls", "read", "bump"), COUNTERS)
def test_counter_reads_start_at_zero_and_follow_updates(cls, read, bump):
    counter = cls()
    first = getattr(counter, read)()
    assert type(first) is int and first == 0
    getattr(counter, bump)()
    assert getattr(counter, read)() == 1
    assert getattr(cls, read).__text_signature__ == "($self)"
    with pytest.raises(TypeError):
        getattr(counter, read)(0)
    assert getattr(counter, read)() == 1


def test_counter_read_is_unsigned():
    metrics = native.RuntimeMetrics()
    metrics.record_workflow_complete(U64_MAX)
    assert metrics.total_execution_us() == U64_MAX


def test_counter_docstrings():
    assert native.InFlightCounter.get.__doc__ == "Returns the current count."
    assert not native.RuntimeMetrics.workflows_started.__doc__


@pytest.mark.parametrize(("cls", "read", "bump"), COUNTERS)
def test_counter_read_refused_while_a_writer_holds_the_object(cls, read, bump):
    counter = cls()
    getattr(counter, bump)()
    with held_exclusively(counter):
        with pytest.raises(RuntimeError, match=r"^Already mutably borrowed$"):
            getattr(counter, read)()
    assert getattr(counter, read)() == 1


# --- the communication member of a trust-project envelope -------------------------

def envelope_with(communication):
    doc = json.loads(native.ConstraintEnvelope().to_json())
    doc["communication"] = communication
    return native.ConstraintEnvelope.from_json(json.dumps(doc))


COMMUNICATION = [
    pytest.param({"allowed_channels": None, "blocked_channels": ["email"], "requires_review": True},
                 '"communication":{"allowed_channels":null,"blocked_channels":["email"],"requires_review":true}',
                 id="absent-allow-list"),
    pytest.param({"allowed_channels": [], "blocked_channels": [], "requires_review": False},
                 '"communication":{"allowed_channels":[],"blocked_channels":[],"requires_review":false}',
                 id="empty-lists"),
    pytest.param({"allowed_channels": ["b", "a"], "blocked_channels": ['q"t', "b\\s", "l\nf", "e/mail", "ünï",
                                                                         "\x01\x1f\t"],
                  "requires_review": False},
                 '"communication":{"allowed_channels":["b","a"],"blocked_channels":["q\\"t","b\\\\s","l\\nf",'
                 '"e/mail","ünï","\\u0001\\u001f\\t"],"requires_review":false}',
                 id="escapes"),
]


@pytest.mark.parametrize(("communication", "written"), COMMUNICATION)
def test_plans_write_the_communication_member(communication, written):
    envelope = envelope_with(communication)
    for text in (native.Plan("p", envelope=envelope).to_json(),
                 native.AgentInstance.from_spec("s", "card", envelope=envelope).to_json()):
        assert written.encode() in text.encode()
        assert "," + written + ',"signed_by":' in text
    doc = json.loads(native.Plan("p", envelope).to_json())["envelope"]
    assert list(doc) == ["operational", "data_access", "financial", "temporal", "communication", "signed_by",
                         "signed_at"]
    assert doc["communication"] == communication


def test_plan_keeps_a_copy_of_the_envelope():
    envelope = envelope_with({"allowed_channels": None, "blocked_channels": [], "requires_review": False})
    plan = native.Plan("p", envelope=envelope)
    envelope.set_blocked_channels(["later"])
    assert json.loads(plan.to_json())["envelope"]["communication"]["blocked_channels"] == []
    with pytest.raises(TypeError) as info:
        native.Plan("p", envelope={})
    assert info.value.__notes__ == ["while processing 'envelope'"]
    with held_exclusively(envelope):
        with pytest.raises(RuntimeError, match=r"^Already mutably borrowed$"):
            native.Plan("p", envelope=envelope)


# --- random ids and clock readings ------------------------------------------------

def test_lifecycle_ids_are_random_version_4():
    chain = native.DelegateAuditChain(native.DelegateChainId("tessel-spec-1.0"))
    ids = {uuid.UUID(native.DelegateLifecycle(chain).delegate_id().to_dict()) for _ in range(64)}
    assert len(ids) == 64
    assert all(i.version == 4 and i.variant == uuid.RFC_4122 for i in ids)
    life = native.DelegateLifecycle(chain)
    entry = life.transition(native.DelegateLifecycleState.from_dict("Instantiated")).to_dict()["entry"]
    assert entry["content"]["Evidence"]["delegate_id"] == life.delegate_id().to_dict()


def test_generated_key_pairs_are_distinct_and_root_their_genesis():
    pairs = [native.DelegateTrustKeyPair.generate() for _ in range(16)]
    assert len({p.public_key_hex() for p in pairs}) == 16
    genesis = native.delegate_rooted_genesis(pairs[0])
    assert native.delegate_verify_genesis(genesis, pairs[0]).verified_genesis_owner() == pairs[0].public_key_hex()


def test_rooted_genesis_time_is_in_hundred_nanosecond_steps():
    pair = native.DelegateTrustKeyPair.generate()
    for _ in range(8):
        created = native.delegate_rooted_genesis(pair).to_dict()["block"]["created_at"]
        assert created.startswith("20") and created.endswith("Z")
        fraction = created[19:-1].lstrip(".")
        assert len(fraction) <= 7 or set(fraction[7:]) == {"0"}


def prose(doc):
    return " ".join(doc.split())


def test_documented_limits():
    assert "it is no authorisation" in prose(native.DelegateRehydrationProof.__doc__)
    verify = prose(native.delegate_verify_genesis.__doc__)
    assert "not its spec version" in verify and "key possession, not authorisation" in verify
    assert "it only grows" in prose(native.DelegateDispatchEngine.__doc__)
    assert "newest 10,000 entries (each eviction is logged)" in prose(native.DelegateAuditChain.__doc__)
    assert "reads the whole chain" in prose(native.DelegateAuditChain.head_sequence.__doc__)
