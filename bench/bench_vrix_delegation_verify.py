"""`VrixDelegationRecord.from_dict` (read the wire dict, re-verify its Ed25519 signature)
beside PyNaCl verifying the same signature over the same signed bytes.

The record is minted by `VrixDelegationChain.delegate_record`, so it carries its delegator's
public key. The PyNaCl side is given the record's signing pre-image (the canonical JSON of
the signed fields, rebuilt here from the dict and proven right by the signature verifying)
and times `VerifyKey(key).verify(pre_image, signature)`: the signature check alone, with none
of the dict reading, which is a floor for `from_dict`. Each round times CALLS calls of each
side, alternating; the figures are the medians of BENCH_RUNS rounds (5 when unset).
Goal: from_dict >= 1x PyNaCl.
"""

import json
import os
import statistics
import sys
import time

import nacl.signing

from verided import _verided as v

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
CALLS = int(os.environ.get("BENCH_CALLS", "2000"))
GOAL_RATIO = 1.0
SIGNED = ("capabilities", "constraints", "created_at", "delegate", "delegation_id", "delegator", "expires_at",
          "parent_delegation_id", "resource_limits", "scope", "signing_payload_version")


def signed_bytes(data):
    """The pre-image a "v2-complete" record without a reasoning trace is signed over."""
    pre = {k: data[k] for k in SIGNED}
    pre["created_at"] = pre["created_at"].replace("Z", "+00:00")
    pre["reasoning_trace_hash"] = None
    return json.dumps(pre, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def main() -> int:
    chain = v.VrixDelegationChain(v.VrixKeyPair.generate())
    record = chain.delegate_record("agent-a", "agent-b", ["llm_call", "tool_call"], 2,
                                   v.VrixDelegationScope("finance", ["read", "write"], 100_000))
    data = record.to_dict()
    key = bytes.fromhex(data["delegator_public_key"])
    signature = bytes.fromhex(data["signature"])
    pre_image = signed_bytes(data)
    nacl.signing.VerifyKey(key).verify(pre_image, signature)  # raises unless the bytes are the signed ones
    assert v.VrixDelegationRecord.from_dict(data).to_dict() == data

    def ours():
        from_dict = v.VrixDelegationRecord.from_dict
        for _ in range(CALLS):
            from_dict(data)

    def theirs():
        verify_key = nacl.signing.VerifyKey
        for _ in range(CALLS):
            verify_key(key).verify(pre_image, signature)

    ours_s, theirs_s = [], []
    for _ in range(RUNS):
        ours_s.append(timed(ours))
        theirs_s.append(timed(theirs))
    o, t = CALLS / statistics.median(ours_s), CALLS / statistics.median(theirs_s)
    print(f"delegation record verification, {CALLS} calls a round, medians of {RUNS} interleaved rounds")
    print(f"  verided from_dict  {o:9.0f}/s ({1e6 / o:6.1f} us)")
    print(f"  PyNaCl verify      {t:9.0f}/s ({1e6 / t:6.1f} us)")
    ratio = o / t
    print(f"  {ratio:.2f}x PyNaCl; goal (>= {GOAL_RATIO:g}x) " + ("met" if ratio >= GOAL_RATIO else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
