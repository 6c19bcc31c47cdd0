"""Fixtures of the task queue tests: the databases the SQL task queue runs on, each test in
a database or PostgreSQL schema of its own (the task tables have fixed names)."""

import uuid

import pytest

from pg_support import psql, schema_url
from queue_support import Backend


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
