"""One table of names holding a control character (an ANSI escape sequence, a NUL, a bare
escape, a delete, a C1 control) against every control that compares a name with a deny,
hold or never-delegated list, through the Python road. The comparison reads a name without
its controls, so "del\\x1b[0mete" would leave "del[0mete", which no entry meets; each road
refuses such a name, as the governance engine does, instead of judging what is left."""

import sys
from pathlib import Path

import pytest

from verided import AbacEvaluator, AbacPolicy
from verided._verided import (ConstraintEnvelope, McpGovernanceConfig, McpGovernanceEnforcer, McpToolPolicy,
                              OrchAgentContext, OrchZarnMcpBridge, StrictEnforcer)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "zarn"))
from zarn_support import engine, envelope, role_envelope  # noqa: E402

FORMS = [
    ("ANSI reset inside", lambda n: n[:3] + "\x1b[0m" + n[3:]),
    ("NUL inside", lambda n: n[:2] + "\x00" + n[2:]),
    ("escape inside", lambda n: n[:2] + "\x1b" + n[2:]),
    ("delete inside", lambda n: n[:2] + "\x7f" + n[2:]),
    ("C1 control inside", lambda n: n[:2] + "\x9b" + n[2:]),
    ("ANSI colour around", lambda n: "\x1b[31m" + n + "\x1b[0m"),
]


def dravel_action(name):
    env = ConstraintEnvelope()
    env.set_blocked_actions([name])
    return StrictEnforcer(env).check_detailed


def dravel(name, spelt):
    detail = dravel_action(name)(spelt)
    return detail.verdict, detail.reason.endswith("contains a control character")


def dravel_channel(name, spelt):
    env = ConstraintEnvelope()
    env.set_blocked_channels([name])
    detail = StrictEnforcer(env).check_detailed("notify", channel=spelt)
    return detail.verdict, detail.reason.endswith("contains a control character")


def zarn_bridge(name, spelt):
    bridge = OrchZarnMcpBridge()
    bridge.register_tool_policy(spelt, "public")  # a policy under the respelt name does not help it
    verdict = bridge.evaluate_tool_call(spelt, "{}", OrchAgentContext("secret", 0.0))
    return ("blocked" if verdict.severity == 3 else verdict.severity), verdict.reason == "tool name contains a control character"


def mcp_tool(name, spelt):
    enforcer = McpGovernanceEnforcer(McpGovernanceConfig(tool_policies=[McpToolPolicy(name, max_cost=10.0)],
                                                         default_policy="ALLOW"))
    decision = enforcer.check_tool_call({"tool_name": spelt, "timestamp": "2026-01-01T12:00:00+00:00"})
    return decision["level"], decision["reason"] == "tool name contains a control character — fail-closed"


def mcp_argument(name, spelt):
    enforcer = McpGovernanceEnforcer(McpGovernanceConfig(tool_policies=[McpToolPolicy("t", denied_args=[name])]))
    decision = enforcer.check_tool_call({"tool_name": "t", "args": {spelt: "x"}, "timestamp": "2026-01-01T12:00:00+00:00"})
    return decision["level"], decision["reason"].endswith("contain a control character — fail-closed")


def governance(name, spelt):
    e = engine()
    ops = {"allowed_operations": [], "denied_operations": [name], "require_approval_for": []}
    e.set_role_envelope(role_envelope("D1-R1", envelope(operational=ops)))
    with pytest.raises(RuntimeError) as refused:
        e.verify_action("D1-R1", spelt)
    return "blocked", str(refused.value) == "action refused: contains a line-breaking or control character"


def abac(name, spelt):
    evaluator = AbacEvaluator([AbacPolicy("no-" + name, "deny").with_action(name), AbacPolicy("all", "allow").with_action("*")])
    decision = evaluator.evaluate({}, {}, spelt, {})
    return ("blocked" if not decision["allowed"] else "allowed"), decision["matched_policy_id"] == "no-" + name


ROADS = [("dravel action", dravel, "delete"), ("dravel channel", dravel_channel, "email"),
         ("zarn MCP bridge", zarn_bridge, "clearance_change"), ("MCP tool policy", mcp_tool, "transfer"),
         ("MCP denied argument", mcp_argument, "password"), ("governance", governance, "delete"),
         ("ABAC deny policy", abac, "delete")]


@pytest.mark.parametrize("road, name", [pytest.param(road, name, id=label) for label, road, name in ROADS])
@pytest.mark.parametrize("form", [pytest.param(form, id=label) for label, form in FORMS])
def test_a_name_holding_a_control_is_refused_on_every_road(road, name, form):
    assert road(name, form(name)) == ("blocked", True)


@pytest.mark.parametrize("road, name", [pytest.param(road, name, id=label) for label, road, name in ROADS[:5]])
def test_white_space_around_a_name_is_no_control(road, name):
    # A trailing newline or a leading tab reads as the name itself, which the list still catches.
    verdict, refused_for_control = road(name, "\t" + name + "\n")
    assert verdict in ("blocked", 2) and not refused_for_control
