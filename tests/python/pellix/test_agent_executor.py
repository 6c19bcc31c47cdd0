"""AgentExecutor and RetryPolicy: attempts, back-off waits, the global time-out, the reprs."""

import time

import pytest

from verided._verided import AgentExecutor, RetryPolicy, WorkerAgent


class Flaky:
    """Fails the first `failures` calls, then answers; records when each call came."""

    def __init__(self, failures):
        self.failures, self.calls = failures, []

    def __call__(self, task):
        self.calls.append(time.monotonic())
        if len(self.calls) <= self.failures:
            raise ValueError(f"attempt {len(self.calls)}")
        return "ok " + task


def test_the_default_executor_makes_one_attempt():
    flaky = Flaky(5)
    with pytest.raises(RuntimeError) as info:
        AgentExecutor().execute_single(WorkerAgent("coder", flaky), "t")
    assert str(info.value) == "execution failed: tool execution error: Python callback failed: ValueError: attempt 1"
    assert len(flaky.calls) == 1


def test_retries_with_fixed_back_off_until_success():
    flaky = Flaky(2)
    worker = WorkerAgent("coder", flaky)
    executor = AgentExecutor(RetryPolicy(max_retries=3, backoff="fixed", base_delay_ms=30, max_delay_ms=1))
    result = executor.execute_single(worker, input="t")
    assert result["response"] == "ok t" and len(flaky.calls) == 3
    gaps = [b - a for a, b in zip(flaky.calls, flaky.calls[1:])]
    assert all(gap >= 0.025 for gap in gaps), gaps
    assert worker.status == "idle"


def test_the_last_failure_is_reported_when_attempts_run_out():
    flaky = Flaky(10)
    executor = AgentExecutor(retry_policy=RetryPolicy(max_retries=3, backoff="exponential", base_delay_ms=1))
    with pytest.raises(RuntimeError) as info:
        executor.execute_single(WorkerAgent("coder", flaky), "t")
    assert str(info.value).endswith("ValueError: attempt 4")
    assert len(flaky.calls) == 4


def test_a_zero_global_timeout_fails_before_the_first_attempt():
    flaky = Flaky(0)
    with pytest.raises(RuntimeError) as info:
        AgentExecutor(global_timeout_ms=0).execute_single(WorkerAgent("coder", flaky), "t")
    assert str(info.value).startswith("execution failed: TAOD loop timed out after ")
    assert str(info.value).endswith("ms (limit: 0ms)")
    assert flaky.calls == []


def test_an_agent_timeout_cannot_cut_a_python_callback_short():
    def slow(task):
        time.sleep(0.1)
        return "slow " + task

    assert AgentExecutor(agent_timeout_ms=10).execute_single(WorkerAgent("coder", slow), "t")["response"] == "slow t"


def test_execute_single_checks_its_arguments():
    executor = AgentExecutor()
    with pytest.raises(TypeError, match="worker"):
        executor.execute_single("coder", "t")
    with pytest.raises(TypeError) as info:
        executor.execute_single(WorkerAgent("coder", Flaky(0)))
    assert str(info.value) == "AgentExecutor.execute_single() missing required argument 'input'"
    with pytest.warns(DeprecationWarning, match="AgentExecutor.execute_single"):
        executor.execute_single(WorkerAgent("coder", Flaky(0)), input_text="t")
    with pytest.raises(TypeError, match="retry_policy"):
        AgentExecutor(retry_policy="fixed")


def test_policies_and_their_reprs():
    assert repr(RetryPolicy()) == "RetryPolicy(max_retries=3, backoff=exponential)"
    assert repr(RetryPolicy(backoff="fixed", base_delay_ms=250, max_delay_ms=1)) == "RetryPolicy(max_retries=3, backoff=fixed)"
    assert RetryPolicy(max_retries=7).max_retries == 7
    with pytest.raises(ValueError) as info:
        RetryPolicy(backoff="Exponential")
    assert str(info.value) == 'unknown backoff strategy: "Exponential"; use "fixed" or "exponential"'
    assert repr(AgentExecutor()) == ("AgentExecutor(retry=RetryPolicy { max_retries: 0, backoff: Fixed(100ms), "
                                     "retryable_errors: [] }, agent_timeout=None, global_timeout=None)")
    assert repr(AgentExecutor(RetryPolicy(), agent_timeout_ms=1500, global_timeout_ms=5000)) == (
        "AgentExecutor(retry=RetryPolicy { max_retries: 3, backoff: Exponential { base: 100ms, max: 5s }, "
        "retryable_errors: [] }, agent_timeout=Some(1.5s), global_timeout=Some(5s))")
