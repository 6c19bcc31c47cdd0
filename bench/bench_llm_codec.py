"""The OpenAI chat codec: encoding a 50-turn request with tools and decoding its reply.

The Python baseline builds the body dict from plain records, writes it with
json.dumps(sort_keys=True, separators=(",", ":")), reads the reply with json.loads and
extracts content, tool calls (arguments parsed), finish reason and usage. The native driver
(bench_llm_codec from $BUILD, default build/release) does the same with the codec and
prints its best mean time per round trip; this prints both and the ratio.
"""

import gc
import json
import os
import subprocess
import sys
import time

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
ITERATIONS = int(os.environ.get("BENCH_ITERATIONS", "2000"))

REPLY = json.dumps({
    "id": "chatcmpl-1", "object": "chat.completion", "created": 1700000000, "model": "gpt-4o",
    "choices": [{"index": 0, "message": {
        "role": "assistant", "content": "Here is the summary you asked for.",
        "tool_calls": [
            {"id": "call_a", "type": "function",
             "function": {"name": "tool_1", "arguments": "{\"id\":\"rec-7\",\"limit\":5}"}},
            {"id": "call_b", "type": "function",
             "function": {"name": "tool_2", "arguments": "{\"id\":\"rec-9\"}"}}]},
        "finish_reason": "tool_calls"}],
    "usage": {"prompt_tokens": 1234, "completion_tokens": 56, "total_tokens": 1290},
}, separators=(",", ":"))

PARAMS = {"type": "object", "properties": {"id": {"type": "string", "description": "record id"},
                                           "limit": {"type": "integer"}, "verbose": {"type": "boolean"}},
          "required": ["id"]}


def conversation():
    tools = [("tool_%d" % t, "Looks up record kind %d by id and returns its fields." % t, PARAMS)
             for t in range(5)]
    turns = []
    for i in range(50):
        k = i % 4
        if k == 0:
            turns.append(("user", "Please look up record %d and summarise what changed since yesterday." % i,
                          None, None))
        elif k == 1:
            turns.append(("assistant", "", [("call_%d" % i, "tool_%d" % (i % 5),
                                             {"id": "rec-%d" % i, "limit": 10})], None))
        elif k == 2:
            turns.append(("tool", "", None, [("call_%d" % (i - 1),
                                              {"id": "rec", "status": "updated", "fields": ["a", "b", "c"],
                                               "count": 3})]))
        else:
            turns.append(("assistant", "Record %d was updated: fields a, b and c changed; three edits in total." % i,
                          None, None))
    return turns, tools


def encode(turns, tools):
    dumps = json.dumps
    messages = [{"role": "system",
                 "content": "You are a careful assistant. Answer briefly and cite the tools you used."}]
    for role, content, calls, results in turns:
        if role == "assistant":
            m = {"role": "assistant", "content": content}
            if calls is not None:
                m["tool_calls"] = [{"id": cid, "type": "function",
                                    "function": {"name": name, "arguments": dumps(args, sort_keys=True,
                                                                                  separators=(",", ":"))}}
                                   for cid, name, args in calls]
            messages.append(m)
        elif role == "tool":
            for cid, value in results or []:
                text = value if isinstance(value, str) else dumps(value, sort_keys=True, separators=(",", ":"))
                messages.append({"role": "tool", "tool_call_id": cid, "content": text})
        else:
            messages.append({"role": role, "content": content})
    body = {"model": "gpt-4o", "messages": messages, "temperature": 0.2, "max_tokens": 1024,
            "tools": [{"type": "function", "function": {"name": n, "description": d, "parameters": p}}
                      for n, d, p in tools],
            "seed": 42, "tool_choice": "auto"}
    return dumps(body, sort_keys=True, separators=(",", ":"))


def decode(text):
    root = json.loads(text)
    message = root["choices"][0]["message"]
    content = message.get("content") or ""
    calls = []
    for c in message.get("tool_calls") or []:
        f = c["function"]
        calls.append((c["id"], f["name"], json.loads(f["arguments"])))
    reason = root["choices"][0].get("finish_reason")
    usage = root.get("usage") or {}
    counts = (usage.get("prompt_tokens", 0), usage.get("completion_tokens", 0), usage.get("total_tokens", 0))
    return content, calls, reason, counts


def time_python(turns, tools):
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        for _ in range(ITERATIONS):
            encode(turns, tools)
            decode(REPLY)
        best = min(best, (time.perf_counter() - start) / ITERATIONS)
    return best


def main():
    build = os.environ.get("BUILD", "build/release")
    driver = os.path.join(build, "bench", "bench_llm_codec")
    if not os.path.exists(driver):
        print(f"bench_llm_codec: {driver} not built", file=sys.stderr)
        return 1
    turns, tools = conversation()
    body_bytes = len(encode(turns, tools))
    best_py = time_python(turns, tools)
    gc.disable()
    try:
        best_py_nogc = time_python(turns, tools)
    finally:
        gc.enable()
    out = subprocess.run([driver, str(ITERATIONS), str(RUNS)], check=True, capture_output=True,
                         text=True).stdout.split()
    best_native = float(out[0])
    print(f"50-turn openai_chat request ({body_bytes} bytes in Python, {out[1]} native) + reply, "
          f"best of {RUNS} x {ITERATIONS}")
    print(f"python dict + dumps + loads : {best_py * 1e6:8.1f} us")
    print(f"  (gc disabled)             : {best_py_nogc * 1e6:8.1f} us")
    print(f"verided codec               : {best_native * 1e6:8.1f} us"
          f"  (encode {float(out[2]) * 1e6:.1f} us, of which building the tree {float(out[3]) * 1e6:.1f} us)")
    print(f"ratio (python / native): {best_py / best_native:.2f}x, "
          f"{best_py_nogc / best_native:.2f}x with Python's gc disabled")
    return 0


if __name__ == "__main__":
    sys.exit(main())
