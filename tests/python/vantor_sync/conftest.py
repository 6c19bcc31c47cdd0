"""The blocking express and transaction tests' fixtures: a URL per backend (a SQLite file, a
PostgreSQL schema of its own, the shared MariaDB test database) and a model set on tables of
their own names, dropped afterwards."""

import pytest

from verided import _verided as v
from sync_support import MARIADB_URL, model_set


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
