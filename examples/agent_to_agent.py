"""An agent-to-agent service from Python: a handler function becomes an A2A agent served on
a Velder app (its agent card at /.well-known/agent-card.json, JSON-RPC at its own path),
and `verided.a2a.Client` reads the card and sends it a message over loopback.

    make build && PYTHONPATH=build/release/python python3 examples/agent_to_agent.py
"""

import socket
import threading
import time

import verided
from verided import a2a


def reverse(message, context):
    """The agent: answers each message with the words of its text parts reversed."""
    words = " ".join(part.text_value for part in message.parts if part.kind == "text").split()
    reply = " ".join(reversed(words))
    return a2a.Message("reply-" + message.message_id, "ROLE_AGENT", [a2a.Part.text(reply)])


def make_app(port):
    rpc_url = f"http://127.0.0.1:{port}/agents/reverser/rpc"
    # No authenticator: every caller is one anonymous caller (say so only on loopback).
    service = a2a.Service("reverser", "Reverses the order of words", rpc_url, reverse)
    config = verided.VelderConfig(host="127.0.0.1", port=port, a2a_allow_absent_origin=True)
    app = verided.Velder(config)
    app.set_a2a_service(service)
    return app, rpc_url


def ask(base_url, rpc_url):
    # Loopback is a private address: the client refuses it unless told otherwise.
    client = a2a.Client(base_url, allow_private_card_endpoints=True,
                        allow_private_network_transport=True)
    card = client.fetch_agent_card()
    print("card:", card["name"], "-", card["description"])
    print("skills:", [skill["id"] for skill in card["skills"]])
    message = {"messageId": "m-1", "role": "ROLE_USER", "parts": [{"text": "agents talk to agents"}]}
    answer = client.send_message(rpc_url, message)
    print("answer:", answer["role"], answer["parts"])


# ---- serving from a thread, for the tour above

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port):
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise SystemExit("the server did not start")


def main():
    port = free_port()
    app, rpc_url = make_app(port)
    server = threading.Thread(target=app.start)
    server.start()
    try:
        wait_listening(port)
        ask(f"http://127.0.0.1:{port}", rpc_url)
    finally:
        app.shutdown()
        server.join()


if __name__ == "__main__":
    main()
