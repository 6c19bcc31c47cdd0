"""Tool arguments checked as JSON Schema (Draft 2020-12) says, with the `jsonschema` package as
the reference on one table of schemas and values. Each value is sent as raw JSON text over a
line session with McpServer.serve_stdio, so that its lexical form (2.0, 1e2, integers past 64
bits) reaches the server as written; the reference judges the value Python's `json` reads from
the same text. A few cases where the reference rounds through a double (multipleOf with a
fractional divisor) are told apart below: verided answers those by exact decimal arithmetic."""

import json

import pytest
from jsonschema import Draft202012Validator

from interop_support import HERE, LineSession, child_environment

HOSTILE_SERVER = f"{HERE}/verided_hostile_server.py"


def prop(schema, defs=None):
    tool = {"type": "object", "properties": {"v": schema}}
    if defs:
        tool["$defs"] = defs
    return tool


MODEL_DEFS = {"My Model": {"type": "integer"}, "a/b~c": {"type": "string"}}

# (the tool's input schema, the argument's JSON text)
TABLE = [
    *[(prop({"type": "integer"}), raw) for raw in
      ["2", "2.0", "1e2", "1E2", "100.0", "-0.0", "123456789012345678901234567890", "-98765432109876543210987",
       "2.5", "1e-2", '"2"', "true", "null"]],
    *[(prop({"maximum": 2**53}), raw) for raw in [str(2**53), str(2**53 + 1), f"{2**53}.0"]],
    *[(prop({"minimum": -2**53}), raw) for raw in [str(-2**53), str(-2**53 - 1)]],
    *[(prop({"exclusiveMaximum": 2**62}), raw) for raw in [str(2**62), str(2**62 - 1), str(2**64)]],
    *[(prop({"exclusiveMinimum": 0}), raw) for raw in ["0", "0.0", "1e-300", "-0.0"]],
    *[(prop({"enum": [2**62, "x"]}), raw) for raw in [str(2**62), str(2**62 + 1), f"{2**62}.0", '"x"']],
    *[(prop({"enum": [float(2**63)]}), raw) for raw in [str(2**63), str(2**63 + 1)]],
    *[(prop({"const": 1}), raw) for raw in ["1", "1.0", "true"]],
    *[(prop({"multipleOf": 1}), raw) for raw in ["1000000000", "1000000000.5", "1e3", "4.0"]],
    *[(prop({"multipleOf": 0.01}), raw) for raw in ["1234567.891", "0.001"]],
    *[(prop({"multipleOf": 0.25}), raw) for raw in ["0.75", "0.3"]],
    *[(prop({"multipleOf": 3}), raw) for raw in ["123456789012345678901234567891", "123456789012345678901234567890"]],
    *[(prop({"$ref": "#/$defs/My%20Model"}, MODEL_DEFS), raw) for raw in ["1", '"x"']],
    *[(prop({"$ref": "#/$defs/a~1b~0c"}, MODEL_DEFS), raw) for raw in ['"x"', "1"]],
    *[(prop({"anyOf": [{"type": "string"}, {"type": "integer", "minimum": 5}]}), raw) for raw in ['"s"', "7", "3"]],
    *[(prop({"oneOf": [{"type": "integer"}, {"type": "number"}]}), raw) for raw in ["1", "1.5", "2.0"]],
    *[(prop({"if": {"type": "integer"}, "then": {"minimum": 10}, "else": {"type": "string"}}), raw)
      for raw in ["12", "5", '"s"', "true"]],
    *[(prop({"type": "object", "patternProperties": {"^n_": {"type": "integer"}}, "additionalProperties": False}), raw)
      for raw in ['{"n_a":1}', '{"n_a":"1"}', '{"b":1}']],
    *[(prop({"type": "object", "propertyNames": {"pattern": "^[a-z]+$"}}), raw) for raw in ['{"ab":1}', '{"A":1}']],
    *[(prop({"type": "array", "contains": {"type": "integer"}, "minContains": 2, "maxContains": 3}), raw)
      for raw in ["[1,2]", '[1,"a"]', "[1,2,3,4]", "[]"]],
    *[(prop({"type": "object", "dependentRequired": {"a": ["b"]}}), raw) for raw in ['{"a":1}', '{"a":1,"b":2}']],
    *[(prop({"type": "object", "dependentSchemas": {"a": {"required": ["c"]}}}), raw) for raw in ['{"a":1}', '{"c":1}']],
    *[(prop({"type": "array", "prefixItems": [{"type": "integer"}], "items": False}), raw)
      for raw in ["[1]", "[1,2]", '["1"]']],
    *[(prop({"type": "array", "uniqueItems": True}), raw) for raw in ["[1,1.0]", "[1,2]", '[{"a":1},{"a":1.0}]']],
    *[(prop({"not": {"type": "null"}}), raw) for raw in ["null", "0"]],
    *[(prop({"type": ["integer", "null"]}), raw) for raw in ["null", "3.0", "3.5"]],
]

# Where the reference reads or divides in doubles, verided keeps to the decimals as written:
# 1234567.89 and 0.07 are multiples of 0.01 and 0.3 one of 0.1; 9.007199254740993e15 is above
# 2^53 and 1.0000000000000001 is not 1, though each rounds to a double that says otherwise.
# (the tool's input schema, the argument's JSON text, whether verided accepts it)
EXACT_WHERE_THE_REFERENCE_ROUNDS = [
    (prop({"multipleOf": 0.01}), "1234567.89", True),
    (prop({"multipleOf": 0.01}), "0.07", True),
    (prop({"multipleOf": 0.1}), "0.3", True),
    (prop({"maximum": 2**53}), "9.007199254740993e15", False),
    (prop({"const": 1}), "1.0000000000000001", False),
]


def reference_accepts(schema, raw):
    return Draft202012Validator(schema).is_valid({"v": json.loads(raw)})


@pytest.fixture(scope="module")
def answers():
    """{(tool schema text, raw): None when accepted, else the refusal} from one session."""
    cases = TABLE + [(schema, raw) for schema, raw, _ in EXACT_WHERE_THE_REFERENCE_ROUNDS]
    schemas = {}
    for schema, _raw in cases:
        schemas.setdefault(json.dumps(schema, sort_keys=True), f"t{len(schemas)}")
    env = dict(child_environment(), VERIDED_TEST_TOOL_SCHEMAS=json.dumps(
        {name: json.loads(text) for text, name in schemas.items()}))
    session = LineSession([HOSTILE_SERVER], env)
    try:
        session.initialize()
        out = {}
        for i, (schema, raw) in enumerate(cases, start=1):
            name = schemas[json.dumps(schema, sort_keys=True)]
            session.request(i, "tools/call", f'{{"name":"{name}","arguments":{{"v":{raw}}}}}')
            reply = session.reply(i)
            if "result" in reply:
                assert json.loads(reply["result"]["content"][0]["text"]) == {"ok": True}
                out[(json.dumps(schema), raw)] = None
            else:
                assert reply["error"]["code"] == -32602, reply
                out[(json.dumps(schema), raw)] = reply["error"]["message"]
        return out
    finally:
        session.close()


@pytest.mark.parametrize("schema, raw", TABLE, ids=[f"{json.dumps(s['properties']['v'])} {r}" for s, r in TABLE])
def test_arguments_are_judged_as_the_reference_judges_them(answers, schema, raw):
    refusal = answers[(json.dumps(schema), raw)]
    assert (refusal is None) is reference_accepts(schema, raw), refusal


@pytest.mark.parametrize("schema, raw, accepted", EXACT_WHERE_THE_REFERENCE_ROUNDS)
def test_numbers_are_judged_exactly_where_the_reference_rounds(answers, schema, raw, accepted):
    assert reference_accepts(schema, raw) is not accepted
    assert (answers[(json.dumps(schema), raw)] is None) is accepted


def test_refusals_name_the_bound_as_written(answers):
    assert answers[(json.dumps(prop({"maximum": 2**53})), str(2**53 + 1))] == \
        'invalid arguments for tool t1: argument "v" must be at most 9007199254740992'
