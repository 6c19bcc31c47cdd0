"""The canonical MCP records from Python: construction and its argument checks, the JSON
text forms read back with aliases, null-as-absent and the nesting limit, dictionaries,
reprs and value equality (an integer never equals a float)."""

import math

import pytest

from verided._verided import (McpCanonicalResourceInfo, McpCanonicalServerCapabilities, McpCanonicalServerInfo,
                              McpCanonicalToolInfo)

ALL = [McpCanonicalToolInfo, McpCanonicalResourceInfo, McpCanonicalServerInfo, McpCanonicalServerCapabilities]


def test_tool_constructor_and_reader_defaults_differ():
    made = McpCanonicalToolInfo("t")
    assert (made.name, made.description, made.input_schema) == ("t", "", {})
    assert made.to_json() == '{"name":"t","inputSchema":{}}'
    read = McpCanonicalToolInfo.from_json('{"name":"t"}')
    assert read.input_schema is None
    assert read.to_json() == '{"name":"t","inputSchema":null}'
    assert read != made and not (read == made)
    full = McpCanonicalToolInfo("read_file", "Read a file", {"type": "object"})
    assert full.to_json() == '{"name":"read_file","description":"Read a file","inputSchema":{"type":"object"}}'
    assert full.to_dict() == {"name": "read_file", "description": "Read a file", "inputSchema": {"type": "object"}}


def test_tool_schema_kept_in_key_order_and_copied_on_read():
    tool = McpCanonicalToolInfo("t", input_schema={"type": "object", "properties": {}})
    assert tool.to_json() == '{"name":"t","inputSchema":{"properties":{},"type":"object"}}'
    schema = tool.input_schema
    assert list(schema) == ["properties", "type"]
    schema["type"] = "changed"
    assert tool.input_schema["type"] == "object"
    text = McpCanonicalToolInfo("t", input_schema='{"a": 1}')
    assert text.input_schema == '{"a": 1}'
    assert text.to_json() == '{"name":"t","inputSchema":"{\\"a\\": 1}"}'
    assert McpCanonicalToolInfo("é", input_schema=["ü", None, 1.5]).to_json() == \
        '{"name":"é","inputSchema":["ü",null,1.5]}'


def test_integer_and_float_schemas_differ():
    assert McpCanonicalToolInfo("t", input_schema={"n": 1}) != McpCanonicalToolInfo("t", input_schema={"n": 1.0})
    assert McpCanonicalToolInfo("t", input_schema={"a": 1, "b": 2}) == \
        McpCanonicalToolInfo("t", input_schema={"b": 2, "a": 1})


def test_tool_schema_conversion_errors():
    with pytest.raises(ValueError, match="^invalid JSON: "):
        McpCanonicalToolInfo("t", input_schema={"x": math.inf})
    with pytest.raises(TypeError, match="^the value is of Python type 'set', which JSON cannot carry"):
        McpCanonicalToolInfo("t", input_schema={1, 2})
    deep = []
    for _ in range(130):
        deep = [deep]
    with pytest.raises(RecursionError, match="^a value may nest at most 128 levels of lists and dicts$"):
        McpCanonicalToolInfo("t", input_schema=deep)
    with pytest.raises(TypeError):
        McpCanonicalToolInfo("t", description=None)
    with pytest.raises(TypeError):
        McpCanonicalToolInfo(b"t")


def test_resource_optional_texts():
    bare = McpCanonicalResourceInfo("file:///a", "a", description=None)
    assert (bare.description, bare.mime_type) == (None, None)
    assert bare.to_json() == '{"uri":"file:///a","name":"a"}'
    assert bare.to_dict() == {"uri": "file:///a", "name": "a"}
    full = McpCanonicalResourceInfo("file:///a", "a", "doc", "text/plain")
    assert full.to_json() == '{"uri":"file:///a","name":"a","description":"doc","mimeType":"text/plain"}'
    assert McpCanonicalResourceInfo.from_json(full.to_json()) == full
    aliased = McpCanonicalResourceInfo.from_json('{"uri":"u","name":"n","mime_type":"x/y","description":null}')
    assert (aliased.mime_type, aliased.description) == ("x/y", None)
    assert repr(full) == "McpCanonicalResourceInfo(uri='file:///a', name='a')"


def test_capability_flags_repr_and_text():
    assert McpCanonicalServerCapabilities(tools_list_changed=True) == McpCanonicalServerCapabilities()
    assert McpCanonicalServerCapabilities(tools_list_changed=True).to_json() == "{}"
    tools = McpCanonicalServerCapabilities(tools=True)
    listed = McpCanonicalServerCapabilities(tools=True, tools_list_changed=True)
    expected_repr = ("McpCanonicalServerCapabilities(tools=true, resources=false, prompts=false, logging=false, "
                     "completions=false, elicitation=false)")
    assert repr(tools) == repr(listed) == expected_repr
    assert tools != listed
    assert tools.to_json() == '{"tools":{"listChanged":false}}'
    mixed = McpCanonicalServerCapabilities(tools=True, resources=True, resources_subscribe=True, logging=True)
    assert mixed.to_json() == \
        '{"tools":{"listChanged":false},"resources":{"listChanged":false,"subscribe":true},"logging":{}}'
    answers = [mixed.has_tools(), mixed.has_resources(), mixed.has_prompts(), mixed.has_logging(),
               mixed.has_completions(), mixed.has_elicitation()]
    assert answers == [True, True, False, True, False, False]
    with pytest.raises(TypeError):
        McpCanonicalServerCapabilities(tools=1)
    assert McpCanonicalServerCapabilities.has_tools.__doc__ == "Whether the server has tools capability."


def test_capabilities_read_aliases_nulls_and_unknown_keys():
    read = McpCanonicalServerCapabilities.from_json(
        '{"tools":{"list_changed":true},"prompts":null,"completions":{"x":1},"experimental":{}}')
    assert read == McpCanonicalServerCapabilities(tools=True, tools_list_changed=True, completions=True)
    assert read.to_json() == '{"tools":{"listChanged":true},"completions":{}}'


def test_server_info_capabilities_copy_and_reading():
    server = McpCanonicalServerInfo("s", "1")
    assert server.to_json() == '{"name":"s","version":"1","capabilities":{}}'
    first, second = server.capabilities, server.capabilities
    assert first == second and first is not second
    assert not any([first.has_tools(), first.has_resources(), first.has_prompts(), first.has_logging(),
                    first.has_completions(), first.has_elicitation()])
    caps = McpCanonicalServerCapabilities(elicitation=True)
    rich = McpCanonicalServerInfo("s", "1", caps)
    assert rich.capabilities == caps and rich != server
    assert McpCanonicalServerInfo.from_json(rich.to_json()) == rich
    assert McpCanonicalServerInfo.from_json('{"name":"s","version":"1"}') == server
    assert repr(rich) == "McpCanonicalServerInfo(name='s', version='1')"
    with pytest.raises(TypeError):
        McpCanonicalServerInfo("s", "1", capabilities={"tools": True})


@pytest.mark.parametrize("cls, text, needle", [
    (McpCanonicalServerInfo, '{"name":"s","version":"1","capabilities":null}', "invalid type"),
    (McpCanonicalServerInfo, '{"name":"s"}', "missing field `version`"),
    (McpCanonicalToolInfo, '{"name":"t","name":"u"}', "duplicate field `name`"),
    (McpCanonicalToolInfo, '{"name":"t","description":null}', "invalid type"),
    (McpCanonicalToolInfo, '{"name":"t"} x', "trailing characters"),
    (McpCanonicalToolInfo, '[]', "invalid type"),
    (McpCanonicalResourceInfo, '{"uri":"u"}', "missing field `name`"),
    (McpCanonicalServerCapabilities, '{"tools":true}', "struct ToolsCapability"),
    (McpCanonicalToolInfo, '{"name":"t","inputSchema":' + "[" * 128 + "]" * 128 + "}", "recursion limit exceeded"),
])
def test_from_json_refusals(cls, text, needle):
    with pytest.raises(ValueError, match="^deserialization failed: ") as error:
        cls.from_json(text)
    assert needle in str(error.value)


def test_from_json_accepts_whitespace_aliases_and_is_static():
    tool = McpCanonicalToolInfo.from_json(' {"name":"t","input_schema":{"b":1,"a":2},"other":3}\r\n\t')
    assert tool.input_schema == {"a": 2, "b": 1}
    assert isinstance(tool.from_json('{"name":"u"}'), McpCanonicalToolInfo)
    with pytest.raises(TypeError):
        McpCanonicalToolInfo.from_json(b'{"name":"t"}')


def test_value_class_behaviour():
    tool = McpCanonicalToolInfo("it's")
    assert repr(tool) == "McpCanonicalToolInfo(name='it's', description='')"
    instances = [tool, McpCanonicalResourceInfo("u", "n"), McpCanonicalServerInfo("s", "1"),
                 McpCanonicalServerCapabilities()]
    for instance in instances:
        with pytest.raises(TypeError):
            hash(instance)
        with pytest.raises(TypeError):
            instance < instance  # noqa: B015
        assert (instance == "x", instance != "x") == (False, True)
        with pytest.raises(AttributeError):
            instance.name = "other"
    for cls in ALL:
        assert cls.__module__ == "verided._verided"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
