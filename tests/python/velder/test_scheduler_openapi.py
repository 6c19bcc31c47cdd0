"""VelderScheduler's task records and OpenApiGenerator's document."""

import json

import pytest

import verided._verided as native
from verided._verided import OpenApiGenerator, VelderScheduler



def test_scheduler_records_tasks_in_order():
    s = VelderScheduler()
    assert (s.task_count(), s.task_names(), s.is_running(), repr(s)) == (0, [], False, "VelderScheduler(tasks=0)")
    s.add_interval_task("heartbeat", 60)
    s.add_interval_task("heartbeat", 60, max_concurrent=0)
    assert (s.task_count(), s.task_names(), s.is_running()) == (2, ["heartbeat", "heartbeat"], False)
    assert repr(s) == "VelderScheduler(tasks=2)"


@pytest.mark.parametrize("args, exc", [
    (("t", 0), ValueError),
    (("t", -1), OverflowError),
    ((1, 5), TypeError),
    (("t", 5, -1), OverflowError),
    (("t", True), TypeError),
    (("t", 5.0), TypeError),
    (("t", 5, True), TypeError),
    (("t", 5, False), TypeError),
    (("t", 5, 1.0), TypeError),
])
def test_scheduler_refusals_add_nothing(args, exc):
    s = VelderScheduler()
    with pytest.raises(exc):
        s.add_interval_task(*args)
    assert s.task_count() == 0


def test_empty_document_and_description():
    g = OpenApiGenerator("Demo", "1.0")
    text = g.generate([])
    assert json.loads(text) == {"openapi": "3.0.3", "info": {"title": "Demo", "version": "1.0"}, "paths": {},
                                "tags": []}
    assert text.startswith('{\n  "info": {\n    "title": "Demo"') and not text.endswith("\n")
    described = g.with_description("Example")
    assert json.loads(described.generate([]))["info"]["description"] == "Example"
    assert "description" not in json.loads(g.generate([]))["info"]
    assert repr(g) == "OpenApiGenerator(...)"


def test_custom_routes_and_argument_errors():
    g = OpenApiGenerator("Demo", "1.0")
    doc = json.loads(g.generate([], [("/ext", ["ext"]), ("/ext", ["more"])]))
    assert doc["paths"] == {"/ext/{path}": {"get": {
        "summary": "Custom routes under /ext", "tags": ["ext"],
        "parameters": [{"in": "path", "name": "path", "required": True, "schema": {"type": "string"}}],
        "responses": {"200": {"description": "Successful response"}}}}}
    assert doc["tags"] == [{"name": "ext"}, {"name": "more"}]
    with pytest.raises(TypeError):
        g.generate("handlers")
    with pytest.raises(ValueError, match="expected tuple of length 2, but got tuple of length 3"):
        g.generate([], [("/a", [], 1)])
    with pytest.raises(TypeError):
        g.generate([], [["/a", []]])
    with pytest.raises(TypeError):
        g.generate([object()])


def test_handlers_share_path_items_and_sort():
    g = OpenApiGenerator("Demo", "1.0")
    h = native.HandlerInfo
    doc = json.loads(g.generate([h("/b", "GET"), h("/api/greet", "post", "Greets", ["demo"]), h("/b", "delete")]))
    op = doc["paths"]["/api/greet"]["post"]
    assert (op["summary"], op["tags"], op["operationId"]) == ("Greets", ["demo"], "api_greet")
    assert "requestBody" in op and set(op["responses"]) == {"200", "400", "500"}
    assert set(doc["paths"]["/b"]) == {"get", "delete"} and "requestBody" not in doc["paths"]["/b"]["get"]
    assert doc["tags"] == [{"name": "demo"}]


# (handlers, custom routes, the parameters each templated path declares)
TEMPLATED = [
    ([], [("/ext", [])], {"/ext/{path}": ["path"]}),
    ([("/api/users/{id}", "GET"), ("/api/users/{id}", "POST")], [], {"/api/users/{id}": ["id"]}),
    ([("/files/{*rest}", "GET")], [], {"/files/{rest}": ["rest"]}),
    ([("/a/{x}/b/{y}", "PUT")], [("/a/{x}", ["a"])], {"/a/{x}/b/{y}": ["x", "y"], "/a/{x}/{path}": ["x", "path"]}),
    ([], [("/p/{path}", [])], {"/p/{path}/{path_2}": ["path", "path_2"]}),
    ([("/plain", "GET")], [], {}),
    ([("/a/b", "GET"), ("/a_b", "GET"), ("/x", "GET"), ("/x", "DELETE")], [], {}),
]


@pytest.mark.parametrize("handlers, custom, declared", TEMPLATED, ids=lambda x: repr(x)[:40])
def test_every_templated_segment_is_a_declared_path_parameter_and_the_document_validates(handlers, custom,
                                                                                         declared):
    openapi_spec_validator = pytest.importorskip("openapi_spec_validator")
    g = OpenApiGenerator("Demo", "1.0")
    doc = json.loads(g.generate([native.HandlerInfo(p, m) for p, m in handlers], custom))
    openapi_spec_validator.validate(doc)
    ids = [op["operationId"] for item in doc["paths"].values() for op in item.values() if "operationId" in op]
    assert len(ids) == len(set(ids))
    for path, names in declared.items():
        for op in doc["paths"][path].values():
            assert [(p["name"], p["in"], p["required"]) for p in op["parameters"]] == [(n, "path", True) for n in names]
