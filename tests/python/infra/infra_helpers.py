"""Helpers of the infrastructure tests: SQL access to the test database beside the
queues under test, and the JSON form of a retry policy (which Python cannot set)."""

import json
import os
import sqlite3
import subprocess

PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
MYSQL_URL = os.environ.get("VERIDED_TEST_MYSQL_URL", "mysql://root@127.0.0.1:3306/test")


def psql(sql, schema=None):
    """Runs statements on the test database (in `schema` when given); returns stdout."""
    if schema is not None:
        sql = f'SET search_path TO "{schema}"; {sql}'
    # psql is not built with the sanitizers that a sanitizer run preloads into Python.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    done = subprocess.run(["psql", PG_URL, "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql],
                          capture_output=True, text=True, timeout=60, env=env)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return done.stdout


def schema_url(schema):
    sep = "&" if "?" in PG_URL else "?"
    return f"{PG_URL}{sep}options=-csearch_path%3D{schema}"


class Backend:
    """One database the SQL task queue runs on, with direct SQL access for the tests that
    set up rows Python cannot make (retry policies, old heartbeats)."""

    def __init__(self, name, url, sqlite_path=None, schema=None):
        self.name, self.url, self.sqlite_path, self.schema = name, url, sqlite_path, schema

    @property
    def is_postgres(self):
        return self.schema is not None

    def sql(self, statement, *params):
        """Runs one statement; returns the rows as lists of texts."""
        if self.is_postgres:
            for p in params:
                text = "NULL" if p is None else "'" + str(p).replace("'", "''") + "'"
                statement = statement.replace("?", text, 1)
            out = psql(statement, self.schema)
            return [line.split("|") for line in out.splitlines() if line]
        with sqlite3.connect(self.sqlite_path) as db:
            return [[None if v is None else str(v) for v in row] for row in db.execute(statement, params)]


def retry_policy_json(max_retries, delay_secs=0, needle=None):
    retry_on = {"kind": "any"} if needle is None else {"kind": "on_substring", "needle": needle}
    return json.dumps({"max_retries": max_retries,
                       "backoff": {"kind": "fixed", "delay": {"secs": delay_secs, "nanos": 0}},
                       "retry_on": retry_on})
