"""VantorEngineBuilder on real databases: chaining on the builder itself, the settings each
toggle records, builds on runtimes of their own, failures, and the migration window's effect
on reads of a real SQLite database."""

import socket
import threading
import uuid
import warnings

import pytest

import verided as v
from pg_support import PG_URL

D = v.DataClassification
W = v.ClassificationMigrationWindow
UNREACHABLE = "postgres://postgres@127.0.0.1:1/test"


def window(*models):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        w = W.closed()
        for m in models:
            w = w.disclose_undeclared_fields_until_4_49_0(m)
        return w


@pytest.fixture(params=["sqlite", "postgres"])
def url(request, tmp_path):
    return f"sqlite://{tmp_path}/builder.db" if request.param == "sqlite" else PG_URL


def test_fresh_builder_and_its_representation():
    builder = v.VantorEngine.builder("sqlite::memory:")
    assert repr(builder) == "VantorEngineBuilder(url='sqlite::memory:', validation=false, classification=false, " \
                            "slow_ms=1000)"
    secret = v.VantorEngine.builder("postgres://alice:s3cret@db.example:5432/app")
    assert repr(secret) == "VantorEngineBuilder(url='postgres://***@db.example:5432/app', validation=false, " \
                           "classification=false, slow_ms=1000)"
    assert "s3cret" not in repr(secret) and "alice" not in repr(secret)
    with pytest.raises(TypeError):
        v.VantorEngineBuilder()


def test_setters_return_the_builder_itself_and_replace_their_setting():
    builder = v.VantorEngine.builder("sqlite::memory:")
    chained = [builder.enable_validation(), builder.enable_classification(),
               builder.enable_classification(D.pii(), audit_access=True), builder.slow_query_threshold_ms(0),
               builder.classification_migration_window(window("Order")),
               builder.classification_migration_window(W.closed())]
    assert all(b is builder for b in chained)
    assert repr(builder) == "VantorEngineBuilder(url='sqlite::memory:', validation=true, classification=true, " \
                            "slow_ms=0)"
    assert builder.slow_query_threshold_ms(2**64 - 1) is builder and repr(builder).endswith("slow_ms=18446744073709551615)")


@pytest.mark.parametrize("call, error, name", [
    (lambda b: b.slow_query_threshold_ms(-1), OverflowError, "ms"),
    (lambda b: b.slow_query_threshold_ms(2**64), OverflowError, "ms"),
    (lambda b: b.slow_query_threshold_ms(1.5), TypeError, "ms"),
    (lambda b: b.enable_classification(3), TypeError, "mask_threshold"),
    (lambda b: b.enable_classification(D.pii(), 1), TypeError, "audit_access"),
    (lambda b: b.classification_migration_window(None), TypeError, "window"),
    (lambda b: b.classification_migration_window(["Order"]), TypeError, "window"),
])
def test_setter_argument_errors_leave_the_builder_as_it_was(call, error, name):
    builder = v.VantorEngine.builder("sqlite::memory:")
    before = repr(builder)
    with pytest.raises(error) as caught:
        call(builder)
    assert caught.value.__notes__ == [f"while processing '{name}'"]
    assert repr(builder) == before


def test_each_build_makes_its_own_engine_and_later_settings_reach_only_later_builds(url):
    builder = v.VantorEngine.builder(url)
    plain = builder.build()
    assert repr(plain) == "VantorEngine(validation=false, classification=false)"
    builder.enable_validation().enable_classification(D.pii()).slow_query_threshold_ms(250)
    assert (plain.has_validation, plain.has_classification) == (False, False)
    full = builder.build()
    assert (full.has_validation, full.has_classification) == (True, True)
    assert full is not builder.build()


def test_a_failed_connection_raises_and_the_builder_keeps_working(tmp_path):
    builder = v.VantorEngine.builder(UNREACHABLE).enable_validation()
    with pytest.raises(Exception, match="^VantorEngine connection failed: ") as caught:
        builder.build()
    assert isinstance(caught.value, RuntimeError)
    assert builder.slow_query_threshold_ms(5) is builder
    assert repr(builder).endswith("validation=true, classification=false, slow_ms=5)")


# ---- the migration window in effect on a real database

def patient_model():
    model = v.ModelDefinition("Patient", f"pat_{uuid.uuid4().hex[:10]}")
    model.field("id", v.FieldType.integer(), primary_key=True)
    model.field("note", v.FieldType.text(), nullable=True)  # no classification declared
    model.field("email", v.FieldType.text(), nullable=True, classification=D.pii(),
                masking=v.MaskingStrategy.redact())
    return model


@pytest.mark.parametrize("disclosed, clearance, note, email", [
    ((), None, "[REDACTED]", "[REDACTED]"),
    ((), D.pii(), "[REDACTED]", "a@example.com"),
    (("Patient",), None, "plain", "[REDACTED]"),
    (("Patient",), D.pii(), "plain", "a@example.com"),
    (("Other",), None, "[REDACTED]", "[REDACTED]"),
])
def test_window_discloses_undeclared_fields_of_named_models_only(tmp_path, disclosed, clearance, note, email):
    config = v.VantorConfig(f"sqlite://{tmp_path}/window.db", classification_migration_window=window(*disclosed))
    db = v.Vantor(config.database_url, config=config)
    try:
        db.register_model(patient_model())
        db.create_tables()
        with db.transaction() as tx:
            tx.create("Patient", {"id": 1, "note": "plain", "email": "a@example.com"})
        if clearance is not None:
            v.set_caller_clearance(clearance)
        try:
            with db.transaction() as tx:
                row = tx.read_one("Patient", 1)
        finally:
            v.reset_caller_clearance()
        assert row == {"id": 1, "note": note, "email": email}
    finally:
        db.close()


def test_setters_fail_while_a_build_of_the_same_builder_runs():
    # A loopback server that takes the connection and holds it unanswered until the setters
    # have been tried, then closes it, which fails the build.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    builder = v.VantorEngine.builder(f"postgres://postgres@127.0.0.1:{server.getsockname()[1]}/test")
    outcome = {}

    def build():
        try:
            builder.build()
        except Exception as error:  # the closed connection fails the build
            outcome["error"] = error

    worker = threading.Thread(target=build)
    worker.start()
    accepted, _ = server.accept()
    try:
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            builder.enable_validation()
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            builder.slow_query_threshold_ms("not even an int")  # the borrow is refused first
        assert repr(builder).endswith("validation=false, classification=false, slow_ms=1000)")
    finally:
        accepted.close()
        server.close()
        worker.join()
    assert str(outcome["error"]).startswith("VantorEngine connection failed: ")
    assert builder.enable_validation() is builder
