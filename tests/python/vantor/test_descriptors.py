import struct

import pytest

from verided import _verided as v


def siphash13_zero_key(data: bytes) -> int:
    """SipHash-1-3 with a zero key, as a signed 64-bit integer."""
    mask = (1 << 64) - 1
    rotl = lambda x, b: ((x << b) | (x >> (64 - b))) & mask
    v0, v1, v2, v3 = 0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573

    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & mask; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
        v2 = (v2 + v3) & mask; v3 = rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & mask; v3 = rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & mask; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)

    blocks = len(data) // 8
    for i in range(blocks):
        m = struct.unpack("<Q", data[8 * i:8 * i + 8])[0]
        v3 ^= m; rnd(); v0 ^= m
    tail = data[8 * blocks:] + bytes(7 - len(data) % 8) + bytes([len(data) & 0xFF])
    m = struct.unpack("<Q", tail)[0]
    v3 ^= m; rnd(); v0 ^= m
    v2 ^= 0xFF
    rnd(); rnd(); rnd()
    h = v0 ^ v1 ^ v2 ^ v3
    return h - (1 << 64) if h >= 1 << 63 else h


def test_aggregate_ops_and_specs():
    assert [repr(getattr(v.AggregateOp, n)()) for n in ("count", "sum", "avg", "min", "max")] == [
        "AggregateOp.count", "AggregateOp.sum", "AggregateOp.avg", "AggregateOp.min", "AggregateOp.max"]
    assert str(v.AggregateOp.sum()) == "AggregateOp.sum"
    assert v.AggregateOp.sum() != v.AggregateOp.sum()  # identity only
    spec = v.AggregateSpec(v.AggregateOp.sum(), "amount", "total")
    assert repr(spec) == str(spec) == 'AggregateSpec(op=SUM, field="amount", alias="total")'
    star = v.AggregateSpec(op=v.AggregateOp.count(), field="*")
    assert repr(star) == 'AggregateSpec(op=COUNT, field="*")' and star.alias is None
    assert repr(star.op) == "AggregateOp.count" and star.op is not star.op
    assert v.AggregateSpec(v.AggregateOp.min(), "").field == ""
    assert repr(v.AggregateSpec(v.AggregateOp.max(), 'a"b\n')) == 'AggregateSpec(op=MAX, field="a\\"b\\n")'
    assert v.AggregateSpec.__text_signature__ == "(op, field, alias=None)"


def test_aggregate_spec_argument_errors():
    with pytest.raises(TypeError) as e:
        v.AggregateSpec("sum", "amount")
    assert str(e.value) == "'str' object is not an instance of 'AggregateOp'"
    assert "while processing 'op'" in e.value.__notes__
    with pytest.raises(TypeError) as e:
        v.AggregateSpec(v.AggregateOp.sum(), "amount", 5)
    assert "while processing 'alias'" in e.value.__notes__


@pytest.mark.parametrize("given, message", [
    ({"field": "x"}, "AggregateSpec dict missing required key 'op'"),
    ({"op": "sum"}, "AggregateSpec dict missing required key 'field'"),
    ({"op": "median", "field": "x"}, 'unknown aggregate op: "median" (expected count/sum/avg/min/max)'),
    ({"op": "COUNT", "field": "x"}, 'unknown aggregate op: "COUNT" (expected count/sum/avg/min/max)'),
    ({"op": "sum", "field": "x", "alais": "total"},
     'unknown key(s) for AggregateSpec dict: ["alais"] (known: ["op", "field", "alias"]) (did you mean "alias"?)'),
    ({"op": "sum", "Field": "x"},
     'unknown key(s) for AggregateSpec dict: ["Field"] (known: ["op", "field", "alias"]) (did you mean "field"?)'),
])
def test_aggregate_spec_from_dict_refusals(given, message):
    with pytest.raises(ValueError) as refused:
        v.AggregateSpec.from_dict(given)
    assert str(refused.value) == message


def test_aggregate_spec_from_dict():
    assert repr(v.AggregateSpec.from_dict({"op": "count", "field": "*"})) == 'AggregateSpec(op=COUNT, field="*")'
    spec = v.AggregateSpec.from_dict({"op": "avg", "field": "price", "alias": "mean"})
    assert (repr(spec.op), spec.field, spec.alias) == ("AggregateOp.avg", "price", "mean")
    with pytest.raises(TypeError):
        v.AggregateSpec.from_dict({"op": "avg", "field": "price", "alias": None})
    with pytest.raises(TypeError):
        v.AggregateSpec.from_dict([("op", "avg")])


def test_compliance_tags_compare_and_hash_by_value():
    tags = [v.ComplianceTag.gdpr(), v.ComplianceTag.ccpa(), v.ComplianceTag.hipaa(), v.ComplianceTag.soc2()]
    assert [str(t) for t in tags] == ["GDPR", "CCPA", "HIPAA", "SOC2"]
    assert repr(tags[2]) == "ComplianceTag.HIPAA"
    assert v.ComplianceTag.gdpr() == v.ComplianceTag.gdpr() and tags[0] != tags[1]
    assert v.ComplianceTag.gdpr() != "GDPR"
    assert hash(v.ComplianceTag.gdpr()) == hash(v.ComplianceTag.gdpr()) == siphash13_zero_key(bytes(8))
    assert hash(tags[3]) == siphash13_zero_key(struct.pack("<q", 3))
    assert len({*tags, v.ComplianceTag.hipaa()}) == 4
    with pytest.raises(TypeError):
        tags[0] < tags[1]


def test_masking_strategy_keeps_the_shared_enumeration_hash():
    assert hash(v.MaskingStrategy.none_()) == siphash13_zero_key(bytes(8))


def test_descriptor_classes_are_final_and_read_only():
    for cls in (v.AggregateOp, v.AggregateSpec, v.ComplianceTag, v.Migration, v.WriteScope):
        assert cls.__module__ == "builtins"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    with pytest.raises(AttributeError):
        v.AggregateSpec(v.AggregateOp.sum(), "x").field = "y"
