"""Helpers of the task queue tests: SQL access to the test database beside the queues
under test, and the JSON form of a retry policy (which Python cannot set)."""

import json
import sqlite3
import subprocess
import sys
import textwrap

from pg_support import PG_URL, psql, tool_env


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


class LockHolder:
    """Another process holding the lock of the task table (SQLite: an exclusive transaction
    on the file, which keeps readers out too; PostgreSQL: an exclusive table lock) until
    `release`, which returns the database clock read just before the lock is let go, in the
    queue's form."""

    SQLITE = textwrap.dedent("""
        import sqlite3, sys
        db = sqlite3.connect(sys.argv[1], isolation_level=None)
        db.execute("BEGIN EXCLUSIVE")
        print("locked", flush=True)
        sys.stdin.readline()
        print(db.execute("SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now')").fetchone()[0], flush=True)
        db.execute("COMMIT")
    """)

    def __init__(self, backend):
        if backend.is_postgres:
            self.proc = subprocess.Popen(["psql", PG_URL, "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1"],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=tool_env())
            self.proc.stdin.write(f'SET search_path TO "{backend.schema}"; BEGIN; '
                                  "LOCK TABLE _verided_tasks IN ACCESS EXCLUSIVE MODE; SELECT 'locked';\n")
            self.release_sql = ("SELECT to_char(clock_timestamp() AT TIME ZONE 'UTC', "
                                "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'); COMMIT;\n")
        else:
            self.proc = subprocess.Popen([sys.executable, "-c", self.SQLITE, backend.sqlite_path],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.release_sql = "\n"
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "locked"

    def release(self):
        self.proc.stdin.write(self.release_sql)
        self.proc.stdin.flush()
        clock = self.proc.stdout.readline().strip()
        self.proc.stdin.close()
        assert self.proc.wait(60) == 0
        return clock
