"""TokenManager.create_jwt / validate from Python beside PyJWT's encode / decode, on the
same claims and keys, for HS256, RS256 and ES256.

Both sides sign the claims the manager's tokens carry (jti, sub, iss, aud, scopes, custom,
iat, exp) and verify the same tokens with the same checks (algorithm, signature, expiry).
The manager also stores every token it issues and asks its store whether a presented one
was revoked, which PyJWT does not do. Prints calls per second for each side and the ratio,
best of BENCH_RUNS rounds.
Goal: >= 3x PyJWT for HS256; >= 0.9x for RS256 and ES256, where both end in OpenSSL.

Run with the package on the path (PYTHONPATH=build/release/python).
"""

import os
import sys
import time
import timeit
import uuid

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

from verided import TokenManager

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
GOALS = {"HS256": 3.0, "RS256": 0.9, "ES256": 0.9}
SECRET = "bench-secret-of-at-least-32-bytes-long!!"
CLAIMS = {"subject": "user-123", "issuer": "bench", "scopes": ["read", "write"], "custom": {"tenant_id": "acme"}}


def pems(key):
    private = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()).decode()
    public = key.public_key().public_bytes(serialization.Encoding.PEM,
                                           serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    return private, public


def setups():
    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ec_key = ec.generate_private_key(ec.SECP256R1())
    rsa_private, rsa_public = pems(rsa_key)
    ec_private, ec_public = pems(ec_key)
    return {
        "HS256": (TokenManager({"secret": SECRET}), SECRET, SECRET),
        "RS256": (TokenManager({"algorithm": "RS256", "private_key": rsa_private, "public_key": rsa_public}),
                  rsa_key, rsa_key.public_key()),
        "ES256": (TokenManager({"algorithm": "ES256", "private_key": ec_private, "public_key": ec_public}),
                  ec_key, ec_key.public_key()),
    }


def pyjwt_payload():
    now = int(time.time())
    return {"jti": str(uuid.uuid4()), "sub": "user-123", "iss": "bench", "aud": None, "scopes": ["read", "write"],
            "custom": {"tenant_id": "acme"}, "iat": now, "exp": now + 3600}


def rate(fn, number):
    best = min(timeit.repeat(fn, number=number, repeat=RUNS))
    return number / best


def main():
    ok = True
    print(f"calls/s, best of {RUNS} rounds (TokenManager / PyJWT {jwt.__version__})")
    for alg, (manager, sign_key, verify_key) in setups().items():
        number = 20000 if alg == "HS256" else 500 if alg == "RS256" else 2000
        token = manager.create_jwt(CLAIMS)["value"]
        payload = pyjwt_payload()
        del payload["aud"]  # PyJWT refuses a null audience on encode
        foreign = jwt.encode(payload, sign_key, algorithm=alg)
        # The same tokens verify on both sides before they are timed.
        assert jwt.decode(token, verify_key, algorithms=[alg], options={"verify_aud": False})["sub"] == "user-123"
        assert manager.validate(foreign)["status"] == "valid"

        ours_enc = rate(lambda: manager.create_jwt(CLAIMS), number)
        theirs_enc = rate(lambda: jwt.encode(dict(payload, jti=str(uuid.uuid4()), iat=int(time.time())), sign_key,
                                             algorithm=alg), number)
        ours_dec = rate(lambda: manager.validate(token), number)
        theirs_dec = rate(lambda: jwt.decode(token, verify_key, algorithms=[alg], options={"verify_aud": False}),
                          number)
        for op, ours, theirs in (("create/encode", ours_enc, theirs_enc), ("validate/decode", ours_dec, theirs_dec)):
            ratio = ours / theirs
            met = ratio >= GOALS[alg]
            ok = ok and met
            print(f"{alg} {op:<15} {ours:>10.0f} / {theirs:>10.0f}  = {ratio:5.2f}x "
                  f"(goal >= {GOALS[alg]}x: {'met' if met else 'MISSED'})")
    print("every goal met" if ok else "a goal was MISSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
