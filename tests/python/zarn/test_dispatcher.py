"""The tiered audit dispatcher: dispatch tiers, the session buffer and its cap, and the
per-envelope chain check."""

import pytest

import verided._verided as native


def dispatch(d, zone="flagged", event_id="e", envelope_id=None, posture="supervised", **extra):
    kwargs = dict(event_id=event_id, timestamp="2026-01-01T00:00:00+00:00", role_address="D1-R1", posture=posture,
                  action="deploy", zone=zone, reason="r", **extra)
    if envelope_id is not None:
        kwargs["envelope_id"] = envelope_id
    return d.dispatch_verdict_zone(**kwargs)


def test_zones_pick_the_dispatch_tier_and_flagged_ones_are_buffered():
    d = native.ZarnTieredAuditDispatcher.in_memory()
    assert repr(d) == "ZarnTieredAuditDispatcher(buffer_size=0, evicted=0)"
    for zone, label in [("auto_approved", "tier1_ephemeral"), ("held", "tier3_synchronous_durable"),
                        ("blocked", "tier3_synchronous_durable")]:
        assert dispatch(d, zone) == label
    assert d.session_buffer_size() == 0
    assert dispatch(d, "FLAGGED", posture="SharedPlanning", tenant_id="t") == "tier2_session_buffered"
    assert d.session_buffer_size() == 1
    assert (d.flush_session(), d.session_buffer_size(), d.flush_session()) == (1, 0, 0)
    assert native.ZarnTieredAuditDispatcher.in_memory().session_buffer_size() == 0  # each one its own
    with pytest.raises(TypeError):
        native.ZarnTieredAuditDispatcher()


@pytest.mark.parametrize("posture, zone, message", [
    ("boss", "nope", "unknown posture level: 'boss'"),
    ("supervised", "nope", "unknown gradient zone: 'nope' (expected: auto_approved, flagged, held, blocked)"),
])
def test_name_refusals_store_nothing(posture, zone, message):
    d = native.ZarnTieredAuditDispatcher.in_memory()
    with pytest.raises(ValueError) as info:
        dispatch(d, zone, posture=posture, envelope_id="E")
    assert str(info.value) == message
    assert d.session_buffer_size() == 0 and d.verify_envelope_chain("E") is None


def test_envelope_id_may_not_be_none():
    d = native.ZarnTieredAuditDispatcher.in_memory()
    with pytest.raises(TypeError):
        d.dispatch_verdict_zone("e", "t", "D1-R1", "supervised", "a", "flagged", "r", None)
    assert d.session_buffer_size() == 0


def test_the_buffer_drops_its_oldest_thousand_past_its_cap():
    d = native.ZarnTieredAuditDispatcher.in_memory()
    for i in range(10000):
        dispatch(d, event_id=f"e{i}")
    assert (d.session_buffer_size(), d.evicted_count()) == (10000, 0)
    dispatch(d, event_id="last")
    assert (d.session_buffer_size(), d.evicted_count()) == (9001, 1000)
    assert repr(d) == "ZarnTieredAuditDispatcher(buffer_size=9001, evicted=1000)"


@pytest.mark.parametrize("envelope", ["E1", ""])
def test_envelope_chain_of_dispatched_events(envelope):
    d = native.ZarnTieredAuditDispatcher.in_memory()
    assert d.verify_envelope_chain(envelope) is None
    dispatch(d, "auto_approved", event_id="first", envelope_id=envelope if envelope else None)
    assert d.verify_envelope_chain(envelope) == 1
    dispatch(d, "held", event_id="second", envelope_id=envelope if envelope else None, posture="delegated")
    with pytest.raises(ValueError) as info:
        d.verify_envelope_chain(envelope)
    assert str(info.value) == ("chain verification failed: audit chain verification error: sequence gap in envelope "
                               f"'{envelope}': expected 1, anchor 'second' carries 0")
    assert d.verify_envelope_chain("other") is None
