"""The agent area's periphery records: MCP server, capability, tool and resource
information, the Azure OpenAI configuration with its checks and chat URL, and the tool
hydrator's configuration and search-hit classes."""

import pytest

from verided._verided import (AzureOpenAiConfig, McpResourceInfo, McpServerCapabilities, McpServerInfo, McpToolInfo,
                              ToolHydrator, ToolHydratorConfig, ToolSearchResult)

DIMENSIONS = ["tools", "resources", "prompts", "logging", "completions", "elicitation"]


def test_capabilities():
    caps = McpServerCapabilities()
    assert [getattr(caps, d) for d in DIMENSIONS] == [False] * 6
    assert repr(caps) == ("McpServerCapabilities(tools=false, resources=false, prompts=false, logging=false, "
                          "completions=false, elicitation=false)")
    some = McpServerCapabilities(tools=True, elicitation=True)
    assert [getattr(some, d) for d in DIMENSIONS] == [True, False, False, False, False, True]
    for dimension in DIMENSIONS:
        assert getattr(McpServerCapabilities(**{dimension: True}), dimension) is True
        for bad in (1, 0, None, "yes"):
            with pytest.raises(TypeError):
                McpServerCapabilities(**{dimension: bad})
    assert McpServerCapabilities.__text_signature__ == \
        "(tools=False, resources=False, prompts=False, logging=False, completions=False, elicitation=False)"
    np = pytest.importorskip("numpy")
    assert McpServerCapabilities(logging=np.bool_(True)).logging is True


def test_server_info():
    info = McpServerInfo("srv", "1.0")
    assert (info.name, info.version) == ("srv", "1.0")
    assert [getattr(info.capabilities, d) for d in DIMENSIONS] == [False] * 6
    caps = McpServerCapabilities(prompts=True)
    built = McpServerInfo("srv", version="2", capabilities=caps)
    first, second = built.capabilities, built.capabilities
    assert first is not second and first.prompts and second.prompts
    assert repr(McpServerInfo("it's", "1")) == "McpServerInfo(name='it's', version='1')"
    with pytest.raises(TypeError):
        McpServerInfo("srv", "1", capabilities={})
    with pytest.raises(TypeError):
        McpServerInfo("srv")
    assert McpServerInfo.__text_signature__ == "(name, version, capabilities=None)"


def test_tool_info_schema():
    tool = McpToolInfo("search")
    assert (tool.name, tool.description, tool.input_schema) == ("search", "", {})
    assert McpToolInfo.__text_signature__ == '(name, description="", input_schema=None)'
    schema = McpToolInfo("t", "d", {"type": "object", "properties": {"q": {"type": "string"}}})
    assert list(schema.input_schema) == ["properties", "type"]
    got = schema.input_schema
    got["type"] = "changed"
    assert schema.input_schema["type"] == "object"
    assert McpToolInfo("t", input_schema=[1, 2]).input_schema == [1, 2]
    assert McpToolInfo("t", input_schema=2 ** 70).input_schema == float(2 ** 70)
    with pytest.raises(ValueError) as info:
        McpToolInfo("t", input_schema={"x": float("nan")})
    assert str(info.value).startswith("invalid JSON: ")
    with pytest.raises(TypeError):
        McpToolInfo("t", input_schema={1, 2})
    with pytest.raises(TypeError):
        McpToolInfo("t", description=None)
    assert repr(McpToolInfo("t", "does 'x'")) == "McpToolInfo(name='t', description='does 'x'')"


def test_resource_info():
    res = McpResourceInfo("file:///a", "A", "the a file")
    assert (res.uri, res.name, res.description, res.mime_type) == ("file:///a", "A", "the a file", None)
    assert McpResourceInfo("u", "n", "d", mime_type="text/plain").mime_type == "text/plain"
    assert repr(res) == "McpResourceInfo(uri='file:///a', name='A')"
    with pytest.raises(TypeError):
        McpResourceInfo("u", "n")
    with pytest.raises(TypeError):
        McpResourceInfo("u", "n", None)
    for cls in (McpServerCapabilities, McpServerInfo, McpToolInfo, McpResourceInfo):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


GOOD = dict(endpoint="https://res.openai.azure.com/", deployment="gpt-4o", api_version="2024-10-21",
            api_key="secret-key-123")


def azure(**overrides):
    fields = dict(GOOD)
    fields.update(overrides)
    return AzureOpenAiConfig(**fields)


def test_azure_chat_url_and_repr():
    config = azure(endpoint="https://res.openai.azure.com///")
    url = "https://res.openai.azure.com/openai/deployments/gpt-4o/chat/completions?api-version=2024-10-21"
    assert config.chat_url() == url
    assert repr(config) == f'AzureOpenAiConfig(chat_url="{url}")'
    assert "secret-key-123" not in repr(config)
    assert not hasattr(config, "api_key") and not hasattr(config, "endpoint")
    assert azure(deployment="org/model..v2", api_version="2024-99-99").chat_url().endswith(
        "/deployments/org/model..v2/chat/completions?api-version=2024-99-99")
    assert AzureOpenAiConfig.__text_signature__ == "(endpoint, deployment, api_version, api_key)"


@pytest.mark.parametrize("overrides, message", [
    ({"endpoint": "http://res.openai.azure.com"}, "invalid Azure endpoint: endpoint must use HTTPS"),
    ({"endpoint": "HTTPS://res.openai.azure.com"}, "invalid Azure endpoint: endpoint must use HTTPS"),
    ({"api_version": "2024-1-21"}, "invalid Azure API version: api_version must be YYYY-MM-DD format"),
    ({"api_version": "2024/10/21"}, "invalid Azure API version: api_version must be YYYY-MM-DD format"),
    ({"deployment": ""}, "Azure deployment name is required"),
    ({"api_key": ""}, "Azure API key is required"),
    ({"endpoint": "https://169.254.169.254/"}, "invalid Azure endpoint: endpoint blocked by SSRF policy"),
    ({"endpoint": "https://METADATA.google.internal/"}, "invalid Azure endpoint: endpoint blocked by SSRF policy"),
    ({"endpoint": "https://169.254.169.254/", "api_key": ""}, "Azure API key is required"),
])
def test_azure_refusals(overrides, message):
    with pytest.raises(ValueError) as info:
        azure(**overrides)
    assert str(info.value) == message
    assert GOOD["api_key"] not in str(info.value)


@pytest.mark.parametrize("deployment, reason", [
    ("x" * 257, "value failed splice-safety charset check"),
    ("gpt 4o", "value failed splice-safety charset check"),
    ("a/../b", "value contains a '..' path-traversal segment"),
])
def test_azure_deployment_ids_are_named_by_fingerprint(deployment, reason):
    with pytest.raises(ValueError) as info:
        azure(deployment=deployment)
    text = str(info.value)
    assert text.startswith("invalid Azure deployment id: " + reason + f" (len={len(deployment)}, fp=")
    assert deployment not in text


def test_azure_argument_types():
    with pytest.raises(TypeError):
        azure(api_key=None)
    with pytest.raises(TypeError):
        AzureOpenAiConfig("https://x", "d", "2024-01-01")


def test_hydrator_config():
    config = ToolHydratorConfig()
    assert (config.always_active, config.max_hydrated, config.auto_include_search_tool) == (set(), 50, True)
    assert repr(config) == "ToolHydratorConfig(always_active=0, max_hydrated=50, auto_search=true)"
    assert ToolHydratorConfig.__text_signature__ == \
        "(always_active=None, max_hydrated=50, auto_include_search_tool=True)"
    named = ToolHydratorConfig({"read_file", "execute_code"}, 0, False)
    assert repr(named) == "ToolHydratorConfig(always_active=2, max_hydrated=0, auto_search=false)"
    first, second = named.always_active, named.always_active
    assert first is not second and first == second == {"read_file", "execute_code"}

    class Names(set):
        pass

    assert ToolHydratorConfig(Names({"a"})).always_active == {"a"}
    for bad in (["a"], ("a",), frozenset({"a"}), {1}):
        with pytest.raises(TypeError):
            ToolHydratorConfig(always_active=bad)
    with pytest.raises(OverflowError):
        ToolHydratorConfig(max_hydrated=-1)
    for bad in (None, "5"):
        with pytest.raises(TypeError):
            ToolHydratorConfig(max_hydrated=bad)
    with pytest.raises(TypeError):
        ToolHydratorConfig(auto_include_search_tool=1)


def test_hydrator_classes_have_no_constructor():
    for cls in (ToolHydrator, ToolSearchResult):
        with pytest.raises(TypeError):
            cls()
    assert ToolHydrator.__doc__.startswith("Controls which tool schemas are sent to the LLM on each request.")
    assert ToolSearchResult.__doc__.startswith("A search result from ToolHydrator.search() with TF-IDF relevance score.")
