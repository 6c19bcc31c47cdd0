import os
import subprocess
import uuid

import pytest

PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")


def psql(sql):
    subprocess.run(["psql", PG_URL, "-q", "-v", "ON_ERROR_STOP=1", "-c", sql], check=True,
                   capture_output=True)


def psql_value(sql, url=PG_URL):
    out = subprocess.run(["psql", url, "-qtA", "-v", "ON_ERROR_STOP=1", "-c", sql], check=True,
                         capture_output=True, text=True)
    return out.stdout.strip()


@pytest.fixture
def pg_url():
    """A PostgreSQL URL whose search path is a fresh schema of its own, dropped afterwards."""
    schema = "t_" + uuid.uuid4().hex[:16]
    psql(f"CREATE SCHEMA {schema}")
    sep = "&" if "?" in PG_URL else "?"
    yield f"{PG_URL}{sep}options=-csearch_path%3D{schema}"
    psql(f"DROP SCHEMA {schema} CASCADE")
