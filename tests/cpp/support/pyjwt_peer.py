"""PyJWT on the other end of the token manager's JWTs.

    pyjwt_peer.py verify <alg> <key-file> <token>   prints the verified payload's "sub"
    pyjwt_peer.py sign <alg> <key-file> <sub>       prints a token PyJWT signed

Exit status 2 when PyJWT (or cryptography, for RS256/ES256) is not installed.
"""
import sys
import time
import uuid

try:
    import jwt
except ImportError:
    sys.exit(2)


def main():
    mode, alg, key_file, arg = sys.argv[1:5]
    with open(key_file, "rb") as f:
        key = f.read()
    if alg == "HS256":
        key = key.decode()
    if mode == "verify":
        claims = jwt.decode(arg, key, algorithms=[alg], options={"verify_aud": False})
        print(claims["sub"])
    else:
        now = int(time.time())
        payload = {"jti": str(uuid.uuid4()), "sub": arg, "scopes": ["s"],
                   "custom": {}, "iat": now, "exp": now + 300}
        print(jwt.encode(payload, key, algorithm=alg))


if __name__ == "__main__":
    main()
