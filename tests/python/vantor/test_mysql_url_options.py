"""A MySQL URL's query options are read or refused on every road that opens one (the SQL nodes,
Vantor, VantorExpress), against the MariaDB server on 127.0.0.1:3306: a misspelt or mis-cased
ssl-mode would leave the connection on PREFERRED, which falls back to plain text, so it is
refused naming the key, as any other key the driver does not read."""

import uuid

import pytest

import verided

from pg_support import MYSQL_URL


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


def vantor(url):
    db = verided.Vantor(url)
    db.execute_raw("SELECT 1")
    db.close()


def express(url):
    verided.VantorExpress(url).close()


ROADS = {"DatabaseConnectionNode": sql_node, "Vantor": vantor, "VantorExpress": express}


@pytest.mark.parametrize("road", ROADS)
def test_the_options_read_are_taken(road):
    ROADS[road](f"{MYSQL_URL}?ssl-mode=DISABLED&charset=utf8mb4")


@pytest.mark.parametrize("spelt", ["ssl-mdoe", "SSL-MODE", "ssl-mode%20", "chrset", "Charset"])
@pytest.mark.parametrize("road", ROADS)
def test_an_option_not_read_is_refused_naming_it(road, spelt):
    with pytest.raises(RuntimeError) as refused:
        ROADS[road](f"{MYSQL_URL}?ssl-mode=DISABLED&{spelt}=x")
    shown = spelt.replace("%20", " ")
    assert f"`{shown}`" in str(refused.value), refused.value
