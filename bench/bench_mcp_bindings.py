"""The MCP bindings from Python, one run, two comparisons:

1. McpGovernanceEnforcer.check_tool_call over a mixed set of contexts (allowed, flagged,
   denied arguments, clearance refusals, unknown tools), side by side with a pure-Python
   implementation of the same ladder on the same dicts. Goal: native >= 1.5x.
2. McpClient.call_tool round trips over stdio to one python3 fake server, side by side with
   a pure-Python line-delimited JSON-RPC client over the same kind of pipe. Goal: >= 1.0x.

Run with the package on the path (PYTHONPATH=build/release/python). Prints microseconds per
operation, best of BENCH_RUNS rounds, and the ratios.
"""

import json
import os
import subprocess
import sys
import time

from verided._verided import McpClient, McpGovernanceConfig, McpGovernanceEnforcer, McpToolPolicy, stdio_transport

CHECKS = int(os.environ.get("BENCH_CHECKS", "20000"))
CALLS = int(os.environ.get("BENCH_CALLS", "2000"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python", "mcp", "mcp_fake_server.py")
LEVELS = ["public", "restricted", "confidential", "secret", "top_secret"]

POLICIES = [McpToolPolicy("search", allowed_args=["q", "limit"], max_cost=10.0),
            McpToolPolicy("write", denied_args=["path"], clearance_required="confidential"),
            McpToolPolicy("pay", max_cost=100.0, requires_approval=True)]

CONTEXTS = [
    {"tool_name": "search", "agent_id": "a", "args": {"q": "x", "limit": 5}, "cost_estimate": 1.0},
    {"tool_name": "search", "agent_id": "a", "args": {"q": "x"}, "cost_estimate": 9.5},
    {"tool_name": "search", "agent_id": "a", "args": {"q": "x", "extra": 1}},
    {"tool_name": "write", "agent_id": "b", "args": {"path": "/etc"}, "metadata": {"caller_clearance": "secret"}},
    {"tool_name": "write", "agent_id": "b", "args": {"body": "t"}, "metadata": {"caller_clearance": "public"}},
    {"tool_name": "write", "agent_id": "b", "args": {"body": "t"}, "metadata": {"caller_clearance": "secret"}},
    {"tool_name": "pay", "agent_id": "c", "args": {}, "cost_estimate": 50.0},
    {"tool_name": "unknown", "agent_id": "d", "args": {}},
]


class PyEnforcer:
    """The same ladder in Python: registration, cost sanity, argument names, clearance,
    spending limit, approval; every decision audited in a bounded list."""

    def __init__(self, policies, max_audit=10000):
        self.policies = {p.tool_name: p.to_dict() for p in policies}
        self.audit = []
        self.max_audit = max_audit

    def check_tool_call(self, ctx):
        decision = self._ladder(ctx)
        decision.update(tool_name=ctx["tool_name"], agent_id=ctx.get("agent_id", ""),
                        timestamp=ctx.get("timestamp") or time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime()),
                        allowed=decision["level"] in ("flagged", "auto_approved"))
        if len(self.audit) >= self.max_audit:
            self.audit.pop(0)
        args = ctx.get("args")
        meta = {"args_keys": sorted(args) if isinstance(args, dict) else []}
        if isinstance(ctx.get("metadata"), dict):
            meta.update(ctx["metadata"])
        self.audit.append({"tool_name": ctx["tool_name"], "decision": decision["level"], "metadata": meta})
        return decision

    def _ladder(self, ctx):
        policy = self.policies.get(ctx["tool_name"])
        if policy is None:
            return {"level": "blocked", "reason": "tool is not registered — default-deny policy (Layer 1.5)",
                    "policy_snapshot": None, "metadata": None}
        snapshot = dict(policy)
        cost = ctx.get("cost_estimate")
        if cost is not None and cost < 0:
            return {"level": "blocked", "reason": "cost_estimate is negative", "policy_snapshot": snapshot}
        args = ctx.get("args")
        names = sorted(args) if isinstance(args, dict) else []
        denied = [n for n in names if n in policy.get("denied_args", [])]
        if denied:
            return {"level": "blocked", "reason": "arguments %s are denied by tool policy" % json.dumps(denied),
                    "policy_snapshot": snapshot}
        allowed = policy.get("allowed_args")
        if allowed:
            outside = [n for n in names if n not in allowed]
            if outside:
                return {"level": "blocked", "reason": "arguments %s are not in the allowed-args set" % outside,
                        "policy_snapshot": snapshot}
        required = policy.get("clearance_required")
        if required is not None:
            held = (ctx.get("metadata") or {}).get("caller_clearance")
            if held not in LEVELS or LEVELS.index(held) < LEVELS.index(required):
                return {"level": "blocked", "reason": "caller clearance below required", "policy_snapshot": snapshot}
        level, reason = "auto_approved", "tool call within all governance constraints"
        ceiling = policy.get("max_cost")
        if cost is not None and ceiling is not None:
            if cost > ceiling:
                return {"level": "blocked", "reason": "cost exceeds max_cost", "policy_snapshot": snapshot}
            if cost > 0.8 * ceiling:
                level, reason = "flagged", "cost_estimate $%.2f is within 20%% of max_cost $%.2f" % (cost, ceiling)
        if policy.get("requires_approval"):
            level, reason = "held", "requires human approval; the prior verdict was '%s'" % level
        return {"level": level, "reason": reason, "policy_snapshot": snapshot, "metadata": None}


def best_of(run):
    return min(run() for _ in range(RUNS))


def time_checks(enforcer):
    def run():
        started = time.perf_counter()
        for i in range(CHECKS):
            enforcer.check_tool_call(CONTEXTS[i % len(CONTEXTS)])
        return (time.perf_counter() - started) / CHECKS * 1e6
    return best_of(run)


class PyStdioClient:
    """A line-delimited JSON-RPC client over a child's pipes, in Python."""

    def __init__(self, argv):
        self.child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.next_id = 0

    def request(self, method, params=None):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "method": method, "id": self.next_id}
        if params is not None:
            message["params"] = params
        self.child.stdin.write(json.dumps(message) + "\n")
        self.child.stdin.flush()
        while True:
            reply = json.loads(self.child.stdout.readline())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(reply["error"]["message"])
                return reply["result"]

    def call_tool(self, name, arguments):
        return self.request("tools/call", {"name": name, "arguments": arguments})

    def close(self):
        self.child.stdin.close()
        self.child.wait()


def time_calls(call):
    def run():
        started = time.perf_counter()
        for i in range(CALLS):
            call("echo", {"i": i, "q": "bench"})
        return (time.perf_counter() - started) / CALLS * 1e6
    return best_of(run)


def main():
    config = McpGovernanceConfig(tool_policies=POLICIES, max_audit_entries=10000)
    native_check = time_checks(McpGovernanceEnforcer(config))
    python_check = time_checks(PyEnforcer(POLICIES))
    print(f"check_tool_call: native {native_check:.2f} us, python {python_check:.2f} us, "
          f"ratio {python_check / native_check:.2f}x (goal >= 1.5x)")

    client = McpClient(stdio_transport("python3", [FAKE, "ok"]))
    client.initialize()
    native_call = time_calls(client.call_tool)
    py_client = PyStdioClient([sys.executable, FAKE, "ok"])
    py_client.request("initialize", {"protocolVersion": "2025-11-25", "capabilities": {}})
    python_call = time_calls(py_client.call_tool)
    py_client.close()
    print(f"call_tool over stdio: native {native_call:.1f} us, python {python_call:.1f} us, "
          f"ratio {python_call / native_call:.2f}x (goal >= 1.0x)")


if __name__ == "__main__":
    main()
