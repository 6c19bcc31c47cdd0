"""Fixtures of the infrastructure tests: a PostgreSQL schema of their own per test (the
task tables have fixed names) and the databases the SQL task queue runs on."""

import uuid

import pytest

from infra_helpers import Backend, psql, schema_url


@pytest.fixture
def pg_schema():
    """(url, schema): a schema of its own on the test server, dropped afterwards."""
    schema = "pyinfra_" + uuid.uuid4().hex[:12]
    psql(f'CREATE SCHEMA "{schema}"')
    try:
        yield schema_url(schema), schema
    finally:
        psql(f'DROP SCHEMA "{schema}" CASCADE')


@pytest.fixture(params=["sqlite", "postgres"])
def backend(request, tmp_path):
    if request.param == "sqlite":
        path = tmp_path / "queue.db"
        yield Backend("sqlite", f"sqlite://{path}?mode=rwc", sqlite_path=str(path))
    else:
        schema = "pyinfra_" + uuid.uuid4().hex[:12]
        psql(f'CREATE SCHEMA "{schema}"')
        try:
            yield Backend("postgres", schema_url(schema), schema=schema)
        finally:
            psql(f'DROP SCHEMA "{schema}" CASCADE')
