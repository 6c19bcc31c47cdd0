"""The authentication settings classes from Python: ApiKeyConfig, RbacConfig, AuthGuard,
EntAuthConfig and CsrfConfig (defaults, argument checks, origin validation, copies and
representations)."""

import pytest

from verided._verided import ApiKeyConfig, AuthGuard, CsrfConfig, EntAuthConfig, RbacConfig


def test_api_key_config_keeps_only_a_count():
    c = ApiKeyConfig(["secret-one", "secret-one"])
    assert (c.header_name, c.query_param, c.key_count) == ("X-API-Key", None, 2)
    assert repr(c) == 'ApiKeyConfig(header_name="X-API-Key", query_param=None, key_count=2)'
    assert "secret" not in repr(c)
    q = ApiKeyConfig(("k",), header_name="Authorization", query_param="api_key")
    assert repr(q) == 'ApiKeyConfig(header_name="Authorization", query_param=Some("api_key"), key_count=1)'
    assert ApiKeyConfig([]).key_count == 0
    with pytest.raises(AttributeError):
        c.header_name = "X"
    assert "constant-time comparison" in ApiKeyConfig.__doc__


def test_rbac_config_defaults_and_fresh_copies():
    empty = RbacConfig()
    assert (empty.roles, empty.route_permissions, empty.deny_by_default) == ({}, {}, True)
    assert repr(empty) == "RbacConfig(roles=0, route_permissions=0, deny_by_default=true)"
    c = RbacConfig({"admin": ["*"], "user": ("users.read", "users.list")}, {"GET /api/users": "users.read"}, False)
    assert c.roles == {"admin": ["*"], "user": ["users.read", "users.list"]}
    assert c.route_permissions == {"GET /api/users": "users.read"}
    assert repr(c) == "RbacConfig(roles=2, route_permissions=1, deny_by_default=false)"
    roles = c.roles
    roles["admin"].append("x")
    roles["new"] = []
    assert c.roles == {"admin": ["*"], "user": ["users.read", "users.list"]}


def test_auth_guard_rules_and_reprs():
    assert repr(AuthGuard.require_auth()) == "RequireAuth"
    assert repr(AuthGuard.require_role("admin")) == 'RequireRole("admin")'
    assert repr(AuthGuard.require_role('a"b')) == 'RequireRole("a\\"b")'
    assert repr(AuthGuard.require_permission("users.read")) == 'RequirePermission("users.read")'
    assert repr(AuthGuard.require_any_role(["admin", "ops"])) == 'RequireAnyRole(["admin", "ops"])'
    assert repr(AuthGuard.require_any_role([])) == "RequireAnyRole([])"
    assert repr(AuthGuard.require_all_permissions(("a", "b"))) == 'RequireAllPermissions(["a", "b"])'
    with pytest.raises(TypeError):
        AuthGuard()
    assert AuthGuard.__doc__ == "Authentication guard for handlers and endpoints."
    assert AuthGuard.require_role.__text_signature__ == "(role)"


def test_ent_auth_config():
    c = EntAuthConfig()
    assert (c.jwt_secret_env, c.algorithms, c.required) == ("JWT_SECRET", ["HS256"], True)
    assert repr(c) == 'EntAuthConfig(jwt_secret_env="JWT_SECRET", algorithms=["HS256"], required=true)'
    assert EntAuthConfig(algorithms=[]).algorithms == []
    assert EntAuthConfig("K", ["RS256"], False).algorithms == ["RS256"]
    c.algorithms.append("HS512")
    assert c.algorithms == ["HS256"]
    assert "**JWT-HMAC only.**" in EntAuthConfig.__doc__


def test_csrf_config_defaults_and_with_origins():
    c = CsrfConfig()
    assert (c.enabled, c.allowed_origins) == (False, [])
    assert repr(c) == "CsrfConfig(enabled=false, allowed_origins=[])"
    w = CsrfConfig.with_origins(["*"])
    assert (w.enabled, w.allowed_origins) == (True, ["*"])
    both = CsrfConfig(True, ("https://a.example", "https://a.example"))
    assert both.allowed_origins == ["https://a.example", "https://a.example"]
    assert repr(both) == 'CsrfConfig(enabled=true, allowed_origins=["https://a.example", "https://a.example"])'
    assert CsrfConfig.with_origins([]).enabled is True


@pytest.mark.parametrize("origin, message", [
    ("", "origin: must not be empty"),
    ("https://a\0b", "origin: input contains NUL byte (rejected)"),
    ("https://" + "a" * 1020, "origin: input exceeds 1024-char limit (len=1028)"),
    ("ftp://a.example", 'origin: scheme "ftp" is not allowed (only http/https)'),
    ("HTTPS://a.example", 'origin: scheme "HTTPS" is not allowed (only http/https)'),
    ("https://", "origin: host portion is empty"),
    ("https://" + "a" * 254, "origin: host exceeds DNS limit of 253 chars"),
    ("example.com", "origin: must be 'http://...' or 'https://...' (or '*')"),
])
def test_csrf_origins_are_validated_even_when_disabled(origin, message):
    for build in (lambda: CsrfConfig(False, ["https://ok.example", origin]),
                  lambda: CsrfConfig.with_origins(["https://ok.example", origin])):
        with pytest.raises(ValueError) as excinfo:
            build()
        assert str(excinfo.value) == message


@pytest.mark.parametrize("call, arg", [
    (lambda: ApiKeyConfig("key"), "valid_keys"),
    (lambda: ApiKeyConfig({"key"}), "valid_keys"),
    (lambda: ApiKeyConfig(["k"], header_name=None), "header_name"),
    (lambda: ApiKeyConfig(["k"], query_param=3), "query_param"),
    (lambda: RbacConfig({"admin": "*"}), "roles"),
    (lambda: RbacConfig(route_permissions={"GET /": ["a"]}), "route_permissions"),
    (lambda: RbacConfig(deny_by_default=None), "deny_by_default"),
    (lambda: AuthGuard.require_role(None), "role"),
    (lambda: AuthGuard.require_any_role("admin"), "roles"),
    (lambda: AuthGuard.require_all_permissions({"a"}), "perms"),
    (lambda: EntAuthConfig(jwt_secret_env=None), "jwt_secret_env"),
    (lambda: EntAuthConfig(algorithms="HS256"), "algorithms"),
    (lambda: EntAuthConfig(required=1), "required"),
    (lambda: CsrfConfig(enabled=None), "enabled"),
    (lambda: CsrfConfig(allowed_origins="https://a.example"), "allowed_origins"),
    (lambda: CsrfConfig.with_origins("https://a.example"), "origins"),
])
def test_argument_errors_name_the_argument(call, arg):
    with pytest.raises(TypeError) as excinfo:
        call()
    assert excinfo.value.__notes__ == [f"while processing '{arg}'"]
