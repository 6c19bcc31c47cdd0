"""The memory a request body over the limit costs the server: four clients at once each
upload 128 MiB (BENCH_BODY_LIMIT_MIB) to a plain handler whose body limit is the default
2 MiB, once to VelderAsgiApp under uvicorn and once to the application's own listener,
each server in a process of its own. Half of the uploads declare their length, half are
sent chunked.

Prints, for each road, the server's peak resident memory above its idle size (VmHWM less
the VmRSS before the uploads), what it still holds after them, and the most any client
had sent when its 413 arrived. A body refused at the limit costs the server about the
limit, not the upload.

Needs uvicorn from pip (scripts/install-deps.sh installs it).
"""
import contextlib
import os
import socket
import subprocess
import sys
import threading
import time

from bench_velder import free_port, wait_port

UPLOAD_MIB = int(os.environ.get("BENCH_BODY_LIMIT_MIB", "128"))
CLIENTS = 4
CHUNK = 1024 * 1024

ROUTES = """
from verided._verided import Velder, VelderConfig
velder = Velder(VelderConfig(host="127.0.0.1", port=PORT))
velder.handler("echo", lambda inputs: {"keys": len(inputs)})
"""

SERVERS = {
    "VelderAsgiApp (uvicorn)": ROUTES + """
import uvicorn
from verided.velder.asgi import VelderAsgiApp
uvicorn.run(VelderAsgiApp(velder), host="127.0.0.1", port=PORT, log_level="warning")
""",
    "native listener": ROUTES + "velder.start()\n",
}


def memory_kib(pid: int, field: str) -> int:
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def upload(port: int, chunked: bool, sent_at_answer: list):
    """Sends the body until the answer arrives; records the bytes sent by then."""
    total = UPLOAD_MIB * CHUNK
    head = b"POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    head += b"Transfer-Encoding: chunked\r\n\r\n" if chunked else b"Content-Length: %d\r\n\r\n" % total
    piece = memoryview(b"%x\r\n" % CHUNK + b"x" * CHUNK + b"\r\n" if chunked else b"x" * CHUNK)
    sent = offset = 0  # body bytes sent; how far into the current piece
    with socket.create_connection(("127.0.0.1", port), timeout=120) as conn:
        conn.sendall(head)
        conn.setblocking(False)
        answer = b""
        while b"\r\n" not in answer:
            try:
                answer += conn.recv(4096)
                continue
            except BlockingIOError:
                pass
            except OSError:  # reset after the answer, or before it (no answer then)
                break
            if sent >= total:  # all sent: wait for the answer
                conn.setblocking(True)
                if chunked:
                    conn.sendall(b"0\r\n\r\n")
                answer += conn.recv(4096)
                break
            try:
                offset += conn.send(piece[offset:])
            except BlockingIOError:
                time.sleep(0.001)
                continue
            except OSError:  # the server closed: its answer may be waiting
                conn.setblocking(True)
                with contextlib.suppress(OSError):
                    answer += conn.recv(4096)
                break
            if offset == len(piece):
                sent += CHUNK
                offset = 0
    sent_at_answer.append((answer.split(b"\r\n", 1)[0].decode(errors="replace"), sent))


def run(name: str, program: str):
    port = free_port()
    server = subprocess.Popen([sys.executable, "-c", program.replace("PORT", str(port))])
    try:
        if not wait_port(port):
            print(f"{name}: did not start")
            return
        time.sleep(0.5)
        idle = memory_kib(server.pid, "VmRSS")
        results = []
        threads = [threading.Thread(target=upload, args=(port, i % 2 == 1, results)) for i in range(CLIENTS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        time.sleep(0.5)
        peak = memory_kib(server.pid, "VmHWM") - idle
        after = memory_kib(server.pid, "VmRSS") - idle
        statuses = sorted({status for status, _ in results})
        most = max(sent for _, sent in results) / CHUNK
        print(f"{name:26s} peak +{peak / 1024:7.1f} MiB   after +{after / 1024:7.1f} MiB   "
              f"answers {statuses}   sent before the answer <= {most:.1f} MiB")
    finally:
        server.terminate()
        server.wait(30)


def main() -> int:
    print(f"{CLIENTS} uploads of {UPLOAD_MIB} MiB at once (half declared, half chunked), body limit 2 MiB")
    for name, program in SERVERS.items():
        run(name, program)
    return 0


if __name__ == "__main__":
    sys.exit(main())
