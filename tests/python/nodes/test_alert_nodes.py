"""The alert nodes through the Python face: the default registry offers them, a Slack alert
reaches a loopback fake, and an unreachable webhook is an outcome rather than an error."""

import json
import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import verided

ALERT_TYPES = [
    "DiscordAlertNode",
    "SlackAlertNode",
    "TeamsAlertNode",
    "PagerDutyAlertNode",
    "AlertNode",
]


class _SlackFake(BaseHTTPRequestHandler):
    received = []

    def do_POST(self):  # noqa: N802 - the handler's fixed name
        length = int(self.headers.get("Content-Length", "0"))
        _SlackFake.received.append((self.headers.get("Content-Type"), json.loads(self.rfile.read(length))))
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


@pytest.fixture
def slack_fake():
    _SlackFake.received = []
    httpd = ThreadingHTTPServer(("127.0.0.1", 0), _SlackFake)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}"
    httpd.shutdown()
    httpd.server_close()


@pytest.fixture(autouse=True)
def posture_off(monkeypatch):
    # Loopback fakes are internal targets: the tests run with the egress posture off.
    monkeypatch.delenv("VERIDED_EGRESS_REFUSE_PRIVATE", raising=False)


def _closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _run_slack(inputs):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("SlackAlertNode", "alert", {"max_retries": 0})
    workflow = builder.build(registry)
    return verided.Runtime(registry).execute(workflow, inputs)["results"]["alert"]


def test_default_registry_offers_the_alert_types():
    registry = verided.NodeRegistry()
    for name in ALERT_TYPES:
        assert registry.has_type(name), name


def test_slack_alert_reaches_the_webhook(slack_fake):
    out = _run_slack({"webhook_url": slack_fake + "/services/T0", "message": "disk full", "severity": "error"})
    assert out["sent"] is True
    assert out["response_status"] == 200
    assert len(out["alert_id"]) == 36
    content_type, document = _SlackFake.received[0]
    assert content_type == "application/json"
    attachment = document["attachments"][0]
    assert attachment["color"] == "#E74C3C"
    assert attachment["blocks"][0]["text"]["text"] == ":x: Alert: ERROR"
    assert attachment["blocks"][1]["text"]["text"] == "disk full"


def test_unreachable_webhook_comes_back_not_sent():
    out = _run_slack({"webhook_url": f"http://127.0.0.1:{_closed_port()}/hook", "message": "m"})
    assert out["sent"] is False
    assert out["response_status"] == 0
