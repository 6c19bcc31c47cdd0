"""A redirect is judged by what its target's name resolves to on every hop after the first,
whether or not the node opted in to an internal first hop (`allow_private_targets`): a public
or internal service that answers with a redirect to a name resolving to loopback never hands
the node that loopback service's body. The name is this machine's host name, which resolves
to 127.0.0.1 here (not the literal `localhost`, which the redirect rules refuse by name)."""

import concurrent.futures
import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import verided

HANG_LIMIT = 60


def loopback_name():
    name = socket.gethostname()
    try:
        resolved = {info[4][0] for info in socket.getaddrinfo(name, None)}
    except OSError:
        resolved = set()
    if not resolved or not all(address.startswith("127.") or address == "::1" for address in resolved):
        pytest.skip(f"this machine's host name {name!r} does not resolve to loopback only ({sorted(resolved)})")
    return name


@pytest.fixture
def redirecting_server():
    """(base URL, the paths requested): /start redirects to /secret on the same server by a
    name that resolves to loopback (or by the host given as `?to=`); /secret answers "inside"."""
    name = loopback_name()
    requested = []

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            requested.append(self.path)
            if self.path.startswith("/start"):
                host = self.path.partition("?to=")[2] or name
                self.send_response(302)
                self.send_header("Location", f"http://{host}:{self.server.server_address[1]}/secret")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = b"inside"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}", requested
    httpd.shutdown()
    httpd.server_close()


def run_node(node_type, config, inputs):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "call", config)
    workflow = builder.build(registry)
    pool = concurrent.futures.ThreadPoolExecutor(1)
    try:
        return pool.submit(verided.Runtime(registry).execute, workflow, inputs).result(HANG_LIMIT)
    finally:
        pool.shutdown(wait=False)


# Every node family road that follows redirects, opted in to an internal first hop.
NODES = [
    ("HTTPRequestNode", {"allow_private_targets": True, "max_retries": 0}, lambda base: {"url": base + "/start"}),
    ("WebScrapingNode", {"allow_private_targets": True}, lambda base: {"url": base + "/start", "selector": "body"}),
]


@pytest.mark.parametrize("node_type, config, inputs", NODES, ids=[n[0] for n in NODES])
def test_a_redirect_to_a_name_resolving_to_loopback_is_refused_after_an_allowed_first_hop(
        redirecting_server, node_type, config, inputs):
    base, requested = redirecting_server
    try:
        outcome = run_node(node_type, config, inputs(base))
        text = repr(outcome)
    except Exception as raised:  # the refusal may end the run
        text = str(raised)
    assert "inside" not in text
    assert "private/blocked" in text or "redirect" in text, text
    assert requested == ["/start"]  # the loopback service behind the name was never asked
    # The same service asked for directly, on the first hop the node opted in to, answers.
    direct = run_node("HTTPRequestNode", {"allow_private_targets": True, "max_retries": 0}, {"url": base + "/secret"})
    assert direct["results"]["call"]["body"] == "inside"


# Other spellings of a loopback target: names in another case or with the root's dot, and the
# address written in the forms a URL parser reads as 127.0.0.1 or its IPv6 forms.
LOOPBACK_SPELLINGS = ["LOCALHOST", "localhost.", "127.1", "0x7f000001", "2130706433", "[::1]", "[::ffff:127.0.0.1]",
                      "127.0.0.1."]


@pytest.mark.parametrize("host", LOOPBACK_SPELLINGS)
def test_no_spelling_of_loopback_is_followed_after_an_allowed_first_hop(redirecting_server, host):
    base, requested = redirecting_server
    try:
        text = repr(run_node("HTTPRequestNode", {"allow_private_targets": True, "max_retries": 0},
                             {"url": f"{base}/start?to={host}"}))
    except Exception as raised:
        text = str(raised)
    assert "inside" not in text, host
    assert requested == [f"/start?to={host}"], host
