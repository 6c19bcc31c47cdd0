"""Governed orchestration from Python: governance hooks over shared components (what a run
records is read back through the component objects), `with_governance`, the orphan sweep,
and the governed supervisor with its configuration, result and snapshot classes."""

import json
import os
import subprocess
import sys
import threading
import uuid

import pytest

from verided._verided import (LlmClient, OrchAccountabilityTracker, OrchAgentLifecycleManager, OrchAuditTrail,
                              OrchBypassManager, OrchCascadeManager, OrchClearanceEnforcer, OrchDerelictionDetector,
                              OrchGovernanceBudgetTracker, OrchGovernanceHooks, OrchGovernanceSnapshot,
                              OrchGovernedSupervisor, OrchLifecycleState, OrchMessageTransport, OrchMonitorConfig,
                              OrchPlanMonitor, OrchSupervisorConfig, OrchSupervisorResult, OrchVacancyManager)

KEY_VARS = ["OPENAI_API_KEY", "ANTHROPIC_API_KEY", "VERIDED_LLM_DEPLOYMENT", "VERIDED_LLM_PROVIDER",
            "VERIDED_GOVERNANCE_REQUIRED", "DEFAULT_LLM_MODEL"]
COMPOSITION = json.dumps({"name": "plan", "edges": [], "optional_nodes": []})
DIAGNOSIS = json.dumps({"category": "PERMANENT", "root_cause": "broken", "suggested_strategy": "ABORT",
                        "retryable": False, "context": {}})


def decomposition(*descriptions):
    subtasks = [{"description": d, "capabilities": [], "complexity": 0.2, "dependencies": [],
                 "required_context_keys": []} for d in descriptions]
    return json.dumps({"subtasks": subtasks})


def planning_client(*descriptions, extra=()):
    return LlmClient.mock([decomposition(*descriptions), COMPOSITION, *extra])


def shared_planning_client(*descriptions):
    """One answer for both planning stages, so any number of runs may use the client."""
    both = json.loads(decomposition(*descriptions))
    both.update(json.loads(COMPOSITION))
    return LlmClient.mock(default_response=json.dumps(both))


class Components:
    def __init__(self):
        self.lifecycle = OrchAgentLifecycleManager()
        self.accountability = OrchAccountabilityTracker()
        self.clearance = OrchClearanceEnforcer()
        self.cascade = OrchCascadeManager(self.lifecycle)
        self.bypass = OrchBypassManager()
        self.vacancy = OrchVacancyManager()
        self.dereliction = OrchDerelictionDetector()
        self.budget = OrchGovernanceBudgetTracker(10.0)
        self.audit = OrchAuditTrail()
        self.transport = OrchMessageTransport()

    def kwargs(self):
        return dict(vars(self))

    def hooks(self):
        return OrchGovernanceHooks(**self.kwargs())


def test_hooks_share_the_components():
    c = Components()
    assert OrchGovernanceHooks.__text_signature__ == (
        "(lifecycle, accountability, clearance, cascade, bypass, vacancy, dereliction, budget, audit, transport)")
    assert OrchGovernanceHooks.__doc__.startswith(
        "Composition of all governance components for governed orchestration.\n\n"
        "Bundles lifecycle, accountability, clearance, cascade, bypass, vacancy,\n"
        "dereliction, budget, audit, and transport into a single governance context.")
    first = c.hooks()
    second = OrchGovernanceHooks(*c.kwargs().values())
    assert repr(first) == repr(second) == "OrchGovernanceHooks(clearance=restricted, address_prefix='D1-R1')"
    assert c.clearance.agent_count() == 2  # one root agent each, at restricted
    wrong = c.kwargs()
    wrong["lifecycle"] = c.audit
    with pytest.raises(TypeError) as caught:
        OrchGovernanceHooks(**wrong)
    assert "while processing 'lifecycle'" in "".join(caught.value.__notes__)
    with pytest.raises(TypeError):
        OrchGovernanceHooks(c.lifecycle)
    assert c.clearance.agent_count() == 2


def test_a_governed_run_records_into_the_component_objects():
    c = Components()
    # A parent that ended before the run leaves its child orphaned: the run's sweep finds it.
    parent = c.lifecycle.spawn_for_node("outside-parent", "spec")
    child = c.lifecycle.spawn_for_node("outside-child", "spec", parent)
    c.lifecycle.transition(parent, OrchLifecycleState("completed"))
    monitor = OrchPlanMonitor(planning_client("first", "second"))
    monitor.with_governance(c.hooks())
    monitor.with_governance(c.hooks())  # replaces the first; each call registers its own root
    assert c.clearance.agent_count() == 4
    result = monitor.run("ship it", [], lambda node_id, spec: json.dumps({"done": node_id}))
    assert result.success, result.events_json()
    assert c.lifecycle.count_total() == 4 and c.lifecycle.count_active() == 1
    assert c.audit.len() > 0
    assert c.vacancy.is_known_orphan(child.upper())
    [event] = c.vacancy.events()
    assert (event.orphaned_agent_id, event.parent_id) == (child, parent)
    orphan_records = [r for r in c.audit.records_for_agent(child) if r.action == "orphan detected and frozen"]
    assert [json.loads(r.context) for r in orphan_records] == [{"parent_id": parent}]
    # Frozen in the records only: the child is still active.
    c.lifecycle.transition(child, OrchLifecycleState("running"))


def test_with_governance_needs_exclusive_access():
    c = Components()
    monitor = OrchPlanMonitor(planning_client("only"))
    entered, release = threading.Event(), threading.Event()
    errors = []

    def execute(node_id, spec):
        entered.set()
        release.wait(30)
        return "{}"

    def attach():
        entered.wait(30)
        try:
            monitor.with_governance(c.hooks())
        except RuntimeError as e:
            errors.append(str(e))
        finally:
            release.set()

    t = threading.Thread(target=attach)
    t.start()
    assert monitor.run("ship it", [], execute).success
    t.join(30)
    assert errors == ["Already borrowed"]
    with pytest.raises(TypeError, match="hooks"):
        monitor.with_governance(c.audit)


def test_supervisor_configuration():
    config = OrchSupervisorConfig("gpt-4o", 10.0)
    assert repr(config) == "OrchSupervisorConfig(model='gpt-4o', budget=10, max_agents=50)"
    assert (config.model, config.budget_usd, config.max_agents, config.max_recovery_cycles) == ("gpt-4o", 10.0, 50, 3)
    assert repr(OrchSupervisorConfig("m", 0.0, "TOP_SECRET")) == "OrchSupervisorConfig(model='m', budget=0, max_agents=50)"
    with pytest.raises(ValueError) as caught:
        OrchSupervisorConfig("m", -1.0, "TOP_SECRET")
    assert str(caught.value) == "budget_usd must be a finite, non-negative number, got -1"
    for budget in [float("nan"), float("inf")]:
        with pytest.raises(ValueError) as caught:
            OrchSupervisorConfig("m", budget, "nope")
        assert str(caught.value) == "budget_usd must be finite (not NaN or Inf)"
    with pytest.raises(ValueError) as caught:
        OrchSupervisorConfig("m", 1.0, " public")
    assert str(caught.value) == "unknown clearance level: ' public'"
    with pytest.raises(TypeError):
        OrchSupervisorConfig("m", 1.0, None)
    with pytest.raises(OverflowError):
        OrchSupervisorConfig("m", 1.0, max_agents=-1)
    with pytest.raises(OverflowError):
        OrchSupervisorConfig("m", 1.0, max_recovery_cycles=2 ** 32)

    supervisor = OrchGovernedSupervisor("gpt-4o", 10.0)
    assert repr(supervisor) == "OrchGovernedSupervisor(model='gpt-4o', budget=10)"
    for budget, shown in ((float("nan"), "NaN"), (-1.0, "-1"), (float("-inf"), "-inf")):
        with pytest.raises(ValueError) as caught:
            OrchGovernedSupervisor("m", budget)
        assert str(caught.value) == f"budget_usd must be a finite, non-negative number, got {shown}"
    with pytest.raises(TypeError):
        OrchGovernedSupervisor("m", True)
    before = supervisor.config()
    assert supervisor.with_max_agents(7) is None
    supervisor.with_max_recovery_cycles(4294967295)
    supervisor.with_clearance("topsecret")
    supervisor.with_clearance("TOP_SECRET")
    after = supervisor.config()
    assert (before.max_agents, after.max_agents, after.max_recovery_cycles) == (50, 7, 4294967295)
    with pytest.raises(ValueError) as caught:
        supervisor.with_clearance("Top Secret")
    assert str(caught.value) == "unknown clearance level: 'Top Secret'"
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        supervisor.with_max_recovery_cycles(2 ** 32)
    with pytest.raises(OverflowError):
        supervisor.with_max_agents(-1)
    with pytest.raises(TypeError, match="ZarnGovernanceEngine"):
        supervisor.with_outbound_governance(object(), "D1-R1")


SNAPSHOT_FRESH = ('{"budget_remaining_pct":100.0,"budget_consumed_microdollars":0,"plan_progress_pct":0.0,'
                  '"nodes_completed":0,"nodes_total":0,"held_actions_count":0,"active_agents_count":0,'
                  '"cascade_events_count":0}')


def test_supervisor_result_and_snapshot():
    supervisor = OrchGovernedSupervisor("gpt-4o", 10.0)
    assert supervisor.governance_snapshot().to_json() == SNAPSHOT_FRESH
    for budget in [0.0, -0.0, 1e300]:   # zero, and a budget beyond what microdollars hold, book nothing
        snap = OrchGovernedSupervisor("m", budget).governance_snapshot()
        assert snap.budget_remaining_pct == 0.0
    result = supervisor.build_result('{"b": 1, "a": 2}')
    assert isinstance(result, OrchSupervisorResult)
    assert result.output == '{"a":2,"b":1}'
    assert (result.audit_record_count, result.cascade_event_count, result.agents_spawned,
            result.dereliction_warning_count, result.bypass_approvals, result.budget_remaining_pct) == (
        0, 0, 0, 0, 0, 100.0)
    assert repr(result) == "OrchSupervisorResult(agents_spawned=0, budget_remaining=100.0%)"
    with pytest.raises(ValueError, match="^invalid JSON: "):
        supervisor.build_result("not json")
    with pytest.raises(TypeError):
        OrchSupervisorResult()

    snap = OrchGovernanceSnapshot()
    assert OrchGovernanceSnapshot().to_json() == SNAPSHOT_FRESH
    assert repr(snap) == "OrchGovernanceSnapshot(budget=100.0%, progress=0.0%)"
    assert repr(OrchGovernanceSnapshot(150)) == "OrchGovernanceSnapshot(budget=150.0%, progress=0.0%)"
    custom = OrchGovernanceSnapshot(50.5, 7, 25.0, 1, 4, 2, 3, 5)
    assert custom.to_json() == ('{"budget_remaining_pct":50.5,"budget_consumed_microdollars":7,"plan_progress_pct":25.0,'
                                '"nodes_completed":1,"nodes_total":4,"held_actions_count":2,"active_agents_count":3,'
                                '"cascade_events_count":5}')
    assert (custom.nodes_total, custom.active_agents_count) == (4, 3)
    assert json.loads(OrchGovernanceSnapshot(float("nan")).to_json())["budget_remaining_pct"] is None
    with pytest.raises(OverflowError):
        OrchGovernanceSnapshot(nodes_total=-1)
    with pytest.raises(TypeError):
        OrchGovernanceSnapshot(nodes_total=2.0)


def test_supervisor_runs_complete_and_fail_without_raising():
    supervisor = OrchGovernedSupervisor("gpt-4o", 10.0)
    done = supervisor.run(planning_client("first", "second"), "Analyze the data", ["data"],
                          lambda node_id, spec: json.dumps({"done": node_id}))
    assert json.loads(done.output) == {"node-0": {"done": "node-0"}, "node-1": {"done": "node-1"}}
    assert done.agents_spawned == 2 and done.audit_record_count > 0

    failing = OrchGovernedSupervisor("gpt-4o", 10.0)
    failing.with_max_recovery_cycles(0)

    def boom(node_id, spec):
        raise RuntimeError("down")

    failed = failing.run(planning_client("only", extra=[DIAGNOSIS]), "Analyze the data", [], boom)
    payload = json.loads(failed.output)
    assert payload["success"] is False and payload["outcome"]["status"] == "failed"
    assert list(payload) == ["error", "outcome", "recovery_cycles", "success"]
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        supervisor.run(LlmClient.mock(), "x", "keys", boom)
    with pytest.raises(TypeError, match="ungoverned"):
        supervisor.run(LlmClient.mock(), "x", [], boom, ungoverned=1)


def test_with_methods_fail_while_a_run_holds_the_supervisor():
    supervisor = OrchGovernedSupervisor("gpt-4o", 10.0)
    entered, release = threading.Event(), threading.Event()
    errors = []

    def execute(node_id, spec):
        entered.set()
        release.wait(30)
        return "{}"

    def configure():
        entered.wait(30)
        for call in [lambda: supervisor.with_max_agents(3), lambda: supervisor.with_clearance("secret")]:
            try:
                call()
            except RuntimeError as e:
                errors.append(str(e))
        snapshot = supervisor.governance_snapshot()  # shared access goes on
        errors.append(snapshot.active_agents_count)
        release.set()

    t = threading.Thread(target=configure)
    t.start()
    supervisor.run(planning_client("only"), "x", [], execute)
    t.join(30)
    assert errors == ["Already borrowed", "Already borrowed", 1]


def test_concurrent_runs_of_one_supervisor_take_turns():
    # Every run resets the shared budget account at its start; overlapping runs would erase
    # each other's spending, so the second waits until the first has ended.
    supervisor = OrchGovernedSupervisor("gpt-4o", 10.0)
    client = shared_planning_client("a", "b")
    log, lock = [], threading.Lock()

    def execute_for(run):
        def execute(node_id, spec):
            with lock:
                log.append(run)
            return "{}"
        return execute

    results = [None] * 3

    def worker(i):
        results[i] = supervisor.run(client, f"objective {i}", [], execute_for(i))

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert all(r is not None for r in results)
    assert sorted(log) == [0, 0, 1, 1, 2, 2]
    # Each run's two nodes are contiguous.
    assert all(log[i] == log[i + 1] for i in range(0, 6, 2))


REFUSAL = (
    "A bare un-governed real-egress client was constructed while the VERIDED_GOVERNANCE_REQUIRED\n"
    "posture is active \u2014 a direct model call must not bypass governance unless explicitly\n"
    "allowed. Remedies on the constructor you called (OrchGovernedSupervisor.run(...)): (1) attach\n"
    "governance via the (governance, role_address) pair; or (2) pass ungoverned=True to opt this\n"
    "latency/cost-sensitive path out of governance.")

POSTURE_PROBE = (
    "import verided._verided as v\n"
    "real = v.LlmClient(ungoverned=True)\n"
    "s = v.OrchGovernedSupervisor('gpt-4o', 1.0)\n"
    "try:\n"
    "    s.run(real, 'x', [], lambda n, j: '{{}}')\n"
    "    print('ran')\n"
    "except ValueError as e:\n"
    "    assert str(e) == {refusal!r}, str(e)\n"
    "    print('refused')\n")


def test_governance_required_posture_refuses_an_ungoverned_run():
    env = {k: v for k, v in os.environ.items() if k not in KEY_VARS}
    env.update(VERIDED_GOVERNANCE_REQUIRED="1", OPENAI_API_KEY="sk-test")
    out = subprocess.run([sys.executable, "-c", POSTURE_PROBE.format(refusal=REFUSAL)], capture_output=True,
                         text=True, timeout=60, env=env)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["refused"]


def test_engine_configuration():
    from verided._verided import OrchZarnEngineConfig

    assert OrchZarnEngineConfig.__text_signature__ == (
        '(model="", budget_usd=0.0, max_agents=50, auto_hold_on_governance=True)')
    default = OrchZarnEngineConfig()
    assert repr(default) == "OrchZarnEngineConfig(model='', budget_usd=0, max_agents=50, auto_hold=true)"
    config = OrchZarnEngineConfig("gpt-4o", 2.5, 3, False)
    assert (config.model, config.max_agents, config.auto_hold_on_governance) == ("gpt-4o", 3, False)
    assert repr(config) == "OrchZarnEngineConfig(model='gpt-4o', budget_usd=2.5, max_agents=3, auto_hold=false)"
    with pytest.raises(ValueError, match=r"^budget_usd must be a finite, non-negative number, got NaN$"):
        OrchZarnEngineConfig("gpt-4o", float("nan"), 3, False)
    assert OrchZarnEngineConfig.budget_usd.__doc__ == "The budget in USD."
    with pytest.raises(TypeError):
        OrchZarnEngineConfig(auto_hold_on_governance=1)
    with pytest.raises(OverflowError):
        OrchZarnEngineConfig(max_agents=-1)
