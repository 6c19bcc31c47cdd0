"""StreamingAgent from Python: the finished reply reaches each kind of handler after the
run, failures reach none, Python handlers are called from the run's thread and their
exceptions are logged and dropped."""

import re
import pytest

from verided._verided import (Agent, AgentConfig, ChannelStreamHandler, LlmClient, StreamHandler, StreamingAgent,
                              TokenCollector)

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def mock_agent(*responses, **kwargs):
    return Agent(AgentConfig(model="mock"), llm_client=LlmClient.mock(responses=list(responses)), **kwargs)


def kinds(handler):
    return [(event.is_start, event.is_token, event.is_end, event.is_error, event.text) for event in handler.events]


START = (True, False, False, False, "")


def token(text):
    return (False, True, False, False, text)


def end(text):
    return (False, False, True, False, text)


def test_a_collector_gets_the_whole_reply_as_one_token():
    collector = TokenCollector()
    streaming = StreamingAgent(mock_agent("Hello, world!"), handler=collector)
    result = streaming.run("Say hello")
    assert collector.full_text == "Hello, world!" and collector.token_count == 1
    assert list(result) == ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens",
                            "completion_tokens", "duration_ms", "session_id", "tool_names_invoked",
                            "finish_reason"]
    assert result["response"] == "Hello, world!" and result["iterations"] == 1
    assert result["tool_calls_made"] == 0 and result["tool_names_invoked"] == []
    assert result["total_tokens"] == result["prompt_tokens"] == result["completion_tokens"] == 0
    assert isinstance(result["duration_ms"], int) and result["duration_ms"] >= 0
    assert UUID.match(result["session_id"])


def test_a_channel_records_each_run_and_an_empty_reply_has_no_token():
    channel = ChannelStreamHandler()
    streaming = StreamingAgent(mock_agent("first", "", "third"), channel)
    first, second = streaming.run("a"), streaming.run("b")
    assert kinds(channel) == [START, token("first"), end("first"), START, end("")]
    assert second["response"] == ""
    streaming.run("c")
    assert channel.event_count == 8
    assert first["session_id"] != second["session_id"]


def test_without_a_handler_the_run_returns_the_same_shape():
    for streaming in (StreamingAgent(mock_agent("quiet")), StreamingAgent(mock_agent("quiet"), handler=None)):
        result = streaming.run("x")
        assert result["response"] == "quiet" and result["iterations"] == 1


def test_a_failed_run_raises_and_the_handler_hears_nothing():
    channel = ChannelStreamHandler()
    # The mock never answers with JSON, so the structured output gives up after its corrections.
    agent = mock_agent(output_schema={"type": "object", "required": ["x"]})
    streaming = StreamingAgent(agent, handler=channel)
    with pytest.raises(RuntimeError) as info:
        streaming.run("give json")
    assert str(info.value).startswith("streaming agent run failed: ")
    assert channel.event_count == 0


def test_python_handlers_are_called_by_method_name():
    class Recorder(StreamHandler):
        def __init__(self):
            super().__init__()
            self.calls = []

        def on_start(self):
            self.calls.append(("start", None))

        def on_token(self, text):
            self.calls.append(("token", text))

        def on_end(self, text):
            self.calls.append(("end", text))

    recorder = Recorder()
    StreamingAgent(mock_agent("done"), handler=recorder).run("go")
    assert [name for name, _ in recorder.calls] == ["start", "token", "end"]
    assert recorder.calls[1:] == [("token", "done"), ("end", "done")]

    class Plain:  # not a StreamHandler: found by method name
        def __init__(self):
            self.tokens = []

        def on_token(self, text):
            self.tokens.append(text)

    plain = Plain()
    StreamingAgent(mock_agent("duck"), handler=plain).run("go")
    assert plain.tokens == ["duck"]


def test_raising_or_missing_callbacks_are_dropped_and_the_run_goes_on():
    class Faulty(StreamHandler):
        def __init__(self):
            super().__init__()
            self.ends = []

        def on_token(self, text):
            raise ValueError("token refused")

        def on_end(self, text):
            self.ends.append(text)

    faulty = Faulty()
    streaming = StreamingAgent(mock_agent("ok", "again"), handler=faulty)
    assert streaming.run("go")["response"] == "ok" and streaming.run("go")["response"] == "again"
    assert faulty.ends == ["ok", "again"]
    # An object with none of the callbacks still lets every run finish.
    assert StreamingAgent(mock_agent("ok"), handler=object()).run("go")["response"] == "ok"


def test_model_repr_and_argument_refusals():
    streaming = StreamingAgent(mock_agent("x"))
    assert streaming.model == "mock" and repr(streaming) == 'StreamingAgent(model="mock")'
    assert StreamingAgent.__text_signature__ == "(agent, handler=None)"
    assert StreamingAgent.run.__text_signature__ == "($self, input)"
    assert StreamingAgent.__doc__.startswith("A streaming wrapper around an Agent.")
    with pytest.raises(TypeError) as info:
        StreamingAgent("not an agent")
    assert "agent" in str(info.value) + " ".join(getattr(info.value, "__notes__", []))
    with pytest.raises(TypeError) as info:
        streaming.run(5)
    assert "input" in str(info.value) + " ".join(getattr(info.value, "__notes__", []))
    with pytest.raises(TypeError):
        type("Sub", (StreamingAgent,), {})
