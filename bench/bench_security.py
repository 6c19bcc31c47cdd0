"""Throughput of the security nodes' primitives beside OpenSSL and b3sum, in one run.

Runs bench_security from $BUILD (default build/release): Ed25519 signing (libsodium, the
key expanded from the seed on every call, as the node signs) and our own cofactorless
verification, AES-256-GCM sealing, SHA-256 and BLAKE3 over 16 KiB blocks. Beside them:
`openssl speed` (ed25519, aes-256-gcm and sha256 over 16 KiB blocks, one thread) and
`b3sum --num-threads 1` over a 256 MiB file. Goals: at least 0.8 of OpenSSL for signing,
encryption and hashing, 0.5 for verification; the BLAKE3 ratio is reported (portable
code aims at 0.25 of b3sum's vectorised one).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SECONDS = float(os.environ.get("BENCH_SECONDS", "3"))
GOALS = {"ed25519_sign": 0.8, "ed25519_verify": 0.5, "aes256gcm": 0.8, "sha256": 0.8, "blake3": 0.25}


def openssl_speed(args):
    out = subprocess.run(["openssl", "speed", "-mr", "-seconds", str(max(1, int(SECONDS)))] + args,
                         check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def openssl_figures():
    figures = {}
    for line in openssl_speed(["ed25519"]):
        m = re.match(r"\+F6:\d+:\d+:Ed25519:([\d.]+):([\d.]+)", line)
        if m:
            figures["ed25519_sign"] = float(m.group(1))
            figures["ed25519_verify"] = float(m.group(2))
    for name, algo in (("aes256gcm", "aes-256-gcm"), ("sha256", "sha256")):
        for line in openssl_speed(["-bytes", "16384", "-evp", algo]):
            m = re.match(r"\+F:\d+:[^:]+:([\d.]+)", line)
            if m:
                figures[name] = float(m.group(1))  # bytes per second
    return figures


def b3sum_bytes_per_second():
    if shutil.which("b3sum") is None:
        return None
    size = 256 * 1024 * 1024
    with tempfile.NamedTemporaryFile(delete=False) as f:
        block = bytes(range(256)) * 4096
        for _ in range(size // len(block)):
            f.write(block)
        path = f.name
    try:
        subprocess.run(["b3sum", "--num-threads", "1", path], check=True, capture_output=True)  # warm the cache
        best = None
        for _ in range(3):
            start = time.perf_counter()
            subprocess.run(["b3sum", "--num-threads", "1", path], check=True, capture_output=True)
            elapsed = time.perf_counter() - start
            best = elapsed if best is None else min(best, elapsed)
        return size / best
    finally:
        os.unlink(path)


def main():
    build = os.environ.get("BUILD", "build/release")
    driver = os.path.join(build, "bench", "bench_security")
    if not os.path.exists(driver):
        print(f"bench_security: {driver} not built", file=sys.stderr)
        return 1
    ours = {}
    for line in subprocess.run([driver, str(SECONDS)], check=True, capture_output=True, text=True).stdout.splitlines():
        name, ops, bps = line.split()
        ours[name] = (float(ops), float(bps))
    theirs = openssl_figures()
    b3 = b3sum_bytes_per_second()
    if b3 is not None:
        theirs["blake3"] = b3
    print("primitive          ours                 reference            ratio  goal")
    for name in ("ed25519_sign", "ed25519_verify", "aes256gcm", "sha256", "blake3"):
        ops, bps = ours[name]
        signing = name.startswith("ed25519")
        mine = ops if signing else bps
        unit = "ops/s" if signing else "MB/s"
        scale = 1 if signing else 1e-6
        ref = theirs.get(name)
        if ref is None:
            print(f"{name:<18} {mine * scale:>12.1f} {unit:<6}  (no reference)")
            continue
        ratio = mine / ref
        verdict = "met" if ratio >= GOALS[name] else "MISSED"
        print(f"{name:<18} {mine * scale:>12.1f} {unit:<6} {ref * scale:>12.1f} {unit:<6} {ratio:6.2f}  "
              f">= {GOALS[name]} {verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
