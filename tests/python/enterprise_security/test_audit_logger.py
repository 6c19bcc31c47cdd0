"""The enterprise audit logger and its filters, on the in-memory and the tracing store."""

import pytest

import verided


def logged(n=3):
    logger = verided.AuditLogger()
    for i in range(n):
        logger.log_event("authentication", "user", f"u{i}", "session", "login", i != 1)
    return logger


def actions_of(events):
    return [e["actor_id"] for e in events]


@pytest.mark.parametrize("make, expected", [
    (lambda: verided.AuditFilter(), ["u0", "u1", "u2"]),  # oldest first
    (lambda: verided.AuditFilter().with_offset(1).with_limit(1), ["u1"]),
    (lambda: verided.AuditFilter().with_offset(3), []),
    (lambda: verided.AuditFilter().with_actor_id("u2"), ["u2"]),
    (lambda: verided.AuditFilter().with_outcome("failure"), ["u1"]),
    (lambda: verided.AuditFilter().with_outcome("partial_success"), []),
    (lambda: verided.AuditFilter().with_outcome("unknown"), []),
    (lambda: verided.AuditFilter().with_tenant_id("acme"), []),  # logged events carry no tenant
])
def test_queries_on_the_memory_store(make, expected):
    assert actions_of(logged().query_events(make())) == expected


def test_limit_zero_returns_nothing_but_counts_everything():
    logger = logged()
    limited = verided.AuditFilter().with_limit(0)
    assert logger.query_events(limited) == [] and logger.count_events(limited) == 3


def test_deriving_a_filter_leaves_the_original_unchanged():
    base = verided.AuditFilter()
    base.with_limit(1)
    assert len(logged().query_events(base)) == 3
    assert len(logged().query_events(base.with_limit(1).with_limit(2))) == 2


def test_logged_event_dictionaries_and_metadata():
    logger = verided.AuditLogger()
    logger.log_event("data_access", "service_account", "svc", "table", "read", False)
    logger.log_with_metadata("admin_action", "system", "ops", "config", "set", True, {})
    logger.log_with_metadata("admin_action", "agent", "bot", "config", "set", True, {"v": [1, "a", None]})
    first, second, third = logger.get_events()
    assert first["success"] is False and first["event_type"] == "dataaccess"  # the stored form
    assert "metadata" not in second
    assert third["metadata"] == {"v": [1, "a", None]}


@pytest.mark.parametrize("call, error, text", [
    (lambda l: l.log_event("bogus", "user", "a", "r", "x", True), ValueError, "^unknown event type: bogus$"),
    (lambda l: l.log_event("bogus", "nobody", "a", "r", "x", True), ValueError, "^unknown event type: bogus$"),
    (lambda l: l.log_event("system_event", "nobody", "a", "r", "x", True), ValueError, "^unknown actor type: nobody$"),
    (lambda l: l.log_with_metadata("system_event", "user", "a", "r", "x", True, {1: "v"}), TypeError,
     "metadata keys must be strings"),
])
def test_refused_events_store_nothing(call, error, text):
    logger = verided.AuditLogger()
    with pytest.raises(error, match=text):
        call(logger)
    assert logger.event_count() == 0


def test_tracing_store_answers_no_query():
    logger = verided.AuditLogger("tracing")
    assert logger.log_event("security_event", "user", "a", "r", "x", True) is None
    with pytest.raises(RuntimeError, match="^audit query failed: Audit store error: "):
        logger.query_events(verided.AuditFilter())
    with pytest.raises(RuntimeError, match="^audit count failed: Audit store error: "):
        logger.count_events(verided.AuditFilter())


@pytest.mark.parametrize("setup, event, matches", [
    (lambda f: f, {}, True),
    (lambda f: f.with_tenant_id("t").with_limit(1).with_offset(2), {"anything": 1}, True),
    (lambda f: f.with_outcome("partial_success"), {"success": True}, False),
    (lambda f: f.with_outcome("unknown"), {}, True),
    (lambda f: f.with_outcome("undetermined"), {"success": False}, False),
    (lambda f: f.with_event_type("data_access"), {"event_type": "dataaccess"}, True),
    (lambda f: f.with_event_type("data_access"), {"event_type": "data_access"}, False),
    (lambda f: f.with_actor_id("a"), {}, False),
])
def test_filter_matches_dictionaries(setup, event, matches):
    assert setup(verided.AuditFilter()).matches(event) is matches


def test_filter_refusals():
    with pytest.raises(ValueError):
        verided.AuditFilter().with_outcome("Success")
    with pytest.raises(TypeError):
        verided.AuditFilter().with_actor_id("a").matches({"actor_id": 7})


def test_logger_and_filter_reprs():
    assert repr(verided.AuditLogger()) == 'AuditLogger(store="memory")'
    assert repr(verided.AuditLogger("tracing")) == 'AuditLogger(store="tracing")'
    f = verided.AuditFilter()
    assert repr(f) == "AuditFilter(all)"
    assert repr(f.with_tenant_id("acme")) == "AuditFilter(all)"
    assert repr(f.with_limit(10).with_outcome("success").with_actor_id("alice")) == (
        'AuditFilter(actor_id="alice", outcome=SuccessOnly, limit=10)')
    assert repr(f.with_offset(5).with_event_type("data_access")) == "AuditFilter(event_type=DataAccess, offset=5)"


@pytest.mark.parametrize("store", ["Memory", ""])
def test_unknown_store_is_quoted(store):
    with pytest.raises(ValueError) as info:
        verided.AuditLogger(store)
    assert str(info.value) == f"store must be 'memory' or 'tracing', got \"{store}\""


def test_clear_and_separate_stores():
    first, second = logged(2), verided.AuditLogger()
    assert second.get_events() == [] and second.event_count() == 0
    assert first.event_count() == 2
    assert first.clear() is None and first.get_events() == [] and first.event_count() == 0
    assert verided.AuditLogger("tracing").clear() is None


def test_signatures_and_first_sentences():
    assert verided.AuditLogger.__text_signature__ == '(store="memory")'
    assert verided.AuditFilter.__text_signature__ == "()"
    assert verided.AuditLogger.get_events.__doc__.startswith("Retrieve all logged audit events.")
    assert verided.AuditLogger.query_events.__doc__.startswith("Query audit events matching a filter.")
    assert verided.AuditFilter.with_limit.__doc__ == "Set a limit on returned events."
    with pytest.raises(TypeError):
        verided.AuditFilter(1)
    with pytest.raises(TypeError):
        verided.AuditLogger(None)
