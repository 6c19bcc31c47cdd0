"""JwtConfig.create_jwt / decode_jwt from Python beside PyJWT's encode / decode, on the
same claims and keys, for HS256, RS256 and ES256.

Both sides get parsed keys (PyJWT the cryptography key objects, JwtConfig its own), sign
the same claims ("sub", "role", "tenant_id", "iss", "exp", "iat") and verify the same
tokens with the same checks (algorithm, signature, expiry, issuer). Prints calls per second
for each side and the ratio, best of BENCH_RUNS rounds.
Goal: >= 3x PyJWT for HS256; >= 0.9x for RS256 and ES256, where both end in OpenSSL.
"""

import os
import sys
import time
import timeit

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

import verided

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
GOALS = {"HS256": 3.0, "RS256": 0.9, "ES256": 0.9}
SECRET = "bench-secret-of-at-least-32-bytes-long!!"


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
        "HS256": (verided.JwtConfig(secret=SECRET, issuer="bench"), SECRET, SECRET),
        "RS256": (verided.JwtConfig(algorithm="RS256", private_key=rsa_private, public_key=rsa_public,
                                    issuer="bench"), rsa_key, rsa_key.public_key()),
        "ES256": (verided.JwtConfig(algorithm="ES256", private_key=ec_private, public_key=ec_public,
                                    issuer="bench"), ec_key, ec_key.public_key()),
    }


def rate(fn, number):
    best = min(timeit.repeat(fn, number=number, repeat=RUNS))
    return number / best


def main():
    claims = {"sub": "user-123", "role": "admin", "tenant_id": "acme", "iss": "bench"}
    ok = True
    print(f"calls/s, best of {RUNS} rounds (ours / PyJWT {jwt.__version__})")
    for alg, (config, sign_key, verify_key) in setups().items():
        number = 20000 if alg == "HS256" else 500 if alg == "RS256" else 2000
        now = int(time.time())
        full = dict(claims, exp=now + 3600, iat=now)
        token = config.create_jwt(claims)
        # The same token verifies on both sides before it is timed.
        assert jwt.decode(token, verify_key, algorithms=[alg], issuer="bench")["sub"] == "user-123"
        assert config.decode_jwt(jwt.encode(full, sign_key, algorithm=alg))["sub"] == "user-123"

        ours_enc = rate(lambda: config.create_jwt(claims), number)
        theirs_enc = rate(lambda: jwt.encode(dict(claims, exp=int(time.time()) + 3600, iat=int(time.time())),
                                             sign_key, algorithm=alg), number)
        ours_dec = rate(lambda: config.decode_jwt(token), number)
        theirs_dec = rate(lambda: jwt.decode(token, verify_key, algorithms=[alg], issuer="bench"), number)
        for op, ours, theirs in (("create/encode", ours_enc, theirs_enc), ("decode", ours_dec, theirs_dec)):
            ratio = ours / theirs
            met = ratio >= GOALS[alg]
            ok = ok and met
            print(f"{alg} {op:<13} {ours:>10.0f} / {theirs:>10.0f}  = {ratio:5.2f}x "
                  f"(goal >= {GOALS[alg]}x: {'met' if met else 'MISSED'})")
    print("every goal met" if ok else "a goal was MISSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
