"""Audit actors, resources, outcomes and events as immutable records."""

import re

import pytest

from verided import AuditActor, AuditEvent, AuditOutcome, AuditResource

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def login(event_type="authentication", outcome=None):
    return AuditEvent(event_type, AuditActor("user", "alice", role="admin"), AuditResource("auth", "r-1", "/a"),
                      "login", outcome or AuditOutcome.success())


def test_actor_and_resource():
    actor = AuditActor("service_account", "svc")
    assert (actor.actor_type, actor.actor_id, actor.role) == ("service_account", "svc", None)
    assert repr(actor) == "AuditActor(type='service_account', id='svc')"
    system = AuditActor.system()
    assert (system.actor_type, system.actor_id) == ("system", "system")
    resource = AuditResource("document", resource_id="d-1", path="/docs")
    assert (resource.resource_type, resource.resource_id, resource.path) == ("document", "d-1", "/docs")
    assert repr(resource) == "AuditResource(type='document')"


@pytest.mark.parametrize("make, message", [
    (lambda: AuditActor("User", "a"), 'unknown actor type: "User"; expected user/service_account/agent/system'),
    (lambda: login("DataAccess"), 'unknown event type: "DataAccess"'),
])
def test_vocabulary_refusals(make, message):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == message


@pytest.mark.parametrize("outcome, flags, reason, text", [
    (AuditOutcome.success(), (True, False, False, False, True), None, "success"),
    (AuditOutcome.failure(""), (False, True, False, False, True), "", "failure: "),
    (AuditOutcome.partial_success(), (False, False, True, False, True), None, "partial_success"),
    (AuditOutcome.unknown(), (False, False, False, True, False), None, "unknown"),
])
def test_outcome_kinds(outcome, flags, reason, text):
    assert (outcome.is_success, outcome.is_failure, outcome.is_partial_success, outcome.is_unknown,
            outcome.is_determined) == flags
    assert outcome.failure_reason == reason and outcome == text and str(outcome) == text


def test_event_fields_and_copies():
    event = login("data_access", AuditOutcome.failure("denied"))
    assert UUID4.match(event.event_id) and event.event_type == "data_access"
    assert event.timestamp.endswith("+00:00") and event.tenant_id is None
    assert event.actor.role == "admin" and event.resource.path == "/a" and event.outcome == "failure: denied"
    scoped = event.with_tenant_id("acme").with_ip_address("10.0.0.1")
    assert event.tenant_id is None and scoped.tenant_id == "acme"
    assert scoped.event_id == event.event_id and scoped.timestamp == event.timestamp
    assert scoped.to_dict() == {
        "event_id": event.event_id, "event_type": "data_access", "actor_id": "alice", "actor_type": "user",
        "resource_type": "auth", "action": "login", "outcome": "failure: denied", "timestamp": event.timestamp,
        "tenant_id": "acme", "ip_address": "10.0.0.1"}
    assert "tenant_id" not in event.to_dict()
    assert repr(event) == "AuditEvent(type='data_access', actor='alice', action='login', outcome='failure: denied')"
    assert login().event_id != login().event_id


def test_argument_types():
    with pytest.raises(TypeError) as info:
        AuditEvent("authentication", "alice", AuditResource("r"), "x", AuditOutcome.success())
    assert "while processing 'actor'" in info.value.__notes__
    with pytest.raises(TypeError):
        AuditOutcome()
