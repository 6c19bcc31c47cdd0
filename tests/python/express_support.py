"""VantorExpress test support: an express object per backend (a SQLite file, a PostgreSQL
schema of its own, the shared MariaDB test database) and the model set the express tests use,
each on a table of its own name: a plain order model, a multi-tenant one, a row-classified
one, one with classified and masked fields, and a soft-delete one."""

import sqlite3
import subprocess
import uuid
from urllib.parse import urlsplit

import pytest

import verided as v
from pg_support import MYSQL_URL, psql, tool_env

MARIADB_URL = MYSQL_URL + ("&" if "?" in MYSQL_URL else "?") + "ssl-mode=disabled"
FT = v.FieldType


def unique(prefix):
    return f"{prefix}_{uuid.uuid4().hex[:10]}"


def dialect_url(dialect, request, tmp_path, file_name="express.db"):
    """The database URL of `dialect` ("sqlite", "postgres" or "mariadb") for one test."""
    if dialect == "sqlite":
        return f"sqlite://{tmp_path}/{file_name}"
    if dialect == "postgres":
        return request.getfixturevalue("pg_schema")[0]
    return MARIADB_URL


def open_express(dialect, request, tmp_path):
    """A new express object on `dialect`."""
    return v.VantorExpress(dialect_url(dialect, request, tmp_path))


PUBLIC = v.DataClassification.public()


def public(m, name, field_type, **kw):
    """A nullable field classified Public: an undeclared field counts as the highest level and
    would read back masked."""
    m.field(name, field_type, nullable=True, classification=PUBLIC, **kw)


def order_model(name="Order"):
    """id, status, amount (int), price (float), note (text, nullable)."""
    m = v.ModelDefinition(name, unique("ord"))
    m.field("id", FT.integer(), primary_key=True)
    public(m, "status", FT.text())
    public(m, "amount", FT.integer())
    public(m, "price", FT.float())
    public(m, "note", FT.text())
    return m


def tenant_model(name="Invoice"):
    """A multi-tenant model on `tenant_id`."""
    m = v.ModelDefinition(name, unique("inv"))
    m.field("id", FT.integer(), primary_key=True)
    m.field("tenant_id", FT.text(), classification=PUBLIC)
    public(m, "status", FT.text())
    public(m, "amount", FT.integer())
    m.multi_tenant()
    return m


def classified_rows_model(name="Dossier"):
    """A row-classified model: each row carries its level in `classification_level`."""
    m = v.ModelDefinition(name, unique("dos"))
    m.field("id", FT.integer(), primary_key=True)
    public(m, "title", FT.text())
    public(m, "classification_level", FT.integer())
    m.row_classified()
    return m


def classified_fields_model(name="Patient"):
    """Fields classified PII and redacted: `email`, and `salary` and `region`, which queries
    may reference below their level."""
    m = v.ModelDefinition(name, unique("pat"))
    m.field("id", FT.integer(), primary_key=True)
    m.field("email", FT.text(), nullable=True, classification=v.DataClassification.pii(),
            masking=v.MaskingStrategy.redact())
    m.field("salary", FT.integer(), nullable=True, classification=v.DataClassification.pii(),
            masking=v.MaskingStrategy.redact(), allow_query_reference=True)
    m.field("region", FT.text(), nullable=True, classification=v.DataClassification.pii(),
            masking=v.MaskingStrategy.redact(), allow_query_reference=True)
    return m


def soft_delete_model(name="Note"):
    m = v.ModelDefinition(name, unique("note"))
    m.field("id", FT.integer(), primary_key=True)
    public(m, "body", FT.text())
    m.soft_delete()
    return m


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def dialect(request):
    return request.param


@pytest.fixture
def express(dialect, request, tmp_path):
    """An express object on each backend; the tables registered through `register` are
    dropped afterwards (MariaDB's test database is shared)."""
    ex = open_express(dialect, request, tmp_path)
    _tables[id(ex)] = []
    yield ex
    for table in _tables.pop(id(ex)):
        ex.execute_raw(f"DROP TABLE IF EXISTS {table}")
    ex.close()


_tables = {}


def register(ex, model):
    """Registers `model` (its table created) and returns the model's name."""
    ex.register_model(model)
    _tables.setdefault(id(ex), []).append(model.table_name)
    return model.name


def mariadb(sql):
    """Runs `sql` with the mariadb client on the MariaDB test database; its tab-separated rows."""
    parts = urlsplit(MYSQL_URL)
    args = ["mariadb", "-N", "-B", "-h", parts.hostname or "127.0.0.1", "-P", str(parts.port or 3306),
            "-u", parts.username or "root", parts.path.lstrip("/") or "test", "-e", sql]
    if parts.password:
        args.insert(1, f"-p{parts.password}")
    done = subprocess.run(args, check=True, capture_output=True, text=True, timeout=60, env=tool_env())
    return done.stdout


def stored(dialect, request, tmp_path, table, column, key):
    """The column's value of one row as the database's own client shows it (the sqlite3
    module's value; the text psql or the mariadb client prints), None without the row."""
    if dialect == "sqlite":
        with sqlite3.connect(tmp_path / "express.db") as db:
            row = db.execute(f'SELECT "{column}" FROM "{table}" WHERE id = ?', (key,)).fetchone()
            return row[0] if row else None
    if dialect == "postgres":
        schema = request.getfixturevalue("pg_schema")[1]
        out = psql(f'SELECT "{column}" FROM "{table}" WHERE id = {key}', schema=schema)
    else:
        out = mariadb(f"SELECT `{column}` FROM `{table}` WHERE id = {key}")
    return out.rstrip("\n") if out else None


def run_generated_node(url, model, node, params):
    """Runs one generated node of `model` (registered on a framework engine over `url`) in a
    workflow of its own; the run's result."""
    engine = v.Vantor(url)
    engine.register_model(model)
    registry = v.NodeRegistry()
    engine.register_nodes(registry)
    builder = v.WorkflowBuilder()
    builder.add_node(node, "n", params)
    try:
        return v.Runtime(registry).execute(builder.build(registry), {})
    finally:
        engine.close()
