"""A field name the model does not have, on every road that writes a caller's field name into
SQL (filters, ordering, grouping, update keys; the express object, its async and sync faces,
transactions and the generated nodes), on SQLite, PostgreSQL and MariaDB: refused before any
statement runs, with the name and the model's fields in the message, and no row touched. On
SQLite a quoted unknown name reads as a text literal, so such a filter would otherwise match no
row (eq) or every row (ne)."""

import asyncio
import uuid

import pytest

from verided import _verided as v
from express_support import dialect_url, run_generated_node

F = v.FilterCondition
FIELDS = 'model Post has the fields "id", "title")'
TITLES = ["a", "b", "c"]


def post_model():
    m = v.ModelDefinition("Post", "posts_" + uuid.uuid4().hex[:10])
    m.field("id", v.FieldType.integer(), primary_key=True)
    m.field("title", v.FieldType.text(), required=True, classification=v.DataClassification.public())
    return m


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def posts(request, tmp_path):
    """(url, model, express) with three posts "a", "b", "c"."""
    url = dialect_url(request.param, request, tmp_path, "posts.db")
    model = post_model()
    express = v.VantorExpress(url)
    express.register_model(model)
    for i, title in enumerate(TITLES, start=1):
        express.create("Post", {"id": i, "title": title})
    yield url, model, express
    if not url.startswith("sqlite"):
        express.execute_raw(f"DROP TABLE IF EXISTS {model.table_name}")
    express.close()


def titles(express):
    return sorted(r["title"] for r in express.list("Post"))


def in_transaction(express, call):
    tx = express.transaction()
    try:
        return call(tx)
    finally:
        tx.rollback()


def synchronously(url, model, call):
    db = v.VantorExpressSync(url)
    db.register_model(model)
    try:
        return call(db)
    finally:
        db.close()


EQ, NE = [F("titel", "eq", "a")], [F("titel", "ne", "a")]

ROADS = [
    ("list eq", lambda u, m, x: x.list("Post", EQ), "list failed: invalid filter operator: unknown column ("),
    ("list ne", lambda u, m, x: x.list("Post", NE), "list failed: invalid filter operator: unknown column ("),
    ("list_async", lambda u, m, x: asyncio.run(x.list_async("Post", NE)),
     "list failed: invalid filter operator: unknown column ("),
    ("count", lambda u, m, x: x.count("Post", NE), "count failed: invalid filter operator: unknown column ("),
    ("order_by", lambda u, m, x: x.list("Post", order_by="titel"),
     "list failed: query build error: unknown column in ORDER BY ("),
    ("count_by", lambda u, m, x: x.count_by("Post", "titel"),
     "count_by failed: query build error: unknown column in GROUP BY ("),
    ("update", lambda u, m, x: x.update("Post", 1, {"titel": "z"}),
     "update failed: query build error: unknown column in update fields ("),
    ("bulk_update filter", lambda u, m, x: x.bulk_update("Post", NE, {"title": "z"}),
     "bulk_update failed: invalid filter operator: unknown column ("),
    ("bulk_update patch", lambda u, m, x: x.bulk_update("Post", None, {"titel": "z"}),
     "bulk_update failed: query build error: unknown column in update fields ("),
    ("bulk_delete", lambda u, m, x: x.bulk_delete("Post", NE),
     "bulk_delete failed: invalid filter operator: unknown column ("),
    ("transaction list", lambda u, m, x: in_transaction(x, lambda tx: tx.list("Post", NE)),
     "list failed: invalid filter operator: unknown column ("),
    ("transaction count", lambda u, m, x: in_transaction(x, lambda tx: tx.count("Post", NE)),
     "count failed: invalid filter operator: unknown column ("),
    ("sync list", lambda u, m, x: synchronously(u, m, lambda db: db.list("Post", NE)),
     "list failed: invalid filter operator: unknown column ("),
]


@pytest.mark.parametrize("call, prefix", [r[1:] for r in ROADS], ids=[r[0] for r in ROADS])
def test_every_express_road_refuses_the_field_by_name(posts, call, prefix):
    url, model, express = posts
    with pytest.raises(RuntimeError) as caught:
        call(url, model, express)
    assert str(caught.value) == f"{prefix}'titel'; {FIELDS}"
    assert titles(express) == TITLES


NODE_ROADS = [
    ("ListPost", {"filter": {"titel": {"$ne": "a"}}}, "invalid filter operator: unknown column ("),
    ("ListPost", {"order_by": "titel"}, "query build error: unknown column in ORDER BY ("),
    ("CountPost", {"filter": {"titel": "a"}}, "invalid filter operator: unknown column ("),
    ("UpdatePost", {"filter": {"titel": {"$ne": "a"}}, "fields": {"title": "z"}},
     "invalid filter operator: unknown column ("),
    ("UpdatePost", {"filter": {"id": 1}, "fields": {"titel": "z"}},
     "query build error: unknown column in update fields ("),
    ("DeletePost", {"filter": {"titel": {"$ne": "a"}}}, "invalid filter operator: unknown column ("),
    ("BulkDeletePost", {"filter": {"titel": {"$ne": "a"}}}, "invalid filter operator: unknown column ("),
    ("BulkUpdatePost", {"items": [{"filter": {"titel": {"$ne": "a"}}, "fields": {"title": "z"}}]},
     "invalid filter operator: unknown column ("),
]


@pytest.mark.parametrize("node, params, prefix", NODE_ROADS, ids=[f"{n}-{i}" for i, (n, _, _) in enumerate(NODE_ROADS)])
def test_generated_nodes_refuse_the_field_by_name(posts, node, params, prefix):
    url, model, express = posts
    with pytest.raises(RuntimeError) as caught:
        run_generated_node(url, model, node, params)
    assert f"{prefix}'titel'; {FIELDS}" in str(caught.value)
    assert titles(express) == TITLES


@pytest.mark.parametrize("name, shown", [
    ("ti\ntel", r"'ti\ntel'"),
    ("ti\x1b[0mtel", r"'ti\u{1b}[0mtel'"),
    ("Title", "'Title'"),
    ("x" * 300, "'" + "x" * 128 + "'... (300 bytes)"),
], ids=["newline", "ansi escape", "letter case", "long"])
def test_the_name_is_shown_escaped_and_bounded(name, shown):
    express = v.VantorExpress("sqlite::memory:")
    express.register_model(post_model())
    with pytest.raises(RuntimeError) as caught:
        express.list("Post", [F(name, "eq", "a")])
    assert str(caught.value) == f"list failed: invalid filter operator: unknown column ({shown}; {FIELDS}"
