"""DataFabricEngine: construction, registration with auto-migration, the six record
operations masked for the caller clearance on SQLite, PostgreSQL and MariaDB, the
classification and retention questions, and REST sources against a local HTTP server."""

import asyncio
import base64
import json
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import _vantortest as t
from verided import _verided as v
from pg_support import MYSQL_URL

MARIADB_URL = MYSQL_URL + ("&" if "?" in MYSQL_URL else "?") + "ssl-mode=disabled"


def unique(prefix="fab"):
    return f"{prefix}_{uuid.uuid4().hex[:12]}"


def person_model(table, name="Person"):
    """id (key), name (Public), email (PII, redacted), note (GDPR, last four)."""
    m = v.ModelDefinition(name, table)
    m.field("id", v.FieldType.integer(), primary_key=True)
    m.field("name", v.FieldType.text(), required=True, classification=v.DataClassification.public())
    m.field("email", v.FieldType.text(), classification=v.DataClassification.pii(),
            masking=v.MaskingStrategy.redact())
    m.field("note", v.FieldType.text(), classification=v.DataClassification.gdpr(),
            masking=v.MaskingStrategy.last_four())
    return m


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def db(request):
    """(engine url, table name): a fresh table name on each dialect; PostgreSQL in a schema
    of its own, MariaDB's table dropped afterwards."""
    table = unique()
    if request.param == "sqlite":
        yield "sqlite::memory:", table
    elif request.param == "postgres":
        yield request.getfixturevalue("pg_schema")[0], table
    else:
        yield MARIADB_URL, table
        t.execute(MARIADB_URL, [f"DROP TABLE IF EXISTS {table}"])


@pytest.fixture
def people(db):
    url, table = db
    engine = v.DataFabricEngine(url)
    engine.register_model(person_model(table))
    return engine


# ---- construction, registration, representation

def test_construction_defaults_and_representation():
    engine = v.DataFabricEngine("sqlite::memory:")
    assert repr(engine) == "DataFabricEngine(classification=false, retention=false)"
    assert v.DataFabricEngine.__text_signature__ == "(database_url, auto_migrate=True, slow_query_threshold_ms=1000)"
    doc = v.DataFabricEngine.__doc__
    assert doc.startswith("Unified Data Fabric engine combining Vantor, Express, QueryEngine,\n")
    assert doc.endswith('    >>> record = engine.create("User", {"name": "Alice"})')
    assert v.DataFabricEngine("sqlite::memory:", slow_query_threshold_ms=0) is not None


@pytest.mark.parametrize("kwargs, exc, note", [
    ({"auto_migrate": None}, TypeError, "auto_migrate"),
    ({"auto_migrate": 1}, TypeError, "auto_migrate"),
    ({"slow_query_threshold_ms": -1}, OverflowError, "slow_query_threshold_ms"),
    ({"slow_query_threshold_ms": None}, TypeError, "slow_query_threshold_ms"),
    ({"slow_query_threshold_ms": 2 ** 64}, OverflowError, "slow_query_threshold_ms"),
])
def test_constructor_argument_errors_carry_the_argument_note(kwargs, exc, note):
    with pytest.raises(exc) as caught:
        v.DataFabricEngine("sqlite::memory:", **kwargs)
    assert caught.value.__notes__ == [f"while processing '{note}'"]


def test_connection_failure_names_the_constructor():
    with pytest.raises(RuntimeError, match=r"^DataFabricEngine connection failed: "):
        v.DataFabricEngine("nosuchdb://somewhere/x")


def test_register_model_creates_the_table_and_keeps_a_copy():
    engine = v.DataFabricEngine("sqlite::memory:")
    model = person_model(unique())
    engine.register_model(model)
    model.field("late", v.FieldType.text(), classification=v.DataClassification.public())
    created = engine.create("Person", {"name": "Ann"})
    assert "late" not in created, "a change after registration does not reach the registered model"
    with pytest.raises(TypeError) as caught:
        engine.register_model({"name": "Person"})
    assert caught.value.__notes__ == ["while processing 'model'"]


def test_without_auto_migrate_registration_creates_no_table(tmp_path):
    url = f"sqlite://{tmp_path}/fabric.db"
    engine = v.DataFabricEngine(url, auto_migrate=False)
    engine.register_model(person_model("people"))
    with pytest.raises(RuntimeError, match=r"^create failed: "):
        engine.create("Person", {"name": "Ann"})
    migrating = v.DataFabricEngine(url)
    migrating.register_model(person_model("people"))
    assert engine.create("Person", {"name": "Ann"})["name"] == "Ann"


def test_a_failing_registration_is_prefixed():
    engine = v.DataFabricEngine("sqlite::memory:")
    m = v.ModelDefinition("Empty", "empty_table")
    with pytest.raises(RuntimeError, match=r"^register_model failed: "):
        engine.register_model(m)


# ---- records on three dialects

def test_record_operations_mask_for_the_caller_clearance(people):
    created = people.create("Person", {"name": "Ann", "email": "ann@example.com", "note": "secret-1234"})
    key = created["id"]
    assert created["name"] == "Ann"
    assert created["email"] == "[REDACTED]" and created["note"] == "*******1234"
    with v.with_caller_clearance(v.DataClassification.pii()):
        seen = people.read("Person", key)
    assert seen["email"] == "ann@example.com" and seen["note"] == "*******1234"
    with v.with_caller_clearance(v.DataClassification.highly_confidential()):
        assert people.read("Person", key)["note"] == "secret-1234"
    assert people.read("Person", key)["email"] == "[REDACTED]", "the guard's exit restores the floor"

    updated = people.update("Person", key, {"name": "Bea"})
    assert updated["name"] == "Bea" and updated["id"] == key
    assert people.count("Person") == 1
    assert people.delete("Person", key) is True
    assert people.read("Person", key) is None
    assert people.delete("Person", key) is False
    assert people.count("Person") == 0
    assert people.list("Person") == []


def test_list_order_paging_and_its_errors(people):
    for name in ("b", "c", "a"):
        people.create("Person", {"name": name})
    names = lambda rows: [r["name"] for r in rows]  # noqa: E731
    assert names(people.list("Person", order_by="name")) == ["a", "b", "c"]
    for word in ("desc", "DESC", "DeSc"):
        assert names(people.list("Person", order_by="name", order_dir=word)) == ["c", "b", "a"]
    for word in ("asc", " ASC "):
        assert names(people.list("Person", order_by="name", order_dir=word)) == ["a", "b", "c"]
    for word in ("descending", ""):
        with pytest.raises(Exception, match=f'order_dir is "{word}", which is not an order direction'):
            people.list("Person", order_by="name", order_dir=word)
    assert names(people.list("Person", order_by="name", limit=2, offset=1)) == ["b", "c"]
    assert len(people.list("Person", limit=None, offset=None)) == 3
    with pytest.raises(RuntimeError, match=r"^list failed: query build error: OFFSET must be non-negative, got -1$"):
        people.list("Person", offset=-1)


@pytest.mark.parametrize("column", ["name; DROP TABLE x --", 'name" DESC, "id', "missing", "email"])
def test_list_never_puts_a_hostile_order_column_into_sql(people, column):
    people.create("Person", {"name": "Ann"})
    with pytest.raises(RuntimeError) as caught:
        people.list("Person", order_by=column)
    assert str(caught.value).startswith("list failed: ")
    assert "database error" not in str(caught.value), "refused before any statement ran"
    assert people.count("Person") == 1


def test_write_refusals_and_missing_records(people):
    for op, args in (("create", ("Person", {})), ("update", ("Person", 1, {}))):
        with pytest.raises(RuntimeError) as caught:
            getattr(people, op)(*args)
        assert str(caught.value).startswith(f"{op} failed: ")
        assert str(caught.value).endswith("received empty body; refusing to write")
    with pytest.raises(RuntimeError, match=r"^update failed: .*record not found after update in model "):
        people.update("Person", 987654, {"name": "x"})


def test_a_unique_violation_reaches_the_database_family(db):
    url, table = db
    engine = v.DataFabricEngine(url)
    m = v.ModelDefinition("Tag", table)
    m.field("id", v.FieldType.integer(), primary_key=True)
    m.field("label", v.FieldType.text(), unique=True, classification=v.DataClassification.public())
    engine.register_model(m)
    engine.create("Tag", {"label": "x"})
    with pytest.raises(v.VantorDatabaseError) as caught:
        engine.create("Tag", {"label": "x"})
    assert str(caught.value).startswith("create failed: ")


# ---- argument conversion

class Mapping(dict):
    pass


def test_argument_conversion_errors():
    engine = v.DataFabricEngine("sqlite::memory:")
    engine.register_model(person_model(unique()))
    cases = [
        (lambda: engine.list("Person", limit="2"), TypeError, ["while processing 'limit'"]),
        (lambda: engine.list("Person", limit=2 ** 63), OverflowError, ["while processing 'limit'"]),
        (lambda: engine.create("Person", [("name", "x")]), TypeError, ["while processing 'data'"]),
        (lambda: engine.read(None, 1), TypeError, ["while processing 'model_name'"]),
        (lambda: engine.read("Person", object()), TypeError, None),
        (lambda: engine.create("Person", {1: "x"}), TypeError, None),
    ]
    for call, exc, notes in cases:
        with pytest.raises(exc) as caught:
            call()
        assert getattr(caught.value, "__notes__", None) == notes
    with pytest.raises(TypeError):
        engine.count("Person", filters=[])
    assert engine.create("Person", Mapping(name="sub"))["name"] == "sub"


def test_a_failed_conversion_leaves_the_thread_slot_as_it_was():
    engine = v.DataFabricEngine("sqlite::memory:")
    engine.register_model(person_model(unique()))
    v.set_caller_clearance(v.DataClassification.sensitive())
    try:
        with pytest.raises(TypeError):
            engine.read("Person", object())
        assert v.current_clearance_verdict() == v.ClearanceVerdict.verified(2)
        engine.count("Person")
        assert v.current_clearance_verdict() == v.ClearanceVerdict.verified(2)
    finally:
        v.reset_caller_clearance()


def test_a_task_without_clearance_reads_at_the_floor_although_the_loop_thread_slot_holds_one():
    engine = v.DataFabricEngine("sqlite::memory:")
    engine.register_model(person_model(unique()))
    key = engine.create("Person", {"name": "Ann", "email": "ann@example.com"})["id"]
    seen = {}

    async def elevated(ready, done):
        v.set_caller_clearance(v.DataClassification.highly_confidential())
        ready.set()
        await done.wait()

    async def bystander(ready, done):
        await ready.wait()
        seen["record"] = engine.read("Person", key)
        done.set()

    async def main():
        ready, done = asyncio.Event(), asyncio.Event()
        await asyncio.gather(elevated(ready, done), bystander(ready, done))

    try:
        asyncio.run(main())
    finally:
        v.reset_caller_clearance()
    assert seen["record"]["email"] == "[REDACTED]"


# ---- classification and retention

def test_classify_field_and_check_retention():
    engine = v.DataFabricEngine("sqlite::memory:")
    m = person_model(unique())
    m.field("plain", v.FieldType.text())
    engine.register_model(m)
    assert engine.classify_field("Person", "email") == "PII"
    assert engine.classify_field("Person", "name") == "Public"
    assert engine.classify_field("Person", "note") == "GDPR"
    assert engine.classify_field("Person", "plain") is None
    assert engine.classify_field("Person", "Email") is None
    assert engine.classify_field("Nobody", "email") is None
    # An engine made here holds no retention configuration: no answer at any age.
    for age in (0, 31, 4294967295):
        assert engine.check_retention("email", age) is None
    for age, exc in ((-1, OverflowError), (4294967296, OverflowError), ("30", TypeError)):
        with pytest.raises(exc) as caught:
            engine.check_retention("email", age)
        assert caught.value.__notes__ == ["while processing 'age_days'"]
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        engine.check_retention("email", 4294967296)


# ---- REST sources

class Upstream:
    """A JSON server on 127.0.0.1: answers each GET with `body` (or `status`), records the
    request lines and headers, and waits `delay` seconds first."""

    def __init__(self):
        self.body = {"ok": True}
        self.status = 200
        self.delay = 0.0
        self.requests = []
        upstream = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                upstream.requests.append((self.path, dict(self.headers)))
                time.sleep(upstream.delay)
                upstream.answered_at = time.monotonic()
                payload = json.dumps(upstream.body).encode()
                self.send_response(upstream.status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/data"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def upstream():
    server = Upstream()
    yield server
    server.close()


@pytest.fixture
def engine():
    return v.DataFabricEngine("sqlite::memory:")


@pytest.mark.parametrize("auth, header, expected", [
    (None, "Authorization", None),
    ({}, "Authorization", None),
    ({"type": "none"}, "Authorization", None),
    ({"type": "bearer", "token": "tok"}, "Authorization", "Bearer tok"),
    ({"type": "api_key", "header": "X-Api-Key", "key": "k1"}, "X-Api-Key", "k1"),
    ({"type": "basic", "username": "u", "password": "p"}, "Authorization",
     "Basic " + base64.b64encode(b"u:p").decode()),
])
def test_fetch_sends_the_authentication(engine, upstream, auth, header, expected):
    engine.register_rest_source("src", upstream.url, auth=auth, allow_private_networks=True)
    upstream.body = {"items": [1, 2.5, "x", None, True], "n": {"deep": {}}}
    assert engine.fetch_source("src", query="page=2") == upstream.body
    path, headers = upstream.requests[-1]
    assert path == "/data?page=2"
    assert headers.get(header) == expected


@pytest.mark.parametrize("auth, exc, message", [
    ({"token": "t"}, ValueError, "REST source auth dict is missing required 'type' (none/bearer/api_key/basic)"),
    ({"type": "Bearer", "token": "t"}, ValueError,
     'unknown REST source auth type "Bearer": expected none/bearer/api_key/basic'),
    ({"type": 'a"b\n'}, ValueError, 'unknown REST source auth type "a\\"b\\n": expected none/bearer/api_key/basic'),
    ({"type": "api_key", "key": "k"}, ValueError, "REST source auth type 'api_key' requires 'header'"),
    ({"type": "basic", "username": "u"}, ValueError, "REST source auth type 'basic' requires 'password'"),
    ({"type": "bearer"}, ValueError, "REST source auth type 'bearer' requires 'token'"),
    ({"type": None}, TypeError, "'None' is not an instance of 'str'"),
    ({"type": "bearer", "token": 5}, TypeError, "'int' object is not an instance of 'str'"),
    # A credential under a misspelt key would be sent nowhere.
    ({"type": "bearer", "tokne": "t"}, ValueError,
     'unknown key(s) for REST source auth type \'bearer\': ["tokne"] (known: ["type", "token"]) '
     '(did you mean "token"?)'),
    ({"type": "none", "token": "t"}, ValueError,
     'unknown key(s) for REST source auth type \'none\': ["token"] (known: ["type"])'),
    ({"type": "api_key", "header": "X-Api-Key", "key": "k1", "extra": 5}, ValueError,
     'unknown key(s) for REST source auth type \'api_key\': ["extra"] (known: ["type", "header", "key"])'),
])
def test_malformed_auth_descriptors(engine, auth, exc, message):
    with pytest.raises(exc) as caught:
        engine.register_rest_source("src", "", auth=auth)  # read before the empty URL is refused
    assert str(caught.value) == message
    assert getattr(caught.value, "__notes__", None) is None
    assert engine.source_names() == []


def test_registration_rules_and_sorted_names(engine):
    assert engine.source_names() == []
    with pytest.raises(RuntimeError) as caught:
        engine.register_rest_source("s", "")
    assert str(caught.value) == ("REST source construction failed: configuration error: "
                                 "REST source adapter URL cannot be empty")
    engine.register_rest_source("zeta", "not a url at all")
    engine.register_rest_source("alpha", "http://127.0.0.1:9/x", timeout_secs=0)
    engine.register_rest_source("mid", "http://127.0.0.1:9/x", timeout_secs=None)
    with pytest.raises(RuntimeError) as caught:
        engine.register_rest_source("alpha", "http://example.invalid/")
    assert str(caught.value) == ("register_rest_source failed: configuration error: "
                                 "source adapter already registered: alpha")
    assert engine.source_names() == ["alpha", "mid", "zeta"]
    for kwargs, exc, note in (({"timeout_secs": -1}, OverflowError, "timeout_secs"),
                              ({"allow_private_networks": None}, TypeError, "allow_private_networks"),
                              ({"auth": [("type", "none")]}, TypeError, "auth")):
        with pytest.raises(exc) as caught:
            engine.register_rest_source("n", "http://x/", **kwargs)
        assert caught.value.__notes__ == [f"while processing '{note}'"]
    with pytest.raises(RuntimeError) as caught:
        engine.fetch_source("never")
    assert str(caught.value) == "fetch_source failed: not found: source adapter not registered: never"


def test_loopback_is_refused_unless_private_networks_are_allowed(engine, upstream):
    engine.register_rest_source("guarded", upstream.url)
    with pytest.raises(RuntimeError, match=r"^fetch_source failed: configuration error: SSRF protection: "):
        engine.fetch_source("guarded")
    assert upstream.requests == []


def test_the_breaker_serves_the_last_good_answer_then_refuses_without_one(engine, upstream):
    engine.register_rest_source("src", upstream.url, allow_private_networks=True)
    upstream.body = {"v": 1}
    assert engine.fetch_source("src") == {"v": 1}
    upstream.status = 500
    for _ in range(3):
        with pytest.raises(RuntimeError, match=r"^fetch_source failed: configuration error: HTTP 500 "):
            engine.fetch_source("src")
    calls = len(upstream.requests)
    assert engine.fetch_source("src") == {"v": 1}, "an open breaker answers from the last good value"
    assert len(upstream.requests) == calls, "and makes no request"

    engine.register_rest_source("cold", upstream.url, allow_private_networks=True)
    for _ in range(3):
        with pytest.raises(RuntimeError):
            engine.fetch_source("cold")
    with pytest.raises(RuntimeError) as caught:
        engine.fetch_source("cold")
    assert str(caught.value) == ("fetch_source failed: configuration error: circuit breaker open for source "
                                 "'cold' (failures: 3, state: Open)")


def test_operations_of_one_engine_run_one_after_another(engine, upstream):
    engine.register_rest_source("slow", upstream.url, allow_private_networks=True)
    upstream.delay = 0.5
    worker = threading.Thread(target=engine.fetch_source, args=("slow",))
    worker.start()
    while not upstream.requests:
        time.sleep(0.01)
    assert repr(engine) == "DataFabricEngine(classification=false, retention=false)"
    returned_at = time.monotonic()
    worker.join()
    assert returned_at >= upstream.answered_at, "the representation waited for the running fetch"


def test_two_threads_create_on_one_engine():
    engine = v.DataFabricEngine("sqlite::memory:")
    engine.register_model(person_model(unique()))
    errors = []

    def create(n):
        try:
            for i in range(10):
                engine.create("Person", {"name": f"{n}-{i}"})
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=create, args=(n,)) for n in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert engine.count("Person") == 20
