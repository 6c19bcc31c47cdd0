"""One reading of a PostgreSQL URL on every road that opens one: the checkpoint, execution and
dead-letter stores, the task queue, the lock, the database framework (Vantor, VantorExpress)
and the SQL nodes. libpq, through psycopg, is the peer that says which URLs are taken: each
connection option it knows is honoured, any other key is refused naming it and the option
meant, and names are compared as libpq compares them (case-sensitive), so a misspelt sslmode
never connects in plain text. The local server speaks no TLS, so a URL that asks for it is
refused at the connection."""

import uuid

import pytest

import verided

from pg_support import psql, schema_url

psycopg = pytest.importorskip("psycopg", reason="psycopg (libpq) is the peer these URLs are checked against")


@pytest.fixture(scope="module")
def base_url():
    schema = "t_" + uuid.uuid4().hex[:16]
    psql(f"CREATE SCHEMA {schema}")
    yield schema_url(schema)
    psql(f"DROP SCHEMA {schema} CASCADE")


def express(url):
    db = verided.VantorExpress(url)
    model = verided.ModelDefinition("Probe", "probe")
    model.field("id", verided.FieldType.integer(), primary_key=True)
    db.register_model(model)
    db.close()


def vantor(url):
    db = verided.Vantor(url)
    db.execute_raw("SELECT 1")
    db.close()


def sql_node(url):
    registry = verided.NodeRegistry()
    runtime = verided.Runtime(registry)
    key = "roads_" + uuid.uuid4().hex[:12]

    def run(node_type, config, inputs):
        builder = verided.WorkflowBuilder()
        builder.add_node(node_type, "n", config)
        return runtime.execute(builder.build(registry), inputs)["results"]["n"]

    conn = {"connection_string": url, "pool_key": key, "max_connections": 1}
    run("DatabaseConnectionNode", conn, {"action": "connect"})
    try:
        run("SQLQueryNode", {}, {"pool": key, "query": "SELECT 1 AS one"})
    finally:
        run("DatabaseConnectionNode", conn, {"action": "disconnect"})


ROADS = {
    "PostgresCheckpointStore": lambda url: verided.PostgresCheckpointStore(url).save(verided.WorkflowCheckpoint("r", "h")),
    "PostgresExecutionStore": lambda url: verided.PostgresExecutionStore(url).record(
        verided.ExecutionRecord("r", "h", "running", 1)),
    "PostgresDlq": lambda url: verided.PostgresDlq(url).push(verided.DeadLetterEntry("r", "h", "failed")),
    "SqlxTaskQueue": lambda url: verided.SqlxTaskQueue(url, "w").submit(verided.WorkflowTask(uuid.uuid4().hex, "h")),
    "SqlxDistributedLock": lambda url: verided.SqlxDistributedLock(url).acquire("k-" + uuid.uuid4().hex, 5.0, 0.0),
    "Vantor": vantor,
    "VantorExpress": express,
    "DatabaseConnectionNode": sql_node,
}


def libpq_takes(url):
    try:
        psycopg.connect(url, autocommit=True).close()
    except psycopg.Error:
        return False
    return True


def road_takes(road, url):
    try:
        ROADS[road](url)
    except RuntimeError:
        return False
    return True


# (query option, whether libpq takes it here). The misspellings of sslmode each asked for TLS;
# taken as "no option" they would have connected in plain text.
OPTIONS = [
    ("sslmode=disable", True),
    ("sslmode=prefer", True),
    ("sslmode=require", False),
    ("ssl=true", False),
    ("application_name=probe", True),
    ("keepalives=1", True),
    ("connect_timeout=10", True),
    ("target_session_attrs=any", True),
    ("client_encoding=UTF8", True),
    ("sslmdoe=require", False),
    ("ssl_mode=require", False),
    ("SSLMODE=require", False),
    ("sslmod=require", False),
    ("sslmode%20=require", False),
    ("Application_Name=probe", False),
    ("ssl=false", False),
    ("application_name", False),
    ("application_name=probe&&keepalives=1", False),
    ("application_name=probe&", True),
]


@pytest.mark.parametrize("option, taken", OPTIONS, ids=[o for o, _ in OPTIONS])
def test_libpq_agrees_with_the_table(base_url, option, taken):
    assert libpq_takes(f"{base_url}&{option}") is taken


@pytest.mark.parametrize("option, taken", OPTIONS, ids=[o for o, _ in OPTIONS])
@pytest.mark.parametrize("road", ROADS, ids=list(ROADS))
def test_every_road_takes_what_libpq_takes(base_url, road, option, taken):
    assert road_takes(road, f"{base_url}&{option}") is taken


@pytest.mark.parametrize("key, spelt", [
    ("sslmdoe", "sslmdoe"), ("ssl_mode", "ssl_mode"), ("SSLMODE", "SSLMODE"), ("sslmod", "sslmod"),
    ("sslmode ", "sslmode%20"), ("Application_Name", "Application_Name"),
])
@pytest.mark.parametrize("road", ROADS, ids=list(ROADS))
def test_an_unknown_option_is_refused_naming_it_and_the_option_meant(base_url, road, key, spelt):
    near = "application_name" if key.lower() == "application_name" else "sslmode"
    with pytest.raises(RuntimeError) as refused:
        ROADS[road](f"{base_url}&{spelt}=require")
    assert f"unknown query parameter `{key}` while parsing connection URL (did you mean `{near}`?)" in str(
        refused.value), refused.value


def test_every_keyword_libpq_knows_is_taken_as_an_option(base_url):
    # Each with a value that may well be refused (by libpq or the server), but never as an
    # option unknown to the URL reader.
    ours = {"host", "hostaddr", "port", "user", "password", "dbname", "client_encoding"}
    keywords = [o.keyword.decode() for o in psycopg.pq.Conninfo.get_defaults()]
    assert "sslmode" in keywords
    for keyword in keywords:
        if keyword in ours:
            continue
        try:
            ROADS["PostgresCheckpointStore"](f"{base_url}&{keyword}=1&connect_timeout=5")
        except RuntimeError as err:
            assert "unknown query parameter" not in str(err), keyword


def test_an_option_value_reads_as_libpq_reads_it(base_url):
    # A "+" is a plus sign in a libpq URL, not a space; %20 is the space.
    url = f"{base_url}&application_name=a+b%20c"
    with psycopg.connect(url) as peer:
        theirs = peer.execute("SHOW application_name").fetchone()[0]
    db = verided.Vantor(url)
    ours = db.execute_raw("SHOW application_name")[0]["application_name"]
    db.close()
    assert ours == theirs == "a+b c"


def test_the_options_this_package_adds(base_url):
    # "ssl-mode" is the spelling of the MySQL URLs beside these; libpq has no such option.
    assert not libpq_takes(f"{base_url}&ssl-mode=disable")
    assert road_takes("PostgresCheckpointStore", f"{base_url}&ssl-mode=disable")
    assert not road_takes("PostgresCheckpointStore", f"{base_url}&ssl-mode=require")
    # The connection always speaks UTF8; another encoding would be overridden, so it is refused.
    assert libpq_takes(f"{base_url}&client_encoding=LATIN1")
    with pytest.raises(RuntimeError, match='unsupported value "LATIN1" for `client_encoding`'):
        ROADS["PostgresCheckpointStore"](f"{base_url}&client_encoding=LATIN1")
