"""The middleware settings classes from Python: MiddlewareConfig (presets, builder methods
that change the object and return a copy, limits), the enterprise block with its security
header, audit, metrics and error-handler parts, the monitoring and rate-limit classes, and
the session, probe and health-monitor settings."""

import numpy as np
import pytest

from verided._verided import (
    AuditMiddlewareConfig, AuthRateLimitConfig, CsrfConfig, EnterpriseMiddlewareConfig,
    EnterpriseSecurityHeadersConfig, EntAuthConfig, ErrorHandlerConfig, HealthMonitorConfig, K8sProbeConfig,
    MetricsConfig, MiddlewareConfig, MonitoringConfig, RateLimitConfig, SessionConfig)


def flags(m):
    return (m.has_cors, m.logging, m.has_rate_limit, m.has_body_limit, m.has_security_headers)


# ---- MiddlewareConfig

def test_fresh_middleware_config_is_the_none_preset():
    m = MiddlewareConfig()
    assert repr(m) == ("MiddlewareConfig(cors=false, logging=false, rate_limit=false, body_limit=false, "
                       "security_headers=false)")
    assert flags(m) == flags(MiddlewareConfig.from_preset("none"))


@pytest.mark.parametrize("name, expected", [
    ("none", (False, False, False, False, False)),
    ("lightweight", (True, True, False, False, False)),
    ("standard", (True, True, True, True, False)),
    ("saas", (True, True, True, True, True)),
    ("enterprise", (True, True, True, True, True)),
])
def test_presets(name, expected):
    assert flags(MiddlewareConfig.from_preset(name)) == expected


def test_unknown_preset_name():
    with pytest.raises(ValueError, match=r"^unknown preset: Standard$"):
        MiddlewareConfig.from_preset("Standard")


def test_builder_changes_self_and_returns_an_independent_copy():
    a = MiddlewareConfig()
    b = a.with_body_limit(1024)
    assert b is not a and a.has_body_limit and b.has_body_limit
    b.enable_logging()
    assert b.logging and not a.logging
    chained = MiddlewareConfig().with_cors(["*"]).with_rate_limit(100)
    assert chained.has_cors and chained.has_rate_limit
    e = MiddlewareConfig.from_preset("enterprise")
    e.enable_security_headers()
    assert e.has_security_headers


@pytest.mark.parametrize("origins", [[], ["*"], ("https://a.example", "http://b.example:8080")])
def test_with_cors_accepts(origins):
    assert MiddlewareConfig().with_cors(origins).has_cors


@pytest.mark.parametrize("origins, message", [
    (["https://a.example", "ftp://b.example"], "origin: scheme ftp is not allowed (only http/https)"),
    ([""], "origin: must not be empty"),
    (["example.com"], "origin: must be 'http://...' or 'https://...' (or '*')"),
    (["https://a.example", "*"], None),
])
def test_with_cors_refusals_leave_the_object_unchanged(origins, message):
    m = MiddlewareConfig()
    with pytest.raises(ValueError) as excinfo:
        m.with_cors(origins)
    if message is not None:
        assert str(excinfo.value) == message
    assert not m.has_cors


def test_rate_and_body_limits():
    m = MiddlewareConfig()
    assert m.with_rate_limit(60000000).has_rate_limit
    assert m.with_body_limit(1073741824).has_body_limit
    with pytest.raises(ValueError) as excinfo:
        MiddlewareConfig().with_rate_limit(60000001)
    assert str(excinfo.value) == ("rate_limit: 60000001 rpm exceeds 60000000 rpm cap (1000000 rps \u00d7 60); "
                                  "above this is a misconfiguration")
    with pytest.raises(ValueError, match=r"^rate_limit: max_requests_per_minute must be > 0$"):
        MiddlewareConfig().with_rate_limit(0)
    with pytest.raises(ValueError, match=r"^body_limit: max_bytes 1073741825 exceeds 1 GiB cap \(1073741824\)$"):
        MiddlewareConfig().with_body_limit(1073741825)
    with pytest.raises(ValueError, match=r"^body_limit: max_bytes must be > 0$"):
        MiddlewareConfig().with_body_limit(0)


@pytest.mark.parametrize("call, error, arg", [
    (lambda m: m.with_cors("https://a.example"), TypeError, "origins"),
    (lambda m: m.with_rate_limit(-1), OverflowError, "max_requests_per_minute"),
    (lambda m: m.with_rate_limit(1.0), TypeError, "max_requests_per_minute"),
    (lambda m: m.with_body_limit(-1), OverflowError, "max_bytes"),
    (lambda m: m.with_enterprise({}), TypeError, "config"),
    (lambda m: m.with_enterprise(AuditMiddlewareConfig()), TypeError, "config"),
])
def test_builder_argument_errors(call, error, arg):
    m = MiddlewareConfig()
    with pytest.raises(error) as excinfo:
        call(m)
    assert excinfo.value.__notes__ == [f"while processing '{arg}'"]
    assert flags(m) == (False,) * 5


def test_with_enterprise_copies_and_accepts_subclasses():
    class Mine(EnterpriseMiddlewareConfig):
        pass

    m = MiddlewareConfig().with_enterprise(Mine.production())
    assert isinstance(m, MiddlewareConfig)


# ---- enterprise parts

def test_security_headers_defaults_factories_and_pairs():
    d = EnterpriseSecurityHeadersConfig()
    assert (d.csp, d.x_frame_options, d.referrer_policy, d.permissions_policy) == (
        "default-src 'self'", "DENY", None, None)
    assert d.to_header_pairs() == [
        ("content-security-policy", "default-src 'self'"),
        ("strict-transport-security", "max-age=31536000; includeSubDomains"),
        ("x-content-type-options", "nosniff"), ("x-frame-options", "DENY")]
    assert repr(d) == "EnterpriseSecurityHeadersConfig(hsts=true, x_content_type_options=true)"
    none = EnterpriseSecurityHeadersConfig(csp=None, x_frame_options=None)
    assert none.csp is None and none.x_frame_options is None
    assert [n for n, _ in none.to_header_pairs()] == ["strict-transport-security", "x-content-type-options"]
    assert EnterpriseSecurityHeadersConfig.permissive().to_header_pairs() == [("x-content-type-options", "nosniff")]
    assert EnterpriseSecurityHeadersConfig.strict().to_header_pairs()[0] == (
        "content-security-policy", "default-src 'none'; script-src 'self'; style-src 'self'")
    no_hsts = EnterpriseSecurityHeadersConfig(hsts=False, hsts_preload=True).to_header_pairs()
    assert "strict-transport-security" not in [n for n, _ in no_hsts]
    assert ("strict-transport-security", "max-age=0; preload") in EnterpriseSecurityHeadersConfig(
        hsts_max_age=0, hsts_include_subdomains=False, hsts_preload=True).to_header_pairs()
    raw = EnterpriseSecurityHeadersConfig("a\nb", referrer_policy="no-referrer", permissions_policy="x=()")
    assert raw.to_header_pairs()[0] == ("content-security-policy", "a\nb")
    assert raw.to_header_pairs()[-2:] == [("referrer-policy", "no-referrer"), ("permissions-policy", "x=()")]
    assert EnterpriseSecurityHeadersConfig.__text_signature__.startswith("(csp=..., hsts=True")
    with pytest.raises(OverflowError):
        EnterpriseSecurityHeadersConfig(hsts_max_age=-1)


def test_audit_config():
    a = AuditMiddlewareConfig(log_reads=True)
    assert repr(a) == "AuditMiddlewareConfig(enabled=false, log_reads=true, log_writes=false)"
    w = AuditMiddlewareConfig.writes_only()
    assert (w.enabled, w.log_reads, w.log_writes) == (True, False, True)
    assert repr(AuditMiddlewareConfig.all()) == "AuditMiddlewareConfig(enabled=true, log_reads=true, log_writes=true)"
    with pytest.raises(TypeError) as excinfo:
        AuditMiddlewareConfig(1)
    assert excinfo.value.__notes__ == ["while processing 'enabled'"]


def test_metrics_config():
    m = MetricsConfig()
    assert (m.enabled, m.endpoint, m.allow_unauthenticated) == (False, "/metrics", False)
    assert repr(m) == 'MetricsConfig(enabled=false, endpoint="/metrics")'
    s = MetricsConfig.enabled_at("/stats")
    assert (s.enabled, s.endpoint, s.allow_unauthenticated) == (True, "/stats", False)


def test_enterprise_defaults_and_factories():
    assert repr(EnterpriseMiddlewareConfig()) == (
        "EnterpriseMiddlewareConfig(auth_required=true, csrf_enabled=false, audit_enabled=false, "
        "metrics_enabled=false)")
    assert repr(EnterpriseMiddlewareConfig.development()) == (
        "EnterpriseMiddlewareConfig(auth_required=false, csrf_enabled=false, audit_enabled=false, "
        "metrics_enabled=true)")
    prod = EnterpriseMiddlewareConfig.production()
    assert repr(prod) == ("EnterpriseMiddlewareConfig(auth_required=true, csrf_enabled=false, audit_enabled=true, "
                          "metrics_enabled=true)")
    assert (prod.audit.log_writes, prod.audit.log_reads) == (True, False)
    assert prod.security_headers.csp == "default-src 'none'; script-src 'self'; style-src 'self'"
    assert repr(prod.error_handler) == "ErrorHandlerConfig(include_request_id=true, include_stack_trace=false)"
    dev = EnterpriseMiddlewareConfig.development()
    assert dev.security_headers.hsts is False and dev.error_handler.include_stack_trace is True


def test_enterprise_parts_are_copied_in_and_out():
    eh = ErrorHandlerConfig()
    eh.register_exception("Boom", 503, "BOOM")
    e = EnterpriseMiddlewareConfig(auth=EntAuthConfig(required=False), csrf=CsrfConfig.with_origins(["https://a.b"]),
                                   audit=AuditMiddlewareConfig.all(), metrics=MetricsConfig(True),
                                   security_headers=EnterpriseSecurityHeadersConfig.permissive(), error_handler=eh)
    assert e.auth.required is False and e.csrf.allowed_origins == ["https://a.b"]
    first, second = e.audit, e.audit
    assert first is not second and (first.enabled, first.log_reads, first.log_writes) == (True, True, True)
    assert e.metrics.enabled is True and e.security_headers.hsts is False


@pytest.mark.parametrize("kwargs, arg", [
    ({"auth": CsrfConfig()}, "auth"),
    ({"csrf": AuditMiddlewareConfig()}, "csrf"),
    ({"audit": {}}, "audit"),
    ({"metrics": "on"}, "metrics"),
    ({"security_headers": 1}, "security_headers"),
    ({"error_handler": MetricsConfig()}, "error_handler"),
])
def test_enterprise_refuses_other_types(kwargs, arg):
    with pytest.raises(TypeError) as excinfo:
        EnterpriseMiddlewareConfig(**kwargs)
    assert excinfo.value.__notes__ == [f"while processing '{arg}'"]


# ---- ErrorHandlerConfig

def test_format_error():
    eh = ErrorHandlerConfig()
    body = eh.format_error("oops", "E1")
    assert body == {"code": "E1", "error": "oops"} and list(body) == ["code", "error"]
    assert list(eh.format_error("oops", "E1", "req-1")) == ["code", "error", "request_id"]
    assert eh.format_error("oops", "E1", "")["request_id"] == ""
    assert "request_id" not in ErrorHandlerConfig(include_request_id=False).format_error("o", "E", "r")
    assert repr(ErrorHandlerConfig.development()) == (
        "ErrorHandlerConfig(include_request_id=true, include_stack_trace=true)")


def test_register_exception_names_and_checks():
    class Outer:
        class Inner(Exception):
            pass

    eh = ErrorHandlerConfig()
    eh.register_exception(Outer.Inner, 100, "A_1")
    eh.register_exception("Outer.Inner", 999, "B")
    eh.register_exception(int, 500, "INT")

    cases = [
        ((5, 500, "X"), "register_exception: exception_class must be a string class name or a Python exception type"),
        (("", 500, "X"), "register_exception: exception_class name must be non-empty"),
        (("E", 99, "X"), "register_exception: status 99 is not a valid HTTP status code (must be in 100..=999)"),
        (("E", 1000, "X"), "register_exception: status 1000 is not a valid HTTP status code (must be in 100..=999)"),
        (("E", 500, ""), "register_exception: code must be non-empty"),
        (("E", 500, "lower"),
         "register_exception: code lower must be ASCII upper-snake (only A-Z, 0-9, and underscore are allowed)"),
        (("E", 500, "A-B"),
         "register_exception: code A-B must be ASCII upper-snake (only A-Z, 0-9, and underscore are allowed)"),
    ]
    for args, message in cases:
        with pytest.raises(ValueError) as excinfo:
            eh.register_exception(*args)
        assert str(excinfo.value) == message
    with pytest.raises(OverflowError) as excinfo:
        eh.register_exception("E", 70000, "X")
    assert excinfo.value.__notes__ == ["while processing 'status'"]
    with pytest.raises(TypeError) as excinfo:
        eh.register_exception("E", 500, None)
    assert excinfo.value.__notes__ == ["while processing 'code'"]


# ---- monitoring and rate limits

def test_monitoring_config():
    m = MonitoringConfig()
    assert repr(m) == "MonitoringConfig(metrics=true, audit=true)"
    assert (m.health_path, m.metrics_path, m.metrics_allow_unauthenticated) == ("/health", "/metrics", False)
    assert MonitoringConfig(health_path="").health_path == ""
    with pytest.raises(TypeError) as excinfo:
        MonitoringConfig(metrics_path=None)
    assert excinfo.value.__notes__ == ["while processing 'metrics_path'"]


def test_auth_rate_limit_config():
    d = AuthRateLimitConfig()
    assert repr(d) == "AuthRateLimitConfig(authenticated_rpm=1000, anonymous_rpm=60, burst_size=50, retry_after_secs=60)"
    z = AuthRateLimitConfig(authenticated_rpm=0, retry_after_secs=0)
    assert (z.authenticated_rpm, z.retry_after_secs) == (0, 1)
    for bad in (-1, 2**32):
        with pytest.raises(OverflowError) as excinfo:
            AuthRateLimitConfig(burst_size=bad)
        assert excinfo.value.__notes__ == ["while processing 'burst_size'"]


def test_rate_limit_config():
    assert repr(RateLimitConfig.strict()) == "RateLimitConfig(max_requests=100, window_secs=60)"
    assert repr(RateLimitConfig.standard()) == repr(RateLimitConfig()) == (
        "RateLimitConfig(max_requests=1000, window_secs=60)")
    z = RateLimitConfig(0, 0)
    assert (z.max_requests, z.window_secs) == (0, 0)
    with pytest.raises(OverflowError):
        RateLimitConfig(-1)


# Every rate, size and window a request is measured against: a bool is no count (True would
# be a limit of 1), a float or text is no count, and a negative or a number beyond the
# type's range is refused rather than wrapped.
LIMIT_CONTROLS = [
    (lambda n: MiddlewareConfig().with_rate_limit(n), "max_requests_per_minute"),
    (lambda n: MiddlewareConfig().with_body_limit(n), "max_bytes"),
    (lambda n: RateLimitConfig(max_requests=n), "max_requests"),
    (lambda n: RateLimitConfig(window_secs=n), "window_secs"),
    (lambda n: AuthRateLimitConfig(authenticated_rpm=n), "authenticated_rpm"),
    (lambda n: AuthRateLimitConfig(anonymous_rpm=n), "anonymous_rpm"),
    (lambda n: AuthRateLimitConfig(burst_size=n), "burst_size"),
    (lambda n: AuthRateLimitConfig(retry_after_secs=n), "retry_after_secs"),
]
HOSTILE_COUNTS = [
    (True, TypeError), (False, TypeError), (1.0, TypeError), (-0.0, TypeError), (float("nan"), TypeError),
    (float("inf"), TypeError), (1e308, TypeError), ("60", TypeError), (None, TypeError),
    (-1, OverflowError), (2 ** 64, OverflowError),
]


@pytest.mark.parametrize("control, arg", LIMIT_CONTROLS, ids=[a for _, a in LIMIT_CONTROLS])
@pytest.mark.parametrize("given, error", HOSTILE_COUNTS, ids=[repr(g) for g, _ in HOSTILE_COUNTS])
def test_limits_refuse_what_is_no_count(control, arg, given, error):
    with pytest.raises(error) as excinfo:
        control(given)
    assert excinfo.value.__notes__ == [f"while processing '{arg}'"]


# ---- sessions, probes, health monitor

def test_session_config():
    s = SessionConfig()
    assert (s.cookie_name, s.header_name, s.same_site) == ("velder_session", "X-Session-Id", "Lax")
    assert (s.set_cookie, s.http_only, s.secure) == (True, True, False)
    assert repr(s) == "SessionConfig(cookie=velder_session, secure=false)"
    assert SessionConfig(same_site="strict").same_site == "strict"
    assert SessionConfig(secure=np.bool_(True)).secure is True


def test_probe_config():
    p = K8sProbeConfig()
    assert repr(p) == 'K8sProbeConfig(liveness="/healthz", readiness="/readyz", startup="/startupz")'
    odd = K8sProbeConfig(liveness_path="health", readiness_path='r"q')
    assert odd.liveness_path == "health"
    assert repr(odd) == 'K8sProbeConfig(liveness="health", readiness="r\\"q", startup="/startupz")'


def test_health_monitor_config():
    h = HealthMonitorConfig()
    assert repr(h) == "HealthMonitorConfig(interval=30s, history=100, alert_degraded=true, alert_unhealthy=true)"
    assert repr(HealthMonitorConfig(0, 0, False)) == (
        "HealthMonitorConfig(interval=0s, history=0, alert_degraded=false, alert_unhealthy=true)")
    with pytest.raises(OverflowError) as excinfo:
        HealthMonitorConfig(check_interval_secs=-1)
    assert excinfo.value.__notes__ == ["while processing 'check_interval_secs'"]
    with pytest.raises(TypeError) as excinfo:
        HealthMonitorConfig(alert_on_degraded=1)
    assert excinfo.value.__notes__ == ["while processing 'alert_on_degraded'"]


@pytest.mark.parametrize("obj, attr", [
    (SessionConfig(), "secure"), (K8sProbeConfig(), "liveness_path"), (HealthMonitorConfig(), "history_size"),
    (MonitoringConfig(), "metrics"), (RateLimitConfig(), "max_requests"), (MetricsConfig(), "endpoint"),
    (EnterpriseMiddlewareConfig(), "auth"), (ErrorHandlerConfig(), "include_request_id"),
    (MiddlewareConfig(), "logging"),
])
def test_attributes_are_read_only(obj, attr):
    with pytest.raises(AttributeError):
        setattr(obj, attr, getattr(obj, attr))
