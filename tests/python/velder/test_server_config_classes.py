"""The server description classes from Python: VelderConfig, Preset, HandlerParam,
HandlerInfo and WsMessage (defaults, argument checks with their notes, read-only
attributes, representations and docstrings)."""

import numpy as np
import pytest

from verided._verided import HandlerInfo, HandlerParam, Preset, VelderConfig, WsMessage


def note_of(excinfo):
    return getattr(excinfo.value, "__notes__", [])


def test_velder_config_defaults():
    c = VelderConfig()
    assert (c.host, c.port, c.cli_name) == ("0.0.0.0", 3000, None)
    assert (c.enable_api, c.enable_cli, c.enable_mcp, c.enable_a2a) == (True, True, True, True)
    assert c.mcp_allowed_origins == [] and c.mcp_allowed_hosts == []
    assert c.a2a_allowed_origins == [] and c.a2a_allowed_hosts == []
    assert (c.mcp_allow_absent_origin, c.a2a_allow_absent_origin) == (False, False)
    assert c.graceful_shutdown_timeout_secs == 30
    assert (c.header_read_timeout_secs, c.keep_alive_timeout_secs) == (30.0, 75.0)
    assert c.enable_auth is None and c.max_workers is None
    assert c.enable_monitoring is False and c.enable_builtin_root_route is True
    assert (c.max_response_fanout, c.mcp_max_response_fanout, c.event_bus_capacity) == (65536, 8192, 256)
    assert repr(c) == 'VelderConfig(host="0.0.0.0", port=3000, enable_api=true, enable_cli=true, enable_mcp=true)'
    assert c.bind_address() == "0.0.0.0:3000"


def test_velder_config_fields_round_trip():
    c = VelderConfig("::1", 8080, None, "tool", False, False, False, ("b", "a", "b"), ["h2", "h1"], 0, False,
                     True, 0, False, None, None, None, np.bool_(True), enable_a2a=False,
                     a2a_allowed_origins=["b", "a"], a2a_allowed_hosts=[], a2a_allow_absent_origin=True)
    assert c.port == 8080 and c.cli_name == "tool"
    assert c.mcp_allowed_origins == ["a", "b"] and c.mcp_allowed_hosts == ["h1", "h2"]
    assert sorted(c.a2a_allowed_origins) == ["a", "b"]
    assert c.enable_auth is False and c.max_workers == 0 and c.graceful_shutdown_timeout_secs == 0
    assert (c.max_response_fanout, c.mcp_max_response_fanout, c.event_bus_capacity) == (65536, 8192, 256)
    assert c.mcp_allow_absent_origin is True and c.enable_a2a is False and c.a2a_allow_absent_origin is True
    assert c.bind_address() == "::1:8080"
    first = c.mcp_allowed_origins
    first.append("z")
    assert c.mcp_allowed_origins == ["a", "b"]


@pytest.mark.parametrize("kwargs, port", [
    ({"port": 8080, "api_port": 9090}, 9090),
    ({"port": 8080, "api_port": None}, 8080),
    ({"api_port": 7000}, 7000),
    ({"port": 0}, 0),
    ({"port": 65535}, 65535),
])
def test_velder_config_port_and_api_port(kwargs, port):
    assert VelderConfig(**kwargs).port == port


@pytest.mark.parametrize("kwargs, error, arg", [
    ({"port": 65536}, OverflowError, "port"),
    ({"port": -1}, OverflowError, "port"),
    ({"api_port": 70000}, OverflowError, "api_port"),
    ({"host": None}, TypeError, "host"),
    ({"enable_api": None}, TypeError, "enable_api"),
    ({"enable_api": 1}, TypeError, "enable_api"),
    ({"mcp_allowed_origins": "https://a.example"}, TypeError, "mcp_allowed_origins"),
    ({"mcp_allowed_hosts": {"a"}}, TypeError, "mcp_allowed_hosts"),
    ({"a2a_allowed_origins": ["a", 1]}, TypeError, "a2a_allowed_origins"),
    ({"graceful_shutdown_timeout_secs": -1}, OverflowError, "graceful_shutdown_timeout_secs"),
    ({"graceful_shutdown_timeout_secs": 2**64}, OverflowError, "graceful_shutdown_timeout_secs"),
    ({"max_workers": 1.5}, TypeError, "max_workers"),
    ({"enable_auth": 1}, TypeError, "enable_auth"),
    # A conversion failure wins over a zero ceiling given before it.
    ({"event_bus_capacity": 0, "a2a_allow_absent_origin": "yes"}, TypeError, "a2a_allow_absent_origin"),
])
def test_velder_config_argument_errors_carry_the_note(kwargs, error, arg):
    with pytest.raises(error) as excinfo:
        VelderConfig(**kwargs)
    assert note_of(excinfo) == [f"while processing '{arg}'"]


def test_velder_config_wire_time_limits():
    c = VelderConfig(header_read_timeout_secs=0.25, keep_alive_timeout_secs=2)
    assert (c.header_read_timeout_secs, c.keep_alive_timeout_secs) == (0.25, 2.0)
    # Whole milliseconds, rounded up so that no positive time-out becomes zero.
    assert VelderConfig(header_read_timeout_secs=0.0001).header_read_timeout_secs == 0.001
    for name in ("header_read_timeout_secs", "keep_alive_timeout_secs"):
        for bad in (0, -1.0, float("nan"), float("inf"), 2.0**32):
            expected = rf"^{name} must be a positive, finite number of seconds \(got "
            with pytest.raises(ValueError, match=expected):
                VelderConfig(**{name: bad})
    with pytest.raises(TypeError):
        VelderConfig(header_read_timeout_secs="30")


def test_velder_config_ceilings_are_checked_in_order():
    with pytest.raises(ValueError, match=r"^event_bus_capacity must be at least 1 \(a zero-capacity"):
        VelderConfig(event_bus_capacity=0, max_response_fanout=0)
    with pytest.raises(ValueError, match=r"^mcp_max_response_fanout must be at least 1 \(a zero ceiling would "
                                         r"reject every non-empty MCP tool result\)$"):
        VelderConfig(mcp_max_response_fanout=0, max_response_fanout=0)
    with pytest.raises(ValueError, match=r"^max_response_fanout must be at least 1"):
        VelderConfig(max_response_fanout=0)


def test_velder_config_binding_and_immutability():
    with pytest.raises(TypeError):
        VelderConfig(*range(19))
    with pytest.raises(TypeError):
        VelderConfig(bogus=1)
    c = VelderConfig()
    with pytest.raises(AttributeError):
        c.port = 1
    assert c != VelderConfig() and c == c
    assert 'VelderConfig(host="a\\"b"' in repr(VelderConfig(host='a"b'))


def test_velder_config_signature_and_docs():
    sig = VelderConfig.__text_signature__
    assert sig.startswith('(host="0.0.0.0", port=3000, api_port=None, cli_name=None, enable_api=True')
    assert sig.endswith('mcp_allow_absent_origin=False, *, enable_a2a=True, a2a_allowed_origins=None, '
                        'a2a_allowed_hosts=None, a2a_allow_absent_origin=False, '
                        'header_read_timeout_secs=30.0, keep_alive_timeout_secs=75.0)')
    doc = VelderConfig.__doc__
    assert doc.startswith("Configuration for a Velder server.\n\nArgs:\n    host: Bind address")
    assert "    enable_auth: Tri-state auth toggle" in doc and "a2a_allowed_origins" not in doc
    assert VelderConfig.bind_address.__doc__ == "The full bind address (host:port)."
    assert VelderConfig.host.__doc__ == "The bind address."


def test_presets_by_name_and_constructor():
    for name, made in [("none", Preset.none_preset()), ("lightweight", Preset.lightweight()),
                       ("standard", Preset.standard()), ("saas", Preset.saas()),
                       ("enterprise", Preset.enterprise())]:
        assert repr(Preset(name)) == repr(made) == f"Preset.{name}"
    assert Preset("saas") != Preset("saas")
    assert Preset.standard.__doc__ == "Strict CORS + rate limit + logging + body limit."
    assert Preset.__doc__.splitlines()[-1] == '- ``"enterprise"`` -- SaaS + stricter limits'


@pytest.mark.parametrize("name, shown", [("Standard", '"Standard"'), (" standard", '" standard"'), ("", '""')])
def test_preset_unknown_name(name, shown):
    with pytest.raises(ValueError) as excinfo:
        Preset(name)
    assert str(excinfo.value) == (f"unknown preset: {shown}, must be one of: none, lightweight, standard, saas, "
                                  "enterprise")


@pytest.mark.parametrize("bad", [None, 3])
def test_preset_name_must_be_text(bad):
    with pytest.raises(TypeError) as excinfo:
        Preset(bad)
    assert note_of(excinfo) == ["while processing 'name'"]


def test_handler_param():
    p = HandlerParam("limit")
    assert (p.name, p.required) == ("limit", True)
    assert repr(p) == 'HandlerParam("limit", required=true)'
    assert repr(HandlerParam("q", "int", False, "query")) == 'HandlerParam("q", required=false)'
    for text in ("string", "str", "integer", "int", "number", "float", "boolean", "bool", "object", "dict",
                 "array", "list", "any"):
        HandlerParam("x", text)
    with pytest.raises(ValueError, match=r'^unknown param type: "Integer"$'):
        HandlerParam("x", "Integer")
    with pytest.raises(AttributeError):
        p.name = "other"
    assert HandlerParam.__text_signature__ == '(name, param_type="string", required=True, description=None)'


@pytest.mark.parametrize("args, arg", [
    (("x", None), "param_type"),
    (("x", "string", 0), "required"),
    ((None,), "name"),
    # A conversion failure of a later argument wins over an unknown type text.
    (("x", "Nope", True, 5), "description"),
])
def test_handler_param_argument_errors(args, arg):
    with pytest.raises(TypeError) as excinfo:
        HandlerParam(*args)
    assert note_of(excinfo) == [f"while processing '{arg}'"]


def test_handler_info():
    h = HandlerInfo("/users", "get")
    assert (h.path, h.method, h.description, h.tags) == ("/users", "get", None, [])
    assert repr(h) == 'HandlerInfo(path="/users", method="get")'
    tagged = HandlerInfo("/a", "POST", "d", ("b", "a", "b"))
    assert tagged.tags == ["b", "a", "b"] and tagged.description == "d"
    tagged.tags.append("c")
    assert tagged.tags == ["b", "a", "b"]
    for bad in ("tag", {"a"}, ["a", 1]):
        with pytest.raises(TypeError) as excinfo:
            HandlerInfo("/a", "GET", tags=bad)
        assert note_of(excinfo) == ["while processing 'tags'"]


def test_ws_message():
    m = WsMessage("conn-1", "hello")
    assert (m.sender_id, m.content) == ("conn-1", "hello")
    assert repr(m) == "WsMessage(sender=conn-1, content=hello)"
    assert repr(WsMessage("c", "x" * 50)) == f"WsMessage(sender=c, content={'x' * 50})"
    assert repr(WsMessage("c", "x" * 51)) == f"WsMessage(sender=c, content={'x' * 50}...)"
    # A cut inside a multi-byte character backs off to the character's start.
    assert repr(WsMessage("c", "x" * 49 + "é")) == f"WsMessage(sender=c, content={'x' * 49}...)"
    with pytest.raises(TypeError):
        WsMessage("c")
    with pytest.raises(AttributeError):
        m.content = "x"
    assert "```python" in WsMessage.__doc__
