"""CallerEventStream from Python: event order and the single terminal event, closing,
`with` and release, interruption by signal handlers, concurrent consumers, and the run
ending once its reader has gone."""

import signal
import threading
import time

import pytest

from verided._verided import (Agent, AgentConfig, CallerEventStream, CallerEventWire, LlmClient, TaodConfig,
                              TaodRunner, ToolCallRequest)

from .test_embeddings import clean_env, fixed_port_fake  # noqa: F401 - fixtures


def runner_over(client, **config):
    return TaodRunner(Agent(AgentConfig(model="mock"), llm_client=client), TaodConfig("mock", **config))


def kinds(stream):
    return [event.event_type for event in stream]


def test_events_in_run_order_ending_after_one_terminal_event():
    call = ToolCallRequest("c1", "lookup", {"q": "x"})
    stream = runner_over(LlmClient.mock_script([[call], "the answer"])).run_stream("go")
    assert repr(stream) == "CallerEventStream(finished=false)"
    events = list(stream)
    assert [e.event_type for e in events] == [
        "iteration_start", "tool_call_start", "tool_call_done", "iteration_start", "text_delta", "done"]
    assert all(isinstance(e, CallerEventWire) for e in events)
    assert events[4].text == "the answer"
    done = events[-1].to_dict()
    assert done["final_response"] == "the answer" and done["iterations"] == 2 and done["tool_calls"] == ["lookup"]
    start = events[1].to_dict()
    assert (start["name"], start["id"], start["arguments"]) == ("lookup", "c1", {"q": "x"})
    assert events[2].to_dict()["is_error"] is True  # the agent has no such tool
    assert repr(stream) == "CallerEventStream(finished=true)"
    with pytest.raises(StopIteration):
        next(stream)


def test_a_failed_run_ends_with_an_error_event():
    events = list(runner_over(LlmClient.mock(), max_iterations=0).run_stream("go"))
    assert [e.event_type for e in events] == ["error"]
    assert events[0].to_dict() == {"code": "config", "message": "configuration error: max_iterations must be at least 1",
                                   "type": "error"}


def test_close_with_and_release():
    runner = runner_over(LlmClient.mock(["a"]))
    stream = runner.run_stream("go")
    assert stream.close() is None and stream.close() is None
    assert repr(stream) == "CallerEventStream(finished=true)"
    assert kinds(stream) == []
    with runner.run_stream("go") as bound:
        assert isinstance(bound, CallerEventStream)
        first = next(bound)
    assert first.event_type == "iteration_start"
    assert kinds(bound) == []
    with pytest.raises(KeyError):
        with runner.run_stream("go"):
            raise KeyError("inside")
    runner.run_stream("go")  # released unread: the run just ends
    assert kinds(runner.run_stream("again"))[-1] == "done"
    with pytest.raises(TypeError):
        CallerEventStream()
    with pytest.raises(TypeError):
        runner.run_stream(5)


def test_two_streams_of_one_runner_are_independent():
    runner = runner_over(LlmClient.mock(default_response="same"))
    first, second = runner.run_stream("one"), runner.run_stream("two")
    assert kinds(second) == ["iteration_start", "text_delta", "done"]
    assert kinds(first) == ["iteration_start", "text_delta", "done"]


def test_two_threads_share_the_events_of_one_stream():
    call = ToolCallRequest("c", "t", {})
    stream = runner_over(LlmClient.mock_script([[call]] * 30 + ["end"]), max_iterations=50).run_stream("go")
    taken = [[], []]

    def consume(slot):
        for event in stream:
            taken[slot].append(event.event_type)

    threads = [threading.Thread(target=consume, args=(i,)) for i in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    together = taken[0] + taken[1]
    assert len(together) == 30 * 3 + 3
    assert together.count("done") == 1 and together.count("iteration_start") == 31


class Interrupt(Exception):
    pass


def test_a_raising_signal_handler_interrupts_the_wait_and_the_stream_goes_on(clean_env):
    with fixed_port_fake(11434) as fake:
        fake.state.delay = 1.0
        clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
        agent = Agent(AgentConfig(model="llama3"), llm_client=LlmClient.from_env())
        stream = TaodRunner(agent, TaodConfig("llama3"), ungoverned=True).run_stream("x")
        assert next(stream).event_type == "iteration_start"

        def handler(signum, frame):
            raise Interrupt()

        previous = signal.signal(signal.SIGALRM, handler)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.2)
            with pytest.raises(Interrupt):
                next(stream)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        assert repr(stream) == "CallerEventStream(finished=false)"
        # The text the delayed reply brings is still to come: the wait was cut short, not
        # the handler run after it.
        rest = kinds(stream)
        assert rest == ["text_delta", "done"]


def test_closing_ends_the_run_before_its_next_model_call(clean_env):
    with fixed_port_fake(11434) as fake:
        clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
        agent = Agent(AgentConfig(model="llama3"), llm_client=LlmClient.from_env())
        runner = TaodRunner(agent, TaodConfig("llama3"), ungoverned=True)
        fake.state.delay = 0.5
        stream = runner.run_stream("x")
        assert next(stream).event_type == "iteration_start"
        while not fake.state.requests:
            time.sleep(0.01)
        stream.close()
        time.sleep(1.0)
        assert len(fake.state.requests) == 1


def test_a_reader_that_stops_holds_the_run_back():
    call = ToolCallRequest("c", "t", {})
    client = LlmClient.mock_script([[call]] * 400 + ["end"])
    stream = runner_over(client, max_iterations=1000).run_stream("go")
    next(stream)
    time.sleep(0.5)
    # Both queues full: the run waits instead of buffering without bound.
    held = client.call_count
    assert held < 400
    time.sleep(0.3)
    assert client.call_count == held
    del stream
    time.sleep(0.3)
    assert client.call_count <= held + 1
