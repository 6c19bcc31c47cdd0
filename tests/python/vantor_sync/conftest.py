"""The blocking express and transaction tests' fixtures: a URL per backend (a SQLite file, a
PostgreSQL schema of its own, the shared MariaDB test database) and a model set on tables of
their own names, dropped afterwards."""

import uuid

import pytest

from verided import _verided as v
from pg_support import MYSQL_URL

MARIADB_URL = MYSQL_URL + ("&" if "?" in MYSQL_URL else "?") + "ssl-mode=disabled"
FT = v.FieldType
DC = v.DataClassification
PUBLIC = DC.public()


def unique(prefix):
    return f"{prefix}_{uuid.uuid4().hex[:10]}"


def model_set():
    """Item (soft delete, public fields), Person (classified fields), Doc (row-classified,
    with a revision column)."""
    items = v.ModelDefinition("Item", unique("sitems"))
    items.field("id", FT.integer(), primary_key=True)
    items.field("title", FT.text(), required=True, classification=PUBLIC)
    items.field("status", FT.text(), nullable=True, classification=PUBLIC)
    items.field("qty", FT.integer(), nullable=True, classification=PUBLIC)
    items.soft_delete()

    people = v.ModelDefinition("Person", unique("speople"))
    people.field("id", FT.integer(), primary_key=True)
    people.field("label", FT.text(), required=True, classification=PUBLIC)
    people.field("email", FT.text(), nullable=True, classification=DC.pii(), masking=v.MaskingStrategy.redact())

    docs = v.ModelDefinition("Doc", unique("sdocs"))
    docs.field("id", FT.integer(), primary_key=True)
    docs.field("title", FT.text(), required=True, classification=PUBLIC)
    docs.field("rev", FT.integer(), required=True, classification=PUBLIC)
    docs.field("classification_level", FT.integer(), nullable=True, classification=PUBLIC)
    docs.row_classified()
    return [items, people, docs]


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def url(request, tmp_path):
    if request.param == "sqlite":
        return f"sqlite://{tmp_path}/sync.db?mode=rwc"
    if request.param == "postgres":
        return request.getfixturevalue("pg_schema")[0]
    return MARIADB_URL


@pytest.fixture
def tables():
    """The model set and its table names by model name."""
    models = model_set()
    return models, {m.name: m.table_name for m in models}


@pytest.fixture
def db(url, tables):
    """A blocking express object with the model set registered (tables created)."""
    express = v.VantorExpressSync(url)
    for m in tables[0]:
        express.register_model(m)
    yield express
    for table in tables[1].values():
        express.execute_raw_blocking(f"DROP TABLE IF EXISTS {table}")
    express.close()
