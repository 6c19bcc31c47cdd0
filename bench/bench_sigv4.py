"""AWS Signature Version 4 signing: the native signer beside a plain Python signer built on
hmac and hashlib, on the same Bedrock invoke request at the same signing time.

Both sides build the canonical request, the string to sign and the derived key per request,
as a signer of live traffic must. The two Authorization values must be equal. Goal: the
native signer signs at least 5x as many requests per second.
"""
import hashlib
import hmac
import json
import os
import subprocess
import sys
import timeit
from pathlib import Path
from urllib.parse import quote

GOAL = 5.0
RUNS = int(os.environ.get("BENCH_RUNS", "5"))

ACCESS = "AKIDEXAMPLE"
SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
SESSION = "FQoGZXIvYXdzEXAMPLEsessiontoken"
HOST = "bedrock-runtime.us-east-1.amazonaws.com"
PATH = "/model/anthropic.claude-3-haiku-20240307-v1:0/invoke"
BODY = ('{"anthropic_version":"bedrock-2023-05-31","max_tokens":256,"messages":[{"role":"user","content":"'
        + "x" * 900 + '"}]}').encode()
HEADERS = [("content-type", "application/json"), ("accept", "application/json"), ("user-agent", "verided/bench")]
AMZ_DATE = "20240501T100000Z"


def sign(region="us-east-1", service="bedrock"):
    date = AMZ_DATE[:8]
    headers = {k: v.strip() for k, v in HEADERS if k not in ("user-agent", "authorization")}
    headers["host"] = HOST
    headers["x-amz-date"] = AMZ_DATE
    headers["x-amz-security-token"] = SESSION
    names = sorted(headers)
    canonical = "\n".join([
        "POST",
        quote(PATH, safe="/-_.~"),
        "",
        "".join(f"{n}:{headers[n]}\n" for n in names),
        ";".join(names),
        hashlib.sha256(BODY).hexdigest(),
    ])
    scope = f"{date}/{region}/{service}/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", AMZ_DATE, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("AWS4" + SECRET).encode()
    for part in (date, region, service, "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    return f"AWS4-HMAC-SHA256 Credential={ACCESS}/{scope}, SignedHeaders={';'.join(names)}, Signature={signature}"


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_sigv4"
    if not exe.exists():
        print(f"bench_sigv4: {exe} not built", file=sys.stderr)
        return 1
    native = max((json.loads(subprocess.run([str(exe), "200000"], capture_output=True, text=True, check=True).stdout)
                  for _ in range(RUNS)), key=lambda f: f["signatures_per_second"])
    number = 20000
    python_rate = number / min(timeit.repeat(sign, number=number, repeat=RUNS))
    same = native["authorization"] == sign()
    ratio = native["signatures_per_second"] / python_rate
    print(f"SigV4 signatures/s, best of {RUNS} rounds")
    print(f"  native {native['signatures_per_second']:12.0f}")
    print(f"  python {python_rate:12.0f}   (hmac + hashlib)")
    print(f"  ratio  {ratio:12.1f}x  goal >= {GOAL}x: {ratio >= GOAL}; same Authorization: {same}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
