"""VelderRouter handler groups and Velder.include_router: composed names, fresh copies
per inclusion, the router handlers served over HTTP, and the consumed rule."""

import json

import pytest

from verided._verided import AuthGuard, HandlerParam, Velder, VelderAsgiEngine, VelderRouter

from velder_support import loopback_app, post, serving

CONSUMED = ("Velder.start() has been called; this Velder instance is no longer mutable. "
            "Construct a new Velder() to register additional handlers, plugins, or routes.")


def test_router_record():
    r = VelderRouter()
    assert (r.prefix, r.tags, r.handler_count()) == ("", [], 0)
    assert repr(r) == "VelderRouter(prefix='', handlers=0, tags=[])"
    r = VelderRouter("/api/admin", ["admin"])
    assert repr(r) == 'VelderRouter(prefix=\'/api/admin\', handlers=0, tags=["admin"])'
    assert r.handler("a", lambda i: i) is None
    r.handler("a", lambda i: i, [HandlerParam("x", "string")], "twice", AuthGuard.require_auth())
    assert r.handler_count() == 2 and "handlers=2" in repr(r)
    tags = r.tags
    tags.append("x")
    assert r.tags == ["admin"]
    assert VelderRouter(tags=None).tags == []
    with pytest.raises(TypeError):
        VelderRouter("/p", "admin")


@pytest.mark.parametrize("prefix, name, composed", [
    ("", "greet", "greet"),
    ("/api/v2", "greet", "/api/v2/greet"),
    ("/api/v2/", "/greet", "/api/v2/greet"),
    ("/api///", "///greet", "/api/greet"),
    ("/", "greet", "/greet"),
])
def test_included_names(prefix, name, composed):
    r = VelderRouter(prefix)
    r.handler(name, lambda i: i, description="d")
    app = Velder()
    app.include_router(r)
    assert app.get_registered_handlers() == [{"name": composed, "description": "d", "param_count": 0}]


def test_include_twice_and_empty_router():
    r = VelderRouter("/g")
    r.handler("a", lambda i: i, [HandlerParam("x", "string"), HandlerParam("y", "integer")])
    app = Velder()
    app.include_router(VelderRouter())
    app.include_router(r)
    app.include_router(r)
    assert app.handler_count() == 2
    assert [h["param_count"] for h in app.get_registered_handlers()] == [2, 2]
    with pytest.raises(TypeError) as info:
        app.include_router(Velder())
    assert "while processing 'router'" in info.value.__notes__


def test_router_handler_is_served_and_a_raise_is_400():
    r = VelderRouter("grp")
    r.handler("hello", lambda i: {"hi": i.get("who")})

    def boom(_i):
        raise KeyError("nope")

    r.handler("boom", boom)
    app = loopback_app()
    app.include_router(r)
    with serving(app) as port:
        status, _, body = post(port, "/api/grp/hello", {"who": "x"})
        assert status == 200 and json.loads(body) == {"hi": "x"}
        status, _, body = post(port, "/api/grp/boom", {})
        assert status == 400 and json.loads(body)["code"] == "INVALID_INPUT"


def test_include_router_after_the_application_was_taken():
    app = Velder()
    VelderAsgiEngine(app)
    with pytest.raises(RuntimeError) as info:
        app.include_router(VelderRouter())
    assert str(info.value) == CONSUMED
