"""A severity word reaches the service as the severity it names. Slack, Teams, Discord and
PagerDuty alerts go to a loopback server that records each body; a case or separator variant of
a severity is sent in that severity's style, a word that names no severity is refused before
anything is sent, and a severity, a channel or metadata of another kind is refused."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import verided
from error_support import chain_text


class _Recorder(BaseHTTPRequestHandler):
    bodies = []

    def do_POST(self):  # noqa: N802 - the handler's fixed name
        length = int(self.headers.get("Content-Length", "0"))
        _Recorder.bodies.append(json.loads(self.rfile.read(length)))
        self.send_response(202)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


@pytest.fixture
def hook():
    _Recorder.bodies = []
    httpd = ThreadingHTTPServer(("127.0.0.1", 0), _Recorder)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}/hook"
    httpd.shutdown()
    httpd.server_close()


@pytest.fixture(autouse=True)
def posture_off(monkeypatch):
    # The recorder is on loopback, an internal target: the tests run with the posture off.
    monkeypatch.delenv("VERIDED_EGRESS_REFUSE_PRIVATE", raising=False)


def send(node_type, url, inputs):
    config = {"max_retries": 0}
    if node_type == "PagerDutyAlertNode":
        config["events_url"] = url
        inputs = {"routing_key": "rk", "summary": "db down", **inputs}
    else:
        inputs = {"webhook_url": url, "message": "db down", **inputs}
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config)
    return verided.Runtime(registry).execute(builder.build(registry), inputs)["results"]["n"]


# What each service shows for a severity: the field of the body that carries its style.
def slack_style(body):
    attachment = body["attachments"][0]
    return attachment["color"], attachment["blocks"][0]["text"]["text"]


def teams_style(body):
    title = body["attachments"][0]["content"]["body"][0]
    return title["color"], title["text"]


def discord_style(body):
    embed = body["embeds"][0]
    return embed["color"], embed["title"]


def pagerduty_style(body):
    return body["payload"]["severity"]


STYLES = {
    "SlackAlertNode": (slack_style, {"critical": ("#FF0000", ":rotating_light: Alert: CRITICAL"),
                                     "warning": ("#F39C12", ":warning: Alert: WARNING"),
                                     "info": ("#2ECC71", ":information_source: Alert: INFO")}),
    "TeamsAlertNode": (teams_style, {"critical": ("attention", "\U0001F6A8 Alert: CRITICAL"),
                                     "warning": ("warning", "\u26A0\uFE0F Alert: WARNING"),
                                     "info": ("good", "\u2139\uFE0F Alert: INFO")}),
    "DiscordAlertNode": (discord_style, {"critical": (0xFF0000, "Alert: CRITICAL"),
                                         "warning": (0xF39C12, "Alert: WARNING"),
                                         "info": (0x2ECC71, "Alert: INFO")}),
    "PagerDutyAlertNode": (pagerduty_style, {"critical": "critical", "warning": "warning", "info": "info"}),
}

# (severity given, the severity it names)
SEVERITIES = [("critical", "critical"), ("Critical", "critical"), (" CRITICAL ", "critical"),
              ("Warning", "warning"), ("INFO", "info")]


@pytest.mark.parametrize("node_type", sorted(STYLES))
@pytest.mark.parametrize("given, meant", SEVERITIES)
def test_a_severity_is_sent_as_the_severity_it_names(hook, node_type, given, meant):
    style, expected = STYLES[node_type]
    out = send(node_type, hook, {"severity": given})
    assert out["sent"] is True
    assert style(_Recorder.bodies[-1]) == expected[meant]


@pytest.mark.parametrize("node_type", sorted(STYLES))
def test_without_a_severity_each_node_sends_its_default(hook, node_type):
    style, expected = STYLES[node_type]
    send(node_type, hook, {})
    assert style(_Recorder.bodies[-1]) == expected["warning" if node_type == "PagerDutyAlertNode" else "info"]


@pytest.mark.parametrize("node_type", sorted(STYLES))
@pytest.mark.parametrize("given, text", [
    ("high", 'got "high"'),
    ("critcal", '(did you mean "critical"?)'),
    ("", "got an empty string"),
    (3, "expected a string, one of"),
    (True, "got a boolean"),
])
def test_a_severity_that_names_none_is_refused_before_sending(hook, node_type, given, text):
    with pytest.raises(RuntimeError) as raised:
        send(node_type, hook, {"severity": given})
    message = chain_text(raised.value)
    assert "invalid input 'severity'" in message and text in message, message
    assert '"info", "warning", "error", "critical"' in message
    assert _Recorder.bodies == []


@pytest.mark.parametrize("node_type, key, value", [
    ("SlackAlertNode", "channel", 5),
    ("DiscordAlertNode", "title", ["t"]),
    ("TeamsAlertNode", "metadata", "host=a"),
    ("PagerDutyAlertNode", "component", 7),
])
def test_an_optional_input_of_another_kind_is_refused(hook, node_type, key, value):
    with pytest.raises(RuntimeError) as raised:
        send(node_type, hook, {key: value})
    assert f"invalid input '{key}'" in chain_text(raised.value)
    assert _Recorder.bodies == []
