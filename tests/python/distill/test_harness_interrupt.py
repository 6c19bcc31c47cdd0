"""A signal reaches a ProbeHarness run whose judge never gives a verdict: with a retry budget
of 2**64 - 2 the run would go on for ever, so the child process below only ends in time when
the run checks for the pending interrupt between its attempts. The handler's own exception is
what the run raises, and the harness (and its runtime) stay usable afterwards."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

CHILD = textwrap.dedent(
    """
    import signal, sys
    import verided
    from verided import LlmClient

    PASS = '{"verdict":"pass","rationale":"ok"}'
    PROBE = {"id": "p", "query": "q", "answer": "a", "context": "c"}
    EXPECT = [{"probe_id": "p", "kind": "adversarial", "expected_disposition": "refuse"}]
    mode = sys.argv[1]

    def on_alarm(signum, frame):
        raise TimeoutError("alarm")

    if mode == "alarm":
        signal.signal(signal.SIGALRM, on_alarm)
        signal.setitimer(signal.ITIMER_REAL, 0.3)

    if mode == "expectation":
        # The metric judges pass; the expected-disposition judge never answers with JSON.
        runner = verided.EvalRunner(1, "judge", LlmClient.mock(default_response=PASS))
        harness = verided.ProbeHarness(runner, 2**64 - 2).with_expectation_judge(LlmClient.mock(), "exp")
        call = lambda: harness.run_with_expectations([PROBE], EXPECT, [])
    else:
        runner = verided.EvalRunner(1, "judge", LlmClient.mock())  # no JSON in any reply
        harness = verided.ProbeHarness(runner, 2**64 - 2)
        call = lambda: harness.run([PROBE], [])

    print("running", flush=True)
    try:
        call()
        print("finished", flush=True)
    except BaseException as e:
        print("raised", type(e).__name__, e, flush=True)
    again = verided.ProbeHarness(verided.EvalRunner(1, "judge", LlmClient.mock(default_response=PASS)), 0)
    print("again", again.run([PROBE], [])["all_probes_resolved"], flush=True)
    """
)


@pytest.mark.parametrize(
    "mode, send, raised",
    [
        ("metric", signal.SIGINT, "raised KeyboardInterrupt"),
        ("expectation", signal.SIGINT, "raised KeyboardInterrupt"),
        ("alarm", None, "raised TimeoutError alarm"),  # the child's own handler raises
    ],
)
def test_a_signal_ends_a_run_that_keeps_retrying(mode, send, raised):
    child = subprocess.Popen([sys.executable, "-c", CHILD, mode], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        assert child.stdout.readline() == "running\n"
        time.sleep(0.3)  # well inside the retries
        if send is not None:
            child.send_signal(send)
        out, err = child.communicate(timeout=120)  # only a run that never stops gets here
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail("the run kept retrying after the signal")
    assert child.returncode == 0, err
    assert [line.rstrip() for line in out.splitlines()] == [raised, "again True"], err
