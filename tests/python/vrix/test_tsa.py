"""RFC 3161 time-stamping: requests built offline, tokens checked offline, and the exchange
with a local time-stamping authority on 127.0.0.1 that answers with `openssl ts -reply`
signed by a throwaway RSA signer certificate. The authority is served from a Python
thread, so every exchange also shows that the interpreter lock is released meanwhile."""

import datetime
import hashlib
import http.server
import re
import subprocess
import threading

import pytest

from verided import _verided as v

DIGEST = hashlib.sha256(b"block payload").digest()


class Authority:
    """A CA, a time-stamping signer with a critical timeStamping key usage, and openssl."""

    def __init__(self, directory):
        self.dir = directory
        self.run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=TestCA -days 30")
        (directory / "tsa.ext").write_text("extendedKeyUsage=critical,timeStamping\n")
        self.run("openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj /CN=tsa")
        self.run("openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -set_serial 0x1001 -days 30 "
                 "-extfile tsa.ext -out tsa.pem")
        (directory / "serial").write_text("01\n")
        (directory / "ts.cnf").write_text(
            "[tsa]\ndefault_tsa = t\n[t]\nserial = ./serial\nsigner_cert = ./tsa.pem\nsigner_key = ./tsa.key\n"
            "certs = ./ca.pem\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
            "ess_cert_id_alg = sha256\n")
        self.lock = threading.Lock()

    def run(self, command):
        subprocess.run(command, shell=True, cwd=self.dir, check=True, capture_output=True, timeout=60)

    def reply(self, query):
        with self.lock:
            (self.dir / "req.tsq").write_bytes(query)
            self.run("openssl ts -reply -queryfile req.tsq -config ts.cnf -out resp.tsr")
            return (self.dir / "resp.tsr").read_bytes()

    def token_text(self, token):
        with self.lock:
            (self.dir / "token.der").write_bytes(token)
            return subprocess.run("openssl ts -reply -in token.der -token_in -text", shell=True, cwd=self.dir,
                                  check=True, capture_output=True, text=True, timeout=60).stdout

    def cert_der(self, name):
        self.run(f"openssl x509 -in {name}.pem -outform DER -out {name}.der")
        return (self.dir / f"{name}.der").read_bytes()


class Endpoint:
    """An HTTP server on 127.0.0.1 whose reply `answer(body)` gives (status, headers, body)."""

    def __init__(self, answer):
        self.requests = []
        endpoint = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                endpoint.requests.append((self.path, dict(self.headers), body))
                status, headers, reply = answer(body)
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}/tsa"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture(scope="module")
def authority(tmp_path_factory):
    return Authority(tmp_path_factory.mktemp("tsa"))


@pytest.fixture
def endpoints():
    opened = []

    def open_endpoint(answer):
        opened.append(Endpoint(answer))
        return opened[-1]

    yield open_endpoint
    for endpoint in opened:
        endpoint.close()


@pytest.fixture
def granting(authority, endpoints):
    return endpoints(lambda body: (200, {"Content-Type": "application/timestamp-reply"}, authority.reply(body)))


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).isoformat()


def gen_time(authority, token):
    stamp = re.search(r"Time stamp: (.+ GMT)", authority.token_text(token)).group(1)
    return datetime.datetime.strptime(stamp, "%b %d %H:%M:%S %Y GMT").replace(tzinfo=datetime.timezone.utc)


def token_nonce(authority, token):
    return int(re.search(r"Nonce: (0x[0-9A-Fa-f]+)", authority.token_text(token)).group(1), 16)


def test_configuration_values():
    assert repr(v.VrixTsaConfig("")) == "VrixTsaConfig()"
    assert repr(v.VrixTsaConfig("https://tsa.example/x", 10, b"\x30\x00")) == "VrixTsaConfig()"
    with pytest.raises(OverflowError):
        v.VrixTsaConfig("u", -1)
    with pytest.raises(TypeError):
        v.VrixTsaConfig("u", pinned_cert="not bytes")


@pytest.mark.parametrize("size", [0, 31, 33])
def test_hash_length_is_checked_by_every_method(size, granting):
    tsa = v.VrixTsaConfig(granting.url)
    expected = f"payload_hash must be exactly 32 bytes (SHA-256), got {size}"
    calls = [lambda h: tsa.build_timestamp_request(h),
             lambda h: tsa.verify_timestamp_token(b"x", h, now_text()),
             lambda h: tsa.request_timestamp(h, now_text())]
    for call in calls:
        with pytest.raises(ValueError) as raised:
            call(b"\x01" * size)
        assert str(raised.value) == expected
    for text in ("2026-01-15", "not a date", "2026-01-15T10:30:00"):
        for call in (lambda: tsa.verify_timestamp_token(b"x", DIGEST, text),
                     lambda: tsa.request_timestamp(DIGEST, text)):
            with pytest.raises(ValueError, match="^issued_at is not RFC 3339: "):
                call()
    assert granting.requests == []  # refused before any traffic


def test_requests_carry_fresh_nonces():
    tsa = v.VrixTsaConfig("http://unused.invalid/")
    (first, n1), (second, n2) = tsa.build_timestamp_request(DIGEST), tsa.build_timestamp_request(list(DIGEST))
    assert isinstance(first, bytes) and 0 <= n1 < 2 ** 64 and 0 <= n2 < 2 ** 64
    assert n1 != n2 and first != second
    assert DIGEST in first and first.startswith(b"\x30")


def test_garbage_tokens_are_false():
    tsa = v.VrixTsaConfig("http://unused.invalid/")
    assert tsa.verify_timestamp_token(b"garbage", DIGEST, now_text()) is False
    assert tsa.verify_timestamp_token(b"", DIGEST, now_text(), nonce=5) is False


def test_request_timestamp_returns_a_checked_token(authority, granting):
    tsa = v.VrixTsaConfig(granting.url, pinned_cert=authority.cert_der("tsa"))
    issued_at = now_text()
    stamp = tsa.request_timestamp(DIGEST, issued_at)
    assert list(stamp) == ["tsa_response", "tsa_url", "verified"]
    assert stamp["tsa_url"] == granting.url and stamp["verified"] is True
    token = stamp["tsa_response"]
    assert isinstance(token, bytes) and token.startswith(b"\x30")
    path, headers, body = granting.requests[0]
    assert (path, headers["Content-Type"], headers["Accept"]) == (
        "/tsa", "application/timestamp-query", "application/timestamp-reply")
    assert DIGEST in body

    assert tsa.verify_timestamp_token(token, DIGEST, issued_at) is True
    nonce = token_nonce(authority, token)
    assert tsa.verify_timestamp_token(token, DIGEST, issued_at, nonce) is True
    assert tsa.verify_timestamp_token(token, DIGEST, issued_at, (nonce + 1) % 2 ** 64) is False
    assert tsa.verify_timestamp_token(token, hashlib.sha256(b"other").digest(), issued_at) is False
    assert tsa.verify_timestamp_token(token[:-1] + bytes([token[-1] ^ 1]), DIGEST, issued_at) is False


def test_gen_time_tolerance_is_inclusive(authority, granting):
    token = v.VrixTsaConfig(granting.url).request_timestamp(DIGEST, now_text())["tsa_response"]
    stamped = gen_time(authority, token)
    pin = authority.cert_der("tsa")
    for tolerance, config in ((300, v.VrixTsaConfig("u", pinned_cert=pin)),
                              (20, v.VrixTsaConfig("u", gen_time_tolerance_secs=20, pinned_cert=pin))):
        for delta, expected in ((tolerance, True), (-tolerance, True), (tolerance + 1, False), (-tolerance - 1, False)):
            issued = (stamped + datetime.timedelta(seconds=delta)).isoformat()
            assert config.verify_timestamp_token(token, DIGEST, issued) is expected, (tolerance, delta)


def test_pinned_certificate_must_be_the_signer(authority, granting):
    issued_at = now_text()
    token = v.VrixTsaConfig(granting.url).request_timestamp(DIGEST, issued_at)["tsa_response"]
    pinned = v.VrixTsaConfig("u", pinned_cert=authority.cert_der("tsa"))
    assert pinned.verify_timestamp_token(token, DIGEST, issued_at) is True
    # The same intact token with nothing pinned: only as trusted as the certificate it carries.
    assert v.VrixTsaConfig("u").verify_timestamp_token(token, DIGEST, issued_at) is False
    for other in (authority.cert_der("ca"), b"\x30\x03\x02\x01\x00"):
        assert v.VrixTsaConfig("u", pinned_cert=other).verify_timestamp_token(token, DIGEST, issued_at) is False
    # A pin that is not the signer fails the exchange as well.
    with pytest.raises(v.VrixError):
        v.VrixTsaConfig(granting.url, pinned_cert=authority.cert_der("ca")).request_timestamp(DIGEST, issued_at)


def test_an_authority_of_ones_own_is_never_verified(authority, endpoints, tmp_path):
    """Anyone can make a CA and a time-stamping certificate and stamp any digest at any time;
    without a pin such a token passes every check against the certificate it carries."""
    own = Authority(tmp_path)
    forging = endpoints(lambda body: (200, {"Content-Type": "application/timestamp-reply"}, own.reply(body)))
    issued_at = now_text()
    stamp = v.VrixTsaConfig(forging.url).request_timestamp(DIGEST, issued_at)
    assert stamp["verified"] is False
    token = stamp["tsa_response"]
    assert v.VrixTsaConfig("u").verify_timestamp_token(token, DIGEST, issued_at) is False
    assert v.VrixTsaConfig("u", pinned_cert=own.cert_der("tsa")).verify_timestamp_token(token, DIGEST, issued_at)
    real = v.VrixTsaConfig(forging.url, pinned_cert=authority.cert_der("tsa"))
    assert real.verify_timestamp_token(token, DIGEST, issued_at) is False
    with pytest.raises(v.VrixError):
        real.request_timestamp(DIGEST, issued_at)


def test_failed_exchanges_raise_without_detail(endpoints):
    refusing = endpoints(lambda body: (500, {}, b"not a token"))
    rejecting = endpoints(lambda body: (200, {}, bytes.fromhex("300c300a0201023005" "0c03") + b"bad"))
    for endpoint in (refusing, rejecting):
        with pytest.raises(v.VrixError) as raised:
            v.VrixTsaConfig(endpoint.url).request_timestamp(DIGEST, now_text())
        assert "vrix error (fingerprint=" in str(raised.value) and endpoint.url not in str(raised.value)
        assert len(endpoint.requests) == 1  # no retry
    with pytest.raises(v.VrixError):
        v.VrixTsaConfig("http://127.0.0.1:1/tsa").request_timestamp(DIGEST, now_text())


def test_redirects_to_private_addresses_are_not_followed(endpoints, granting):
    target = granting  # a working authority the redirect must never reach
    for location in (target.url, target.url.replace("127.0.0.1", "localhost"), "http://10.0.0.1/tsa"):
        redirecting = endpoints(lambda body, location=location: (302, {"Location": location}, b""))
        with pytest.raises(v.VrixError):
            v.VrixTsaConfig(redirecting.url).request_timestamp(DIGEST, now_text())
        assert len(redirecting.requests) == 1
    assert target.requests == []


def test_concurrent_exchanges_share_the_runtime(authority, granting):
    tsa = v.VrixTsaConfig(granting.url, pinned_cert=authority.cert_der("tsa"))
    results = []
    threads = [threading.Thread(target=lambda: results.append(tsa.request_timestamp(DIGEST, now_text())))
               for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert len(results) == 4 and all(r["verified"] for r in results)
    assert len({r["tsa_response"] for r in results}) == 4
