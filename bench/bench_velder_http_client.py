"""HttpClient.get (first_hop_policy="allow_loopback") against a loopback fake server, side
by side with Python's http.client on a kept-alive connection to the same server, one
request at a time from one thread each. Every egress check of HttpClient runs (metadata
markers, URL parse, scheme, first-hop policy, the guarded resolver, response header
filtering). The fake server is a separate process answering each request with a fixed
small body over keep-alive: the native loopback server of bench/bench_http_client
(`serve` mode) when it is built, else a small asyncio server.

Prints requests/s of each (best of BENCH_ROUNDS rounds of BENCH_REQUESTS requests) and the
ratio, held to >= 1.2x the standard library.
"""
import http.client
import os
import subprocess
import sys
import textwrap
import time

REQUESTS = int(os.environ.get("BENCH_REQUESTS", "20000"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
GOAL = 1.2

SERVER = textwrap.dedent("""
    import asyncio, sys

    BODY = b'{"ok":true}'
    ANSWER = (b"HTTP/1.1 200 OK\\r\\nContent-Type: application/json\\r\\nContent-Length: "
              + str(len(BODY)).encode() + b"\\r\\n\\r\\n" + BODY)

    class Answer(asyncio.Protocol):
        def connection_made(self, transport):
            self.transport = transport
            self.pending = b""

        def data_received(self, data):
            self.pending += data
            count = self.pending.count(b"\\r\\n\\r\\n")
            if count:
                self.pending = self.pending[self.pending.rfind(b"\\r\\n\\r\\n") + 4:]
                self.transport.write(ANSWER * count)

    async def main():
        server = await asyncio.get_running_loop().create_server(Answer, "127.0.0.1", 0)
        print(server.sockets[0].getsockname()[1], flush=True)
        await server.serve_forever()

    asyncio.run(main())
""")


def stdlib_round(port):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    start = time.perf_counter()
    for _ in range(REQUESTS):
        conn.request("GET", "/item")
        response = conn.getresponse()
        response.read()
        assert response.status == 200
    elapsed = time.perf_counter() - start
    conn.close()
    return REQUESTS / elapsed


def native_round(client, url):
    start = time.perf_counter()
    for _ in range(REQUESTS):
        response = client.get(url)
        assert response.status == 200
    return REQUESTS / (time.perf_counter() - start)


def main():
    sys.path.insert(0, os.path.join(os.environ.get("BUILD", "build/release"), "python"))
    import verided._verided as native

    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(name, None)
    native_server = os.path.join(os.environ.get("BUILD", "build/release"), "bench", "bench_http_client")
    command = [native_server, "serve"] if os.path.exists(native_server) else [sys.executable, "-c", SERVER]
    server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        url = f"http://127.0.0.1:{port}/item"
        client = native.HttpClient(first_hop_policy="allow_loopback")
        client.get(url)
        stdlib_round(port)
        stdlib_best = native_best = 0.0
        for _ in range(ROUNDS):
            stdlib_best = max(stdlib_best, stdlib_round(port))
            native_best = max(native_best, native_round(client, url))
        ratio = native_best / stdlib_best
        print(f"HttpClient.get, one thread, kept-alive loopback ({os.path.basename(command[0])} server), "
              f"best of {ROUNDS} x {REQUESTS} requests")
        print(f"  http.client (stdlib):          {stdlib_best:10.0f} req/s")
        print(f"  HttpClient (allow_loopback):   {native_best:10.0f} req/s")
        verdict = "meets" if ratio >= GOAL else "MISSES"
        print(f"  ratio {ratio:.2f}x: {verdict} the {GOAL}x goal")
        return 0
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
