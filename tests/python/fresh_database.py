"""A database of its own for tests that read or change database-wide state (the catalogue's
table list, the migration tracking table): a new database on the PostgreSQL or MariaDB test
server, or a new SQLite file, dropped afterwards."""

import contextlib
import subprocess
import uuid
from urllib.parse import urlsplit, urlunsplit

from pg_support import MYSQL_URL, PG_URL, psql, tool_env

MARIADB_URL = MYSQL_URL + ("&" if "?" in MYSQL_URL else "?") + "ssl-mode=disabled"


def _with_database(url, name):
    parts = urlsplit(url)
    return urlunsplit((parts.scheme, parts.netloc, "/" + name, parts.query, parts.fragment))


def _mariadb(sql):
    parts = urlsplit(MYSQL_URL)
    args = ["mariadb", "-h", parts.hostname or "127.0.0.1", "-P", str(parts.port or 3306),
            "-u", parts.username or "root", "-e", sql]
    if parts.password:
        args.insert(1, f"-p{parts.password}")
    subprocess.run(args, check=True, capture_output=True, timeout=60, env=tool_env())


@contextlib.contextmanager
def fresh_database(dialect, tmp_path):
    """Yields the URL of a new, empty database of `dialect` ("sqlite", "postgres" or "mariadb")."""
    name = "pytest_" + uuid.uuid4().hex[:12]
    if dialect == "sqlite":
        yield f"sqlite://{tmp_path}/{name}.db"
    elif dialect == "postgres":
        psql(f'CREATE DATABASE "{name}"')
        try:
            yield _with_database(PG_URL, name)
        finally:
            psql(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')
    else:
        _mariadb(f"CREATE DATABASE `{name}`")
        try:
            yield _with_database(MARIADB_URL, name)
        finally:
            _mariadb(f"DROP DATABASE IF EXISTS `{name}`")
