"""Setting up a Velder application before it starts: middleware presets and stacks,
monitoring, plugins, the authentication stack (VelderAuthPlugin) served over HTTP, and
the built-in discovery route."""

import json
import re

import pytest

from verided._verided import (ApiKeyConfig, AuthRateLimitConfig, HttpMethod, JwtConfig, MiddlewareConfig, MonitoringConfig,
                              Preset, RbacConfig, VelderAuthPlugin)

from velder_support import get, loopback_app, post, serving

SECRET = "z" * 32
CONSUMED = "Velder.start() has been called; this Velder instance is no longer mutable."


def request(port, method, path, headers=None, body=None):
    import http.client
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        hdrs = {"content-type": "application/json", **(headers or {})}
        conn.request(method, path, json.dumps(body or {}) if method == "POST" else None, hdrs)
        r = conn.getresponse()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
    finally:
        conn.close()


def bearer(role="admin", sub="alice"):
    return {"authorization": "Bearer " + JwtConfig(secret=SECRET).create_jwt({"sub": sub, "role": role})}


def greet_app():
    app = loopback_app()
    app.handler("greet", lambda i: {"hello": i.get("name", "world")})
    return app


# ---- VelderAuthPlugin as a value

@pytest.mark.parametrize("make, flags", [
    (lambda: VelderAuthPlugin(), (False, False, False, False)),
    (lambda: VelderAuthPlugin(JwtConfig(secret=SECRET), rate_limit=AuthRateLimitConfig()), (True, False, False, True)),
    (lambda: VelderAuthPlugin.basic_auth(JwtConfig(secret=SECRET)), (True, False, False, False)),
    (lambda: VelderAuthPlugin.saas_app(JwtConfig(secret=SECRET), roles={"admin": ["read"]}), (True, True, False, True)),
    (lambda: VelderAuthPlugin(api_key=ApiKeyConfig(["k"]), rbac=RbacConfig()), (False, True, True, False)),
])
def test_plugin_parts_properties_and_repr(make, flags):
    p = make()
    assert type(p) is VelderAuthPlugin
    assert (p.has_jwt, p.has_rbac, p.has_api_key, p.has_rate_limit) == flags
    assert p.layer_count == sum(flags)
    assert p.name == "velder-auth"
    words = [str(f).lower() for f in flags]
    assert repr(p) == "VelderAuthPlugin(jwt={}, rbac={}, api_key={}, rate_limit={})".format(*words)


def test_plugin_refusals():
    jwt = JwtConfig(secret=SECRET)
    with pytest.raises(TypeError, match="jwt"):
        VelderAuthPlugin("not a config")
    with pytest.raises(TypeError, match="rbac"):
        VelderAuthPlugin(jwt, rbac={"admin": ["read"]})
    with pytest.raises(ValueError, match="^provide either `rbac` or `roles`, not both$"):
        VelderAuthPlugin.saas_app(jwt, RbacConfig(), {"a": ["b"]})
    with pytest.raises(ValueError, match="^either `rbac` or `roles` is required$"):
        VelderAuthPlugin.saas_app(jwt, roles=None)
    with pytest.raises(TypeError):
        VelderAuthPlugin.saas_app(jwt, roles={"a": "read"})


# ---- set-up methods: argument checks, the consumed rule

def test_setup_argument_checks_come_before_the_consumed_rule():
    app = greet_app()
    with pytest.raises(TypeError, match="preset"):
        app.preset("saas")
    with pytest.raises(TypeError, match="enabled"):
        app.set_builtin_root_route(1)
    app.preset(Preset("saas"))
    with serving(app):
        pass
    with pytest.raises(TypeError, match="config"):
        app.add_middleware(5)
    for call in (lambda: app.preset(Preset("saas")), lambda: app.add_middleware(MiddlewareConfig()),
                 lambda: app.set_monitoring_config(MonitoringConfig()),
                 lambda: app.with_auth(VelderAuthPlugin()), lambda: app.set_builtin_root_route(False)):
        with pytest.raises(RuntimeError, match=re.escape(CONSUMED)):
            call()


def test_with_auth_refuses_a_weak_secret_and_installs_nothing():
    app = greet_app()
    with pytest.raises(RuntimeError, match="^auth plugin registration failed: plugin error: plugin velder-auth "):
        app.with_auth(VelderAuthPlugin.basic_auth(JwtConfig(secret="short")))
    with serving(app) as port:
        assert post(port, "/api/greet", {})[0] == 200


def test_builtin_root_route_can_be_handed_to_the_application():
    app = loopback_app()
    app.endpoint("/", [HttpMethod.get()], lambda i: {"mine": True}, json_response=True)
    app.set_builtin_root_route(False)
    with serving(app) as port:
        status, body = get(port, "/")
        assert status == 200 and json.loads(body) == {"mine": True}


def test_monitoring_survives_a_later_preset():
    app = greet_app()
    app.set_monitoring_config(MonitoringConfig(health_path="/healthz"))
    app.preset(Preset("saas"))
    assert app.monitoring_config().health_path == "/healthz"
    with serving(app) as port:
        assert get(port, "/healthz")[0] == 200


# ---- the authentication stack over HTTP

def test_jwt_route_refused_then_admitted():
    app = greet_app()
    app.with_auth(VelderAuthPlugin.basic_auth(JwtConfig(secret=SECRET)))
    with serving(app) as port:
        assert request(port, "POST", "/api/greet")[0] == 401
        assert request(port, "POST", "/api/greet", {"authorization": "Bearer not.a.token"})[0] == 401
        status, _, body = request(port, "POST", "/api/greet", bearer(), {"name": "Ada"})
        assert status == 200 and json.loads(body) == {"hello": "Ada"}


def test_api_key():
    app = greet_app()
    app.with_auth(VelderAuthPlugin(api_key=ApiKeyConfig(["key-1"])))
    with serving(app) as port:
        assert request(port, "POST", "/api/greet")[0] == 401
        assert request(port, "POST", "/api/greet", {"x-api-key": "key-2"})[0] == 403
        assert request(port, "POST", "/api/greet", {"x-api-key": "key-1"})[0] == 200


def test_rbac_grants_by_role():
    rbac = RbacConfig(roles={"admin": ["greet"], "viewer": ["read"]},
                      route_permissions={"POST /api/greet": "greet"})
    app = greet_app()
    app.with_auth(VelderAuthPlugin(JwtConfig(secret=SECRET), rbac=rbac))
    with serving(app) as port:
        assert request(port, "POST", "/api/greet", bearer("viewer"))[0] == 403
        assert request(port, "POST", "/api/greet", bearer("admin"))[0] == 200


def test_saas_app_with_roles_only_refuses_every_route():
    # No route carries a permission, and unmapped routes are denied.
    app = greet_app()
    app.with_auth(VelderAuthPlugin.saas_app(JwtConfig(secret=SECRET), roles={"admin": ["greet"]}))
    with serving(app) as port:
        assert request(port, "POST", "/api/greet", bearer("admin"))[0] == 403


def test_rate_limit_answers_429():
    app = greet_app()
    limit = AuthRateLimitConfig(authenticated_rpm=1, anonymous_rpm=1, burst_size=2, retry_after_secs=7)
    app.with_auth(VelderAuthPlugin(JwtConfig(secret=SECRET), rate_limit=limit))
    with serving(app) as port:
        statuses = [request(port, "POST", "/api/greet", bearer(sub="bob")) for _ in range(4)]
        assert [s for s, _, _ in statuses][:2] == [200, 200]
        refused = statuses[-1]
        assert refused[0] == 429 and refused[1]["retry-after"] == "7"


def test_with_auth_twice_installs_the_second():
    app = greet_app()
    app.with_auth(VelderAuthPlugin(api_key=ApiKeyConfig(["old"])))
    app.with_auth(VelderAuthPlugin(api_key=ApiKeyConfig(["new"])))
    with serving(app) as port:
        assert request(port, "POST", "/api/greet", {"x-api-key": "old"})[0] == 403
        assert request(port, "POST", "/api/greet", {"x-api-key": "new"})[0] == 200


# ---- Python plugins

class Plugin:
    def __init__(self, name="audit-trail", fail=None, deps=None):
        self._name, self._fail, self._deps, self.registered = name, fail, deps, 0

    def name(self):
        return self._name

    def on_register(self):
        self.registered += 1
        if self._fail is not None:
            raise self._fail


def test_plugin_registration_and_its_failures():
    app = greet_app()
    p = Plugin()
    app.add_plugin(p)
    app.add_plugin(p)
    assert p.registered == 2
    with pytest.raises(ValueError, match="^plugin name\\(\\) must return a non-empty string$"):
        app.add_plugin(Plugin(name=""))
    with pytest.raises(TypeError):
        app.add_plugin(Plugin(name=3))
    with pytest.raises(RuntimeError) as info:
        app.add_plugin(Plugin(name="broken", fail=ValueError("bad")))
    assert str(info.value) == ("plugin registration failed: plugin error: plugin broken failed to register: "
                               "plugin error: on_register failed: bad")


def test_plugin_calling_back_into_the_application_gets_runtime_error():
    app = greet_app()
    seen = []

    class Reentrant(Plugin):
        def on_register(self):
            try:
                app.preset(Preset("saas"))
            except RuntimeError as e:
                seen.append(str(e))

    app.add_plugin(Reentrant())
    assert len(seen) == 1 and "busy with another operation" in seen[0]


def test_bare_velder_auth_plugin_is_registered_not_installed():
    from verided._verided import AuthGuard
    app = loopback_app()
    app.handler("secret", lambda i: {}, guard=AuthGuard.require_auth())
    app.add_plugin(Plugin(name="velder-auth"))
    with pytest.raises(RuntimeError, match="^server start failed: .*only REGISTERED via bare"):
        app.start()


def test_plugin_names_follow_the_order_of_registration():
    app = greet_app()
    assert app.plugin_names() == [] and app.scheduled_task_count() == 0
    app.add_plugin(Plugin("first"))
    app.with_auth(VelderAuthPlugin(api_key=ApiKeyConfig(["k"])))
    with pytest.raises(RuntimeError):
        app.add_plugin(Plugin(name="broken", fail=ValueError("bad")))
    with pytest.raises(RuntimeError):
        app.with_auth(VelderAuthPlugin.basic_auth(JwtConfig(secret="short")))
    app.add_plugin(Plugin("last"))
    assert app.plugin_names() == ["first", "velder-auth", "last"]
    assert app.plugin_count() == len(app.plugin_names())
    with serving(app):
        pass
    for call in (app.plugin_names, app.scheduled_task_count):
        with pytest.raises(RuntimeError, match="^" + re.escape(CONSUMED)):
            call()


@pytest.mark.parametrize("consumed", [False, True])
def test_set_a2a_service_takes_only_a_service(consumed):
    app = greet_app()
    if consumed:
        with serving(app):
            pass
    for wrong, shown in ((None, "'None' is not an instance of 'A2AService'"),
                         ({"card": {}}, "'dict' object is not an instance of 'A2AService'"),
                         (Plugin(), "'Plugin' object is not an instance of 'A2AService'")):
        with pytest.raises(TypeError) as info:
            app.set_a2a_service(wrong)
        assert str(info.value) == shown and info.value.__notes__ == ["while processing 'service'"]
