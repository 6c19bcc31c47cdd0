"""PostgreSQL helpers for the tests: the server URL, psql calls and a schema per test; and
the MariaDB URL of the tests that expect it refused."""

import os
import subprocess
import uuid

PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
MYSQL_URL = os.environ.get("VERIDED_TEST_MYSQL_URL", "mysql://root@127.0.0.1:3306/test")


def tool_env():
    """The environment for outside tools: a sanitizer runtime preloaded for the module under
    test is left out, since psql does not start with it."""
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def psql(sql, schema=None, url=PG_URL):
    """Runs statements on the test database (in `schema` when given); returns stdout."""
    if schema is not None:
        sql = f'SET search_path TO "{schema}"; {sql}'
    done = subprocess.run(["psql", url, "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql],
                          capture_output=True, text=True, timeout=60, env=tool_env())
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return done.stdout


def psql_value(sql, url=PG_URL):
    return psql(sql, url=url).strip()


def schema_url(schema):
    sep = "&" if "?" in PG_URL else "?"
    return f"{PG_URL}{sep}options=-csearch_path%3D{schema}"


def fresh_schema_url():
    """Yields a URL whose search path is a fresh schema of its own; drops it afterwards."""
    schema = "t_" + uuid.uuid4().hex[:16]
    psql(f"CREATE SCHEMA {schema}")
    yield schema_url(schema)
    psql(f"DROP SCHEMA {schema} CASCADE")
