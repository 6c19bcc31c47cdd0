"""The e-mail alert node through the Python face: the default registry offers it, bad
inputs fail the run, a plain SMTP server on loopback receives the message, and an
unreachable server gives `sent` false after the retries."""

import socket
import socketserver
import threading

import pytest

import verided


class _PlainSmtp(socketserver.StreamRequestHandler):
    """Speaks just enough SMTP to take one message, without STARTTLS or AUTH."""

    def reply(self, line):
        self.wfile.write(line.encode() + b"\r\n")

    def handle(self):
        self.server.commands = []
        self.reply("220 fake.smtp.test ESMTP")
        while True:
            line = self.rfile.readline()
            if not line:
                return
            command = line.decode().rstrip("\r\n")
            self.server.commands.append(command)
            verb = command.split(" ", 1)[0].split(":", 1)[0].upper()
            if verb == "EHLO":
                self.reply("250-fake.smtp.test\r\n250 8BITMIME")
            elif verb in ("MAIL", "RCPT"):
                self.reply("250 2.1.0 Ok")
            elif verb == "DATA":
                self.reply("354 End data with <CR><LF>.<CR><LF>")
                data = []
                while (line := self.rfile.readline()) not in (b".\r\n", b""):
                    data.append(line.decode())
                self.server.messages.append("".join(data))
                self.reply("250 2.0.0 Ok: queued as PY42")
            elif verb == "QUIT":
                self.reply("221 2.0.0 Bye")
                return
            else:
                self.reply("502 5.5.2 Error: command not recognized")


@pytest.fixture
def smtp_server():
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), _PlainSmtp)
    server.daemon_threads = True
    server.messages = []
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


@pytest.fixture
def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def mail_inputs(port, **changes):
    inputs = {
        "smtp_host": "127.0.0.1",
        "smtp_port": port,
        "from_address": "Ops <ops@example.com>",
        "to_address": "oncall@example.com",
        "subject": "Disk 91% full",
        "body": "db-1 is nearly full",
        "use_tls": False,
    }
    inputs.update(changes)
    return {key: value for key, value in inputs.items() if value is not None}


def run_email(inputs, config=None):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("EmailAlertNode", "mail", config or {})
    result = verided.Runtime(registry).execute(builder.build(registry), inputs)
    return result["results"]["mail"]


def test_default_registry_offers_the_email_alert_node():
    assert verided.NodeRegistry().has_type("EmailAlertNode")


def test_plain_smtp_server_receives_the_message(smtp_server):
    out = run_email(mail_inputs(smtp_server.server_address[1]))
    assert out["sent"] is True
    assert out["message_id"] == "2.0.0 Ok: queued as PY42"
    assert len(out["alert_id"]) == 36
    assert isinstance(out["timestamp"], int)
    assert "STARTTLS" not in smtp_server.commands
    assert smtp_server.commands[1:3] == ["MAIL FROM:<ops@example.com>", "RCPT TO:<oncall@example.com>"]
    (message,) = smtp_server.messages
    assert "Subject: Disk 91% full\r\n" in message
    assert message.endswith("\r\n\r\ndb-1 is nearly full\r\n")


def test_unreachable_server_gives_sent_false(closed_port):
    out = run_email(mail_inputs(closed_port), {"max_retries": 1})
    assert out["sent"] is False
    assert out["message_id"] == ""
    assert len(out["alert_id"]) == 36


@pytest.mark.parametrize(
    "changes, text",
    [
        ({"smtp_host": None, "body": None}, "missing required input: smtp_host"),
        ({"to_address": "a@example.com, b@example.com"}, "invalid input 'to_address': expected valid email address"),
        ({"subject": "Alert\r\nBcc: victim@example.com"}, "invalid input 'subject'"),
        ({"smtp_port": 70000}, "invalid input 'smtp_port'"),
    ],
)
def test_input_errors_fail_the_run_before_any_connection(smtp_server, changes, text):
    with pytest.raises(RuntimeError) as raised:
        run_email(mail_inputs(smtp_server.server_address[1], **changes))
    assert text in str(raised.value)
    assert smtp_server.messages == []


def test_negative_max_retries_fails_the_build():
    with pytest.raises(RuntimeError) as raised:
        run_email(mail_inputs(25), {"max_retries": -1})
    assert "failed to create node 'mail' (type: EmailAlertNode)" in str(raised.value)
