"""The JSON-RPC value classes from Python: identifiers (forms, equality, the hash checked
against an independent SipHash-1-3), error objects with the reserved codes, requests,
notifications and responses with their texts, dicts, validation and representations."""

import struct

import pytest

from verided._verided import JsonRpcError, JsonRpcId, JsonRpcRequest, JsonRpcResponse

MASK = (1 << 64) - 1


def _rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash(data, k0=0, k1=0, c_rounds=1, d_rounds=3):
    """SipHash written out from its definition; SipHash-1-3 by default."""
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def rnd():
        v[0] = (v[0] + v[1]) & MASK; v[1] = _rotl(v[1], 13); v[1] ^= v[0]; v[0] = _rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & MASK; v[3] = _rotl(v[3], 16); v[3] ^= v[2]
        v[0] = (v[0] + v[3]) & MASK; v[3] = _rotl(v[3], 21); v[3] ^= v[0]
        v[2] = (v[2] + v[1]) & MASK; v[1] = _rotl(v[1], 17); v[1] ^= v[2]; v[2] = _rotl(v[2], 32)

    tail = len(data) % 8
    for i in range(0, len(data) - tail, 8):
        m = int.from_bytes(data[i:i + 8], "little")
        v[3] ^= m
        for _ in range(c_rounds):
            rnd()
        v[0] ^= m
    b = (len(data) & 0xFF) << 56 | int.from_bytes(data[len(data) - tail:], "little")
    v[3] ^= b
    for _ in range(c_rounds):
        rnd()
    v[0] ^= b
    v[2] ^= 0xFF
    for _ in range(d_rounds):
        rnd()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def expected_hash(value):
    if isinstance(value, int):
        fed = struct.pack("<Qq", 0, value)
    else:
        fed = struct.pack("<Q", 1) + value.encode() + b"\xff"
    h = struct.unpack("<q", struct.pack("<Q", siphash(fed)))[0]
    return -2 if h == -1 else h


def test_the_reference_siphash_matches_the_published_vectors():
    # SipHash-2-4 of the paper's test key 00..0f over the inputs 00 and 00..0e.
    key = bytes(range(16))
    k0, k1 = int.from_bytes(key[:8], "little"), int.from_bytes(key[8:], "little")
    assert siphash(b"", k0, k1, 2, 4) == 0x726FDB47DD0E0E31
    assert siphash(bytes(range(15)), k0, k1, 2, 4) == 0xA129CA6149BE45E5


@pytest.mark.parametrize("value", [0, 1, -1, 42, 2**63 - 1, -2**63, "", "1", "req-1", "é\"x"])
def test_id_hash_is_siphash13_of_kind_and_content(value):
    assert hash(JsonRpcId(value)) == expected_hash(value)


def test_id_forms_and_equality():
    n, s = JsonRpcId(42), JsonRpcId("req-1")
    assert (n.is_number(), n.is_string(), n.value()) == (True, False, 42)
    assert (s.is_number(), s.is_string(), s.value()) == (False, True, "req-1")
    assert JsonRpcId(True) == JsonRpcId(1) == JsonRpcId.number(1)
    assert JsonRpcId(1) != JsonRpcId("1") and JsonRpcId(1) != 1
    with pytest.raises(TypeError):
        JsonRpcId(1) < JsonRpcId(2)
    assert {JsonRpcId("a"): 1}[JsonRpcId.string("a")] == 1
    assert (repr(JsonRpcId(-7)), repr(JsonRpcId("a'b")), repr(JsonRpcId(""))) == (
        "JsonRpcId(-7)", "JsonRpcId('a'b')", "JsonRpcId('')")
    assert (JsonRpcId("").to_json(), JsonRpcId('q"é').to_json(), JsonRpcId(42).to_json()) == ('""', '"q\\"é"', "42")
    assert JsonRpcId(-2**63).value() == -2**63


@pytest.mark.parametrize("value", [1.5, None, 2**63, b"x"])
def test_id_constructor_refusals(value):
    with pytest.raises(ValueError, match="^id must be int or str$"):
        JsonRpcId(value)


def test_id_static_constructors_and_reader():
    with pytest.raises(OverflowError):
        JsonRpcId.number(2**63)
    with pytest.raises(TypeError):
        JsonRpcId.number("1")
    with pytest.raises(TypeError):
        JsonRpcId.string(1)
    assert JsonRpcId.from_json("  42 ") == JsonRpcId(42)
    assert JsonRpcId.from_json('"7"') == JsonRpcId("7") != JsonRpcId(7)
    for text in ("1.0", "null", "true", "[1]", "9223372036854775808"):
        with pytest.raises(ValueError, match="^deserialization failed: data did not match any variant of untagged "
                                             "enum JsonRpcId$"):
            JsonRpcId.from_json(text)
    with pytest.raises(ValueError, match="^deserialization failed: trailing characters"):
        JsonRpcId.from_json("42 x")
    with pytest.raises(ValueError, match="^deserialization failed: "):
        JsonRpcId.from_json("")
    for ident in (JsonRpcId(-5), JsonRpcId("\n\u0001ü")):
        assert JsonRpcId.from_json(ident.to_json()) == ident


def test_error_object():
    assert (JsonRpcError.PARSE_ERROR, JsonRpcError.INVALID_REQUEST, JsonRpcError.METHOD_NOT_FOUND,
            JsonRpcError.INVALID_PARAMS, JsonRpcError.INTERNAL_ERROR) == (-32700, -32600, -32601, -32602, -32603)
    cases = [(JsonRpcError.parse_error(), -32700, "Parse error"),
             (JsonRpcError.invalid_request(), -32600, "Invalid Request"),
             (JsonRpcError.method_not_found(""), -32601, "Method not found: "),
             (JsonRpcError.invalid_params("p"), -32602, "p"), (JsonRpcError.internal_error("i"), -32603, "i")]
    for error, code, message in cases:
        assert (error.code, error.message, error.data) == (code, message, None)
    e = JsonRpcError(True, "m", {"b": 1, "a": 2})
    assert e.code == 1 and list(e.data) == ["a", "b"] and list(e.to_dict()) == ["code", "message", "data"]
    assert e.to_json() == '{"code":1,"message":"m","data":{"a":2,"b":1}}'
    assert e.data is not e.data
    assert repr(JsonRpcError.method_not_found("foo/bar")) == "JsonRpcError(code=-32601, message='Method not found: foo/bar')"
    for falsy in (0, False, "", [], {}):
        assert "data" in JsonRpcError(1, "m", falsy).to_dict()
    assert JsonRpcError(1, "m", 1) != JsonRpcError(1, "m", 1.0)
    assert JsonRpcError(1, "m", [1, 2]) != JsonRpcError(1, "m", [2, 1])
    assert JsonRpcError(1, "m", 2**70).data == 2**70 and JsonRpcError(1, "m", 10**400).data == 10**400
    assert JsonRpcError(1, "m") != "m"


@pytest.mark.parametrize("args, error, match", [
    ((2**31, "m"), OverflowError, None), ((1.5, "m"), TypeError, None), ((1, 2), TypeError, None),
    ((1, "m", float("nan")), ValueError, "^invalid data JSON: the value is NaN"),
    ((1, "m", {1, 2}), TypeError, "which JSON cannot carry"),
])
def test_error_constructor_refusals(args, error, match):
    with pytest.raises(error, match=match):
        JsonRpcError(*args)


def test_error_reader():
    assert JsonRpcError.from_json(' {"code":1,"message":"m","data":null} ').to_dict() == {"code": 1, "message": "m"}
    assert JsonRpcError.from_json('[1,"m",null]') == JsonRpcError(1, "m")
    for text in ('{"code":1,"message":"m","x":1}', '{"code":1}', '{"code":1,"code":2,"message":"m"}',
                 '{"code":1,"message":"m"} {}'):
        with pytest.raises(ValueError, match="^deserialization failed: "):
            JsonRpcError.from_json(text)


def test_requests_and_notifications():
    note = JsonRpcRequest("ping")
    assert note.is_notification() and note.id is None and note.params is None
    assert note.to_json() == '{"jsonrpc":"2.0","method":"ping"}' and note.to_dict() == {"jsonrpc": "2.0", "method": "ping"}
    assert JsonRpcRequest.notification("n", {"x": 1}).to_json() == '{"jsonrpc":"2.0","method":"n","params":{"x":1}}'
    for present in (0, ""):
        assert not JsonRpcRequest("m", id=present).is_notification()
    req = JsonRpcRequest("tools/call", {"b": 1, "a": 2}, 42)
    assert req.to_json() == '{"jsonrpc":"2.0","method":"tools/call","params":{"a":2,"b":1},"id":42}'
    assert list(req.to_dict()) == ["jsonrpc", "method", "params", "id"]
    assert repr(req) == "JsonRpcRequest(method='tools/call', id=Some(Number(42)))"
    assert repr(JsonRpcRequest("m", id='a"\\')) == 'JsonRpcRequest(method=\'m\', id=Some(String("a\\"\\\\")))'
    assert JsonRpcRequest("m", id=True).id == JsonRpcId(1)
    assert JsonRpcRequest("m", id=JsonRpcId("x")).id == JsonRpcId("x")
    assert req.id is not req.id
    assert JsonRpcRequest("m", {}).params == {}
    assert JsonRpcRequest("m", id=1) != JsonRpcRequest("m", id="1")
    for bad in (2**63, 1.5, [1]):
        with pytest.raises(ValueError, match="^id must be int, str, or JsonRpcId$"):
            JsonRpcRequest("m", id=bad)
    with pytest.raises(ValueError, match="^invalid params JSON: "):
        JsonRpcRequest("m", [float("inf")])


def test_request_reader():
    old = JsonRpcRequest.from_json('{"jsonrpc":"1.0","method":"m"}')
    assert old.jsonrpc == "1.0" and old.to_json() == '{"jsonrpc":"1.0","method":"m"}'
    arr = JsonRpcRequest.from_json('["2.0","m",null,7]')
    assert arr.id == JsonRpcId(7) and arr.params is None
    for text in ('{"jsonrpc":"2.0","method":"m","id":1.5}', '{"jsonrpc":"2.0","method":"m","extra":1}'):
        with pytest.raises(ValueError, match="^deserialization failed: "):
            JsonRpcRequest.from_json(text)
    for req in (JsonRpcRequest("a", [1, {"k": None}], "x"), JsonRpcRequest("b")):
        assert JsonRpcRequest.from_json(req.to_json()) == req


def test_responses():
    ok = JsonRpcResponse.success(1, None)
    assert ok.result is None and ok.is_success() and ok.validate() is True
    assert ok.to_json() == '{"jsonrpc":"2.0","id":1,"result":null}'
    read = JsonRpcResponse.from_json(ok.to_json())
    assert not read.is_success() and read != ok
    with pytest.raises(ValueError, match="^JsonRpcResponse must have either result or error$"):
        read.validate()
    both = JsonRpcResponse.from_json('{"jsonrpc":"2.0","id":"a","result":1,"error":{"code":1,"message":"m"}}')
    assert both.is_success() and both.is_error()
    with pytest.raises(ValueError, match="^JsonRpcResponse cannot have both result and error$"):
        both.validate()
    assert repr(both) == 'JsonRpcResponse(id=Some(String("a")), result=...)'
    anon = JsonRpcResponse.success(None, {"z": 1, "a": 0})
    assert anon.to_json() == '{"jsonrpc":"2.0","id":null,"result":{"a":0,"z":1}}'
    assert JsonRpcResponse.from_json(anon.to_json()).id is None
    err = JsonRpcError.method_not_found("x")
    fail = JsonRpcResponse.failure(42, err)
    assert fail.error == err and fail.error is not fail.error
    assert repr(fail) == "JsonRpcResponse(id=Some(Number(42)), error=Method not found: x)"
    assert list(fail.to_dict()) == ["jsonrpc", "id", "error"]
    with pytest.raises(TypeError) as raised:
        JsonRpcResponse.failure(1, "boom")
    assert "while processing 'error'" in raised.value.__notes__
    with pytest.raises(ValueError, match="^id must be int, str, or JsonRpcId$"):
        JsonRpcResponse.failure(1.5, err)
    with pytest.raises(ValueError, match="^invalid result JSON: "):
        JsonRpcResponse.success(1, float("nan"))
    with pytest.raises(TypeError):
        JsonRpcResponse()
    with pytest.raises(ValueError, match="^deserialization failed: "):
        JsonRpcResponse.from_json('{"jsonrpc":"2.0","other":1}')


@pytest.mark.parametrize("text, message", [
    ('[-32600]', "invalid length 1, expected struct JsonRpcError with 3 elements at line 1 column 8"),
    ('{"code":2147483648,"message":"x"}', "invalid value: integer `2147483648`, expected i32 at line 1 column 18"),
    ('{"code":1.5,"message":"x"}', "invalid type: floating point `1.5`, expected i32 at line 1 column 11"),
    ('{"message":"x"}', "missing field `code` at line 1 column 15"),
])
def test_error_reader_texts(text, message):
    with pytest.raises(ValueError) as info:
        JsonRpcError.from_json(text)
    assert str(info.value) == "deserialization failed: " + message


def test_error_reader_array_may_leave_data_off():
    assert JsonRpcError.from_json('[-32600, "Invalid Request"]') == JsonRpcError(-32600, "Invalid Request")
    assert JsonRpcError.from_json('[1, "m", {"k": 1}]').data == {"k": 1}
