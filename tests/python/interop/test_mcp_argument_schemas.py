"""Tool arguments checked as their schema says, compared with FastMCP: FastMCP lists the
schema of a typed tool (a nested model that forbids other members, a bounded list, a
literal, optionals, a bounded number), verided's McpServer registers that schema verbatim,
and each call of the table goes to both. The official `mcp` client calls verided's server;
FastMCP is called in process. A refusal from verided is -32602 with a reason naming the
path of the fault; FastMCP reports its refusals as a tool error."""

import json
import sys
from typing import Annotated, Literal, Optional

import pydantic
import pytest
from fastmcp import Client as FastMcpClient
from fastmcp import FastMCP
from mcp import ClientSession, MCPError, StdioServerParameters
from mcp.client.stdio import stdio_client
from pydantic import Field

from interop_support import HERE, child_environment, run_bounded

SCHEMA_SERVER = f"{HERE}/verided_schema_server.py"


class Address(pydantic.BaseModel):
    model_config = pydantic.ConfigDict(extra="forbid")
    zip: int
    street: Optional[str] = None


peer = FastMCP("schema-peer")


@peer.tool
def ship(count: int, address: Address, tags: Annotated[list[str], Field(max_length=3)],
         unit: Literal["c", "f"] = "c", note: Optional[str] = None,
         ratio: Annotated[float, Field(ge=0, le=1)] = 0.5) -> dict:
    return {"ok": True}


BASE = {"count": 1, "address": {"zip": 1234}, "tags": ["a"]}


def given(**changes):
    arguments = dict(BASE, **changes)
    return {k: v for k, v in arguments.items() if v is not ...}


# (arguments, verided's reason or None when accepted, whether FastMCP refuses)
CASES = [
    pytest.param(given(), None, False, id="valid"),
    pytest.param(given(unit="f", note=None, ratio=0.25, address={"zip": 1, "street": None}), None, False,
                 id="valid with optionals and null where allowed"),
    pytest.param(given(count=None), 'argument "count" must be integer, not null', True, id="null required integer"),
    pytest.param(given(count=...), 'missing required argument "count"', True, id="missing required"),
    pytest.param(given(count=1.5), 'argument "count" must be integer, not number', True, id="fraction for integer"),
    pytest.param(given(address={}), 'missing required argument "address.zip"', True, id="nested missing member"),
    pytest.param(given(address={"zip": None}), 'argument "address.zip" must be integer, not null', True,
                 id="nested null"),
    pytest.param(given(address={"zip": "x"}), 'argument "address.zip" must be integer, not string', True,
                 id="nested wrong type"),
    pytest.param(given(address={"zip": 1, "city": "x"}),
                 'unexpected argument "address.city": the schema allows no other members', True,
                 id="nested additionalProperties false"),
    pytest.param(given(address=None), 'argument "address" must be object, not null', True, id="null object"),
    pytest.param(given(extra=1), 'unexpected argument "extra": the schema allows no other members', True,
                 id="top-level additionalProperties false"),
    pytest.param(given(tags=["a", "b", "c", "d"]), 'argument "tags" must hold at most 3 items, not 4', True,
                 id="maxItems"),
    pytest.param(given(tags=["a", 2]), 'argument "tags[1]" must be string, not integer', True, id="items"),
    pytest.param(given(tags=None), 'argument "tags" must be array, not null', True, id="null array"),
    pytest.param(given(unit="k"), 'argument "unit" must be one of ["c","f"]', True, id="enum"),
    pytest.param(given(note=5), 'argument "note" must be string or null, not integer', True, id="anyOf optional"),
    pytest.param(given(ratio=2), 'argument "ratio" must be at most 1', True, id="maximum"),
    pytest.param(given(ratio=-0.5), 'argument "ratio" must be at least 0', True, id="minimum"),
    # FastMCP converts a numeric text to the integer its function wants; the schema says
    # integer, and verided keeps to the schema.
    pytest.param(given(count="5"), 'argument "count" must be integer, not string', False, id="text for integer"),
]


async def fastmcp_schemas():
    async with FastMcpClient(peer) as client:
        return {tool.name: tool.input_schema for tool in await client.list_tools()}


async def fastmcp_refuses(arguments):
    async with FastMcpClient(peer) as client:
        return (await client.call_tool("ship", arguments, raise_on_error=False)).is_error


async def verided_answers(schemas, calls):
    """For each arguments object, None when the call passed, else the (code, message) of its error."""
    env = dict(child_environment(), VERIDED_TEST_TOOL_SCHEMAS=json.dumps(schemas))
    params = StdioServerParameters(command=sys.executable, args=[SCHEMA_SERVER], env=env)
    answers = []
    async with stdio_client(params) as (read, write), ClientSession(read, write) as session:
        await session.initialize()
        listed = {t.name: t.input_schema for t in (await session.list_tools()).tools}
        assert listed == schemas  # registered verbatim
        for arguments in calls:
            try:
                result = await session.call_tool("ship", arguments)
                assert result.is_error is False and json.loads(result.content[0].text) == {"ok": True}
                answers.append(None)
            except MCPError as refused:
                answers.append((refused.error.code, refused.error.message))
    return answers


@pytest.fixture(scope="module")
def verided_table():
    schemas = run_bounded(fastmcp_schemas())
    calls = [case.values[0] for case in CASES]
    return dict(zip([json.dumps(c, sort_keys=True) for c in calls], run_bounded(verided_answers(schemas, calls), 60)))


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("arguments, reason, peer_refuses", CASES)
def test_arguments_are_checked_as_the_schema_says(verided_table, arguments, reason, peer_refuses):
    answer = verided_table[json.dumps(arguments, sort_keys=True)]
    assert answer == (None if reason is None else (-32602, f"invalid arguments for tool ship: {reason}"))
    assert run_bounded(fastmcp_refuses(arguments)) is peer_refuses
