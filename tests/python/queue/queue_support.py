"""Helpers of the task queue tests: SQL access to the test database beside the queues
under test, and the JSON form of a retry policy (which Python cannot set)."""

import json
import sqlite3

from pg_support import psql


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
