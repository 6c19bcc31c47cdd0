"""OrchPlanMonitor from Python: its configuration and result classes, the constructor's
checks, the node callback's protocol, the events and the tagged outcome, concurrent runs,
and the governance-required posture (in fresh interpreters, since its reports are
process-wide)."""

import json
import os
import subprocess
import sys
import threading
import time

import pytest

from verided._verided import LlmClient, OrchMonitorConfig, OrchMonitorResult, OrchPlanMonitor

KEY_VARS = ["OPENAI_API_KEY", "ANTHROPIC_API_KEY", "VERIDED_LLM_DEPLOYMENT", "VERIDED_LLM_PROVIDER",
            "VERIDED_GOVERNANCE_REQUIRED", "DEFAULT_LLM_MODEL"]


def run_clean(code, **extra):
    """Runs `code` in a fresh interpreter without provider settings but for `extra`."""
    env = {k: v for k, v in os.environ.items() if k not in KEY_VARS}
    env.update(extra)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)


def decomposition(*descriptions):
    subtasks = [{"description": d, "capabilities": [], "complexity": 0.2, "dependencies": [],
                 "required_context_keys": []} for d in descriptions]
    return json.dumps({"subtasks": subtasks})


COMPOSITION = json.dumps({"name": "plan", "edges": [], "optional_nodes": []})
DIAGNOSIS = json.dumps({"category": "TRANSIENT", "root_cause": "timeout", "suggested_strategy": "RETRY",
                        "retryable": True, "context": {}})


def planning_client(*descriptions, extra=()):
    return LlmClient.mock([decomposition(*descriptions), COMPOSITION, *extra])


def test_config_defaults_reprs_and_ranges():
    assert OrchMonitorConfig.__text_signature__ == "(max_recovery_cycles=3, budget_reserve_pct=0.05)"
    assert OrchMonitorConfig.__doc__.startswith("Configuration for the PlanMonitor.")
    assert OrchMonitorResult.__doc__ == "Result of a PlanMonitor run."
    cases = [((), "OrchMonitorConfig(max_recovery_cycles=3, budget_reserve_pct=0.05)"),
             ((0, 2), "OrchMonitorConfig(max_recovery_cycles=0, budget_reserve_pct=2)"),
             ((4294967295, 1.0), "OrchMonitorConfig(max_recovery_cycles=4294967295, budget_reserve_pct=1)"),
             ((1, float("inf")), "OrchMonitorConfig(max_recovery_cycles=1, budget_reserve_pct=inf)"),
             ((1, float("nan")), "OrchMonitorConfig(max_recovery_cycles=1, budget_reserve_pct=NaN)")]
    for args, text in cases:
        assert repr(OrchMonitorConfig(*args)) == text
    config = OrchMonitorConfig(budget_reserve_pct=0.25, max_recovery_cycles=7)
    assert (config.max_recovery_cycles, config.budget_reserve_pct) == (7, 0.25)
    with pytest.raises(OverflowError):
        OrchMonitorConfig(-1)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        OrchMonitorConfig(4294967296)
    with pytest.raises(TypeError, match="budget_reserve_pct"):
        OrchMonitorConfig(3, "x")
    with pytest.raises(TypeError):
        OrchMonitorResult()


def test_monitor_docs_and_reprs():
    assert OrchPlanMonitor.__text_signature__ == (
        "(llm_client, config=None, governance=None, role_address=None, ungoverned=None)")
    assert OrchPlanMonitor.__doc__.startswith(
        "Full orchestration monitor: decompose \u2192 design \u2192 compose \u2192 execute \u2192 recover.\n")
    assert OrchPlanMonitor.run.__text_signature__ == "($self, objective, context_keys, execute_node)"
    assert OrchPlanMonitor.run.__doc__.startswith("Run the full orchestration cycle.\n")
    assert OrchMonitorResult.outcome_json.__doc__ == (
        "Tagged execution outcome. This validates DTO consistency, not provenance\n"
        "or independent Goal acceptance; inspect status rather than raw success.")
    client = LlmClient.mock()
    for monitor in [OrchPlanMonitor(client), OrchPlanMonitor(client, OrchMonitorConfig()),
                    OrchPlanMonitor(llm_client=client, config=None, ungoverned=False)]:
        assert repr(monitor) == "OrchPlanMonitor(max_recovery_cycles=3)"
    assert repr(OrchPlanMonitor(client, OrchMonitorConfig(9))) == "OrchPlanMonitor(max_recovery_cycles=9)"


@pytest.mark.parametrize("kwargs, error, text", [
    ({"role_address": "D1-R1"}, ValueError, "governance and role_address must be provided together (or both omitted)"),
    ({"role_address": ""}, ValueError, "governance and role_address must be provided together (or both omitted)"),
    ({"governance": object(), "role_address": "D1-R1"}, TypeError, "ZarnGovernanceEngine"),
    ({"ungoverned": 1}, TypeError, "ungoverned"),
    ({"config": 3}, TypeError, "OrchMonitorConfig"),
    ({"llm_client": "client"}, TypeError, "LlmClient"),
])
def test_constructor_refusals(kwargs, error, text):
    kwargs.setdefault("llm_client", LlmClient.mock())
    with pytest.raises(error, match=text if error is TypeError else None) as caught:
        OrchPlanMonitor(**kwargs)
    if error is ValueError:
        assert str(caught.value) == text


def node_results(result):
    """The results of the plan_completed event, or the node_failed errors."""
    events = json.loads(result.events_json())
    failed = [e["error"] for e in events if e["type"] == "node_failed"]
    done = [e["results"] for e in events if e["type"] == "plan_completed"]
    return failed or done[0]


def raises(exc):
    def callback(node_id, spec):
        raise exc
    return callback


@pytest.mark.parametrize("callback, outcome", [
    (lambda n, s: '{"status": "ok"}', {"node-0": {"status": "ok"}}),
    (lambda n, s: "done", {"node-0": {"result": "done"}}),
    (lambda n, s: "not json", {"node-0": {"result": "not json"}}),
    (lambda n, s: "", {"node-0": {"result": ""}}),
    (lambda n, s: '"done"', {"node-0": "done"}),
    (lambda n, s: " 42 ", {"node-0": 42}),
    (lambda n, s: "[1] 2", {"node-0": {"result": "[1] 2"}}),
    (lambda n, s: 42, ["Python callback must return a string result"]),
    (lambda n, s: None, ["Python callback must return a string result"]),
    (lambda n, s: b"{}", ["Python callback must return a string result"]),
    (raises(ValueError("boom")), ["Python callback failed: ValueError: boom"]),
    (raises(KeyError("k")), ["Python callback failed: KeyError: 'k'"]),
    ("not callable", ["Python callback failed: TypeError: 'str' object is not callable"]),
    (lambda n: "too few parameters", ["Python callback failed: TypeError: <lambda>() takes 1 positional argument "
                                      "but 2 were given"]),
])
def test_node_callback_answers(callback, outcome):
    monitor = OrchPlanMonitor(planning_client("only step", extra=[DIAGNOSIS]), OrchMonitorConfig(0))
    result = monitor.run("ship it", ["repo"], callback)
    assert node_results(result) == outcome
    assert result.success is isinstance(outcome, dict)


def test_callback_arguments_and_a_completed_run():
    calls = []

    def execute(node_id, spec_json):
        calls.append((node_id, spec_json))
        return json.dumps({"executed": node_id})

    monitor = OrchPlanMonitor(planning_client("first", "second"))
    result = monitor.run("ship it", [], execute)
    assert calls == [("node-0", None), ("node-1", None)]
    assert (result.success, result.error, result.recovery_cycles) == (True, None, 0)
    assert result.outcome_json() == ('{"completed_nodes":2,"results":{"node-0":{"executed":"node-0"},'
                                     '"node-1":{"executed":"node-1"}},"skipped_nodes":0,"status":"completed"}')
    events = json.loads(result.events_json())
    assert result.event_count == len(events) == 9
    assert events[0] == {"type": "decomposition_started", "objective": "ship it"}
    assert [e["type"] for e in events[1:4]] == ["subtasks_produced", "specs_designed", "plan_composed"]
    assert result.events_json().startswith('[{"type":"decomposition_started","objective":"ship it"}')
    assert repr(result) == "OrchMonitorResult(success=true, events=9, recovery_cycles=0)"


def test_a_failed_plan_is_a_result_and_engine_errors_raise():
    monitor = OrchPlanMonitor(planning_client("only step", extra=[DIAGNOSIS]), OrchMonitorConfig(0))
    failed = monitor.run("ship it", ["repo"], raises(RuntimeError("down")))
    reason = "max recovery cycles (0) exceeded for node 'node-0'"
    assert (failed.success, failed.error) == (False, reason)
    assert failed.outcome_json() == json.dumps({"reason": reason, "status": "failed"}, separators=(",", ":"))
    assert repr(failed).startswith("OrchMonitorResult(success=false, events=")

    with pytest.raises(RuntimeError, match="^orchestration failed: ") as caught:
        OrchPlanMonitor(LlmClient.mock()).run("  ", [], lambda n, s: "{}")
    assert "objective cannot be empty" in str(caught.value)


def test_run_argument_checks():
    monitor = OrchPlanMonitor(LlmClient.mock())
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        monitor.run("ship it", "repo", lambda n, s: "{}")
    with pytest.raises(TypeError, match="objective"):
        monitor.run(5, [], lambda n, s: "{}")
    with pytest.raises(TypeError, match="context_keys"):
        monitor.run("ship it", [1], lambda n, s: "{}")


def test_concurrent_runs_of_one_monitor_take_the_lock_per_call():
    # One answer serves both planning stages, so runs on several threads need no ordering.
    both = json.loads(decomposition("a", "b", "c"))
    both.update(json.loads(COMPOSITION))
    monitor = OrchPlanMonitor(LlmClient.mock(default_response=json.dumps(both)))
    ticks, stop = [0], threading.Event()

    def ticker():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.001)

    seen = []

    def execute(node_id, spec_json):
        before = ticks[0]
        time.sleep(0.02)  # releases the lock: the ticker and the other runs go on
        seen.append(ticks[0] > before)
        return "{}"

    results = [None] * 4

    def worker(i):
        results[i] = monitor.run(f"objective {i}", [], execute)

    tick = threading.Thread(target=ticker)
    tick.start()
    threads = [threading.Thread(target=worker, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    stop.set()
    tick.join()
    assert [r.success for r in results] == [True] * 4
    assert [json.loads(r.events_json())[0]["objective"] for r in results] == [f"objective {i}" for i in range(4)]
    assert len(seen) == 12 and all(seen)


REFUSAL = (
    "A bare un-governed real-egress client was constructed while the VERIDED_GOVERNANCE_REQUIRED\n"
    "posture is active \u2014 a direct model call must not bypass governance unless explicitly\n"
    "allowed. Remedies on the constructor you called (OrchPlanMonitor(...)): (1) attach\n"
    "governance via the (governance, role_address) pair; or (2) pass ungoverned=True to opt this\n"
    "latency/cost-sensitive path out of governance.")

POSTURE_PROBE = (
    "import verided._verided as v\n"
    "real = v.LlmClient(ungoverned=True)\n"
    "cases = {{'bare': lambda: v.OrchPlanMonitor(real), 'false': lambda: v.OrchPlanMonitor(real, ungoverned=False),\n"
    "         'opt_out': lambda: v.OrchPlanMonitor(real, ungoverned=True),\n"
    "         'opt_out_again': lambda: v.OrchPlanMonitor(real, ungoverned=True),\n"
    "         'mock': lambda: v.OrchPlanMonitor(v.LlmClient.mock())}}\n"
    "for name in {names!r}:\n"
    "    try:\n"
    "        cases[name]()\n"
    "        print(name, 'ok')\n"
    "    except ValueError as e:\n"
    "        assert str(e) == {refusal!r}, str(e)\n"
    "        print(name, 'refused')\n")


@pytest.mark.parametrize("posture, expected, warnings", [
    ("1", ["bare refused", "false refused", "opt_out ok", "opt_out_again ok", "mock ok"], 1),
    ("", ["bare ok", "false ok", "opt_out ok", "opt_out_again ok", "mock ok"], 0),
])
def test_governance_required_posture(posture, expected, warnings):
    names = ["bare", "false", "opt_out", "opt_out_again", "mock"]
    out = run_clean(POSTURE_PROBE.format(names=names, refusal=REFUSAL), VERIDED_GOVERNANCE_REQUIRED=posture,
                    OPENAI_API_KEY="sk-test")
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == expected
    assert out.stderr.count("EXPLICITLY opted out of it at OrchPlanMonitor(...)") == warnings
