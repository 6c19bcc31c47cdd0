"""VantorExpress: the class frame (construction, registration, close, representation,
argument errors) and the single-record writes, reads, deletes, lists and counts, on SQLite,
PostgreSQL and MariaDB, over a model set with a multi-tenant, a row-classified, a
field-classified and a soft-delete model."""

import threading
import uuid
import warnings

import pytest

from verided import _verided as v
from pg_support import MYSQL_URL

MARIADB_URL = MYSQL_URL + ("&" if "?" in MYSQL_URL else "?") + "ssl-mode=disabled"
FT = v.FieldType
DC = v.DataClassification
# A field without a declared classification reads as the most sensitive level, so the plain
# fields of the models declare Public.
PUBLIC = DC.public()
F = v.FilterCondition


def unique(prefix):
    return f"{prefix}_{uuid.uuid4().hex[:10]}"


def model_set():
    """The four models, each on a table of its own name."""
    items = v.ModelDefinition("Item", unique("items"))
    items.field("id", FT.integer(), primary_key=True)
    items.field("title", FT.text(), required=True, classification=PUBLIC)
    items.field("qty", FT.integer(), nullable=True, classification=PUBLIC)
    items.soft_delete()

    notes = v.ModelDefinition("Note", unique("notes"))
    notes.field("id", FT.integer(), primary_key=True)
    notes.field("body", FT.text(), required=True, classification=PUBLIC)
    notes.field("tenant_id", FT.text(), nullable=True, classification=PUBLIC)
    notes.multi_tenant()

    docs = v.ModelDefinition("Doc", unique("docs"))
    docs.field("id", FT.integer(), primary_key=True)
    docs.field("body", FT.text(), required=True, classification=PUBLIC)
    docs.field("classification_level", FT.integer(), nullable=True, classification=PUBLIC)
    docs.row_classified()

    people = v.ModelDefinition("Person", unique("people"))
    people.field("id", FT.integer(), primary_key=True)
    people.field("label", FT.text(), required=True, classification=PUBLIC)
    people.field("email", FT.text(), nullable=True, classification=DC.pii(), masking=v.MaskingStrategy.redact())
    people.field("card", FT.text(), nullable=True, classification=DC.pii(), masking=v.MaskingStrategy.last_four())
    return [items, notes, docs, people]


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def db(request, tmp_path):
    """An express object on the dialect with the model set registered (tables created)."""
    if request.param == "sqlite":
        url = f"sqlite://{tmp_path}/express.db"
    elif request.param == "postgres":
        url = request.getfixturevalue("pg_schema")[0]
    else:
        url = MARIADB_URL
    express = v.VantorExpress(url)
    models = model_set()
    for m in models:
        express.register_model(m)
    yield express
    express.close()
    drop_tables(url, [m.table_name for m in models])


def drop_tables(url, tables):
    if url.startswith("sqlite"):
        return
    engine = v.Vantor(url)
    for table in tables:
        engine.execute_raw(f"DROP TABLE IF EXISTS {table}")
    engine.close()


@pytest.fixture
def mem():
    express = v.VantorExpress("sqlite::memory:")
    for m in model_set():
        express.register_model(m)
    return express


# ---- the frame


def test_signatures_and_class_face():
    assert v.VantorExpress.__text_signature__ == "(database_url, auto_migrate=True)"
    assert v.VantorExpress.__doc__.startswith("Convenience wrapper providing direct CRUD methods")
    sigs = {
        "register_model": "($self, model)",
        "create_scoped": "($self, model_name, data, validate, scope)",
        "read_required_fields": "($self, model_name, id, required_fields, *, tenant_id=None, include_deleted=False)",
        "list_with_tenant": "($self, model_name, tenant_id, filters=None, order_by=None, order_dir=None, limit=None,"
                            " offset=None, include_deleted=False)",
        "count": "($self, model_name, filters=None, include_deleted=False)",
        "close": "($self)",
    }
    for name, sig in sigs.items():
        assert getattr(v.VantorExpress, name).__text_signature__ == sig
    with pytest.raises(TypeError):
        type("Sub", (v.VantorExpress,), {})


@pytest.mark.parametrize("args, note", [((1,), "database_url"), (("sqlite::memory:", 1), "auto_migrate")])
def test_constructor_argument_errors_carry_their_note(args, note):
    with pytest.raises(TypeError) as caught:
        v.VantorExpress(*args)
    assert caught.value.__notes__ == [f"while processing '{note}'"]
    with pytest.raises(TypeError):
        v.VantorExpress()


def test_connection_failure_is_prefixed():
    with pytest.raises(RuntimeError, match="^VantorExpress connection failed: "):
        v.VantorExpress("nosuchdb://x")


def test_repr_masks_the_user_information():
    express = v.VantorExpress("sqlite::memory:")
    assert repr(express) == "VantorExpress(url=sqlite::memory:)"


@pytest.mark.parametrize("url, shown", [
    # The server trusts loopback, so the password is never checked.
    ("postgres://postgres:s3cret@127.0.0.1:5432/test", "postgres://***@127.0.0.1:5432/test"),
    ("postgres://127.0.0.1:5432/test", "postgres://127.0.0.1:5432/test"),
])
def test_repr_of_a_server_url(url, shown):
    express = v.VantorExpress.from_config(v.VantorConfig(url))
    assert repr(express) == f"VantorExpress(url={shown})"
    express.close()


def test_from_config_applies_the_config_and_leaves_it_usable(tmp_path):
    config = v.VantorConfig(f"sqlite://{tmp_path}/c.db", auto_migrate=False)
    first = v.VantorExpress.from_config(config)
    items = model_set()[0]
    first.register_model(items)  # no DDL with auto_migrate off
    with pytest.raises(RuntimeError, match="^create failed: "):
        first.create("Item", {"title": "x"})
    second = v.VantorExpress.from_config(config)
    assert repr(second) == repr(first)
    with pytest.raises(TypeError) as caught:
        v.VantorExpress.from_config("sqlite::memory:")
    assert caught.value.__notes__ == ["while processing 'config'"]


def test_registration_recreates_all_tables_without_touching_rows(mem):
    mem.create("Item", {"title": "kept"})
    extra = v.ModelDefinition("Extra", unique("extra"))
    extra.field("id", FT.integer(), primary_key=True)
    mem.register_model(extra)
    assert [r["title"] for r in mem.list("Item")] == ["kept"]
    with pytest.raises(TypeError) as caught:
        mem.register_model("Item")
    assert caught.value.__notes__ == ["while processing 'model'"]


def test_close_twice_and_later_calls_fail_with_the_label(tmp_path):
    express = v.VantorExpress(f"sqlite://{tmp_path}/closed.db")
    express.register_model(model_set()[0])
    assert express.close() is None and express.close() is None
    with pytest.raises(RuntimeError, match="^create failed: "):
        express.create("Item", {"title": "late"})


def test_engine_express_property_shares_pools_and_close_leaves_them_open(tmp_path):
    engine = v.Vantor(f"sqlite://{tmp_path}/engine.db", auto_migrate=True)
    items = model_set()[0]
    engine.register_model(items)
    express = engine.express
    row = express.create("Item", {"title": "shared"})
    assert engine.execute_raw(f"SELECT title FROM {items.table_name}") == [{"title": "shared"}]
    assert express.close() is None
    assert express.read("Item", row["id"])["title"] == "shared"
    assert engine.execute_raw(f"SELECT COUNT(*) AS n FROM {items.table_name}") == [{"n": 1}]
    engine.close()


def test_register_model_refuses_while_another_call_holds_the_object(mem):
    started, release = threading.Event(), threading.Event()

    class Slow(dict):
        pass

    # A filter sequence whose iteration blocks keeps a `list` call inside the object.
    class Blocking:
        def __len__(self):
            return 0

        def __getitem__(self, i):
            started.set()
            release.wait(5)
            raise IndexError

    worker = threading.Thread(target=lambda: mem.list("Item", Blocking()))
    worker.start()
    assert started.wait(5)
    try:
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            mem.register_model(model_set()[0])
    finally:
        release.set()
        worker.join()


# ---- writes, reads, deletes


def test_crud_road(db):
    row = db.create("Item", {"title": "Alice", "qty": 2})
    assert isinstance(row["id"], int) and row["title"] == "Alice" and row["qty"] == 2
    assert db.read("Item", row["id"]) == row
    updated = db.update("Item", row["id"], {"title": "Bob"})
    assert updated["title"] == "Bob" and db.read("Item", row["id"])["title"] == "Bob"
    stored = db.upsert("Item", {"id": row["id"], "title": "Carol"})
    assert stored["title"] == "Carol" and db.count("Item") == 1
    assert db.upsert("Item", {"id": 9000, "title": "New"})["id"] == 9000
    assert db.delete("Item", row["id"]) is True
    assert db.read("Item", row["id"]) is None
    assert db.read("Item", row["id"], include_deleted=True)["title"] == "Carol"
    assert db.delete("Item", row["id"]) is False
    assert db.restore("Item", row["id"]) is True and db.restore("Item", row["id"]) is False
    assert db.read("Item", row["id"])["title"] == "Carol"
    assert db.read("Item", 424242) is None


def test_multi_tenant_rules(db):
    with pytest.raises(v.TenantRequiredError) as caught:
        db.create("Note", {"body": "x"})
    assert caught.value.model == "Note"
    assert str(caught.value) == "create failed: tenant required: model Note is multi-tenant but no tenant_id was provided"
    assert not isinstance(caught.value, RuntimeError)
    scope = v.WriteScope(tenant_id=" acme ")
    row = db.create_scoped("Note", {"body": "a", "tenant_id": "evil"}, True, scope)
    assert row["tenant_id"] == " acme "
    other = db.create_scoped("Note", {"body": "b"}, True, v.WriteScope(tenant_id="beta"))
    assert db.read_with_tenant("Note", row["id"], " acme ")["body"] == "a"
    assert db.read_with_tenant("Note", other["id"], " acme ") is None
    with pytest.raises(v.TenantRequiredError):
        db.read("Note", row["id"])
    with pytest.raises(RuntimeError, match="^update_scoped failed: not found: record not found after update in model Note$"):
        db.update_scoped("Note", other["id"], {"body": "stolen"}, scope)
    assert db.read_with_tenant("Note", other["id"], "beta")["body"] == "b"
    with pytest.raises(RuntimeError, match="no updatable fields provided"):
        db.update_scoped("Note", row["id"], {"tenant_id": "beta"}, scope)
    assert db.update_scoped("Note", row["id"], {"body": "a2"}, v.WriteScope(" acme ", DC.pii()))["body"] == "a2"
    assert db.count_with_tenant("Note", "beta") == 1
    assert [r["body"] for r in db.list_with_tenant("Note", " acme ")] == ["a2"]
    for blank in ("", "   "):
        with pytest.raises(v.TenantRequiredError):
            db.count_with_tenant("Note", blank)
    with pytest.raises(v.TenantRequiredError):
        db.list("Note")
    assert db.read_required_fields("Note", row["id"], ["body"], tenant_id=" acme ")["body"] == "a2"
    assert db.read_required_fields("Note", other["id"], ["body"], tenant_id=" acme ") is None
    assert db.delete_with_tenant("Note", other["id"], " acme ") is False
    assert db.delete_with_tenant("Note", other["id"], "beta") is True
    with pytest.raises(v.TenantRequiredError):
        db.delete("Note", row["id"])
    # Notes have no soft-delete column: the row is gone and restoring is refused.
    assert db.read_with_tenant("Note", other["id"], "beta", include_deleted=True) is None
    with pytest.raises(RuntimeError, match="^restore_with_tenant failed: query build error: restore requires a "
                                           "soft-delete column; model has none$"):
        db.restore_with_tenant("Note", other["id"], "beta")
    with pytest.raises(v.TenantRequiredError):
        db.restore_with_tenant("Note", other["id"], " ")


def test_row_classification_rules(db):
    with pytest.raises(v.RowClassificationRequiredError) as caught:
        db.create_scoped("Doc", {"body": "x"}, True, v.WriteScope(tenant_id="t"))
    assert caught.value.model == "Doc"
    assert str(caught.value).startswith("create_scoped failed: row classification required: model Doc")
    with v.with_caller_clearance(DC.highly_confidential()):
        row = db.create_scoped("Doc", {"body": "x", "classification_level": 0}, True, v.WriteScope(None, DC.pii()))
        assert row["classification_level"] == 3
        assert db.read("Doc", row["id"])["body"] == "x"
    # Above the caller's clearance the row is not visible: the read-back of a new one fails.
    assert db.read("Doc", row["id"]) is None and db.count("Doc") == 0
    with pytest.raises(RuntimeError, match="failed to read back created record"):
        db.create_scoped("Doc", {"body": "y"}, True, v.WriteScope(None, DC.pii()))
    with v.with_caller_clearance(DC.highly_confidential()):
        assert db.count("Doc") == 2
    public = db.create_scoped("Doc", {"body": "p"}, True, v.WriteScope(None, DC.public()))
    assert db.read("Doc", public["id"])["body"] == "p"


def test_classified_fields_are_masked_below_the_clearance(db):
    data = {"label": "L", "email": "a@example.com", "card": "4111111111111234"}
    row = db.create("Person", data)
    assert data == {"label": "L", "email": "a@example.com", "card": "4111111111111234"}
    assert row["email"] != "a@example.com" and row["card"].endswith("1234") and row["card"] != data["card"]
    with v.with_caller_clearance(DC.pii()):
        clear = db.read("Person", row["id"])
        assert (clear["email"], clear["card"]) == ("a@example.com", "4111111111111234")
    assert db.list("Person")[0]["email"] == row["email"]


def test_required_fields(db):
    row = db.create("Person", {"label": "L", "email": "a@example.com"})
    assert db.read_required_fields("Person", row["id"], []) == db.read("Person", row["id"])
    assert db.read_required_fields("Person", 99999, ["label"]) is None
    cases = [(["label", "nope"], 1, "UnknownField", DC.public()), (["email"], 0, "ClearanceAbsent", None),
             (["email"], 0, "InsufficientClearance", DC.internal()), (["label", "card"], 1, "NullValue", DC.pii())]
    for fields, index, reason, clearance in cases:
        with pytest.raises(v.RequiredFieldUnavailableError) as caught:
            if clearance is None:
                db.read_required_fields("Person", row["id"], fields)
            else:
                with v.with_caller_clearance(clearance):
                    db.read_required_fields("Person", row["id"], fields)
        e = caught.value
        assert (e.model, e.required_index, e.reason) == ("Person", index, getattr(v.RequiredFieldUnavailableReason, reason))
        assert fields[index] not in e.field_fingerprint and "a@example.com" not in str(e)
    with v.with_caller_clearance(DC.pii()):
        assert db.read_required_fields("Person", row["id"], ("email",))["email"] == "a@example.com"
    with pytest.raises(TypeError) as caught:
        db.read_required_fields("Person", row["id"], "email")
    assert str(caught.value) == "Can't extract `str` to `Vec`"
    assert caught.value.__notes__ == ["while processing 'required_fields'"]


def test_list_filters_ordering_and_paging(db):
    for title, qty in [("a", 1), ("b", 5), ("c", 9), ("d", None)]:
        db.create("Item", {"title": title, "qty": qty})
    titles = lambda rows: [r["title"] for r in rows]  # noqa: E731
    for empty in (None, [], ()):
        assert db.count("Item", empty) == 4
    assert titles(db.list("Item", [F("qty", "gte", 2), F("title", "ne", "c")])) == ["b"]
    # Two conditions on one column both apply.
    assert titles(db.list("Item", [F("qty", "gt", 1), F("qty", "lt", 9)], order_by="id")) == ["b"]
    assert db.count("Item", [F("qty", "gt", 1), F("qty", "lt", 9)]) == 1
    assert titles(db.list("Item", [F("qty", "is_null")])) == ["d"]
    assert titles(db.list("Item", [F("qty", "in", [1, 9])], order_by="qty", order_dir="DESC")) == ["c", "a"]
    for direction in ("asc", None):
        assert titles(db.list("Item", order_by="title", order_dir=direction)) == ["a", "b", "c", "d"]
    with pytest.raises(Exception, match='order_dir is "up", which is not an order direction'):
        db.list("Item", order_by="title", order_dir="up")
    assert titles(db.list("Item", order_by="title", limit=2, offset=1)) == ["b", "c"]
    assert db.list("Item", limit=0) == [] and len(db.list("Item", limit=None)) == 4
    db.delete("Item", db.list("Item", [F("title", "eq", "a")])[0]["id"])
    assert db.count("Item") == 3 and db.count("Item", include_deleted=True) == 4
    assert len(db.list("Item", include_deleted=True)) == 4
    assert db.count("Item", [F("title", "eq", "zzz")]) == 0


@pytest.mark.parametrize("call, pattern", [
    (lambda e: e.list("Item", limit=-1), r"^list failed: query build error: LIMIT must be non-negative, got -1$"),
    (lambda e: e.list("Nope", offset=-1), r"^list failed: query build error: OFFSET must be non-negative, got -1$"),
    (lambda e: e.list("Item", order_by="secret_col"),
     r"^list failed: query build error: unknown column in ORDER BY \('secret_col'; model Item has the fields "),
    (lambda e: e.list("Item", [F("qty", "gt")]), r"^list failed: invalid filter operator: .*operator Gt but carries no value"),
    (lambda e: e.count("Item", [F("qty", "eq", None)]), r"^count failed: invalid filter operator: .*operator Eq"),
    (lambda e: e.list("Item", [F("qty", "in", [1, None])]), r"against a bare null"),
    (lambda e: e.read("Nope", 1), r"^read failed: not found: model not registered: Nope$"),
    (lambda e: e.delete("Nope", 1), r"^delete failed: not found: model not registered: Nope$"),
])
def test_framework_refusals_carry_the_label(mem, call, pattern):
    with pytest.raises(RuntimeError, match=pattern):
        call(mem)


@pytest.mark.parametrize("call, note, message", [
    (lambda e: e.list("Item", F("qty", "eq", 1)), "filters", "'FilterCondition' object is not an instance of 'Sequence'"),
    (lambda e: e.list("Item", [None]), "filters", "'None' is not an instance of 'FilterCondition'"),
    (lambda e: e.count("Item", "qty"), "filters", "Can't extract `str` to `Vec`"),
    (lambda e: e.list("Item", limit=2.5), "limit", None),
    (lambda e: e.read("Item", 1, include_deleted=1), "include_deleted", "'int' object is not an instance of 'bool'"),
    (lambda e: e.create_scoped("Item", {"title": "x"}, 1, v.WriteScope()), "validate", None),
    (lambda e: e.create_scoped("Item", {"title": "x"}, True, "scope"), "scope", None),
    (lambda e: e.create(1, {}), "model_name", None),
    (lambda e: e.read_with_tenant("Note", 1, None), "tenant_id", "'None' is not an instance of 'str'"),
])
def test_argument_errors_carry_their_note(mem, call, note, message):
    with pytest.raises(TypeError) as caught:
        call(mem)
    assert caught.value.__notes__ == [f"while processing '{note}'"]
    if message is not None:
        assert str(caught.value) == message


def test_numpy_booleans_are_accepted(mem):
    np = pytest.importorskip("numpy")
    row = mem.create_scoped("Item", {"title": "n"}, np.bool_(True), v.WriteScope())
    assert mem.read("Item", row["id"], include_deleted=np.bool_(False))["title"] == "n"


def test_id_conversion_errors_are_raised_unchanged(mem):
    with pytest.raises(TypeError) as caught:
        mem.read("Item", object())
    assert not getattr(caught.value, "__notes__", None)


@pytest.mark.parametrize("method, args, replacement", [
    ("create_with_tenant", ("Note", {"body": "x"}, "t"), "create_scoped"),
    ("upsert_with_tenant", ("Note", {"id": 7, "body": "x"}, "t"), "upsert_scoped"),
])
def test_with_tenant_writes_warn_on_every_call(mem, method, args, replacement):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("default")
        getattr(mem, method)(*args)
        getattr(mem, method)(*args)
    assert [w.category for w in seen] == [DeprecationWarning, DeprecationWarning]
    assert str(seen[0].message).startswith(f"VantorExpress.{method} is deprecated — use {replacement} with a WriteScope")
    assert seen[0].filename == __file__


def test_warning_as_error_writes_nothing_and_argument_errors_do_not_warn(mem):
    row = mem.create_scoped("Note", {"body": "orig"}, True, v.WriteScope("t"))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            mem.update_with_tenant("Note", row["id"], {"body": "changed"}, "t")
        with pytest.raises(TypeError):
            mem.create_with_tenant("Note", {"body": "x"}, None)
        with pytest.raises(TypeError):
            mem.create_with_tenant("Note", ["body"], "t")
    assert mem.read_with_tenant("Note", row["id"], "t")["body"] == "orig"


def test_single_tenant_model_ignores_the_tenant_of_the_tenant_forms(mem):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        row = mem.create_with_tenant("Item", {"title": "x"}, "")
    assert "tenant_id" not in row and mem.read_with_tenant("Item", row["id"], "any")["title"] == "x"


@pytest.mark.parametrize("dialect_url", ["postgres", "mariadb"])
def test_unique_violation_on_the_servers(request, dialect_url):
    url = request.getfixturevalue("pg_schema")[0] if dialect_url == "postgres" else MARIADB_URL
    express = v.VantorExpress(url)
    m = v.ModelDefinition("Uniq", unique("uniq"))
    m.field("id", FT.integer(), primary_key=True)
    m.field("code", FT.text(), unique=True, classification=PUBLIC)
    express.register_model(m)
    try:
        express.create("Uniq", {"id": 1, "code": "a"})
        with pytest.raises(v.ConstraintViolationError) as caught:
            express.create("Uniq", {"id": 2, "code": "a"})
        e = caught.value
        assert str(e).startswith("create failed: ") and e.sqlstate_status == "reported"
        if dialect_url == "postgres":
            assert type(e) is v.UniqueViolationError and e.sqlstate == "23505"
        else:
            assert type(e) is v.ConstraintViolationError and e.constraint_kind == "other"
    finally:
        drop_tables(url, [m.table_name])
        express.close()


def test_threads_read_concurrently_with_their_own_clearance(mem):
    row = mem.create("Person", {"label": "L", "email": "a@example.com"})
    results, errors = {}, []

    def reader(i):
        try:
            if i % 2:
                with v.with_caller_clearance(DC.pii()):
                    results[i] = mem.read("Person", row["id"])["email"]
            else:
                results[i] = mem.read("Person", row["id"])["email"]
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=reader, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert {results[i] for i in range(1, 8, 2)} == {"a@example.com"}
    assert "a@example.com" not in {results[i] for i in range(0, 8, 2)}
