"""An agent with one Python tool, run by the think-act-observe loop against a local model
server speaking Ollama's native chat (POST /api/chat under http://localhost:11434), with
the events of the run as they happen.

Without VERIDED_EXAMPLE_LLM_URL the script starts a small scripted stand-in on 127.0.0.1
that answers as a model would: first with a call to the tool, then with a sentence made
from the tool's result. To use a real local server instead (one that serves a model able to
call tools):

    ollama pull llama3.2
    VERIDED_EXAMPLE_LLM_URL=http://localhost:11434 VERIDED_EXAMPLE_LLM_MODEL=llama3.2 \\
        PYTHONPATH=build/release/python python3 examples/agent_tool.py
"""

import contextlib
import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import verided


def weather(args):
    """The tool: today's weather in a city (a real one would ask a weather service)."""
    return {"city": args["city"], "sky": "sunny", "celsius": 21}


def make_agent(url, model):
    tools = verided.ToolRegistry()
    tools.register(verided.ToolDef("weather", "Today's weather in a city", weather,
                                   [verided.ToolParam("city", "string", "The city", required=True)]))
    # A local server needs no key. `ungoverned=True` says that no governance engine checks
    # the calls (TaodRunner takes one with `governance=` and `role_address=`).
    client = verided.LlmClient.from_deployment(verided.LlmDeployment.ollama(url), ungoverned=True)
    agent = verided.Agent(verided.AgentConfig(model=model), llm_client=client, tools=tools)
    config = verided.TaodConfig(model, max_iterations=4, system_prompt="Answer in one sentence.")
    return verided.TaodRunner(agent, config, ungoverned=True)


def show(event):
    fields = event.to_dict()
    if event.event_type == "iteration_start":
        print("iteration", fields["iteration"])
    elif event.event_type == "tool_call_start":
        print(f"  calls {fields['name']}({fields['arguments']})")
    elif event.event_type == "tool_call_done":
        print(f"  {fields['name']} returned {fields['result']}")
    elif event.event_type == "text_delta":
        print("  says:", fields["text"])
    elif event.event_type == "done":
        print(f"done after {fields['iterations']} iterations, tools used: {fields['tool_calls']}")
    else:
        print("error:", fields["message"])


def main():
    url = os.environ.get("VERIDED_EXAMPLE_LLM_URL")
    model = os.environ.get("VERIDED_EXAMPLE_LLM_MODEL", "llama3.2")
    with contextlib.ExitStack() as stack:
        if not url:
            url = stack.enter_context(scripted_model())
        runner = make_agent(url, model)
        for event in runner.run_stream("What is the weather in Oslo today?"):
            show(event)


# ---- the scripted stand-in for a model server

def chat_reply(request):
    """An Ollama chat answer: a tool call first, then words made from its result."""
    last = request["messages"][-1]
    if last["role"] == "tool":
        found = json.loads(last["content"])
        message = {"role": "assistant",
                   "content": f"It is {found['sky']} in {found['city']}, {found['celsius']} °C."}
    else:
        call = {"function": {"name": "weather", "arguments": {"city": "Oslo"}}}
        message = {"role": "assistant", "content": "", "tool_calls": [call]}
    return {"model": request["model"], "created_at": "2026-01-01T00:00:00Z", "message": message,
            "done": True, "done_reason": "stop", "prompt_eval_count": 20, "eval_count": 10}


class ScriptedModel(BaseHTTPRequestHandler):
    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        known = self.path == "/api/chat" and request.get("stream") is False
        body = json.dumps(chat_reply(request) if known else {"error": "not found"}).encode()
        self.send_response(200 if known else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@contextlib.contextmanager
def scripted_model():
    server = ThreadingHTTPServer(("127.0.0.1", 0), ScriptedModel)
    thread = threading.Thread(target=server.serve_forever)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


if __name__ == "__main__":
    main()
