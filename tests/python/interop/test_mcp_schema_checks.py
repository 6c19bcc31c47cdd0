"""The check of a tools/call's arguments against the tool's input schema, through the road a
user takes: McpServer.serve_stdio driven by the official `mcp` client (and raw lines where the
client cannot write the message), with jsonschema as the reference checker. A schema that
applies itself to the same value again refuses the call and the server lives on; a pattern
match that cannot be decided refuses the call whatever keyword it sits under; a valid
recursive schema passes; numbers of any size are read exactly, the schema's own too. Every
limit only catches a hang."""

import json
import sys

import jsonschema
import pytest
from mcp import ClientSession, MCPError, StdioServerParameters
from mcp.client.stdio import stdio_client

from interop_support import HERE, LineSession, child_environment, run_bounded

HOSTILE_SERVER = f"{HERE}/verided_hostile_server.py"

# Every keyword that applies a schema to the value in place, each leading back to the whole
# schema: the value never gets smaller, so only a counted check ends it.
IN_PLACE_LOOPS = {name: {"type": "object", **schema} for name, schema in {
    "dependent_schemas": {"dependentSchemas": {"a": {"$ref": "#"}}},
    "dependencies": {"dependencies": {"a": {"$ref": "#"}}},
    "all_of": {"allOf": [{"$ref": "#"}]},
    "any_of": {"anyOf": [{"$ref": "#"}]},
    "one_of": {"oneOf": [{"$ref": "#"}]},
    "not_loop": {"not": {"$ref": "#"}},
    "if_loop": {"if": {"$ref": "#"}},
    "then_loop": {"if": True, "then": {"$ref": "#"}},
    "else_loop": {"if": False, "else": {"$ref": "#"}},
    "ref_loop": {"$ref": "#"},
    "defs_loop": {"$defs": {"a": {"allOf": [{"$ref": "#/$defs/b"}]}, "b": {"anyOf": [{"$ref": "#/$defs/a"}]}},
                  "$ref": "#/$defs/a"},
}.items()}

# A pattern on the backtracking engine (it needs \b) whose first branch takes exponential
# work before the second matches: a value it matches, that no time limit lets it decide.
UNDECIDABLE = r"^(?:(\w+\s?)*\b#|.*x)"
UNDECIDED_VALUE = "a" * 32 + "!x"
DENY_SCHEMAS = {
    "deny_not": {"type": "object", "properties": {"s": {"not": {"pattern": UNDECIDABLE}}}},
    "deny_if": {"type": "object", "properties": {"s": {"if": {"pattern": UNDECIDABLE}, "then": False}}},
    "deny_names": {"type": "object", "propertyNames": {"not": {"pattern": UNDECIDABLE}}},
    "deny_pattern_names": {"type": "object", "patternProperties": {UNDECIDABLE: False}},
}
DENY_CALLS = [("deny_not", {"s": UNDECIDED_VALUE}), ("deny_if", {"s": UNDECIDED_VALUE}),
              ("deny_names", {UNDECIDED_VALUE: 1}), ("deny_pattern_names", {UNDECIDED_VALUE: 1})]


def expression_tree_schema():
    """A binary expression: a number, or an operation of one of three kinds on two
    expressions. Every kind is tried at every node (oneOf): the paths that reach a node
    multiply with its depth, the distinct checks do not."""
    operation = lambda op: {"type": "object", "required": ["op", "left", "right"],
                            "if": {"properties": {"op": {"const": op}}},
                            "then": {"additionalProperties": False,
                                     "properties": {"op": True, "left": {"$ref": "#/$defs/expr"},
                                                    "right": {"$ref": "#/$defs/expr"}}},
                            "else": False}
    return {"type": "object", "required": ["tree"], "properties": {"tree": {"$ref": "#/$defs/expr"}},
            "$defs": {"expr": {"oneOf": [{"$ref": "#/$defs/num"}, {"$ref": "#/$defs/add"},
                                         {"$ref": "#/$defs/mul"}, {"$ref": "#/$defs/sub"}]},
                      "num": {"type": "object", "required": ["value"], "additionalProperties": False,
                              "properties": {"value": {"type": "number"}}},
                      "add": operation("+"), "mul": operation("*"), "sub": operation("-")}}


def expression_tree(depth, ops="+*-"):
    if depth == 0:
        return {"value": 1234.75}
    return {"left": expression_tree(depth - 1, ops), "op": ops[depth % len(ops)],
            "right": expression_tree(depth - 1, ops)}


def count_nodes(tree):
    return 1 if "value" in tree else 1 + count_nodes(tree["left"]) + count_nodes(tree["right"])


# Schema numbers past every 64-bit range, registered from a Python dict.
BIG = 18446744073709551617
NUMBER_SCHEMAS = {
    "big_minimum": {"type": "object", "properties": {"n": {"minimum": BIG}}},
    "big_maximum": {"type": "object", "properties": {"n": {"exclusiveMaximum": BIG}}},
    "big_enum": {"type": "object", "properties": {"n": {"enum": [BIG, -BIG]}}},
    "big_const": {"type": "object", "properties": {"n": {"const": BIG}}},
    "big_multiple": {"type": "object", "properties": {"n": {"multipleOf": 12345678901234567890123}}},
}
NUMBER_CALLS = [("big_minimum", BIG - 1), ("big_minimum", BIG), ("big_maximum", BIG), ("big_maximum", BIG - 1),
                ("big_enum", BIG - 1), ("big_enum", -BIG), ("big_const", BIG - 1), ("big_const", BIG),
                ("big_multiple", 12345678901234567890123000), ("big_multiple", 12345678901234567890123001)]

# Work the memo cannot share: each of many items against a long enum.
WIDE_ENUM = {"type": "object", "properties": {"l": {"type": "array", "items": {"enum": list(range(5000))}}}}
# No loop, but schemas applied within schemas deeper than any stack should hold.
CHAIN = {"type": "object", "$ref": "#/$defs/a0",
         "$defs": {f"a{i}": {"allOf": [{"$ref": f"#/$defs/a{i + 1}"}]} for i in range(600)} | {"a600": True}}
SCHEMAS = {**IN_PLACE_LOOPS, **DENY_SCHEMAS, **NUMBER_SCHEMAS, "expression": expression_tree_schema(), "chain": CHAIN,
           "wide_enum": WIDE_ENUM, "wide_enum_raised": WIDE_ENUM}
CHECK_STEPS = {"wide_enum_raised": 10**8}


def server_env():
    return dict(child_environment(), VERIDED_TEST_TOOL_SCHEMAS=json.dumps(SCHEMAS),
                VERIDED_TEST_TOOL_CHECK_STEPS=json.dumps(CHECK_STEPS))


def stdio_params():
    return StdioServerParameters(command=sys.executable, args=[HOSTILE_SERVER], env=server_env())


def reference_accepts(schema, arguments, validator=jsonschema.Draft202012Validator):
    return validator(schema).is_valid(arguments)


def undecided(message):
    """Whether the refusal is one of a pattern's match cut short: by the work budget (which
    counts the engine's work) or by the engine's own time limit."""
    return "takes more than" in message or ("the schema's pattern" in message and "cannot be checked" in message)


async def refusal(session, tool, arguments):
    with pytest.raises(MCPError) as refused:
        await session.call_tool(tool, arguments)
    assert refused.value.error.code == -32602
    return refused.value.error.message


# --- every in-place applicator counts its loop; the server lives ------------------------

def test_a_schema_applying_itself_to_the_same_value_refuses_the_call_and_the_server_lives():
    for name, schema in IN_PLACE_LOOPS.items():  # the reference cannot decide either: it runs out of stack
        validator = jsonschema.Draft7Validator if name == "dependencies" else jsonschema.Draft202012Validator
        with pytest.raises(BaseException) as raised:
            validator(schema).is_valid({"a": 1})
        # (the reference's Rust half may panic on the RecursionError it meets)
        assert type(raised.value).__name__ in ("RecursionError", "PanicException"), name

    async def walk():
        async with stdio_client(stdio_params()) as (read, write), ClientSession(read, write) as session:
            await session.initialize()
            for name in IN_PLACE_LOOPS:
                message = await refusal(session, name, {"a": 1})
                assert message.startswith(f"invalid arguments for tool {name}: "), message
                assert "applies itself to the same value again" in message, message
                assert json.loads((await session.call_tool("fast", {})).content[0].text) == {"fast": True}
            message = await refusal(session, "chain", {"a": 1})
            assert message.endswith("the schema applies schemas within schemas deeper than 1024"), message
            # Without the member that triggers it, the dependency applies nothing.
            assert json.loads((await session.call_tool("dependent_schemas", {"b": 1})).content[0].text) == {"ok": True}

    run_bounded(walk(), 120)


# --- a match that cannot be decided never passes ----------------------------------------

def test_an_undecided_pattern_match_refuses_the_call_under_not_if_and_property_names():
    async def walk():
        async with stdio_client(stdio_params()) as (read, write), ClientSession(read, write) as session:
            await session.initialize()
            for tool, arguments in DENY_CALLS:
                assert undecided(await refusal(session, tool, arguments)), tool
                await session.send_ping()
            # A value the pattern decides at once is judged as jsonschema judges it.
            for tool, arguments in [("deny_not", {"s": "x"}), ("deny_not", {"s": "y"}), ("deny_names", {"y": 1})]:
                expected = reference_accepts(SCHEMAS[tool], arguments)
                if expected:
                    assert json.loads((await session.call_tool(tool, arguments)).content[0].text) == {"ok": True}
                else:
                    await refusal(session, tool, arguments)

    run_bounded(walk(), 120)


def test_checks_beside_one_another_leave_a_cheap_call_and_ping_answered():
    session = LineSession([HOSTILE_SERVER], server_env())
    try:
        session.initialize()
        costly = json.dumps({"name": "deny_not", "arguments": {"s": UNDECIDED_VALUE}})
        for i in range(1, 41):
            session.request(i, "tools/call", costly)
        session.request(100, "ping")
        session.request(101, "tools/call", '{"name":"fast","arguments":{}}')
        assert session.reply(100)["result"] == {}
        assert session.reply(101)["result"]["content"][0]["text"] == '{"fast":true}'
        for i in range(1, 41):
            assert undecided(session.reply(i)["error"]["message"])
    finally:
        session.close()


# --- a valid recursive schema passes; the limit says how to raise it --------------------

def test_a_valid_recursive_one_of_tree_passes_as_jsonschema_says_and_the_limit_names_check_steps():
    tree = {"tree": expression_tree(8)}
    assert count_nodes(tree["tree"]) == 511 and len(json.dumps(tree)) > 12000
    assert reference_accepts(SCHEMAS["expression"], tree)
    wrong = {"tree": expression_tree(8)}
    leaf = wrong["tree"]
    while "value" not in leaf:
        leaf = leaf["right"]
    leaf["value"] = "x"  # one leaf deep down is no number
    assert not reference_accepts(SCHEMAS["expression"], wrong)

    async def walk():
        async with stdio_client(stdio_params()) as (read, write), ClientSession(read, write) as session:
            await session.initialize()
            assert json.loads((await session.call_tool("expression", tree)).content[0].text) == {"ok": True}
            message = await refusal(session, "expression", wrong)
            assert "matches none of the schemas under oneOf" in message, message
            # Work past the budget is refused, saying how a tool allows more; one that does passes.
            wide = {"l": [4999] * 200}
            assert reference_accepts(WIDE_ENUM, wide)
            tight = await refusal(session, "wide_enum", wide)
            assert "takes more than" in tight and "check_steps" in tight, tight
            assert json.loads((await session.call_tool("wide_enum_raised", wide)).content[0].text) == {"ok": True}

    run_bounded(walk(), 120)


# --- numbers of any size -----------------------------------------------------------------

def test_the_schema_numbers_are_exact_as_jsonschema_reads_them():
    async def walk():
        async with stdio_client(stdio_params()) as (read, write), ClientSession(read, write) as session:
            await session.initialize()
            for tool, n in NUMBER_CALLS:
                expected = reference_accepts(SCHEMAS[tool], {"n": n})
                if expected:
                    assert json.loads((await session.call_tool(tool, {"n": n})).content[0].text) == {"ok": True}
                else:
                    await refusal(session, tool, {"n": n})
            # A 309-digit integer reaches the tool as the integer it is.
            huge = 7 * 10**308
            echoed = json.loads((await session.call_tool("echo", {"n": huge})).content[0].text)
            assert echoed["types"] == {"n": "int"} and echoed["repr"] == repr({"n": huge})

    # The reference refuses what it must, so the table holds both answers.
    assert {reference_accepts(SCHEMAS[t], {"n": n}) for t, n in NUMBER_CALLS} == {True, False}
    run_bounded(walk(), 120)


def test_numbers_past_the_double_range_are_answered_under_the_request_id():
    session = LineSession([HOSTILE_SERVER], server_env())
    try:
        session.initialize()
        digits = "9" * 309
        session.request(1, "tools/call", f'{{"name":"echo","arguments":{{"n":{digits}}}}}')
        session.request(2, "tools/call", '{"name":"echo","arguments":{"a":[1,{"f":1e400}]}}')
        session.request("x", "tools/call", '{"name":"echo","arguments":{"f":-2.5e999}}')
        echoed = json.loads(session.reply(1)["result"]["content"][0]["text"])
        assert echoed["repr"] == repr({"n": int(digits)})
        refused = session.reply(2)["error"]
        assert refused["code"] == -32602
        assert refused["message"].startswith('invalid arguments for tool echo: argument "a[1].f" is 1e400, beyond the '
                                             "range of the numbers a tool can be given"), refused
        assert session.reply("x")["error"]["code"] == -32602
        session.request(3, "ping")
        assert session.reply(3)["result"] == {}
    finally:
        session.close()
