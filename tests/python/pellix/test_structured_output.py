"""StructuredOutput: extraction and validation under the interpreter lock, and the
correction retries through a real LlmClient talking to a loopback fake of a local Ollama
server (its native chat wire), where every correction request can be inspected."""

import json

import pytest

from verided._verided import LlmClient, OutputSchema, StructuredOutput

from pellix.test_embeddings import clean_env, fixed_port_fake  # noqa: F401 - fixtures

PERSON = {"type": "object", "properties": {"name": {"type": "string"}}, "required": ["name"]}
PREFIX = "structured output parse failed: "
RETRY_PREFIX = "structured output with retry failed: serialization error: "
NO_JSON_NOTE = "Parse failed: could not extract valid JSON from the response."


def chat_body(text):
    return {"model": "m", "message": {"role": "assistant", "content": text}, "done": True, "done_reason": "stop",
            "prompt_eval_count": 1, "eval_count": 1}


MODEL = "llama3"  # routed to the local Ollama port, where the fake listens


@pytest.fixture
def fake(clean_env):
    with fixed_port_fake(11434) as server:
        clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
        yield server


def client_for(server, **options):
    return LlmClient.from_env(**options)


def chat_requests(server):
    return [r for r in server.state.requests if r.path == "/api/chat"]


def missing_name_text():
    with pytest.raises(ValueError) as info:
        OutputSchema(PERSON).validate({"age": 3})
    return str(info.value).removeprefix("schema validation failed: ")


@pytest.mark.parametrize("raw, expected", [
    ('{"name": "Ada"}', {"name": "Ada"}),
    ('```json\n{"name": "Ada"}\n```', {"name": "Ada"}),
    ('Sure, here it is: {"name": "Ada", "x": [1, "}"]} — enjoy', {"name": "Ada", "x": [1, "}"]}),
    ('  {"name": "Ada"}\n', {"name": "Ada"}),
])
def test_parse_finds_the_json(raw, expected):
    assert StructuredOutput(PERSON).parse(raw) == expected


def test_parse_refusals_and_other_json_kinds():
    so = StructuredOutput(PERSON)
    with pytest.raises(ValueError) as info:
        so.parse("no brackets at all")
    assert str(info.value) == PREFIX + "no JSON could be extracted from the LLM response"
    with pytest.raises(ValueError) as info:
        so.parse('{"age": 3}')
    assert str(info.value) == PREFIX + "extracted JSON failed schema validation: " + missing_name_text()
    assert missing_name_text().startswith(".name: ")
    # The first opening bracket decides where the value starts.
    with pytest.raises(ValueError, match="no JSON could be extracted"):
        so.parse('[see below] {"name": "Ada"}')
    empty = StructuredOutput({})
    assert empty.parse("42") == 42
    assert empty.parse('{"b": 1, "a": 2}') == {"a": 2, "b": 1}
    assert list(empty.parse('{"b": 1, "a": 2}')) == ["a", "b"]
    assert empty.parse("[18446744073709551615]") == [2 ** 64 - 1]


def test_constructor_arguments_and_repr():
    assert StructuredOutput.__text_signature__ == "(schema, max_retries=3)"
    so = StructuredOutput(OutputSchema(PERSON), 5)
    assert (so.max_retries, repr(so)) == (5, "StructuredOutput(max_retries=5)")
    assert StructuredOutput(PERSON).max_retries == 3
    assert StructuredOutput(PERSON, max_retries=4294967295).max_retries == 4294967295
    with pytest.raises(OverflowError):
        StructuredOutput(PERSON, -1)
    with pytest.raises(OverflowError):
        StructuredOutput(PERSON, 2 ** 32)
    with pytest.raises(TypeError):
        StructuredOutput(PERSON, "3")
    with pytest.raises(TypeError):
        StructuredOutput({1, 2})
    with pytest.raises(ValueError):
        StructuredOutput({"x": float("nan")})
    # The retry count is read before the schema.
    with pytest.raises(OverflowError):
        StructuredOutput((1, 2), -1)
    for doc, first in [(StructuredOutput.__doc__, "Coordinator for parsing and validating structured LLM output."),
                       (StructuredOutput.parse.__doc__, "Parses raw LLM text and returns a validated Python dict."),
                       (StructuredOutput.parse_with_retry.__doc__,
                        "Parses raw LLM text with automatic retry via the given LLM client.")]:
        assert first in doc


def test_a_valid_first_reply_makes_no_call(fake):
    client = client_for(fake)
    for retries in (0, 3):
        assert StructuredOutput(PERSON, retries).parse_with_retry('{"name": "Ada"}', client) == {"name": "Ada"}
    assert chat_requests(fake) == []


def test_no_retries_fail_at_once(fake):
    with pytest.raises(RuntimeError) as info:
        StructuredOutput(PERSON, 0).parse_with_retry('{"age": 1}', client_for(fake))
    assert str(info.value) == (RETRY_PREFIX + "structured output validation failed after 0 retries: "
                               + missing_name_text())
    assert chat_requests(fake) == []


def test_corrections_are_sent_until_a_reply_parses(fake):
    fake.state.script(200, chat_body("still no json"))
    fake.state.script(200, chat_body('{"age": 2}'))
    fake.state.script(200, chat_body('Here: {"name": "Grace"}'))
    result = StructuredOutput(PERSON).parse_with_retry("nothing here", client_for(fake), model=MODEL)
    assert result == {"name": "Grace"}
    sent = chat_requests(fake)
    assert len(sent) == 3
    schema_text = json.dumps(PERSON, indent=2, sort_keys=True)
    replies = ["nothing here", "still no json", '{"age": 2}']
    for k, request in enumerate(sent):
        assert request.body["model"] == MODEL
        assert request.body["format"] == PERSON  # the wire's own schema field
        # Each correction continues the conversation: every reply so far, each followed by
        # the correction it got.
        messages = request.body["messages"]
        assert [m["role"] for m in messages] == ["assistant", "user"] * (k + 1)
        assert [m["content"] for m in messages[::2]] == replies[:k + 1]
        assert all(schema_text in m["content"] for m in messages[1::2])
    assert NO_JSON_NOTE in sent[0].body["messages"][-1]["content"]
    assert NO_JSON_NOTE in sent[1].body["messages"][-1]["content"]
    assert "- " + missing_name_text() in sent[2].body["messages"][-1]["content"]


def test_spent_retries_show_a_preview_of_the_last_reply(fake):
    long_reply = "é" + "x" * 300
    fake.state.reply_text = long_reply
    with pytest.raises(RuntimeError) as info:
        StructuredOutput(PERSON).parse_with_retry("prose only", client_for(fake), MODEL)
    assert len(chat_requests(fake)) == 3
    preview = long_reply.encode()[:200].decode() + "..."
    assert str(info.value) == (RETRY_PREFIX + "structured output extraction failed: no JSON found in LLM response. "
                               "Preview: " + preview)


def test_a_client_failure_ends_the_retries(fake):
    fake.state.script(200, chat_body("not yet"))
    fake.state.script(400, {"error": {"message": "bad request from fake"}})
    client = client_for(fake, max_retries=0)
    with pytest.raises(RuntimeError) as info:
        StructuredOutput(PERSON, 5).parse_with_retry("prose", client, MODEL)
    assert str(info.value).startswith("structured output with retry failed: ")
    assert "serialization error" not in str(info.value)
    assert len(chat_requests(fake)) == 2


def test_parse_with_retry_argument_refusals(fake):
    so = StructuredOutput(PERSON)
    client = client_for(fake)
    with pytest.raises(TypeError):
        so.parse_with_retry("{}", client, model=None)
    with pytest.raises(TypeError, match="llm_client"):
        so.parse_with_retry("{}", object())
    with pytest.raises(TypeError):
        so.parse(5)


def test_a_mock_client_answers_the_corrections():
    client = LlmClient.mock(responses=['{"name": "Mock"}'])
    assert StructuredOutput(PERSON).parse_with_retry("no json", client) == {"name": "Mock"}
