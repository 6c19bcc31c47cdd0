"""ServiceClient and JsonServiceClient from Python: constructor checks, refusals, the
exception family with its messages and body excerpts, and the JSON conversion of request
bodies. The service clients refuse loopback, so their answered requests go to a public
address through a loopback forward proxy (HTTP_PROXY): the egress guard still judges the
public target first, and the proxy answers for it."""

import json
import re

import pytest

import verided._verided as native
from upstream_support import Upstream

PUBLIC = "http://93.184.216.34"


@pytest.fixture(autouse=True)
def no_proxy_environment(monkeypatch):
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy",
                 "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)


@pytest.fixture
def proxy(monkeypatch):
    server = Upstream()
    monkeypatch.setenv("http_proxy", server.url)
    yield server
    server.close()


CLIENTS = [
    (native.ServiceClient, "get", "post", "put", "delete"),
    (native.JsonServiceClient, "get_typed", "post_typed", "put_typed", "delete_typed"),
]


@pytest.mark.parametrize("cls, get, post, put, delete", CLIENTS)
def test_typed_calls_through_the_guard(proxy, cls, get, post, put, delete):
    client = cls(PUBLIC + "/api///", bearer_token="tok", headers={"X-Team": "a"})
    assert getattr(client, get)("//users")["path"] == "/api/users"
    sent = proxy.seen[-1]
    assert sent["target"] == "http://93.184.216.34/api/users"
    headers = dict(sent["headers"])
    assert headers["Authorization"] == "Bearer tok" and headers["X-Team"] == "a"
    assert "content-type" not in {k.lower() for k in headers}
    answer = getattr(client, post)("/u", {"b": 1, "a": [True, None, 1.5]})
    assert proxy.seen[-1]["body"] == '{"a":[true,null,1.5],"b":1}'
    assert list(json.loads(answer["body"])) == ["a", "b"]
    assert getattr(client, put)("/u", {})["method"] == "PUT"
    assert getattr(client, delete)("")["path"] == "/api"


@pytest.mark.parametrize("cls, get, post, put, delete", CLIENTS)
def test_decoded_values_and_failures(proxy, cls, get, post, put, delete):
    client = cls(PUBLIC)
    call = getattr(client, get)
    routes = {
        "/list": (200, "[1, 2]", []), "/null": (200, "null", []), "/big": (200, "9223372036854775808", []),
        "/neg": (200, "-9223372036854775808", []), "/keys": (200, '{"b": 1, "a": 2}', []),
        "/spaces": (200, '{"a": 1}  \n\n', []), "/trailing": (200, '{"a": 1} x', []),
        "/empty": (204, "", []), "/deep": (200, "[" * 128 + "]" * 128, []),
        "/deep127": (200, "[" * 127 + "]" * 127, []),
        "/long": (404, "x" * 10000, []), "/exact": (404, "y" * 512, []),
        "/k4096": (500, "z" * 4096, []), "/k4097": (500, "z" * 4097, []),
    }
    proxy.routes.update(routes)
    assert call("/list") == [1, 2] and call("/null") is None
    assert call("/big") == 9223372036854775808 and call("/neg") == -9223372036854775808
    assert list(call("/keys")) == ["a", "b"] and call("/spaces") == {"a": 1}
    assert call("/deep127") is not None
    with pytest.raises(native.ServiceClientDeserializeError) as caught:
        call("/trailing")
    assert "error=trailing characters at line 1 column" in str(caught.value)
    with pytest.raises(native.ServiceClientDeserializeError) as caught:
        call("/empty")
    assert str(caught.value) == "deserialize_response status=204 error=EOF while parsing a value at line 1 column 0 body="
    with pytest.raises(native.ServiceClientDeserializeError, match="recursion limit exceeded"):
        call("/deep")
    with pytest.raises(native.ServiceClientHttpStatusError) as caught:
        call("/long")
    assert str(caught.value) == "http_status status=404 body=" + "x" * 512 + "... [truncated 3610 bytes]"
    with pytest.raises(native.ServiceClientHttpStatusError) as caught:
        call("/exact")
    assert str(caught.value) == "http_status status=404 body=" + "y" * 512
    with pytest.raises(native.ServiceClientHttpStatusError) as caught:
        call("/k4096")
    assert str(caught.value).endswith("z" * 512 + "... [truncated 3584 bytes]")
    with pytest.raises(native.ServiceClientHttpStatusError) as caught:
        call("/k4097")
    assert str(caught.value).endswith("... [truncated 3607 bytes]")
    assert isinstance(caught.value, native.ServiceClientError)


def test_raw_methods_return_any_status(proxy):
    proxy.routes["/boom"] = (500, "not json", [])
    client = native.ServiceClient(PUBLIC)
    raw = client.get_raw("/boom")
    assert (raw.status, raw.body) == (500, "not json")
    assert client.post_raw("/p", {"x": 1}).status == 200
    assert proxy.seen[-1]["body"] == '{"x":1}'


def test_request_body_conversion(proxy):
    import decimal

    class Named:
        def __str__(self):
            return "named"

    class Text(str):
        def __str__(self):
            return "other"

    client = native.ServiceClient(PUBLIC)
    client.post("/p", {
        "none": None, "t": True, "zero": 0, "neg": -1, "max": 2**63 - 1, "over": 2**63, "min": -2**63,
        "huge": 10**400, "negzero": -0.0, "dec": decimal.Decimal("1.5"),
        "sub": Text("own"), "tuple": (1, 2), "nested": {"l": [{"d": {}}], "e": []},
    })
    sent = json.loads(proxy.seen[-1]["body"])
    assert sent["none"] is None and sent["t"] is True and sent["zero"] == 0 and sent["neg"] == -1
    assert sent["max"] == 2**63 - 1 and sent["over"] == 2**63 and sent["min"] == -2**63
    assert sent["huge"] == 10**400 and type(sent["over"]) is int
    assert str(sent["negzero"]) == "-0.0" and sent["dec"] == 1.5
    assert sent["sub"] == "own" and sent["tuple"] == [1, 2]
    # An object JSON cannot carry is refused naming its field, never sent as its str().
    with pytest.raises(TypeError, match="^field 'obj' is of Python type 'Named'"):
        client.post("/p", {"obj": Named()})
    assert sent["nested"] == {"e": [], "l": [{"d": {}}]}
    assert list(sent) == sorted(sent)


@pytest.mark.parametrize("body, field", [
    ({"nan": float("nan")}, "nan"),
    ({"rate": {"per_second": float("inf")}}, "rate.per_second"),
    ({"samples": [1.0, float("-inf")]}, "samples[1]"),
])
def test_a_body_json_cannot_carry_is_refused_naming_the_field_and_nothing_is_sent(proxy, body, field):
    before = len(proxy.seen)
    with pytest.raises(ValueError, match=re.escape(f"field '{field}' is NaN or an infinity")):
        native.ServiceClient(PUBLIC).post("/p", body)
    assert len(proxy.seen) == before


def test_numpy_scalars_convert_by_value(proxy):
    numpy = pytest.importorskip("numpy")
    native.ServiceClient(PUBLIC).post("/p", {"b": numpy.bool_(True), "i": numpy.int64(-3), "f": numpy.float32(0.5)})
    assert json.loads(proxy.seen[-1]["body"]) == {"b": True, "f": 0.5, "i": -3}


def test_body_conversion_failures_send_nothing(proxy):
    client = native.JsonServiceClient(PUBLIC)
    looped = {}
    looped["self"] = looped
    deep = []
    for _ in range(200):
        deep = [deep]

    class Raises:
        def __str__(self):
            raise KeyError("from str")

    cases = [
        ({1: "x"}, TypeError, "the value: dict keys must be strings, not 'int'"),
        ({None: "x"}, TypeError, "the value: dict keys must be strings, not 'NoneType'"),
        (looped, RecursionError, "a value may nest at most 128 levels of lists and dicts"),
        ({"deep": deep}, RecursionError, "a value may nest at most 128 levels of lists and dicts"),
        ({"k": Raises()}, TypeError, "field 'k' is of Python type 'Raises', which JSON cannot carry: pass a dict, "
                                     "list, str, number, bool or None (dataclasses.asdict(x) for a dataclass)"),
    ]
    for body, error, message in cases:
        with pytest.raises(error) as caught:
            client.post_typed("/p", body)
        assert str(caught.value) == message
    for body, text in [([1], "'list' object is not an instance of 'dict'"), (None, "'None' is not an instance of 'dict'")]:
        with pytest.raises(TypeError) as caught:
            client.post_typed("/p", body)
        assert (str(caught.value), caught.value.__notes__) == (text, ["while processing 'body'"])
    with pytest.raises(TypeError) as caught:
        client.get_typed(42)
    assert (str(caught.value), caught.value.__notes__) == ("'int' object is not an instance of 'str'",
                                                            ["while processing 'path'"])
    assert proxy.seen == []


@pytest.mark.parametrize("cls", [native.ServiceClient, native.JsonServiceClient])
def test_refusals(cls):
    with pytest.raises(native.ServiceClientHttpError) as caught:
        cls("http://127.0.0.1:9").get_raw("/x") if cls is native.ServiceClient else cls("http://127.0.0.1:9").get_typed("x")
    assert str(caught.value) == "http: SSRF blocked: URL points to private/loopback network"
    empty = cls("")
    with pytest.raises(native.ServiceClientInvalidPathError) as caught:
        empty.get("x") if cls is native.ServiceClient else empty.get_typed("x")
    assert str(caught.value) == "invalid_path: base URL is empty"
    listed = cls("https://api.example.com", allowed_hosts=[])
    with pytest.raises(native.ServiceClientHttpError) as caught:
        listed.delete("x") if cls is native.ServiceClient else listed.delete_typed("x")
    assert str(caught.value) == "http: SSRF blocked: host 'api.example.com' is not in the allowed hosts list"
    with pytest.raises(native.ServiceClientInvalidHeaderError) as caught:
        cls("https://a.example", headers={"Bad Name": "v"})
    assert str(caught.value) == "invalid_header: invalid header name: invalid HTTP header name"
    with pytest.raises(native.ServiceClientInvalidHeaderError) as caught:
        cls("https://a.example", bearer_token="a\nb")
    assert str(caught.value) == "invalid_header: invalid header value: failed to parse header value"
    cls("https://a.example", bearer_token="a\tb")


@pytest.mark.parametrize("value, shown", [(-1, "-1"), (float("nan"), "NaN"), (float("inf"), "inf"),
                                          (1e20, "100000000000000000000")])
def test_timeout_checks(value, shown):
    with pytest.raises(ValueError) as caught:
        native.ServiceClient("https://a.example", timeout_secs=value)
    assert str(caught.value) == ("timeout_secs must be a finite, non-negative duration value representable as a "
                                 f"Duration (got {shown})")
    native.JsonServiceClient("https://a.example", timeout_secs=0)
    native.ServiceClient("https://a.example", timeout_secs=10)
    with pytest.raises(TypeError) as caught:
        native.ServiceClient("https://a.example", timeout_secs=None)
    assert caught.value.__notes__ == ["while processing 'timeout_secs'"]


def test_bearer_and_header_precedence(proxy):
    native.ServiceClient(PUBLIC, bearer_token="t", headers={"Authorization": "Basic x"}).get("/")
    assert [v for k, v in proxy.seen[-1]["headers"] if k.lower() == "authorization"] == ["Basic x"]
    native.ServiceClient(PUBLIC, bearer_token="t", headers={"authorization": "Basic x"}).get("/")
    assert sorted(v for k, v in proxy.seen[-1]["headers"] if k.lower() == "authorization") == ["Basic x", "Bearer t"]


def test_reprs_and_signatures():
    assert repr(native.ServiceClient("X/")) == "ServiceClient(base_url='X/', ssrf_protection=enabled)"
    assert repr(native.JsonServiceClient("https://a/")) == "JsonServiceClient(base_url='https://a/', typed=True)"
    assert native.ServiceClient.__text_signature__ == (
        "(base_url, *, allowed_hosts=None, timeout_secs=30.0, bearer_token=None, headers=None)")
    with pytest.raises(TypeError) as caught:
        native.ServiceClient("https://a.example", allowed_hosts="a.example")
    assert caught.value.__notes__ == ["while processing 'allowed_hosts'"]
    for cls in (native.ServiceClientHttpError, native.ServiceClientHttpStatusError, native.ServiceClientSerializeError,
                native.ServiceClientDeserializeError, native.ServiceClientInvalidPathError,
                native.ServiceClientInvalidHeaderError):
        assert issubclass(cls, native.ServiceClientError)
