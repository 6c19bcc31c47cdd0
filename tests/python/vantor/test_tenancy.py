import threading

import pytest

from verided import _verided as v

INVALID_CHARS = "SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)"


def rewrite(sql, method="intercept_query", **kw):
    return getattr(v.QueryInterceptor(v.TenantContext("acme-001", **kw)), method)(sql)


def test_tenant_context_holds_its_three_fields():
    ctx = v.TenantContext("acme-001")
    assert (ctx.tenant_id, ctx.column_name, ctx.is_bypass()) == ("acme-001", "tenant_id", False)
    admin = v.TenantContext("acme-001", column_name="org_id", bypass=True)
    assert repr(admin) == "TenantContext(tenant_id=acme-001, column=org_id, bypass=true)"
    assert repr(ctx) == "TenantContext(tenant_id=acme-001, column=tenant_id, bypass=false)"
    assert v.TenantContext.__text_signature__ == '(tenant_id, column_name="tenant_id", bypass=False)'
    assert v.TenantContext.__doc__.startswith("Multi-tenancy context for Vantor queries.")
    assert v.TenantContext.__module__ == "builtins" and v.QueryInterceptor.__module__ == "builtins"
    with pytest.raises(AttributeError):
        ctx.tenant_id = "other"


@pytest.mark.parametrize("column, tail", [
    ("", "invalid SQL identifier: SQL identifier must not be empty"),
    ("c" * 64, "invalid SQL identifier: SQL identifier exceeds maximum length of 63 characters (got 64 characters)"),
    ("org-id", "invalid SQL identifier: " + INVALID_CHARS),
    ("caf\u00e9", "invalid SQL identifier: " + INVALID_CHARS),
])
def test_column_names_are_checked_and_never_echoed(column, tail):
    for make in (lambda: v.TenantContext("t1", column),
                 lambda: v.QueryInterceptor(v.TenantContext("t1"), column_name_override=column)):
        with pytest.raises(ValueError) as info:
            make()
        message = str(info.value)
        assert message.startswith("invalid SQL identifier: tenant column_name (len=%d+h=" % len(column.encode()))
        assert message.endswith("): " + tail)
        if column:
            assert column not in message
    assert v.TenantContext("t1", "c" * 63).column_name == "c" * 63


@pytest.mark.parametrize("args, name", [((1,), "tenant_id"), (("t", 5), "column_name"), (("t", "c", 1), "bypass")])
def test_tenant_context_argument_types(args, name):
    with pytest.raises(TypeError) as info:
        v.TenantContext(*args)
    assert f"while processing '{name}'" in getattr(info.value, "__notes__", [])


@pytest.mark.parametrize("sql, expected", [
    ("SELECT * FROM orders", "SELECT * FROM orders WHERE tenant_id = ?"),
    ("SELECT * FROM t WHERE status = 'open' ORDER BY id",
     "SELECT * FROM t WHERE (status = 'open') AND tenant_id = ? ORDER BY id"),
    ("DELETE FROM t", "DELETE FROM t WHERE tenant_id = ?"),
    ("UPDATE t SET a = ?", "UPDATE t SET a = ? WHERE tenant_id = ?"),
    ("  select 1", "  select 1 WHERE tenant_id = ?"),
    ("INSERT INTO t (a) VALUES (?)", "INSERT INTO t (tenant_id, a) VALUES (?, ?)"),
    # Names and comments never place the predicate, and it never lands in a comment.
    ('SELECT "where" FROM t -- WHERE a = 1', 'SELECT "where" FROM t -- WHERE a = 1\n WHERE tenant_id = ?'),
    ("SELECT `a?` FROM t /* LIMIT 1 */ WHERE b = 1 OR c = 2",
     "SELECT `a?` FROM t /* LIMIT 1 */ WHERE (b = 1 OR c = 2) AND tenant_id = ?"),
])
def test_intercept_query_rewrites_by_statement_kind(sql, expected):
    assert rewrite(sql) == {"sql": expected, "params": ['"acme-001"']}


def test_result_shape_and_insert_rows():
    result = rewrite("INSERT INTO t (a, b) VALUES (?, ?), (?, ?)")
    assert list(result) == ["sql", "params"]
    assert result["sql"] == "INSERT INTO t (tenant_id, a, b) VALUES (?, ?, ?), (?, ?, ?)"
    assert result["params"] == ['"acme-001"', '"acme-001"'] and len(result["params"][0]) == 10


def test_override_is_used_verbatim_and_bypass_is_ignored():
    ctx = v.TenantContext("acme-001", bypass=True)
    qi = v.QueryInterceptor(ctx, "org_id")
    assert qi.intercept_query("DELETE FROM t")["sql"] == "DELETE FROM t WHERE org_id = ?"
    # The interceptor keeps a copy; the property gives a new one each time.
    copy = qi.tenant_context
    assert (copy.tenant_id, copy.column_name, copy.is_bypass()) == ("acme-001", "org_id", True)
    assert copy is not qi.tenant_context
    assert ctx.column_name == "tenant_id"
    plain = v.QueryInterceptor(ctx).tenant_context
    assert repr(plain) == repr(ctx)


def test_with_statements_only_through_intercept_select():
    sql = "WITH x AS (SELECT 1) SELECT * FROM x"
    with pytest.raises(RuntimeError) as info:
        rewrite(sql)
    assert str(info.value) == "interception failed: unsupported SQL statement: cannot determine type from: " + sql
    assert rewrite(sql, "intercept_select")["sql"] == sql + " WHERE tenant_id = ?"


@pytest.mark.parametrize("sql", ["SELECT a FROM t UNION SELECT a FROM u", "DELETE FROM t; SELECT 1",
                                 "SELECT * FROM t WHERE a = 'x", "SELECT * FROM t /* WHERE a = 1",
                                 "SELECT * FROM t WHERE (a = 1"])
def test_statements_one_predicate_cannot_confine_are_refused(sql):
    for method in ("intercept_query", "intercept_select"):
        with pytest.raises(RuntimeError) as info:
            rewrite(sql, method)
        assert str(info.value) == "interception failed: unsupported SQL statement: cannot determine type from: " + sql


@pytest.mark.parametrize("sql, reason", [
    ("INSERT INTO t VALUES (?, ?)", "no opening parenthesis for column list"),
    ("INSERT INTO t (a) SELECT a FROM u", "no VALUES keyword found"),
    ("INSERT  INTO t (a) VALUES (1)", "missing INSERT INTO keyword"),
    ("INSERT INTO t (a) VALUES 1", "no opening parenthesis after VALUES"),
])
def test_malformed_inserts(sql, reason):
    with pytest.raises(RuntimeError, match=r"^interception failed: malformed INSERT statement: " + reason + "$"):
        rewrite(sql)


def test_interceptor_argument_errors():
    for bad in ({"tenant_id": "t"}, "acme-001"):
        with pytest.raises(TypeError) as info:
            v.QueryInterceptor(bad)
        assert "while processing 'tenant_context'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        v.QueryInterceptor(v.TenantContext("t"), column_name_override=5)
    assert "while processing 'column_name_override'" in info.value.__notes__
    qi = v.QueryInterceptor(v.TenantContext("t"))
    for method in (qi.intercept_query, qi.intercept_select):
        with pytest.raises(TypeError):
            method(5)
    assert qi.intercept_select(sql="SELECT 1")["sql"] == "SELECT 1 WHERE tenant_id = ?"


def test_interceptor_face():
    qi = v.QueryInterceptor(v.TenantContext('ac"me'))
    assert repr(qi) == 'QueryInterceptor(tenant_id="ac\\"me")'
    assert v.QueryInterceptor.__text_signature__ == "(tenant_context, column_name_override=None)"
    assert v.QueryInterceptor.__doc__.startswith("SQL query interceptor for multi-tenancy.\n")
    assert v.QueryInterceptor.intercept_query.__text_signature__ == "($self, sql)"
    assert v.QueryInterceptor.intercept_query.__doc__ == (
        "Intercept a SQL query, auto-detecting the statement type.\n\n"
        "Returns a dict with ``sql`` (modified query) and ``params`` (additional bind values).")
    assert v.QueryInterceptor.intercept_select.__doc__ == "Intercept a SELECT query."
    assert v.QueryInterceptor.tenant_context.__doc__ == "The underlying tenant context."


def test_one_interceptor_serves_many_threads():
    qi = v.QueryInterceptor(v.TenantContext("acme-001"))
    failures = []

    def work(i):
        for _ in range(200):
            if qi.intercept_query(f"SELECT * FROM t{i}")["sql"] != f"SELECT * FROM t{i} WHERE tenant_id = ?":
                failures.append(i)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_interceptor_override_edges_and_plain_repr():
    ctx = v.TenantContext("acme-001")
    assert repr(v.QueryInterceptor(ctx)) == 'QueryInterceptor(tenant_id="acme-001")'
    longest = "c" * 63
    qi = v.QueryInterceptor(tenant_context=ctx, column_name_override=longest)
    assert qi.tenant_context.column_name == longest and ctx.column_name == "tenant_id"
    assert qi.intercept_select("SELECT * FROM t")["sql"] == f"SELECT * FROM t WHERE {longest} = ?"
    # A refused override creates nothing and leaves the context as it was.
    with pytest.raises(ValueError, match="exceeds maximum length of 63 characters \\(got 64 characters\\)"):
        v.QueryInterceptor(ctx, "c" * 64)
    assert repr(ctx) == "TenantContext(tenant_id=acme-001, column=tenant_id, bypass=false)"
    with pytest.raises(TypeError, match="^'dict' object is not an instance of 'TenantContext'"):
        v.QueryInterceptor({"tenant_id": "t"})
    with pytest.raises(TypeError, match="^'None' is not an instance of 'TenantContext'"):
        v.QueryInterceptor(None)
