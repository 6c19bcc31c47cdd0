import os
import subprocess
import uuid

import pytest

from locks_support import PG_URL, psql


@pytest.fixture
def pg_url():
    """A PostgreSQL URL whose search path is a fresh schema of its own, dropped afterwards."""
    schema = "t_" + uuid.uuid4().hex[:16]
    psql(f"CREATE SCHEMA {schema}")
    sep = "&" if "?" in PG_URL else "?"
    yield f"{PG_URL}{sep}options=-csearch_path%3D{schema}"
    psql(f"DROP SCHEMA {schema} CASCADE")
