"""PostgreSQL helpers for the tests: the server URL, psql calls and a schema per test."""

import os
import subprocess
import uuid

PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")


def psql(sql):
    subprocess.run(["psql", PG_URL, "-q", "-v", "ON_ERROR_STOP=1", "-c", sql], check=True,
                   capture_output=True)


def psql_value(sql, url=PG_URL):
    out = subprocess.run(["psql", url, "-qtA", "-v", "ON_ERROR_STOP=1", "-c", sql], check=True,
                         capture_output=True, text=True)
    return out.stdout.strip()


def fresh_schema_url():
    """Yields a URL whose search path is a fresh schema of its own; drops it afterwards."""
    schema = "t_" + uuid.uuid4().hex[:16]
    psql(f"CREATE SCHEMA {schema}")
    sep = "&" if "?" in PG_URL else "?"
    yield f"{PG_URL}{sep}options=-csearch_path%3D{schema}"
    psql(f"DROP SCHEMA {schema} CASCADE")
