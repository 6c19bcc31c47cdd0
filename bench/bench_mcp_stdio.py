"""The MCP stdio server against a minimal Python JSON-RPC stdio loop.

Both answer the same 10,000 piped requests (ping and a no-op tool call, alternating), one
line-delimited message at a time; the native server runs with its gates off and with a
permission manager and governance enforcer on. Figures are wall time per run, best of 3.
Goals: >= 5x the Python loop with gates off, >= 3x with them on.
"""
import json
import os
import subprocess
import sys
import threading

from timing import best_of

BUILD = os.environ.get("BUILD", "build/release")
SERVER = os.path.join(BUILD, "tests", "cpp", "mcp_stdio_core_server")
REQUESTS = 10_000

PYTHON_LOOP = r"""
import json, sys
out = sys.stdout
for line in sys.stdin:
    message = json.loads(line)
    method = message.get("method")
    if method == "ping":
        result = {}
    elif method == "tools/call":
        result = {"content": [{"text": "ok", "type": "text"}], "isError": False}
    else:
        out.write(json.dumps({"jsonrpc": "2.0", "id": message.get("id"),
                              "error": {"code": -32601, "message": "Method not found: %s" % method}}) + "\n")
        out.flush()
        continue
    out.write(json.dumps({"jsonrpc": "2.0", "result": result, "id": message.get("id")}) + "\n")
    out.flush()
"""


def request_lines():
    lines = []
    for i in range(REQUESTS):
        if i % 2 == 0:
            lines.append(json.dumps({"jsonrpc": "2.0", "id": i, "method": "ping"}))
        else:
            lines.append(json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                                     "params": {"name": "noop", "arguments": {}}}))
    return ("\n".join(lines) + "\n").encode()


def drive(command, payload):
    """Pipes every request in and reads every reply; checks that each one succeeded."""
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def feed():
        child.stdin.write(payload)
        child.stdin.close()

    writer = threading.Thread(target=feed)
    writer.start()
    replies = child.stdout.read().splitlines()
    writer.join()
    child.wait()
    assert len(replies) == REQUESTS, (command, len(replies))
    assert all(b'"result"' in reply for reply in replies), replies[:3]


def main():
    if not os.path.exists(SERVER):
        print(f"skipped: {SERVER} is not built")
        return
    payload = request_lines()
    python_s = best_of(lambda: drive([sys.executable, "-c", PYTHON_LOOP], payload), rounds=3)
    native_s = best_of(lambda: drive([SERVER], payload), rounds=3)
    gated_s = best_of(lambda: drive([SERVER, "--gated"], payload), rounds=3)
    print(f"mcp stdio, {REQUESTS} requests (ping + no-op tools/call)")
    print(f"  python json loop       {python_s * 1000:8.1f} ms")
    print(f"  native, gates off      {native_s * 1000:8.1f} ms   {python_s / native_s:5.2f}x (goal >= 5x)")
    print(f"  native, gates on       {gated_s * 1000:8.1f} ms   {python_s / gated_s:5.2f}x (goal >= 3x)")


if __name__ == "__main__":
    main()
