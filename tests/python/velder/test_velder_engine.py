"""VelderEngineBuilder (setters, the representation, build() wiring: bind over config,
enterprise choice, hooks, lifespan callbacks and time-outs) and VelderEngine."""

import json
import pytest

from verided._verided import (EnterpriseMiddlewareConfig, MiddlewareConfig, Velder, VelderConfig, VelderEngine,
                              VelderEngineBuilder)

from velder_support import free_port, post, serving

FRESH = ('VelderEngineBuilder(preset=None, bind="0.0.0.0:3000", config=false, enterprise=false, middleware=false, '
         'on_request=false, on_response=false, lifespan_startup=false, lifespan_shutdown=false)')


def test_fresh_builders():
    assert repr(VelderEngineBuilder()) == FRESH
    assert repr(VelderEngine.builder()) == FRESH
    with pytest.raises(TypeError):
        VelderEngineBuilder(1)


def test_setter_refusals_leave_the_builder_unchanged():
    b = VelderEngineBuilder()
    with pytest.raises(ValueError) as info:
        b.preset("Enterprise")
    assert str(info.value) == 'preset must be one of: none, lightweight, standard, saas, enterprise; got "Enterprise"'
    b.preset("enterprise")
    assert repr(b).startswith('VelderEngineBuilder(preset=Enterprise, bind="0.0.0.0:3000"')
    with pytest.raises(ValueError, match="^shutdown_timeout_secs must be > 0; pass at least 1 second$"):
        b.shutdown_timeout_secs(0)
    with pytest.raises(OverflowError):
        b.shutdown_timeout_secs(-1)
    b.graceful_shutdown_timeout_secs(0)
    with pytest.raises(ValueError, match="^bind address: missing ':port' separator$"):
        b.bind("localhost")
    with pytest.raises(ValueError, match="^bind address: unbracketed IPv6 literals are ambiguous"):
        b.bind("::1:8080")
    assert 'bind="0.0.0.0:3000"' in repr(b)

    async def astart():
        pass

    with pytest.raises(TypeError) as info:
        b.lifespan(astart, lambda: None)
    assert str(info.value).startswith(
        "async lifespan startup callback is not supported in this binding -- use a sync def function;")
    assert "lifespan_shutdown=false" in repr(b)
    with pytest.raises(TypeError, match="^async lifespan shutdown callback"):
        b.lifespan(shutdown=astart)


def test_bind_overrides_config_in_either_order():
    first = VelderEngineBuilder()
    first.config(VelderConfig(port=9000))
    first.bind("127.0.0.1:8080")
    second = VelderEngineBuilder()
    second.bind("127.0.0.1:8080")
    second.config(VelderConfig(port=9000))
    for b in (first, second):
        cfg = b.build().config
        assert (cfg.host, cfg.port) == ("127.0.0.1", 8080)
    only = VelderEngineBuilder()
    only.config(VelderConfig(port=9000))
    assert only.build().config.port == 9000


def test_bracketed_ipv6_bind_loses_its_brackets():
    b = VelderEngineBuilder()
    b.bind("[::1]:8080")
    cfg = b.build().config
    assert (cfg.host, cfg.port) == ("::1", 8080)


def test_lifespan_callbacks_and_startup_failure():
    calls = []
    b = VelderEngineBuilder()
    b.lifespan(startup=lambda: calls.append("start"))
    b.lifespan(shutdown=lambda: None)
    b.lifespan(startup=None)
    assert "lifespan_startup=true, lifespan_shutdown=true" in repr(b)
    assert isinstance(b.build(), Velder) and calls == ["start"]
    assert "lifespan_startup=false, lifespan_shutdown=false" in repr(b)
    b.build()
    assert calls == ["start"]

    def boom():
        raise ValueError("boom")

    b.on_request(print)
    b.lifespan(startup=boom, shutdown=lambda: None)
    with pytest.raises(RuntimeError, match="^lifespan startup callback raised: boom$"):
        b.build()
    r = repr(b)
    assert "on_request=false" in r and "lifespan_startup=false" in r and "lifespan_shutdown=true" in r


def test_startup_callback_calling_the_builder_is_refused():
    b = VelderEngineBuilder()
    seen = []

    def startup():
        for call in (lambda: b.preset("none"), b.build):
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                call()
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            repr(b)
        seen.append(True)

    b.lifespan(startup=startup)
    b.build()
    assert seen == [True]


def test_built_application_with_hooks_serves():
    def hook(_event):
        raise RuntimeError("never reaches the request")

    b = VelderEngineBuilder()
    b.bind(f"127.0.0.1:{free_port()}")
    b.on_request(hook)
    b.on_response(hook)
    b.graceful_shutdown_timeout_secs(0)
    app = b.build()
    assert app.config.graceful_shutdown_timeout_secs == 0
    assert "on_request=false, on_response=false" in repr(b)
    app.handler("echo", lambda i: i)
    with serving(app) as port:
        status, _, body = post(port, "/api/echo", {"a": 1})
        assert status == 200 and json.loads(body) == {"a": 1}


def test_engine():
    e = VelderEngine()
    assert (e.bind_addr, e.has_enterprise, e.enterprise_config) == ("0.0.0.0:3000", False, None)
    assert repr(e) == 'VelderEngine(bind="0.0.0.0:3000", enterprise=false)'
    for preset in ("saas", "enterprise"):
        e = VelderEngine(preset)
        assert e.has_enterprise and e.enterprise_config is not e.enterprise_config
    assert not VelderEngine("standard").has_enterprise
    assert VelderEngine(enterprise=EnterpriseMiddlewareConfig()).has_enterprise
    with pytest.raises(ValueError, match="^bind address: must not be empty$"):
        VelderEngine("bogus", "")
    with pytest.raises(ValueError, match="^preset must be one of"):
        VelderEngine("bogus")
    e = VelderEngine(bind="127.0.0.1:8080")
    assert e.bind_addr == "127.0.0.1:8080" and e.handler("h", lambda i: i) is None
    assert not hasattr(e, "velder") and not hasattr(e, "start")
